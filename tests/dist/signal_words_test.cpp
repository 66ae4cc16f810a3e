// The signal words stand in one table of the signal library; the help is made from it, and the
// places written by hand (the manual page, the shell completion, the README) must name every
// word of it and no other.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "run.h"
#include "signal/signals.h"

namespace {

using testing_support::Program;
using testing_support::ReadFile;
using testing_support::RunProgram;

std::string Source(const std::string& relative) {
  const std::vector<unsigned char> bytes =
      ReadFile(std::string(OMBRAVEL_SOURCE_DIR) + "/" + relative);
  return {bytes.begin(), bytes.end()};
}

TEST(SignalWords, TheHelpTheManualTheCompletionAndTheReadmeNameEveryWordOfTheTable) {
  const std::string help = RunProgram(Program("ombravel"), {"--help"}).out;
  const std::string manual = Source("dist/man/ombravel.1.in");
  const std::string completion = Source("dist/completion/ombravel");
  const std::string readme = Source("README.md");
  ASSERT_FALSE(help.empty());
  ASSERT_FALSE(manual.empty());
  ASSERT_FALSE(completion.empty());
  for (const signals::SignalWord& w : signals::SignalWords()) {
    const std::string word(w.word);
    const std::string synopsis(w.synopsis);
    SCOPED_TRACE(word);
    EXPECT_NE(help.find("  " + synopsis + " "), std::string::npos) << help;
    // The manual gives each word a paragraph of its own: ".B word", ".BI word: ..." or the like.
    EXPECT_TRUE(std::regex_search(manual, std::regex("\\n\\.B[IR]? " + word + "(\\n|:| \\[)")))
        << "the manual page has no entry for " << word;
    EXPECT_TRUE(std::regex_search(completion, std::regex("[\" ]" + word + ":?[\" \\n]")))
        << "the completion does not offer " << word;
    EXPECT_NE(readme.find("`" + synopsis + "`"), std::string::npos)
        << "the README does not name `" << synopsis << "`";
  }
}

TEST(SignalWords, TheCompletionOffersNoWordThatTheTableLacks) {
  const std::string completion = Source("dist/completion/ombravel");
  const std::smatch::size_type list_at = completion.find("compgen -W \"sine:");
  ASSERT_NE(list_at, std::string::npos);
  const std::string::size_type list_end = completion.find('"', list_at + 12);
  const std::string list = completion.substr(list_at + 12, list_end - list_at - 12);
  std::set<std::string> known;
  for (const signals::SignalWord& w : signals::SignalWords()) known.insert(std::string(w.word));
  const std::regex candidate("[a-z]+");
  for (auto it = std::sregex_iterator(list.begin(), list.end(), candidate);
       it != std::sregex_iterator(); ++it) {
    EXPECT_TRUE(known.count(it->str()) == 1)
        << "the completion offers '" << it->str() << "', which is no signal word";
  }
}

}  // namespace
