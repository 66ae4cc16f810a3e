// The analyzer's main program: the start-up, the four modes (refusal, notice, interactive,
// demonstration), the frame loop and the keyboard commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "analyzer/host_samples.h"
#include "display/scope.h"
#include "display/spectrum.h"
#include "spectral/engine.h"

struct Analyzer {
  std::string ExeDir;  // the program file's folder with its trailing '/', or empty
  std::string FirstArgument;
  std::optional<std::string> SecondArgument;
  bool ScopePaused = false;
  bool AnalysisPaused = false;
  bool WaterfallPaused = false;
  uint8_t DemoFrame = 1;
  uint8_t SavedVideoMode = 0;
  uint16_t SampleRateHz = 0;  // set by DrawLayout; the spectrum's readout rests on it
  SampleWindowArray SampleWindow{};
  AnalyzerEngine Spectral{};
  SpectrumPanel Spectrum{};
  ScopePanel Scope{};
};

inline constexpr const char* RefusalMessage =
    "This program can only be invoked from an OMBRAVEL session";

// Sets ScopeLastY to 390 and ShownLevel to 0, then tells whether the first argument, unchanged,
// is the launch token.
bool CheckLaunchToken(Analyzer& a);

// The whole program from its command line; returns the exit code.
int RunAnalyzer(Analyzer& a, int argc, char** argv);

// Whether a keystroke is waiting, and its key word, without taking it.
std::optional<uint16_t> PeekKeyWord();
