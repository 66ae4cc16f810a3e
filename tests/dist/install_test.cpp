// The project installed as a packager installs it: `cmake --install` into a scratch prefix
// gives the layout that users, man and the desktop expect, and the programs run from there
// with nothing of the build tree beside them; the Debian package, unpacked into a scratch
// root, carries the version and the libraries' packages and runs the same way. The manual
// pages render without a warning and name every option that `ombravel` takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "png_read.h"
#include "run.h"
#include "version.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Program;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::TempDir;

const std::string BuildDir = OMBRAVEL_BUILD_DIR;

// Every file of an installation, relative to its prefix.
const std::vector<std::string> InstalledFiles = {
    "bin/ombravel",
    "libexec/ombravel/analyzer",
    "libexec/ombravel/freqmeter",
    "share/man/man1/ombravel.1.gz",
    "share/man/man1/analyzer.1.gz",
    "share/man/man1/freqmeter.1.gz",
    "share/bash-completion/completions/ombravel",
    "share/applications/ombravel.desktop",
    "share/icons/hicolor/48x48/apps/ombravel.png",
    "share/icons/hicolor/128x128/apps/ombravel.png",
    "share/icons/hicolor/256x256/apps/ombravel.png",
    "share/doc/ombravel/copyright",
    "share/doc/ombravel/changelog.gz",
    "share/doc/ombravel/FONTS-LICENSES.md",
    "share/lintian/overrides/ombravel",
};

std::string Slurp(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The path of a tool on PATH, or "" where it is not installed.
std::string Tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const fs::path candidate = fs::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return "";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs what a user runs first from an installation under `prefix`: the analyzer's
// demonstration without a window, and the meter on a 1 kHz tone (its readings as lines, as
// stdout is no terminal; ended by a scripted key).
void RunTheProgramsFrom(const std::string& prefix) {
  TempDir dir;
  const std::string ombravel = prefix + "/bin/ombravel";
  const std::string frame = dir / "demo.png";
  RunResult r = RunProgram(ombravel, {"analyze", "--demo", "--headless"},
                           {{"OMBRAVEL_SNAPSHOT", "200:" + frame}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  if (fs::exists(frame)) {
    const auto image = testing_support::ReadPalettePng(frame);
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
  } else {
    ADD_FAILURE() << "the demonstration left no frame 200";
  }

  const std::string screen = dir / "meter.txt";
  r = RunProgram(ombravel, {"meter", "--source", "sine:1000", "--fast"},
                 {{"OMBRAVEL_KEYS", "2:Enter"}, {"OMBRAVEL_SNAPSHOT", "exit:" + screen}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("1000 Herz\n"), std::string::npos) << r.out;
  EXPECT_NE(ReadText(screen).find("1000 Herz"), std::string::npos) << ReadText(screen);

  r = RunProgram(ombravel, {"--version"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, std::string("ombravel ") + OMBRAVEL_VERSION + "\n");
}

TEST(Install, GivesTheLayoutAndRunsAwayFromTheBuildTree) {
  TempDir dir;
  const RunResult install =
      RunProgram(OMBRAVEL_CMAKE, {"--install", BuildDir, "--prefix", dir / "stage"});
  ASSERT_EQ(install.exit_code, 0) << install.out << install.err;
  // Moved after the install: nothing may depend on the prefix it was installed to.
  fs::rename(dir / "stage", dir / "moved");
  const fs::path prefix = dir.path() / "moved";
  for (const std::string& file : InstalledFiles) {
    EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
  }
  // Only ombravel is on the search path: the programs it starts are found in libexec.
  std::set<std::string> in_bin;
  for (const auto& entry : fs::directory_iterator(prefix / "bin")) {
    in_bin.insert(entry.path().filename().string());
  }
  EXPECT_EQ(in_bin, std::set<std::string>{"ombravel"});
  RunTheProgramsFrom(prefix.string());
}

TEST(DebianPackage, CarriesItsVersionAndDependenciesAndRunsUnpacked) {
  for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "file"}) {
    if (Tool(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  TempDir dir;
  const RunResult pack =
      RunProgram(OMBRAVEL_CPACK,
                 {"-G", "DEB", "--config", BuildDir + "/CPackConfig.cmake", "-B", dir / "out"});
  ASSERT_EQ(pack.exit_code, 0) << pack.out << pack.err;
  std::vector<fs::path> packages;
  for (const auto& entry : fs::directory_iterator(dir / "out")) {
    if (entry.path().extension() == ".deb") packages.push_back(entry.path());
  }
  ASSERT_EQ(packages.size(), 1u) << pack.out;
  const std::string deb = packages[0].string();
  EXPECT_EQ(
      packages[0].filename().string().rfind("ombravel_" + std::string(OmbravelVersion) + "_", 0),
      0u)
      << deb;

  const std::string dpkg_deb = Tool("dpkg-deb");
  const RunResult fields = RunProgram(dpkg_deb, {"-f", deb, "Package", "Version", "Depends"});
  ASSERT_EQ(fields.exit_code, 0) << fields.err;
  EXPECT_NE(fields.out.find("Package: ombravel\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("Version: " + std::string(OmbravelVersion) + "\n"), std::string::npos)
      << fields.out;
  // The dependencies come from the libraries that the programs link (PNG files are written by
  // our own encoder: no libpng).
  for (const char* library : {"libc6", "libsndfile1", "libsoxr0"}) {
    EXPECT_NE(fields.out.find(library), std::string::npos) << library << " in " << fields.out;
  }
  EXPECT_EQ(fields.out.find("libpng"), std::string::npos) << fields.out;

  const RunResult unpack = RunProgram(dpkg_deb, {"-x", deb, dir / "root"});
  ASSERT_EQ(unpack.exit_code, 0) << unpack.err;
  for (const std::string& file : InstalledFiles) {
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "root/usr" / file)) << file;
  }
  RunTheProgramsFrom(dir / "root/usr");

  // Debian's checker finds nothing to report at the levels of an error or a warning.
  const std::string lintian = Tool("lintian");
  if (lintian.empty()) GTEST_SKIP() << "lintian is not installed";
  const RunResult lint = RunProgram(lintian, {"--fail-on", "error,warning", deb});
  EXPECT_EQ(lint.exit_code, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out.find("E: "), std::string::npos) << lint.out;
  EXPECT_EQ(lint.out.find("W: "), std::string::npos) << lint.out;
}

// The copyright file in Debian's machine-readable form carries our licence and the fonts'
// licences whole, as their own files give them.
TEST(DebianPackage, TheCopyrightFileCarriesEveryLicenceWhole) {
  const std::string copyright = Slurp(BuildDir + "/dist/copyright");
  ASSERT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/"
                            "copyright-format/1.0/\n",
                            0),
            0u)
      << copyright;
  // Each licence's text comes back from its paragraph: the leading space off, " ." empty.
  auto paragraph_text = [&](const std::string& name) {
    const size_t start = copyright.find("\n\nLicense: " + name + "\n");
    if (start == std::string::npos) return std::string();
    std::istringstream lines(copyright.substr(start + 12 + name.size()));
    std::string text, line;
    while (std::getline(lines, line) && !line.empty() && line[0] == ' ') {
      text += (line == " ." ? "" : line.substr(1)) + "\n";
    }
    return text;
  };
  auto trimmed = [](std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text + "\n";
  };
  EXPECT_EQ(paragraph_text("Expat"), trimmed(Slurp(std::string(OMBRAVEL_SOURCE_DIR) + "/LICENSE")));
  const std::string fonts =
      Slurp(std::string(OMBRAVEL_SOURCE_DIR) + "/src/pc/fonts/FONTS-LICENSES.md");
  for (const char* name : {"OFL-1.1", "Hershey"}) {
    SCOPED_TRACE(name);
    const std::string text = paragraph_text(name);
    ASSERT_GT(text.size(), 200u);
    EXPECT_NE(fonts.find("```\n" + text + "```\n"), std::string::npos) << text;
  }
}

// The options that `ombravel` names in its usage texts: the general one and each command's.
std::set<std::string> OptionsInTheUsage() {
  std::string usage = RunProgram(Program("ombravel"), {"--help"}).out;
  for (const char* command : {"analyze", "meter", "render", "devices"}) {
    const RunResult r = RunProgram(Program("ombravel"), {command, "--help"});
    usage += r.out + r.err;
  }
  std::set<std::string> options;
  const std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(usage.begin(), usage.end(), option);
       it != std::sregex_iterator(); ++it) {
    options.insert(it->str());
  }
  return options;
}

TEST(ManualPages, RenderWithoutWarningsWithTheVersionAndEveryOption) {
  const std::string man = Tool("man");
  if (man.empty()) GTEST_SKIP() << "man is not installed";
  std::string ombravel_page;
  for (const char* page : {"ombravel", "analyzer", "freqmeter"}) {
    SCOPED_TRACE(page);
    const RunResult r = RunProgram(man, {"--warnings", "-l", BuildDir + "/dist/man/" + page + ".1"},
                                   {{"MANWIDTH", "200"}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("NAME"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("ombravel " + std::string(OmbravelVersion)), std::string::npos) << r.out;
    if (std::string(page) == "ombravel") ombravel_page = r.out;
  }
  const std::set<std::string> options = OptionsInTheUsage();
  EXPECT_TRUE(options.count("--source")) << "no options found in the usage texts";
  for (const std::string& option : options) {
    EXPECT_NE(ombravel_page.find(option), std::string::npos) << option << " is not in ombravel.1";
  }
}

}  // namespace
