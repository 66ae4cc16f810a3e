// Shared pieces of the meter's tests: buses that record or fake port accesses, a signal source
// that records its instants, and the rules of the readout worked out independently.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/chips/board_sim.h"
#include "pc/chips/port_bus.h"
#include "signal/signals.h"

namespace meter_test {

inline constexpr uint16_t PortA = 0x260;
inline constexpr uint16_t PortB = 0x261;
inline constexpr uint16_t PortC = 0x262;
inline constexpr uint16_t PpiControl = 0x263;
inline constexpr uint16_t Counter2 = 0x42;
inline constexpr uint16_t TimerControl = 0x43;
inline constexpr uint16_t SystemControl = 0x61;

struct PortAccess {
  bool write = false;
  uint16_t port = 0;
  uint8_t value = 0;
  uint64_t clock = 0;  // the simulated board's virtual time of the access (0 on fakes)
  bool operator==(const PortAccess& o) const {
    return write == o.write && port == o.port && value == o.value;
  }
};

inline PortAccess Out(uint16_t port, uint8_t value) {
  return {true, port, value, 0};
}
inline PortAccess In(uint16_t port, uint8_t value) {
  return {false, port, value, 0};
}

inline std::ostream& operator<<(std::ostream& os, const PortAccess& a) {
  char text[40];
  std::snprintf(text, sizeof text, "%s %03Xh %02Xh", a.write ? "out" : "in ", a.port, a.value);
  return os << text;
}

// A bus made of a read function; it records every access. Unanswered ports read FFh.
class FakeBus : public pc::PortBus {
 public:
  std::function<uint8_t(uint16_t)> read = [](uint16_t) { return pc::FloatingBusValue; };
  std::function<void(uint16_t, uint8_t)> wrote = [](uint16_t, uint8_t) {};
  std::vector<PortAccess> log;

  uint8_t In(uint16_t port) override {
    const uint8_t value = read(port);
    log.push_back(meter_test::In(port, value));
    return value;
  }
  void Out(uint16_t port, uint8_t value) override {
    wrote(port, value);
    log.push_back(meter_test::Out(port, value));
  }
};

// Passes every access to a simulated board and records it with the board's virtual time.
class RecordingBus : public pc::PortBus {
 public:
  explicit RecordingBus(pc::SimulatedBoard& board) : board_(board) {}
  std::vector<PortAccess> log;

  uint8_t In(uint16_t port) override {
    const uint64_t clock = board_.state().time.clocks;
    const uint8_t value = board_.In(port);
    log.push_back({false, port, value, clock});
    return value;
  }
  void Out(uint16_t port, uint8_t value) override {
    log.push_back({true, port, value, board_.state().time.clocks});
    board_.Out(port, value);
  }

 private:
  pc::SimulatedBoard& board_;
};

// Puts a bus on the machine for the life of the object.
class BusInUse {
 public:
  explicit BusInUse(pc::PortBus* bus) : before_(pc::UsePortBus(bus)) {}
  ~BusInUse() { pc::UsePortBus(before_); }
  BusInUse(const BusInUse&) = delete;
  BusInUse& operator=(const BusInUse&) = delete;

 private:
  pc::PortBus* before_;
};

// A signal source that gives a fixed sequence (the number of the read, modulo 256) and
// records the instant of every read.
class CountingSource : public signals::SignalSource {
 public:
  explicit CountingSource(std::vector<double>& instants) : instants_(instants) {}
  uint8_t SampleAt(double t_seconds) override {
    instants_.push_back(t_seconds);
    return static_cast<uint8_t>(instants_.size() - 1);
  }
  void Next(uint8_t* out, size_t count) override {
    for (size_t i = 0; i < count; ++i) out[i] = 128;
  }

 private:
  std::vector<double>& instants_;
};

inline std::unique_ptr<pc::SimulatedBoard> FastBoard(const std::string& signal) {
  std::string error;
  auto board = pc::MakeSimulatedBoard(signal, pc::BoardClock::Fast, error);
  EXPECT_NE(board, nullptr) << error;
  return board;
}

// The readout rule with exact integers: bin k at 5550 samples per second is k * 5550 / 4096 Hz,
// rounded to the nearest whole number with halves to the even neighbour.
inline int ReadoutHertz(int bin) {
  const long numerator = static_cast<long>(bin) * 5550;
  const long whole = numerator / 4096;
  const long twice_rest = 2 * (numerator % 4096);
  if (twice_rest > 4096 || (twice_rest == 4096 && whole % 2 == 1))
    return static_cast<int>(whole + 1);
  return static_cast<int>(whole);
}

// The readout text: the frequency right-aligned in four characters, then " Herz ".
inline std::string ReadoutText(int hertz) {
  std::string digits = std::to_string(hertz);
  while (digits.size() < 4) digits.insert(digits.begin(), ' ');
  return digits + " Herz ";
}

// The rate at which the simulated board's timer paces the samples: 1,193,182 Hz / 215.
inline constexpr double BoardRateHz = 1193182.0 / 215.0;

// The frequency of the centre of bin k at the board's true rate.
inline double BinFrequency(int bin) {
  return bin * BoardRateHz / 4096.0;
}

}  // namespace meter_test
