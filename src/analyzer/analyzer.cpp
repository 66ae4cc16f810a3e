/*
 * Runs the signal analyzer from its command line to its exit code. RunAnalyzer stores the
 * arguments in the shared Analyzer and picks a mode: a refusal message, a demonstration of fixed
 * length, a notice, or the interactive loop. The interactive loop alternates between drawing
 * frames until a key waits and applying that key as a command. Both drawing modes pass samples
 * through the one SampleWindow, which the scope and spectrum copies overwrite in turn, so each
 * panel must be drawn before the next copy.
 */
#include "analyzer/analyzer.h"

#include "analyzer/launch_token.h"
#include "display/graph.h"
#include "display/layout.h"
#include "display/screen.h"
#include "display/screenshot.h"
#include "display/waterfall.h"
#include "pc/bios/keyboard.h"
#include "pc/machine/machine.h"
#include "pc/runtime/console.h"
#include "textcell/textcell.h"

namespace {

constexpr int16_t SmallestFftSize = 32;
constexpr int16_t LargestFftSize = 1024;
constexpr int16_t ScopeRestY = 390;
constexpr uint8_t EscCharacter = 27;
constexpr int DemoFrameCount = 255;

// Cuts the path back to its last '/', which stays: "a/b/prog" gives "a/b/", and "prog" gives an
// empty string.
std::string DirectoryOf(std::string path) {
  while (!path.empty() && path.back() != '/') path.pop_back();
  return path;
}

// The stored levels are zeroed together with the painted interior, so that state and screen agree.
void ClearSpectrumPanel(Analyzer& a) {
  a.Spectrum.ShownLevel.fill(0);
  SetFillStyle(SolidFill, 0);
  Bar(SpectrumInterior.left, SpectrumInterior.top, SpectrumInterior.right, SpectrumInterior.bottom);
}

// One pass of the spectrum chain: the 1024-sample copy, the analysis, the spectrum panel and,
// unless it is paused, the waterfall.
void RunSpectrumChain(Analyzer& a, bool advance_waterfall) {
  CopySpectrumSamples(a.SampleWindow);
  // A transform of these very samples prepared ahead of the frame (ombravel render) stands in
  // for the three steps, with their results.
  if (!a.Spectral.TakePreparedTransform(a.SampleWindow.data())) {
    a.Spectral.LoadFftInput(a.SampleWindow.data());
    a.Spectral.RunFft();
    a.Spectral.FindSpectrumMax();
  }
  DrawSpectrum(a.Spectrum, a.Spectral, a.SampleRateHz);
  if (advance_waterfall) AdvanceWaterfall(a.Spectral, a.Spectrum);
}

// Frames until a keystroke is waiting; returns its key word.
uint16_t RunFrames(Analyzer& a) {
  while (true) {
    // This refills only the first 512 entries; the spectrum chain then overwrites all 1024, so the
    // scope has to be drawn before it runs.
    CopyScopeSamples(a.SampleWindow);
    if (!a.ScopePaused) DrawScope(a.Scope, a.SampleWindow.data());
    if (!a.AnalysisPaused) RunSpectrumChain(a, !a.WaterfallPaused);
    pc::EndOfFrame();
    if (std::optional<uint16_t> word = PeekKeyWord()) return *word;
  }
}

// Applies one command character; returns false for Esc.
bool HandleCommand(Analyzer& a, uint8_t character) {
  // Only a to z are folded, so 'p' (0x70) becomes 'P' (0x50), while '-', '+', Esc and 0 pass
  // unchanged.
  const uint8_t command =
      (character >= 'a' && character <= 'z') ? static_cast<uint8_t>(character - 0x20) : character;
  if (command == 'P') a.WaterfallPaused = !a.WaterfallPaused;
  if (command == 'S') a.ScopePaused = !a.ScopePaused;
  if (command == 'A') a.AnalysisPaused = !a.AnalysisPaused;
  if (command == '-') {
    // No limit is applied here: 32 becomes 16, and RunInteractive raises it to 32 again before the
    // size is used.
    a.Spectral.FftSize = static_cast<int16_t>(a.Spectral.FftSize >> 1);
    ClearSpectrumPanel(a);
  }
  if (command == '+') {
    a.Spectral.FftSize = static_cast<int16_t>(a.Spectral.FftSize << 1);
    ClearSpectrumPanel(a);
  }
  return character != EscCharacter;
}

int RunInteractive(Analyzer& a) {
  a.Spectral.FftSize = LargestFftSize;
  bool running = true;
  while (running) {
    // The limits must come before SetAnalysisParameters, since a command may have left 16 or 2048
    // in FftSize.
    if (a.Spectral.FftSize < SmallestFftSize) a.Spectral.FftSize = SmallestFftSize;
    if (a.Spectral.FftSize > LargestFftSize) a.Spectral.FftSize = LargestFftSize;
    a.Spectral.SetAnalysisParameters();
    const uint16_t word = RunFrames(a);
    // RunFrames only peeked at the key, so it is still waiting to be read below.
    if (word == pc::KeyF11) SaveScreenshot(a.ExeDir);
    // Without a console character the command is 0, which changes nothing and keeps the loop
    // running.
    const uint8_t character = pc::ConsoleKeyPressed() ? pc::ConsoleReadChar() : 0;
    running = HandleCommand(a, character);
  }
  return 0;
}

int RunDemonstration(Analyzer& a) {
  // Read before InitScreen so that the mode found at the start can be restored at the end.
  a.SavedVideoMode = GetVideoMode();
  InitScreen(a.SampleRateHz);
  a.Spectral.FftSize = LargestFftSize;
  a.Spectral.SetAnalysisParameters();
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int frame = 1; frame <= DemoFrameCount; ++frame) {
    a.DemoFrame = static_cast<uint8_t>(frame);
    // The progress gauge: one row a frame across the spectrum frame's left and right bars.
    const auto y = static_cast<int16_t>(280 - a.DemoFrame);
    SetColor(14);
    Line(56, y, 63, y);
    Line(577, y, 584, y);
    CopyScopeSamples(a.SampleWindow);
    DrawScope(a.Scope, a.SampleWindow.data());
    // Frames 1 to 120 show the scope alone, 121 to 160 add the spectrum, and 161 to 255 also
    // advance the waterfall.
    if (a.DemoFrame > 120) RunSpectrumChain(a, a.DemoFrame > 160);
    pc::EndOfFrame();
  }
  SetVideoMode(a.SavedVideoMode);
  return 0;
}

int RunHostModes(Analyzer& a) {
  InitScreen(a.SampleRateHz);
  struct Code {
    const char* text;
    NoticeLanguage language;
  };
  static constexpr Code codes[] = {{"NED", NoticeLanguage::Dutch},
                                   {"ENG", NoticeLanguage::English},
                                   {"DEU", NoticeLanguage::German}};
  for (const Code& code : codes) {
    // The match is exact, so "ned" or a missing second argument leads to the interactive mode.
    if (a.SecondArgument && *a.SecondArgument == code.text) {
      DrawNotice(code.language);
      pc::ConsoleReadChar();
      return 0;
    }
  }
  return RunInteractive(a);
}

}  // namespace

std::optional<uint16_t> PeekKeyWord() {
  pc::PollKeys();
  return pc::PeekEnhanced();
}

bool CheckLaunchToken(Analyzer& a) {
  a.Scope.ScopeLastY.fill(ScopeRestY);
  a.Spectrum.ShownLevel.fill(0);
  return a.FirstArgument == LaunchToken;
}

int RunAnalyzer(Analyzer& a, int argc, char** argv) {
  pc::ConsoleEnsureTextMode();
  a.ExeDir = DirectoryOf(argc > 0 ? argv[0] : "");
  a.FirstArgument = argc > 1 ? argv[1] : "";
  if (argc > 2) a.SecondArgument = argv[2];
  std::string upper = a.FirstArgument;
  UpcaseString(upper);
  // This call also resets the panels' arrays, so it must precede the demonstration even when it
  // returns false.
  if (CheckLaunchToken(a)) return RunHostModes(a);
  // Compared with the upper-cased copy, so "demo" and "Demo" work too.
  if (upper == "DEMO") return RunDemonstration(a);
  pc::ConsoleWrite(std::string(RefusalMessage) + "\n");
  return 0;
}
