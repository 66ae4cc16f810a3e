#include "host/options.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

namespace host {
namespace {

// The pieces that several help texts share.
constexpr const char* SignalHelp =
    "SIGNAL (samples are 8-bit, 128 the zero line; AMP in sample steps 1-127, default 100;\n"
    "frequencies in hertz, decimals allowed, above 2775 Hz shown as their alias):\n"
    "  sine:FREQ[:AMP]            a cosine tone\n"
    "  square:FREQ[:AMP]          a square wave, 128 +/- AMP\n"
    "  sweep:F1:F2:SECONDS[:AMP]  a tone gliding from F1 to F2 in SECONDS, repeating\n"
    "  noise[:AMP]                white noise, the same in every run\n"
    "  const:VALUE                every sample VALUE (0-255)\n"
    "  silence                    every sample 128\n"
    "  file:PATH                  an audio file (WAV, FLAC, Ogg, ...), first channel, played\n"
    "                             once in real time (--loop repeats it)\n"
    "  capture[:DEVICE]           live audio input; DEVICE is a number or a name from\n"
    "                             'ombravel devices' (default: the default input)\n"
    "  demo                       tones and a sweep that show every panel at work (default)\n";

constexpr const char* EnvironmentHelp =
    "Environment (ombravel sets the first one; the others are yours to set):\n"
    "  OMBRAVEL_HOST_BUFFER  the host record that the analyzer reads\n"
    "  OMBRAVEL_DISPLAY      window or headless (the meter also terminal, lines)\n"
    "  OMBRAVEL_FRAME_HZ     frames a second at most, 1-1000, 0 no limit (window: 60)\n"
    "  OMBRAVEL_SCALE        window scale 1-8 (default: the largest that fits, at most 2)\n"
    "  OMBRAVEL_KEYS         key script, 'N:KEY ...': KEY goes in at the end of frame N\n"
    "  OMBRAVEL_SNAPSHOT     'N:PATH ...' or 'exit:PATH': the screen as .png or .txt\n"
    "  OMBRAVEL_BOARD        the meter's board: sim:SIGNAL, absent or ports\n"
    "  OMBRAVEL_CLOCK        the simulated board's clock: real or fast\n";

constexpr const char* AnalyzeHelp =
    "usage: ombravel analyze [--source SIGNAL] [--lang NED|ENG|DEU] [--demo] [--loop]\n"
    "                        [--headless] [--shots DIR]\n"
    "\n"
    "Starts the live analyzer (oscilloscope, spectrum, waterfall) and feeds it SIGNAL at\n"
    "5550 samples per second until it ends.\n"
    "\n"
    "Options:\n"
    "  --source SIGNAL    where the samples come from (below; default demo)\n"
    "  --lang NED|ENG|DEU show the notice that the analyzer needs the OMBRAVEL board, in\n"
    "                     Dutch, English or German; a key ends it\n"
    "  --demo             the analyzer's own demonstration: 255 frames, then it ends\n"
    "  --loop             repeat a file:PATH source instead of holding its end\n"
    "  --headless         no window: frames run as fast as the machine allows\n"
    "  --shots DIR        the folder for F11's screenshots (default: the current folder)\n"
    "  -h, --help         this text\n"
    "\n"
    "Keys (in the window):\n"
    "  + - (and keypad + -)  transform length, 32 to 1024 samples\n"
    "  P                     freeze or run the waterfall\n"
    "  S                     freeze or run the oscilloscope\n"
    "  A                     freeze or run the whole analysis (spectrum and waterfall)\n"
    "  F11                   save the screen as OMBRA001.PCX, OMBRA002.PCX, ... in DIR\n"
    "  Esc                   leave (closing the window does the same)\n"
    "  Alt+Enter             full screen and back\n"
    "  Ctrl+C                Ctrl-Break: the analyzer ends with exit code 255\n"
    "\n"
    "At the end of a file the picture holds the file's last moments.\n";

constexpr const char* AnalyzeExitCodes =
    "Exit codes: 0 the analyzer ended (Esc, the notice's key, the demonstration's end);\n"
    "255 Ctrl-Break (Ctrl+C, SIGINT); 1 drawing without a graphics mode; 2 a usage error, a\n"
    "source or setting that cannot be used, or no display; 3 a headless run waited for a key\n"
    "and no scripted key was left; 128+N the analyzer died of signal N.\n";

constexpr const char* MeterHelp =
    "usage: ombravel meter [--source SIGNAL] [--board ports] [--fast] [--headless]\n"
    "\n"
    "Starts the frequency meter on a simulated interface board fed with SIGNAL: it takes\n"
    "4096 samples (about 0.74 s), shows the frequency of the strongest component and\n"
    "measures again, until a key is pressed.\n"
    "\n"
    "Options:\n"
    "  --source SIGNAL  what the simulated board's port A gives (below; default demo)\n"
    "  --board ports    the real I/O ports of an x86 PC instead (needs root)\n"
    "  --fast           the simulated board does not wait for real time\n"
    "  --headless       no window and no terminal screen\n"
    "  -h, --help       this text\n"
    "\n"
    "Keys: any key ends the meter after the pass in hand (the key is left for the shell);\n"
    "Ctrl+C is Ctrl-Break: \"^C\" and exit code 255.\n";

constexpr const char* MeterExitCodes =
    "Exit codes: 0 the meter ended (a key, or no board found); 255 Ctrl-Break (Ctrl+C,\n"
    "SIGINT); 2 a usage error, or a source, board or setting that cannot be used; 3 a\n"
    "headless run waited for a key and no scripted key was left.\n";

constexpr const char* DevicesHelp =
    "usage: ombravel devices\n"
    "\n"
    "Lists the audio capture devices, one a line: its number and its name. Either chooses\n"
    "it: --source capture:N or --source capture:NAME.\n"
    "\n"
    "Options:\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit codes: 0 the list was printed (it may be empty); 2 a usage error, or no audio\n"
    "system.\n";

constexpr const char* RenderHelp =
    "usage: ombravel render [--source SIGNAL] --out PATH [--seconds S] [--keys SCRIPT]\n"
    "                       [--strip PATH.png] [--loop]\n"
    "\n"
    "Runs the analyzer headless in lock-step with its host: before every frame the rings move\n"
    "on by the samples of 1/60 s (92 and 93 in turn), so each frame is the one the live\n"
    "analyzer shows at 60 frames a second. The same input gives the same bytes every time.\n"
    "\n"
    "Options:\n"
    "  --source SIGNAL  the signal (default: demo); file:PATH for a recording\n"
    "  --out PATH       the screen at the end: PATH.png a palette PNG, PATH.pcx the\n"
    "                   analyzer's own screenshot (what F11 saves)\n"
    "  --seconds S      how long to run (default: the length of a file, else 10)\n"
    "  --keys SCRIPT    keys at chosen frames, N:KEY (60 frames a second), e.g. \"300:- 600:p\"\n"
    "  --strip PATH.png also the waterfall's newest column of every frame side by side: a\n"
    "                   spectrogram of the run, 129 pixels high, one column a frame\n"
    "  --loop           repeat a file instead of holding its end\n"
    "  -h, --help       this text\n"
    "\n"
    "SIGNAL: sine:FREQ[:AMP] square:FREQ[:AMP] sweep:F1:F2:SECONDS[:AMP] noise[:AMP]\n"
    "        const:VALUE silence file:PATH demo (no live input: render runs faster than\n"
    "        real time)\n";

constexpr const char* RenderExitCodes =
    "Exit codes: 0 the picture was saved; 2 a usage error, or a source or output that cannot\n"
    "be used or written.\n";

constexpr const char* MainHelpText =
    "usage: ombravel COMMAND [OPTION]...\n"
    "       ombravel --help | --version\n"
    "\n"
    "The stand-in host of the OMBRAVEL signal analyzer and frequency meter.\n"
    "\n"
    "Commands:\n"
    "  ombravel analyze  the live analyzer, fed with a signal in real time\n"
    "  ombravel meter    the frequency meter on a simulated interface board\n"
    "  ombravel render   the analyzer run headless, faster than real time, into a picture\n"
    "  ombravel devices  the audio capture devices\n"
    "\n"
    "'ombravel COMMAND --help' tells each command's options, the signals, the analyzer's\n"
    "keys, the environment and the exit codes.\n"
    "\n";

struct CommandRow {
  Command command;
  const char* word;
  const char* synopsis;  // the hint after a usage error
  const char* help;      // what the command does, its options and keys
  bool signals;          // the help lists the signals
  bool environment;      // the help lists the environment variables
  const char* exit_codes;
};

constexpr CommandRow Commands[] = {
    {Command::Analyze, "analyze", "ombravel analyze [OPTION]...", AnalyzeHelp, true, true,
     AnalyzeExitCodes},
    {Command::Meter, "meter", "ombravel meter [OPTION]...", MeterHelp, true, true, MeterExitCodes},
    {Command::Render, "render", "ombravel render --out PATH [OPTION]...", RenderHelp, false, false,
     RenderExitCodes},
    {Command::Devices, "devices", "ombravel devices", DevicesHelp, false, false, ""},
};

const CommandRow& RowOf(Command command) {
  for (const CommandRow& row : Commands) {
    if (row.command == command) return row;
  }
  return Commands[0];
}

}  // namespace

std::string MainHelp() {
  return std::string(MainHelpText) + SignalHelp + "\n" + EnvironmentHelp + "\n" +
         "Exit codes: those of the program started (see each command's --help); 2 a usage\n"
         "error.\n";
}

std::string CommandHelp(Command command) {
  const CommandRow& row = RowOf(command);
  std::string text = row.help;
  if (row.signals) text += std::string("\n") + SignalHelp;
  if (row.environment) text += std::string("\n") + EnvironmentHelp;
  if (*row.exit_codes != '\0') text += std::string("\n") + row.exit_codes;
  return text;
}

const char* CommandWord(Command command) {
  return RowOf(command).word;
}

int UsageError(const std::string& message) {
  std::fprintf(stderr,
               "ombravel: %s\nusage: ombravel COMMAND [OPTION]... ('ombravel --help' tells "
               "more)\n",
               message.c_str());
  return 2;
}

int UsageError(Command command, const std::string& message) {
  const CommandRow& row = RowOf(command);
  std::fprintf(stderr, "ombravel: %s\nusage: %s ('ombravel %s --help' tells more)\n",
               message.c_str(), row.synopsis, row.word);
  return 2;
}

int RunTimeError(const std::string& message) {
  std::fprintf(stderr, "ombravel: %s\n", message.c_str());
  return 2;
}

bool AsksForHelp(const std::vector<std::string>& args) {
  return std::any_of(args.begin(), args.end(),
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

std::string ProgramFolder(std::string& error) {
  // Only the kernel's word for where this program lies will do: a guess (the current folder,
  // argument 0) could start a program that someone planted there.
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    error = std::string("cannot tell where ombravel is installed (/proc/self/exe: ") +
            std::strerror(errno) + "), so the programs it starts cannot be found; mount /proc";
    return "";
  }
  buffer[n] = '\0';
  const std::filesystem::path own_folder = std::filesystem::path(buffer).parent_path();
  // Installed, the programs have a folder of their own (bin/../libexec/ombravel, the build
  // says where); in the build tree they lie beside ombravel.
  const std::filesystem::path installed = own_folder / OMBRAVEL_PROGRAMS_FROM_BIN;
  std::error_code failure;
  if (std::filesystem::is_directory(installed, failure)) {
    return installed.lexically_normal().string();
  }
  return own_folder.string();
}

bool TakeOptionValue(const std::vector<std::string>& args, size_t& i, std::string& into,
                     std::string& error) {
  if (i + 1 >= args.size()) {
    error = args[i] + " needs a value";
    return false;
  }
  into = args[++i];
  return true;
}

bool ParseOptions(const std::vector<std::string>& args, Command command, Options& options,
                  std::string& error, OptionsError& kind) {
  kind = OptionsError::Usage;
  const bool analyze = command == Command::Analyze;
  const bool meter = command == Command::Meter;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) { return TakeOptionValue(args, i, into, error); };
    if ((analyze || meter) && a == "--source") {
      if (!value(options.source)) return false;
    } else if ((analyze || meter) && a == "--headless") {
      options.headless = true;
    } else if (analyze && a == "--lang") {
      if (!value(options.lang)) return false;
      if (options.lang != "NED" && options.lang != "ENG" && options.lang != "DEU") {
        error = "--lang takes NED, ENG or DEU, not '" + options.lang + "'";
        return false;
      }
    } else if (analyze && a == "--demo") {
      options.demo = true;
    } else if (analyze && a == "--loop") {
      options.loop = true;
    } else if (analyze && a == "--shots") {
      if (!value(options.shots)) return false;
      if (options.shots.empty()) {
        error = "--shots needs a folder";
        return false;
      }
    } else if (meter && a == "--board") {
      if (!value(options.board)) return false;
      if (options.board != "ports") {
        error = "--board takes only 'ports', not '" + options.board + "'";
        return false;
      }
    } else if (meter && a == "--fast") {
      options.fast = true;
    } else {
      error = (a.rfind('-', 0) == 0 ? "unknown option '" : "unexpected argument '") + a + "'";
      return false;
    }
  }
  if (!analyze && !meter) return true;
  std::string signal_error;
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(options.source, signal_error);
  if (!parsed) {
    error = "--source: " + signal_error;
    // A sound file named rightly that cannot be read is no fault of the command line.
    if (options.source.rfind("file:", 0) == 0 && options.source.size() > 5) {
      kind = OptionsError::RunTime;
    }
    return false;
  }
  options.signal = *parsed;
  return true;
}

}  // namespace host
