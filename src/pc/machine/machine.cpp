#include "pc/machine/machine.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "pc/backends/backend.h"
#include "pc/bios/host_record.h"
#include "pc/bios/keyboard.h"
#include "pc/bios/video_bios.h"
#include "pc/chips/port_bus.h"
#include "pc/chips/vga.h"
#include "pc/machine/key_script.h"
#include "pc/machine/snapshot.h"
#include "pc/machine/ticks.h"
#include "pc/runtime/console.h"
#include "pc/runtime/standard_streams.h"

namespace pc {

namespace {

struct Machine {
  ProgramKind kind = ProgramKind::Analyzer;
  const Backend* backend = nullptr;
  int frame = 0;
  // The scripted keys that have not gone into the keyboard buffer yet, in script order.
  std::vector<KeyScriptItem> script;
  std::vector<SnapshotItem> snapshots;
  FrameHook frame_hook = nullptr;
  bool signal_ended = false;
  Ticks frame_ticks;            // the beat of OMBRAVEL_FRAME_HZ
  bool retrace_waited = false;  // a retrace wait that paces came in the frame in hand
};

Machine machine;

// The largest OMBRAVEL_FRAME_HZ.
constexpr int MaxFrameHz = 1000;

volatile sig_atomic_t interrupt_pending = 0;

void OnInterrupt(int) {
  interrupt_pending = 1;
}

// SIGINT is the PC's Ctrl-Break in every backend: noted here, and nowhere else, and acted on
// at the next look at the keyboard (TakeInterrupt). A process started with SIGINT ignored (in
// the background, under nohup) keeps it ignored.
void InstallInterruptHandler() {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

// The retrace wait of the chosen backend, noted so that the end of the frame knows that the
// frame was paced.
void WaitRetrace() {
  machine.retrace_waited = machine.backend->retrace_paces;
  machine.backend->wait_retrace();
}

const char* ProgramName() {
  return machine.kind == ProgramKind::Meter ? "freqmeter" : "analyzer";
}

void LoadKeyScript(const std::string& text) {
  std::string error;
  std::optional<std::vector<KeyScriptItem>> script = ParseKeyScript(text, error);
  if (!script) ConfigurationError("OMBRAVEL_KEYS", error);
  machine.script = std::move(*script);
}

bool EndsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

void LoadSnapshots(const std::string& text) {
  std::string error;
  if (!ParseSnapshotList(text, machine.snapshots, error)) {
    ConfigurationError("OMBRAVEL_SNAPSHOT", error);
  }
}

// -1 when OMBRAVEL_FRAME_HZ is unset (the backend then chooses).
int ParseFrameHz(const std::string& text) {
  if (text.empty()) return -1;
  int hz = 0;
  if (!ParseWholeNumber(text, hz) || hz > MaxFrameHz) {
    ConfigurationError("OMBRAVEL_FRAME_HZ", "'" + text + "' is not a whole number from 0 to " +
                                                std::to_string(MaxFrameHz) + " (0: no limit)");
  }
  return hz;
}

int ParseScale(const std::string& text) {
  if (text.empty()) return 0;
  int scale = 0;
  if (!ParseWholeNumber(text, scale) || scale < 1 || scale > 8) {
    ConfigurationError("OMBRAVEL_SCALE", "'" + text + "' is not a whole number from 1 to 8");
  }
  return scale;
}

// OMBRAVEL_DISPLAY names a row of the backend table; unset, the default rule tries the rows
// that it marks for this program, in table order, and takes the first that opens.
void ChooseBackend(const std::string& display, int scale) {
  const bool meter = machine.kind == ProgramKind::Meter;
  const BackendOptions options{machine.kind, scale};
  std::string error;
  if (display.empty()) {
    for (const BackendEntry& entry : BackendTable()) {
      if (!(meter ? entry.meter_default : entry.analyzer_default) || !entry.available()) continue;
      machine.backend = entry.open(options, error);
      if (machine.backend != nullptr) return;
    }
    ConfigurationError("OMBRAVEL_DISPLAY", "no backend can be opened: " + error);
  }
  std::string words;
  for (const BackendEntry& entry : BackendTable()) {
    if (!(meter ? entry.for_meter : entry.for_analyzer)) continue;
    if (display == entry.name) {
      machine.backend = entry.open(options, error);
      if (machine.backend == nullptr) ConfigurationError("OMBRAVEL_DISPLAY", error);
      return;
    }
    words += words.empty() ? entry.name : std::string(", ") + entry.name;
  }
  ConfigurationError("OMBRAVEL_DISPLAY", "unknown display '" + display + "' (use " + words + ")");
}

void PushScripted(const ScriptKey& key) {
  if (key.ctrl_break) {
    PushCtrlBreak();
  } else {
    PushKeyWord(key.word);
  }
}

// The scripted keys whose frame has ended go into the keyboard buffer in script order, as far
// as it has room. A key that does not fit waits in the script, and the keys due after it wait
// behind it, so that none is lost and none overtakes another.
void FeedDueKeys() {
  auto it = machine.script.begin();
  while (it != machine.script.end()) {
    if (it->frame > machine.frame) {
      ++it;
      continue;
    }
    if (!KeyBufferHasRoom()) break;
    PushScripted(it->key);
    it = machine.script.erase(it);
  }
}

void TakeSnapshots(int frame) {
  for (const SnapshotItem& item : machine.snapshots) {
    if (item.frame != frame) continue;
    std::string error;
    const bool ok = EndsWith(item.path, ".png") ? WritePngSnapshot(item.path, error)
                                                : WriteTextSnapshot(item.path, error);
    if (!ok) ConfigurationError("OMBRAVEL_SNAPSHOT", error);
  }
}

}  // namespace

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

void ConfigurationError(std::string_view variable, std::string_view message) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(variable.size()), variable.data(),
               static_cast<int>(message.size()), message.data());
  if (machine.backend != nullptr && machine.backend->close != nullptr) machine.backend->close();
  std::fflush(stdout);
  std::exit(2);
}

void ResetMachine() {
  machine = Machine{};
  interrupt_pending = 0;
  ResetVga(TheVga());
  SetRetraceWait(nullptr);
  TheVideoBios() = VideoBios{};
  TheKeyboard() = Keyboard{};
  TheConsole() = Console{};
  ResetHostRecord();
  ResetPortBus();
}

MachineSettings SettingsFromEnvironment() {
  return MachineSettings{.display = Setting("OMBRAVEL_DISPLAY"),
                         .scale = Setting("OMBRAVEL_SCALE"),
                         .frame_hz = Setting("OMBRAVEL_FRAME_HZ"),
                         .keys = Setting("OMBRAVEL_KEYS"),
                         .snapshot = Setting("OMBRAVEL_SNAPSHOT")};
}

void StartMachine(ProgramKind kind, void (*program_settings)()) {
  StartMachine(kind, SettingsFromEnvironment(), program_settings);
}

void StartMachine(ProgramKind kind, const MachineSettings& settings, void (*program_settings)()) {
  HoldClosedStandardStreams();
  // A file-size limit makes a write fail (and the writer says so) instead of ending the program.
  signal(SIGXFSZ, SIG_IGN);
  ResetMachine();
  machine.kind = kind;
  LoadKeyScript(settings.keys);
  LoadSnapshots(settings.snapshot);
  const int frame_hz = ParseFrameHz(settings.frame_hz);
  // Every setting is checked before a backend opens, so that no backend clears a complaint away.
  if (program_settings != nullptr) program_settings();
  InstallInterruptHandler();
  ChooseBackend(settings.display, ParseScale(settings.scale));
  machine.frame_ticks.hz = frame_hz >= 0 ? frame_hz : machine.backend->frame_hz;
  SetRetraceWait(WaitRetrace);
  FeedDueKeys();
}

void EndOfFrame() {
  ++machine.frame;
  FeedDueKeys();
  TakeSnapshots(machine.frame);
  // A frame that the display's retrace paced needs no other wait, unless the beat asked for is
  // slower than the display's.
  const bool paced = machine.retrace_waited && machine.frame_ticks.hz >= machine.backend->frame_hz;
  if (!paced) {
    if (machine.backend->wait_tick != nullptr && machine.frame_ticks.hz > 0) {
      machine.backend->wait_tick();
    } else {
      WaitForNextTick(machine.frame_ticks);
    }
  }
  machine.retrace_waited = false;
  machine.backend->present();
  PollKeys();
  if (machine.frame_hook != nullptr) machine.frame_hook(machine.frame);
}

int FrameNumber() {
  return machine.frame;
}

void SetFrameHook(FrameHook hook) {
  machine.frame_hook = hook;
}

void NoteSignalEnded() {
  machine.signal_ended = true;
}

bool SignalEnded() {
  return machine.signal_ended;
}

bool TakeInterrupt() {
  if (interrupt_pending == 0) return false;
  interrupt_pending = 0;
  PushCtrlBreak();
  return true;
}

// The backend looks first, so that one that must act on a Ctrl-Break (the terminal drops the
// keys typed ahead) takes the interrupt itself; the others leave it to the machine.
void PollKeys() {
  machine.backend->poll_keys();
  TakeInterrupt();
}

void WaitForKeystroke() {
  if (!machine.script.empty()) {
    PushScripted(machine.script.front().key);
    machine.script.erase(machine.script.begin());
    return;
  }
  machine.backend->wait_key();
}

void ScreenChanged() {
  if (machine.backend != nullptr) machine.backend->present();
}

void GraphicsModeEntered() {
  if (machine.backend != nullptr) machine.backend->graphics_entered();
}

bool ConsoleMirrorsToStdout() {
  return machine.backend == nullptr || machine.backend->console_to_stdout;
}

void ExitProgram(int code) {
  TakeSnapshots(ExitFrame);
  std::string error;
  const bool written = FlushStandardOutput(error);
  if (machine.backend != nullptr) machine.backend->close();
  // An end that is a failure already has said why; a success that lost its output has not.
  if (!written && code == 0) {
    std::fprintf(stderr, "%s: %s\n", ProgramName(), error.c_str());
    code = 2;
  }
  std::exit(code);
}

void ShowNote(const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", ProgramName(), text.c_str());
  if (machine.backend != nullptr && machine.backend->show_note != nullptr) {
    machine.backend->show_note(text.c_str());
  }
}

}  // namespace pc
