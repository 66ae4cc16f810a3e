// The interface board and the paced sampling: finding the board's 8255 at ports 260h-263h, and
// taking blocks of 4096 samples from its port A, one just after each falling edge of OUT2 of
// the timer's counter 2 running as a square wave. Every hardware access is one byte read or
// written through pc::PortIn / pc::PortOut, in the order given below.
//
// Typical use (the meter's start and passes):
//   InterfaceBoard Board;
//   if (!DetectBoard(Board)) { ... the board is missing ... }
//   if (!CaptureSamples(Board, Board.TimerDivisor)) { ... OUT2 stopped changing ... }
//   ... Board.MeterSamples ...
#pragma once

#include <array>
#include <cstdint>

// Samples in one capture.
inline constexpr int MeterSampleCount = 4096;
// The count for counter 2: 1,193,182 Hz / 215, about 5549.68 samples per second.
inline constexpr uint16_t BoardTimerDivisor = 215;
// A healthy counter 2 at divisor 215 holds each level of OUT2 for about 108 clocks, which is some
// 50 to 100 status reads. A level that lasts this many status reads means the timer has stopped
// (or is no 8254): the capture gives up instead of waiting for ever.
inline constexpr int32_t MaxStatusReadsPerLevel = 100000;

// Why a capture stopped early.
struct TimerStall {
  bool Stalled = false;
  int16_t Sample = 0;         // the index of the sample that was awaited
  bool AwaitedLevel = false;  // the level of OUT2 that never came (true: high)
};

struct InterfaceBoard {
  uint16_t TimerDivisor = 0;  // 215 once DetectBoard has run, whatever its answer
  std::array<uint8_t, MeterSampleCount> MeterSamples{};  // in the order taken; 128 the zero line
  TimerStall Stall;                                      // set by a capture that gave up
};

// Sets TimerDivisor to 215, puts the 8255 into mode 0 (90h: port A input, ports B and C output),
// writes FFh and, if it reads back, FCh to port B, and in every case 55h to port C. True when
// port B gave back both values, i.e. the board answers.
bool DetectBoard(InterfaceBoard& Board);

// Programs counter 2 with `Divisor` in mode 3, turns its gate on (bit 0 of port 61h, the other
// bits written back as read) and fills MeterSamples: for each sample a read-back command that
// latches nothing (F8h), then status reads (C8h, read 42h) until OUT2 is high and then until it
// is low, then one read of port A. The gate stays on and the counter keeps running.
// Returns false, with Stall set and the samples after Stall.Sample left as they were, when OUT2
// held one level for MaxStatusReadsPerLevel status reads; true otherwise.
bool CaptureSamples(InterfaceBoard& Board, uint16_t Divisor);
