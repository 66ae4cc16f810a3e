// The analyzer through many frames of its interactive mode on a host record that is anything
// at all: every read of the record, position words included, takes the next fuzz bytes, as a
// host gone mad would give them, while a fuzzed key script presses keys. Nothing may crash,
// read out of bounds or overflow.
//
// Input: one byte N, then N bytes of key script (items whose key would end the process or
// write files are left out: Ctrl+Break, F11), then the bytes that the reads of the record
// take in turn, from the start again when they run out.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyzer/analyzer.h"
#include "analyzer/launch_token.h"
#include "pc/bios/host_record.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/video_bios.h"
#include "pc/machine/key_script.h"
#include "pc/machine/machine.h"
#include "pc/runtime/console.h"

namespace {

// The frame at whose end the run is ended, whatever the script does before.
constexpr int LastFrame = 16;

struct Stream {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t at = 0;
};

Stream stream;

void FuzzRead(size_t, uint8_t* out, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (stream.size == 0) {
      out[i] = 128;
      continue;
    }
    if (stream.at >= stream.size) stream.at = 0;
    out[i] = stream.bytes[stream.at++];
  }
}

// The script's items in the script's own words, without those that end the process (the break
// ends it with 255) or save screenshots, and with frames kept short.
std::string SafeScript(const std::string& text) {
  std::string error;
  const std::vector<pc::KeyScriptItem> items =
      pc::ParseKeyScript(text, error).value_or(std::vector<pc::KeyScriptItem>{});
  std::string script;
  for (const pc::KeyScriptItem& item : items) {
    if (item.key.ctrl_break || item.key.word == pc::KeyF11) continue;
    char word[16];
    std::snprintf(word, sizeof word, "0x%04X", item.key.word);
    script += std::to_string(item.frame % LastFrame) + ":" + word + " ";
  }
  return script + std::to_string(LastFrame) + ":Esc";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t script_size = std::min<size_t>(data[0], size - 1);
  const std::string script(reinterpret_cast<const char*>(data + 1), script_size);
  stream = Stream{data + 1 + script_size, size - 1 - script_size, 0};

  setenv("OMBRAVEL_DISPLAY", "headless", 1);
  setenv("OMBRAVEL_KEYS", SafeScript(script).c_str(), 1);
  unsetenv("OMBRAVEL_SNAPSHOT");
  pc::StartMachine(pc::ProgramKind::Analyzer);
  pc::UseHostRecordReader(FuzzRead);

  static Analyzer analyzer;
  analyzer = Analyzer{};
  std::string program = "/nonexistent/analyzer";
  std::string token(LaunchToken);
  char* argv[] = {program.data(), token.data(), nullptr};
  if (RunAnalyzer(analyzer, 2, argv) != 0) std::abort();
  return 0;
}
