#include "freqmeter/meter.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "arith/arith.h"
#include "pc/bios/keyboard.h"
#include "pc/machine/machine.h"
#include "pc/runtime/console.h"
#include "textcell/textcell.h"

namespace {

// The bins of the meter's transform.
constexpr int MeterFftLength = 4096;

// Readout buffer: the frequency (at most six characters for a 16-bit value with its sign), the
// unit and the terminating zero.
constexpr int ReadoutBufferSize = 16;

// The end of the program: a noted Ctrl-Break turns every end into the break's.
[[noreturn]] void EndMeter(int code) {
  if (pc::TheKeyboard().break_flag) pc::ConsoleBreak();
  pc::ExitProgram(code);
}

// The line of a stalled capture; written once the backend has given the terminal back, so
// that it stands below the meter's screen and not inside it.
char StallLine[256] = {};

void WriteStallLine() {
  std::fputs(StallLine, stderr);
}

[[noreturn]] void GiveUpOnStalledTimer(const TimerStall& Stall) {
  std::snprintf(StallLine, sizeof StallLine,
                "freqmeter: timer counter 2 stopped: OUT2 stayed %s for %d status reads "
                "(sample %d); the meter needs an 8254 timer with counter 2 running\n",
                Stall.AwaitedLevel ? "low" : "high", static_cast<int>(MaxStatusReadsPerLevel),
                static_cast<int>(Stall.Sample));
  std::atexit(WriteStallLine);
  pc::ExitProgram(StalledTimerExitCode);
}

}  // namespace

uint16_t ComputeSampleRate(uint16_t TimerDivisor) {
  return static_cast<uint16_t>(
      arith::RoundToInteger(arith::Ext(MeterTimerClockHz) / arith::Ext(TimerDivisor)));
}

int16_t FrequencyOfBin(int16_t PeakBin, uint16_t SampleRateHz) {
  const arith::Extended Hertz =
      arith::Ext(PeakBin) * (arith::Ext(SampleRateHz) / arith::Ext(MeterFftLength));
  return static_cast<int16_t>(arith::RoundToInteger(Hertz));
}

void ShowFrequency(const FrequencyMeter& Meter) {
  char Text[ReadoutBufferSize] = {};
  const int Length = std::snprintf(
      Text, sizeof Text, "%*d%s", ReadoutDigits,
      static_cast<int>(FrequencyOfBin(Meter.Spectral.PeakBin, Meter.SampleRateHz)), ReadoutUnit);
  WriteTextAt(ReadoutColumn, ReadoutRow, ReadoutColour,
              std::string_view(Text, static_cast<size_t>(Length)));
}

bool MeasuringPass(FrequencyMeter& Meter) {
  if (!CaptureSamples(Meter.Board, Meter.Board.TimerDivisor)) return false;
  Meter.Spectral.LoadFftInput(Meter.Board.MeterSamples.data());
  Meter.Spectral.RunFft();
  Meter.Spectral.FindSpectrumMax();
  ShowFrequency(Meter);
  return true;
}

void RunMeter(FrequencyMeter& Meter) {
  pc::ConsoleEnsureTextMode();
  pc::ConsoleTakeAttributeUnderCursor();
  pc::ConsoleClearScreen();
  if (!DetectBoard(Meter.Board)) {
    pc::ConsoleWrite(MissingBoardMessage);
    pc::ConsoleWrite("\n");
    EndMeter(0);
  }
  Meter.Spectral.SetAnalysisParameters();
  Meter.SampleRateHz = ComputeSampleRate(Meter.Board.TimerDivisor);
  do {
    if (!MeasuringPass(Meter)) GiveUpOnStalledTimer(Meter.Board.Stall);
    pc::EndOfFrame();
  } while (!pc::ConsoleKeyPressed());
  EndMeter(0);
}
