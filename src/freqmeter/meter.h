// The frequency meter: the main sequence of freqmeter and its readout. It finds the board,
// then measures over and over: 4096 samples paced by the timer (interface_board.h), a
// 4096-point transform (spectral/engine.h), and the frequency of the strongest bin written at
// column 32, row 10 in black on cyan, until a key is waiting at the end of a pass. The key is
// left in the keyboard buffer. A Ctrl-Break is noted and acted on at the end: the buffer is
// emptied, "^C" and a line break are written at the cursor and the exit code is 255.
//
// Typical use (the program):
//   static FrequencyMeter Meter;
//   RunMeter(Meter);   // never returns
#pragma once

#include <cstdint>

#include "freqmeter/interface_board.h"
#include "spectral/engine.h"

inline constexpr const char* MissingBoardMessage =
    "The special interface for OMBRAVEL is not detected";
// The timer's input clock as the meter's arithmetic takes it (the chip's is 1,193,182 Hz; with
// the divisor 215 both give a sampling rate of 5550).
inline constexpr float MeterTimerClockHz = 1193180.0f;
// Where and how the readout stands: column 32, row 10, black on cyan (colour word 0030h).
inline constexpr uint8_t ReadoutColumn = 32;
inline constexpr uint8_t ReadoutRow = 10;
inline constexpr uint16_t ReadoutColour = 0x0030;
// The readout: the frequency with blanks in front up to this width, then ReadoutUnit.
inline constexpr int ReadoutDigits = 4;
inline constexpr const char* ReadoutUnit = " Herz ";
// Exit code when the timer stops during a capture: the stand-in's code for a machine that
// cannot be used (0, 1 and 255 keep their meanings).
inline constexpr int StalledTimerExitCode = 2;

struct FrequencyMeter {
  InterfaceBoard Board;  // TimerDivisor, MeterSamples
  MeterEngine Spectral;  // FftSize 4096, PeakBin
  uint16_t SampleRateHz = 0;
};

// round(MeterTimerClockHz / TimerDivisor): 5550 for the divisor 215.
uint16_t ComputeSampleRate(uint16_t TimerDivisor);

// round(PeakBin * (SampleRateHz / 4096.0)), ties to the even neighbour: the frequency of a bin
// in hertz (bin 1: 1, bin 1024: 1388, bin 2048: 2775 at 5550 samples per second).
int16_t FrequencyOfBin(int16_t PeakBin, uint16_t SampleRateHz);

// Writes the readout of Meter.Spectral.PeakBin: the frequency in decimal, blanks in front up to
// 4 characters, then " Herz ", at (ReadoutColumn, ReadoutRow) in ReadoutColour.
void ShowFrequency(const FrequencyMeter& Meter);

// One measuring pass: CaptureSamples with TimerDivisor, LoadFftInput over MeterSamples, RunFft,
// FindSpectrumMax, ShowFrequency. False (nothing transformed or shown) when the capture found
// OUT2 stopped; Meter.Board.Stall tells where.
bool MeasuringPass(FrequencyMeter& Meter);

// The whole program on the machine started by pc::StartMachine, with the board on the bus.
// Ends through pc::ExitProgram: 0 after the missing-board line or a key, 255 after a
// Ctrl-Break, and StalledTimerExitCode with one line on stderr when OUT2 stops changing.
[[noreturn]] void RunMeter(FrequencyMeter& Meter);
