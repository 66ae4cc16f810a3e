/*
 * Turns the arguments of `ombravel` into checked options or an exit code, and puts together its
 * help texts. ReadOptions splits the arguments by a command's rules, ReadCommandLine answers help,
 * version and errors by printing, and ParseOptions checks the values; TakeOptions runs these steps
 * in a row. The Commands table ties each command to its word, its options and its help, and the
 * lookups by command or word go through it. Nothing here ends the process: a function that has
 * printed an error hands back the exit code for its caller to return. ProgramFolder stands apart
 * and finds where the programs to start lie.
 */
#include "host/options.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>

#include "signal/signals.h"
#include "version.h"

namespace host {
namespace {

// The pieces that several help texts share.
constexpr const char* SignalHelpHead =
    "SIGNAL (8-bit samples, 128 the zero line; AMP in sample steps 1-127, default\n"
    "100; frequencies in hertz, decimals allowed; above 2775 Hz a frequency shows\n"
    "as its alias):\n";

// The widest line of every help text, so that an 80-column terminal wraps none.
constexpr size_t HelpWidth = 79;
// Where a signal word's summary starts.
constexpr size_t SummaryColumn = 29;

// `words` after `first`, then on lines that begin with `indent`, each line at most HelpWidth.
std::string Wrapped(std::string first, std::string_view words, size_t indent) {
  // `line` is the line being filled and `text` the finished ones, so the last line is added only
  // at the return.
  std::string text;
  std::string line = std::move(first);
  size_t at = 0;
  while (at < words.size()) {
    // The last word has no space after it: find gives npos, which min turns into the end of
    // `words`. Without that, `end + 1` would wrap round to 0 and the loop would start over.
    const size_t end = std::min(words.find(' ', at), words.size());
    const std::string_view word = words.substr(at, end - at);
    // False while the line holds only its indent, and also when it already ends in a space, as a
    // padded `first` does; the next word then follows directly. Two spaces in a row in `words`
    // come out as one for the same reason.
    const bool line_has_words = line.size() > indent && line.back() != ' ';
    // The 1 is the space before the word: a line of 70 characters still takes a word of 8 (70 + 1
    // + 8 = 79), while a word of 9 goes to the next line.
    if (line_has_words && line.size() + 1 + word.size() > HelpWidth) {
      text += line + "\n";
      line = std::string(indent, ' ');
    } else if (line_has_words) {
      line += ' ';
    }
    // A word that starts a line goes in whole whatever its length, so a single word too long for
    // HelpWidth sticks out rather than being cut.
    line += word;
    at = end + 1;
  }
  return text + line + "\n";
}

// Every signal word with its summary, from the signal library's table.
std::string SignalHelp() {
  std::string text = SignalHelpHead;
  for (const signals::SignalWord& w : signals::SignalWords()) {
    std::string head = "  " + std::string(w.synopsis);
    // At least one space parts synopsis and summary. A synopsis of 10 characters gives a head of
    // 12, padded to 29; one of 27 gives a head of 29, which grows to 30, so that its summary
    // starts one column late on that line only.
    head.resize(std::max(head.size() + 1, SummaryColumn), ' ');
    text += Wrapped(head, w.summary, SummaryColumn);
  }
  return text;
}

// The words a render takes: all but live input.
std::string RenderSignalLine() {
  std::string words;
  for (const signals::SignalWord& w : signals::SignalWords()) {
    // Live input is left out here, while SignalHelp lists it for the commands that run in real
    // time.
    if (w.live) continue;
    words += std::string(words.empty() ? "" : " ") + std::string(w.synopsis);
  }
  // The 8 is the length of "SIGNAL: ", so further lines stand under the first word.
  return Wrapped("SIGNAL: ", words + " (no live input: render runs faster than real time)", 8);
}

// Shared by MainHelp and the help of the commands whose row sets `environment`, which is why it
// also names what holds for the meter alone.
constexpr const char* EnvironmentHelp =
    "Environment (ombravel sets the first one; the others are yours to set):\n"
    "  OMBRAVEL_HOST_BUFFER  the host record that the analyzer reads\n"
    "  OMBRAVEL_DISPLAY      window or headless (the meter also terminal, lines)\n"
    "  OMBRAVEL_FRAME_HZ     frames a second at most, 1-1000, 0 no limit (default:\n"
    "                        60 in a window and in a headless live run)\n"
    "  OMBRAVEL_SCALE        window scale 1-8 (default: the largest that fits, at\n"
    "                        most 2)\n"
    "  OMBRAVEL_KEYS         key script, 'N:KEY ...': KEY goes in at the end of\n"
    "                        frame N\n"
    "  OMBRAVEL_SNAPSHOT     'N:PATH ...' or 'exit:PATH': the screen as .png or .txt\n"
    "  OMBRAVEL_BOARD        the meter's board: sim:SIGNAL, absent or ports\n"
    "  OMBRAVEL_CLOCK        the simulated board's clock: real or fast\n";

// How every command reads its options.
constexpr const char* OptionSyntaxHelp =
    "Options take their value as --name VALUE or --name=VALUE; a name may be\n"
    "shortened while it stays unambiguous; '--' ends the options.\n";

// The lines of this and the other fixed texts are broken by hand, as Wrapped works only on the
// signal lists; an edit has to keep them within HelpWidth. The text ends without an empty line,
// because CommandHelp puts one before each section it adds.
constexpr const char* AnalyzeHelp =
    "usage: ombravel analyze [--source SIGNAL] [--lang NED|ENG|DEU] [--demo]\n"
    "                        [--loop] [--headless] [--shots DIR]\n"
    "\n"
    "Starts the live analyzer (oscilloscope, spectrum, waterfall) and feeds it\n"
    "SIGNAL at 5550 samples per second until it ends.\n"
    "\n"
    "Options:\n"
    "  --source SIGNAL     where the samples come from (below; default demo)\n"
    "  --lang NED|ENG|DEU  show the notice that the analyzer needs the OMBRAVEL\n"
    "                      board, in Dutch, English or German; a key ends it\n"
    "  --demo              the analyzer's own demonstration: 255 frames, then it\n"
    "                      ends\n"
    "  --loop              repeat a file:PATH source instead of holding its end\n"
    "  --headless          no window: frames follow the host's time, 60 a second\n"
    "                      (OMBRAVEL_FRAME_HZ sets another rate; with a key script\n"
    "                      or --demo they run as fast as the machine allows)\n"
    "  --shots DIR         the folder for F11's screenshots (default: the current\n"
    "                      folder)\n"
    "  -h, --help          this text\n"
    "  -V, --version       the version\n"
    "\n"
    "Keys (in the window):\n"
    "  + - (and keypad + -)  transform length, 32 to 1024 samples\n"
    "  P                     freeze or run the waterfall\n"
    "  S                     freeze or run the oscilloscope\n"
    "  A                     freeze or run the whole analysis (spectrum, waterfall)\n"
    "  F11                   save the screen as OMBRA001.PCX, OMBRA002.PCX, ... in\n"
    "                        DIR (the title names the file for two seconds)\n"
    "  Esc                   leave (closing the window does the same)\n"
    "  Alt+Enter             full screen and back\n"
    "  Ctrl+C                Ctrl-Break: the analyzer ends with exit code 255\n"
    "\n"
    "At the end of a file the picture holds the file's last moments.\n";

// Kept apart from AnalyzeHelp so that CommandHelp can set the signals, the environment and the
// option syntax between the two.
constexpr const char* AnalyzeExitCodes =
    "Exit codes: 0 the analyzer ended (Esc, the notice's key, the demonstration's\n"
    "end); 255 Ctrl-Break (Ctrl+C in the window, a SIGINT sent to the analyzer); 1\n"
    "drawing without a graphics mode; 2 a usage error, a source or setting that\n"
    "cannot be used, or no display; 3 a headless run waited for a key and no\n"
    "scripted key was left; 128+N the analyzer died of signal N.\n"
    "A SIGINT that ombravel itself receives (Ctrl+C in the terminal) goes on to the\n"
    "analyzer; when that ends with 255, ombravel ends by SIGINT, so that a shell or\n"
    "a script stops as for any interrupted program.\n";

// The 0.74 s follows from the sample rate: 4096 samples / 5550 a second = 0.738 s. It has to
// change with either number.
constexpr const char* MeterHelp =
    "usage: ombravel meter [--source SIGNAL] [--board ports] [--fast] [--headless]\n"
    "\n"
    "Starts the frequency meter on a simulated interface board fed with SIGNAL: it\n"
    "takes 4096 samples (about 0.74 s), shows the frequency of the strongest\n"
    "component and measures again, until a key is pressed.\n"
    "\n"
    "Options:\n"
    "  --source SIGNAL  what the simulated board's port A gives (below; default\n"
    "                   demo)\n"
    "  --board ports    the real I/O ports of an x86 PC instead (needs root)\n"
    "  --fast           the simulated board does not wait for real time\n"
    "  --headless       no window and no terminal screen\n"
    "  -h, --help       this text\n"
    "  -V, --version    the version\n"
    "\n"
    "Keys: any key ends the meter after the pass in hand (the key is left for the\n"
    "shell); Ctrl+C is Ctrl-Break: \"^C\" and exit code 255.\n";

constexpr const char* MeterExitCodes =
    "Exit codes: 0 the meter ended (a key, or no board found); 255 Ctrl-Break\n"
    "(Ctrl+C, SIGINT); 2 a usage error, or a source, board or setting that cannot be\n"
    "used; 3 a headless run waited for a key and no scripted key was left.\n"
    "A SIGINT that ombravel itself receives (Ctrl+C in the terminal) goes on to the\n"
    "meter; when that ends with 255, ombravel ends by SIGINT, so that a shell or a\n"
    "script stops as for any interrupted program.\n";

// The exit codes are part of this text, so the row of `devices` gives an empty string for them.
constexpr const char* DevicesHelp =
    "usage: ombravel devices\n"
    "\n"
    "Lists the audio capture devices, one a line: its number and its name. Either\n"
    "chooses it: --source capture:N or --source capture:NAME.\n"
    "\n"
    "Options:\n"
    "  -h, --help     this text\n"
    "  -V, --version  the version\n"
    "\n"
    "Exit codes: 0 the list was printed (it may be empty); 2 a usage error, or no\n"
    "audio system.\n";

// The 92 and 93 come from 5550 / 60 = 92.5 samples a frame. The percent signs stand as the user is
// to see them, since the help is written with fputs; as a printf format the text would lose "%%"
// and take "%d" for an argument.
constexpr const char* RenderHelp =
    "usage: ombravel render [--source SIGNAL] --out PATH [--start S] [--seconds S]\n"
    "                       [--keys SCRIPT] [--strip PATH.png]\n"
    "                       [--strip-width W | --strip-tiles] [--loop]\n"
    "\n"
    "Runs the analyzer headless in lock-step with its host: before every frame the\n"
    "rings move on by the samples of 1/60 s (92 and 93 in turn), so each frame is\n"
    "the one the live analyzer shows at 60 frames a second. The same input gives\n"
    "the same bytes every time.\n"
    "\n"
    "Options:\n"
    "  --source SIGNAL   the signal (default: demo); file:PATH for a recording,\n"
    "                    file:- for one piped in (read as fast as it comes)\n"
    "  --out PATH        the screen at the end: PATH.png a palette PNG, PATH.pcx\n"
    "                    the analyzer's own screenshot (what F11 saves)\n"
    "  --start S         begin S seconds into the source: frame N is what a run\n"
    "                    from the start shows at S + N/60 s\n"
    "  --seconds S       how long to run (default: the rest of a file or stream,\n"
    "                    else 10)\n"
    "  --keys SCRIPT     keys at chosen frames, N:KEY (60 frames a second), e.g.\n"
    "                    \"300:- 600:p\"\n"
    "  --strip PATH.png  also the waterfall's newest column of every frame side by\n"
    "                    side: a spectrogram of the run, 129 pixels high, one\n"
    "                    column a frame, at most 16384 (a longer run: each column\n"
    "                    the brightest of the frames it covers). A %d in PATH\n"
    "                    numbers tiles (as --strip-tiles); a '%' itself is %%\n"
    "  --strip-width W   the strip in W columns, each the brightest of its frames\n"
    "                    (not with tiles)\n"
    "  --strip-tiles     the strip one column a frame, in tiles of at most 16384\n"
    "                    columns numbered from 1: run.png gives run-1.png,\n"
    "                    run-2.png, ... (a %d in PATH: the number there); each\n"
    "                    tile is saved when it is full and stays if the run ends\n"
    "                    early\n"
    "  --loop            repeat a file instead of holding its end\n"
    "  -h, --help        this text\n"
    "  -V, --version     the version\n";

constexpr const char* RenderExitCodes =
    "Exit codes: 0 the picture was saved; 2 a usage error, or a source or output\n"
    "that cannot be used or written; 255 Ctrl-Break from the key script. A SIGINT\n"
    "(Ctrl+C) ends the render, and ombravel by SIGINT, saving nothing more (the\n"
    "strip's tiles already saved stay).\n";

// Ends with an empty line, unlike the commands' texts, because MainHelp adds the signal list
// straight after it.
constexpr const char* MainHelpText =
    "usage: ombravel COMMAND [OPTION]...\n"
    "       ombravel help [COMMAND]\n"
    "       ombravel -h|--help | -V|--version\n"
    "\n"
    "The stand-in host of the OMBRAVEL signal analyzer and frequency meter.\n"
    "\n"
    "Commands:\n"
    "  ombravel analyze  the live analyzer, fed with a signal in real time\n"
    "  ombravel meter    the frequency meter on a simulated interface board\n"
    "  ombravel render   the analyzer run headless, faster than real time, into a\n"
    "                    picture\n"
    "  ombravel devices  the audio capture devices\n"
    "\n"
    "'ombravel COMMAND --help' (or 'ombravel help COMMAND') tells each command's\n"
    "options, the signals, the analyzer's keys, the environment and the exit codes.\n"
    "\n";

// The options of each command (beside -h/--help and -V/--version), one a row: adding an
// option is a row here, a line of its help, and where the command reads it (GivenOptions).
constexpr bool TakesValue = true;
constexpr bool Flag = false;
const std::vector<OptionRule> AnalyzeOptions = {
    {"source", TakesValue},  // SIGNAL
    {"lang", TakesValue},    // NED, ENG or DEU
    {"demo", Flag},          // the analyzer's demonstration
    {"loop", Flag},          // a file repeats
    {"headless", Flag},      // no window
    {"shots", TakesValue},   // DIR
};
// The shortened names depend on the command: --s is enough for --source here, though not for
// analyze.
const std::vector<OptionRule> MeterOptions = {
    {"source", TakesValue},  // SIGNAL
    {"board", TakesValue},   // ports
    {"fast", Flag},          // no waiting for real time
    {"headless", Flag},      // no window, no terminal screen
};
// `strip` is also the beginning of two other names. It can still be given, because FindLongOption
// takes a whole name before it looks at beginnings; --strip- is ambiguous.
const std::vector<OptionRule> RenderOptions = {
    {"source", TakesValue},       // SIGNAL
    {"out", TakesValue},          // PATH.png or PATH.pcx
    {"start", TakesValue},        // S
    {"seconds", TakesValue},      // S
    {"keys", TakesValue},         // SCRIPT
    {"strip", TakesValue},        // PATH.png
    {"strip-width", TakesValue},  // W
    {"strip-tiles", Flag},        // one column a frame, in tiles
    {"loop", Flag},               // a file repeats
};
// Empty, yet -h, --help, -V and --version work, as ReadOptions knows them without a row. The empty
// list also makes CommandHelp leave out the option syntax.
const std::vector<OptionRule> DevicesOptions = {};

// One command's entry. The option list is held by reference, so it must be an object that lives as
// long as the table.
struct CommandRow {
  Command command;
  const char* word;
  const std::vector<OptionRule>& options;
  const char* synopsis;  // the hint after a usage error
  const char* help;      // what the command does, its options and keys
  bool signals;          // the help lists the signals
  bool environment;      // the help lists the environment variables
  // An empty string leaves the section out; a null pointer will not do, since CommandHelp reads
  // the first character.
  const char* exit_codes;
};

// The table itself is a constant, but the option lists it refers to are filled when the program
// starts up, so the rules must not be read from another file's static initializer.
constexpr CommandRow Commands[] = {
    {Command::Analyze, "analyze", AnalyzeOptions, "ombravel analyze [OPTION]...", AnalyzeHelp, true,
     true, AnalyzeExitCodes},
    {Command::Meter, "meter", MeterOptions, "ombravel meter [OPTION]...", MeterHelp, true, true,
     MeterExitCodes},
    {Command::Render, "render", RenderOptions, "ombravel render --out PATH [OPTION]...", RenderHelp,
     false, false, RenderExitCodes},
    {Command::Devices, "devices", DevicesOptions, "ombravel devices", DevicesHelp, false, false,
     ""},
};

// A command without a row gets the first row, that of analyze, with no error. A new Command value
// therefore needs its row here before its options and help are its own.
const CommandRow& RowOf(Command command) {
  for (const CommandRow& row : Commands) {
    if (row.command == command) return row;
  }
  return Commands[0];
}

}  // namespace

// Every signal is listed, live input included, because the commands differ in what they take.
std::string MainHelp() {
  return std::string(MainHelpText) + SignalHelp() + "\n" + EnvironmentHelp + "\n" +
         OptionSyntaxHelp + "\n" +
         "Exit codes: those of the program started (see each command's --help); 2 a\n"
         "usage error.\n";
}

// The order is fixed: the command's own text, signals, environment, option syntax, exit codes.
// Render has `signals` false and gets one line of signal words in place of the table; for devices
// nothing is added to its own text.
std::string CommandHelp(Command command) {
  const CommandRow& row = RowOf(command);
  std::string text = row.help;
  if (row.command == Command::Render) text += "\n" + RenderSignalLine();
  if (row.signals) text += "\n" + SignalHelp();
  if (row.environment) text += std::string("\n") + EnvironmentHelp;
  if (!row.options.empty()) text += std::string("\n") + OptionSyntaxHelp;
  if (*row.exit_codes != '\0') text += std::string("\n") + row.exit_codes;
  return text;
}

// The pointer is to a string literal of the table, so it stays valid and nobody frees it.
const char* CommandWord(Command command) {
  return RowOf(command).word;
}

// The word must match in full: options may be shortened, commands may not. When it returns false,
// `command` keeps the value the caller gave it.
bool CommandOfWord(const std::string& word, Command& command) {
  for (const CommandRow& row : Commands) {
    if (word == row.word) {
      command = row.command;
      return true;
    }
  }
  return false;
}

// For errors met before the command is known, hence the general usage line. The 2 is returned so
// that a caller can print and leave in one statement.
int UsageError(const std::string& message) {
  std::fprintf(stderr,
               "ombravel: %s\nusage: ombravel COMMAND [OPTION]... ('ombravel --help' tells "
               "more)\n",
               message.c_str());
  return 2;
}

// As above once the command is known: the hint shows that command's synopsis and points to its own
// help.
int UsageError(Command command, const std::string& message) {
  const CommandRow& row = RowOf(command);
  std::fprintf(stderr, "ombravel: %s\nusage: %s ('ombravel %s --help' tells more)\n",
               message.c_str(), row.synopsis, row.word);
  return 2;
}

// For failures that are not the command line's fault: the same exit code 2, but no usage line,
// which would send the user looking for a typing error.
int RunTimeError(const std::string& message) {
  std::fprintf(stderr, "ombravel: %s\n", message.c_str());
  return 2;
}

std::string ProgramFolder(std::string& error) {
  // Only the kernel's word for where this program lies will do: a guess (the current folder,
  // argument 0) could start a program that someone planted there.
  char buffer[PATH_MAX];
  // readlink writes no terminating zero; one byte is held back so that the zero put in below still
  // fits the buffer.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) {
    error = std::string("cannot tell where ombravel is installed (/proc/self/exe: ") +
            std::strerror(errno) + "), so the programs it starts cannot be found; mount /proc";
    // The empty string means failure, and callers test for it before they build a program's path.
    return "";
  }
  buffer[n] = '\0';
  const std::filesystem::path own_folder = std::filesystem::path(buffer).parent_path();
  // Installed, the programs have a folder of their own (bin/../libexec/ombravel, the build
  // says where); in the build tree they lie beside ombravel.
  const std::filesystem::path installed = own_folder / OMBRAVEL_PROGRAMS_FROM_BIN;
  // With the error code passed in, is_directory does not throw; a folder that is missing or cannot
  // be examined counts as not installed, and the program's own folder is used.
  std::error_code failure;
  if (std::filesystem::is_directory(installed, failure)) {
    // Takes the ".." out by text alone: /usr/bin/../libexec/ombravel becomes
    // /usr/libexec/ombravel.
    return installed.lexically_normal().string();
  }
  return own_folder.string();
}

// Names are compared in full. That works for shortened options too, as ReadOptions stores the
// rule's name and not what was typed.
bool GivenOptions::Has(std::string_view name) const {
  return std::any_of(options.begin(), options.end(),
                     [&](const auto& option) { return option.first == name; });
}

// Searches from the back, so the last of a repeated option counts: `--source A --source B` gives
// B. An option given with an empty value returns that empty value, not `fallback`; Has tells the
// two cases apart.
std::string GivenOptions::Value(std::string_view name, const std::string& fallback) const {
  for (auto it = options.rbegin(); it != options.rend(); ++it) {
    if (it->first == name) return it->second;
  }
  return fallback;
}

namespace {

// ReadOptions recognizes these two by their address, so FindLongOption must hand out these very
// objects and not copies.
const OptionRule HelpRule{"help", false};
const OptionRule VersionRule{"version", false};

// The rule of --`name` (a whole name, or the beginning of just one); null with `error` set
// when there is none or more than one.
const OptionRule* FindLongOption(std::string_view name, const std::vector<OptionRule>& rules,
                                 std::string& error) {
  // Pointers into the caller's `rules`, which must outlive the result. The command's own options
  // come first, and an ambiguity message names them in that order: --h for analyze gives
  // "--headless --help".
  std::vector<const OptionRule*> all;
  for (const OptionRule& rule : rules) all.push_back(&rule);
  all.push_back(&HelpRule);
  all.push_back(&VersionRule);
  std::vector<const OptionRule*> beginning;
  for (const OptionRule* rule : all) {
    const std::string_view full(rule->name);
    // A whole name wins at once, even when longer names begin with it or have already been
    // collected.
    if (full == name) return rule;
    // An empty name, as in "--=x", is the beginning of every name; leaving it out makes it an
    // unknown option instead of an ambiguous one.
    if (!name.empty() && full.substr(0, name.size()) == name) beginning.push_back(rule);
  }
  if (beginning.size() == 1) return beginning.front();
  if (beginning.empty()) {
    error = "unknown option '--" + std::string(name) + "'";
  } else {
    error = "option '--" + std::string(name) + "' is ambiguous:";
    for (const OptionRule* rule : beginning) error += std::string(" --") + rule->name;
  }
  return nullptr;
}

}  // namespace

ReadOutcome ReadOptions(const std::vector<std::string>& args, const std::vector<OptionRule>& rules,
                        GivenOptions& given, std::string& error) {
  // Goes from left to right and stops at the first help, version or error: `--help --bogus` prints
  // the help, `--bogus --help` reports the error. What was read until then stays in `given`.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      given.operands.insert(given.operands.end(), args.begin() + static_cast<ptrdiff_t>(i) + 1,
                            args.end());
      break;
    }
    // A lone "-" and an empty argument are operands, not options.
    if (a.size() < 2 || a[0] != '-') {
      given.operands.push_back(a);
      continue;
    }
    if (a[1] != '-') {
      // Short options: only -h and -V, which may go together.
      for (size_t k = 1; k < a.size(); ++k) {
        // The first letter decides, since each way through this loop returns: -hV is help, -Vh the
        // version, -xh an error about x. Below the loop the argument is thus known to begin with
        // "--".
        if (a[k] == 'h') return ReadOutcome::Help;
        if (a[k] == 'V') return ReadOutcome::Version;
        error = "unknown option '-" + std::string(1, a[k]) + "'";
        return ReadOutcome::Error;
      }
    }
    // The first '=' parts name and value, so a value may hold more of them: --source=a=b gives
    // `source` and "a=b".
    const size_t equals = a.find('=');
    const std::string name =
        a.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    const OptionRule* rule = FindLongOption(name, rules, error);
    if (rule == nullptr) return ReadOutcome::Error;
    if (rule == &HelpRule) return ReadOutcome::Help;
    if (rule == &VersionRule) return ReadOutcome::Version;
    // Messages show the full name even when a shortened one was typed: --dem=1 gives "--demo takes
    // no value".
    const std::string shown = std::string("--") + rule->name;
    if (!rule->takes_value) {
      if (equals != std::string::npos) {
        error = shown + " takes no value";
        return ReadOutcome::Error;
      }
      // The empty value only marks the flag as given; Has is what finds it.
      given.options.emplace_back(rule->name, "");
    } else if (equals != std::string::npos) {
      // "--shots=" passes here with an empty value; whether an option may be empty is for the code
      // that uses it to decide.
      given.options.emplace_back(rule->name, a.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      // The next argument is the value whatever it looks like, even "--loop" or "--", and the
      // increment keeps it from being read again as an option.
      given.options.emplace_back(rule->name, args[++i]);
    } else {
      error = shown + " needs a value";
      return ReadOutcome::Error;
    }
  }
  return ReadOutcome::Options;
}

const std::vector<OptionRule>& OptionRules(Command command) {
  return RowOf(command).options;
}

void PrintVersion() {
  // Written by its length, so the version text needs no terminating zero; the precision of %.*s
  // has to be an int, hence the cast.
  std::printf("ombravel %.*s\n", static_cast<int>(OmbravelVersion.size()), OmbravelVersion.data());
}

bool ReadCommandLine(const std::vector<std::string>& args, Command command, GivenOptions& given,
                     int& code) {
  std::string error;
  // Help and version are answers and go to standard output with code 0; errors go to standard
  // error with code 2.
  switch (ReadOptions(args, OptionRules(command), given, error)) {
    case ReadOutcome::Help:
      std::fputs(CommandHelp(command).c_str(), stdout);
      code = 0;
      return false;
    case ReadOutcome::Version:
      PrintVersion();
      code = 0;
      return false;
    case ReadOutcome::Error:
      code = UsageError(command, error);
      return false;
    case ReadOutcome::Options:
      break;
  }
  // None of the commands takes operands, so the first one is reported, also when it came after
  // "--".
  if (!given.operands.empty()) {
    code = UsageError(command, "unexpected argument '" + given.operands.front() + "'");
    return false;
  }
  // `code` is set only when this returns false; on true the caller carries on and must not rely on
  // it.
  return true;
}

bool ParseOptions(const GivenOptions& given, Command command, Options& options, std::string& error,
                  OptionsError& kind) {
  // Errors count as usage errors unless the source below turns out to be a file that failed.
  kind = OptionsError::Usage;
  const bool analyze = command == Command::Analyze;
  const bool meter = command == Command::Meter;
  // The caller's value of options.source is the default and stays when no --source was given.
  options.source = given.Value("source", options.source);
  // One body serves several commands: an option that the command's table lacks was already refused
  // by ReadOptions, so here it simply reads as not given.
  options.headless = given.Has("headless");
  options.demo = given.Has("demo");
  options.loop = given.Has("loop");
  options.fast = given.Has("fast");
  options.lang = given.Value("lang");
  // Has is asked as well, because no --lang at all leaves the text empty and is fine, while
  // "--lang=" is an error. The words must be in capitals.
  if (given.Has("lang") && options.lang != "NED" && options.lang != "ENG" &&
      options.lang != "DEU") {
    error = "--lang takes NED, ENG or DEU, not '" + options.lang + "'";
    return false;
  }
  options.shots = given.Value("shots");
  if (given.Has("shots") && options.shots.empty()) {
    error = "--shots needs a folder";
    return false;
  }
  options.board = given.Value("board");
  if (given.Has("board") && options.board != "ports") {
    error = "--board takes only 'ports', not '" + options.board + "'";
    return false;
  }
  // The other commands leave before the source is looked at, so options.signal is filled for
  // analyze and meter alone.
  if (!analyze && !meter) return true;
  std::string signal_error;
  std::optional<signals::ParsedSignal> parsed = signals::ParseSignal(options.source, signal_error);
  if (!parsed) {
    error = "--source: " + signal_error;
    // A sound file named rightly that cannot be read is no fault of the command line.
    if (options.source.rfind("file:", 0) == 0 && options.source.size() > 5) {
      // "file:" is 5 characters long, so "file:" by itself, with no path, stays a usage error,
      // while a failure with a path after it is reported without the usage line.
      kind = OptionsError::RunTime;
    }
    return false;
  }
  options.signal = *parsed;
  return true;
}

bool TakeOptions(const std::vector<std::string>& args, Command command, Options& options,
                 int& code) {
  GivenOptions given;
  if (!ReadCommandLine(args, command, given, code)) return false;
  std::string error;
  OptionsError kind = OptionsError::Usage;
  if (ParseOptions(given, command, options, error, kind)) return true;
  // Both ways give exit code 2; `kind` only decides whether the usage hint is printed with the
  // message.
  code = kind == OptionsError::Usage ? UsageError(command, error) : RunTimeError(error);
  return false;
}

}  // namespace host
