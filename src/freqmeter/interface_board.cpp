#include "freqmeter/interface_board.h"

#include "pc/chips/port_bus.h"

namespace {

// The board's 8255.
constexpr uint16_t BoardPortA = 0x260;        // the signal, one sample per read
constexpr uint16_t BoardPortB = 0x261;        // an output latch, read back by the detection
constexpr uint16_t BoardPortC = 0x262;        // outputs
constexpr uint16_t BoardControlPort = 0x263;  // the 8255's control register
// Mode set: groups A and B in mode 0, port A input, port B and both halves of port C output.
constexpr uint8_t BoardModeWord = 0x90;
constexpr uint8_t DetectFirstPattern = 0xFF;
constexpr uint8_t DetectSecondPattern = 0xFC;
constexpr uint8_t PortCAfterDetection = 0x55;

// The timer.
constexpr uint16_t TimerCounter2Port = 0x42;
constexpr uint16_t TimerControlPort = 0x43;
// Counter 2, low byte then high byte, mode 3 (square wave), binary.
constexpr uint8_t Counter2SquareWave = 0xB6;
// Read-back command for counter 2 that latches neither count nor status.
constexpr uint8_t ReadBackNothing = 0xF8;
// Read-back command for counter 2 that latches count and status.
constexpr uint8_t ReadBackCountAndStatus = 0xC8;
// Bit 7 of the status byte: the level of OUT2.
constexpr uint8_t StatusOut2 = 0x80;

// System control port B and its gate bit for counter 2.
constexpr uint16_t SystemControlPort = 0x61;
constexpr uint8_t Counter2Gate = 0x01;

// Waits, through status reads, until OUT2 is at `level`; false after MaxStatusReadsPerLevel.
bool AwaitOut2(bool level) {
  for (int32_t reads = 0; reads < MaxStatusReadsPerLevel; ++reads) {
    pc::PortOut(TimerControlPort, ReadBackCountAndStatus);
    if (((pc::PortIn(TimerCounter2Port) & StatusOut2) != 0) == level) return true;
  }
  return false;
}

}  // namespace

bool DetectBoard(InterfaceBoard& Board) {
  Board.TimerDivisor = BoardTimerDivisor;
  pc::PortOut(BoardControlPort, BoardModeWord);
  pc::PortOut(BoardPortB, DetectFirstPattern);
  bool present = pc::PortIn(BoardPortB) == DetectFirstPattern;
  if (present) {
    pc::PortOut(BoardPortB, DetectSecondPattern);
    present = pc::PortIn(BoardPortB) == DetectSecondPattern;
  }
  pc::PortOut(BoardPortC, PortCAfterDetection);
  return present;
}

bool CaptureSamples(InterfaceBoard& Board, uint16_t Divisor) {
  Board.Stall = {};
  pc::PortOut(TimerControlPort, Counter2SquareWave);
  pc::PortOut(TimerCounter2Port, static_cast<uint8_t>(Divisor & 0xFF));
  pc::PortOut(TimerCounter2Port, static_cast<uint8_t>(Divisor >> 8));
  pc::PortOut(SystemControlPort,
              static_cast<uint8_t>(pc::PortIn(SystemControlPort) | Counter2Gate));
  for (int16_t i = 0; i < MeterSampleCount; ++i) {
    pc::PortOut(TimerControlPort, ReadBackNothing);
    for (const bool level : {true, false}) {
      if (!AwaitOut2(level)) {
        Board.Stall = {true, i, level};
        return false;
      }
    }
    Board.MeterSamples[static_cast<size_t>(i)] = pc::PortIn(BoardPortA);
  }
  return true;
}
