// The keyboard services of the stand-in PC and the console's key test and character read, as
// the analyzer's frame loop uses them.
#include "pc/bios/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "pc/machine/machine.h"
#include "pc/runtime/console.h"

namespace {

// Key words of a PC keyboard: high byte scan code (set 1), low byte character code.
constexpr uint16_t F11 = 0x8500, F12 = 0x8600, ShiftF11 = 0x8700, CtrlF11 = 0x8900;
constexpr uint16_t LetterA = 0x1E61, Esc = 0x011B, PadPlus = 0x4E2B, PadMinus = 0x4A2D;
constexpr uint16_t Down = 0x5000, F1 = 0x3B00;

class Keyboard : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"OMBRAVEL_KEYS", "OMBRAVEL_SNAPSHOT", "OMBRAVEL_SCALE"})
      unsetenv(name);
    setenv("OMBRAVEL_DISPLAY", "headless", 1);
    pc::StartMachine(pc::ProgramKind::Analyzer);
  }
};

TEST_F(Keyboard, EnhancedPeekReportsEveryKeyAndLeavesIt) {
  for (uint16_t word : {F11, F12, ShiftF11, LetterA, Down}) {
    SCOPED_TRACE(word);
    pc::ClearKeyboard();
    pc::PushKeyWord(word);
    EXPECT_EQ(pc::PeekEnhanced(), word);
    EXPECT_EQ(pc::PeekEnhanced(), word) << "the peek took the keystroke";
  }
  pc::ClearKeyboard();
  EXPECT_EQ(pc::PeekEnhanced(), std::nullopt);
}

TEST_F(Keyboard, StandardTestDropsEnhancedOnlyKeysWhileItLooks) {
  for (uint16_t word : {F11, F12, ShiftF11, CtrlF11}) {
    SCOPED_TRACE(word);
    pc::ClearKeyboard();
    pc::PushKeyWord(word);
    EXPECT_EQ(pc::PeekStandard(), std::nullopt);
    EXPECT_EQ(pc::PeekEnhanced(), std::nullopt) << "the keystroke is still there";
    // A key waiting behind it is reported and kept.
    pc::PushKeyWord(word);
    pc::PushKeyWord(LetterA);
    EXPECT_EQ(pc::PeekStandard(), LetterA);
    EXPECT_EQ(pc::PeekEnhanced(), LetterA);
  }
  for (uint16_t word : {Esc, PadPlus, PadMinus, Down, F1}) {
    SCOPED_TRACE(word);
    pc::ClearKeyboard();
    pc::PushKeyWord(word);
    EXPECT_EQ(pc::PeekStandard(), word);
    EXPECT_EQ(pc::PeekEnhanced(), word);
  }
}

struct ReadCase {
  const char* name;
  uint16_t word;
  uint8_t first;                  // the character of the key's own read
  std::optional<uint8_t> second;  // the held-back scan code, for keys without a character
};

TEST_F(Keyboard, CharacterReadGivesZeroThenTheScanCodeForKeysWithoutCharacter) {
  const ReadCase cases[] = {
      {"a", LetterA, 'a', std::nullopt},        {"Esc", Esc, 27, std::nullopt},
      {"keypad +", PadPlus, '+', std::nullopt}, {"keypad -", PadMinus, '-', std::nullopt},
      {"cursor down", Down, 0, 0x50},           {"F1", F1, 0, 0x3B},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    pc::ClearKeyboard();
    pc::PushKeyWord(c.word);
    ASSERT_TRUE(pc::ConsoleKeyPressed());
    EXPECT_EQ(pc::ConsoleReadChar(), c.first);
    if (c.second) {
      EXPECT_TRUE(pc::ConsoleKeyPressed()) << "the scan code is not held back";
      EXPECT_EQ(pc::PeekEnhanced(), std::nullopt) << "the keystroke was not taken";
      EXPECT_EQ(pc::ConsoleReadChar(), *c.second);
    }
    EXPECT_FALSE(pc::ConsoleKeyPressed());
  }
}

TEST_F(Keyboard, HeldBackScanCodeComesBeforeTheNextKeystroke) {
  pc::PushKeyWord(Down);
  pc::PushKeyWord(LetterA);
  EXPECT_EQ(pc::ConsoleReadChar(), 0);
  EXPECT_EQ(pc::PeekEnhanced(), LetterA);
  EXPECT_EQ(pc::ConsoleReadChar(), 0x50);
  EXPECT_EQ(pc::PeekEnhanced(), LetterA) << "the next keystroke stays waiting";
  EXPECT_EQ(pc::ConsoleReadChar(), 'a');
  EXPECT_FALSE(pc::ConsoleKeyPressed());
}

TEST_F(Keyboard, KeyTestAfterF11SeesOnlyWhatWaitsBehindIt) {
  pc::PushKeyWord(F11);
  EXPECT_FALSE(pc::ConsoleKeyPressed());
  pc::PushKeyWord(F11);
  pc::PushKeyWord(Esc);
  ASSERT_TRUE(pc::ConsoleKeyPressed());
  EXPECT_EQ(pc::ConsoleReadChar(), 27);
}

// A death test: the suite's name says so (gtest runs them first; an emulated build leaves them
// out, see tests/not_emulated.cmake).
using KeyboardDeathTest = Keyboard;

TEST_F(KeyboardDeathTest, CtrlBreakIsKeyWordZeroWithTheFlag) {
  pc::PushCtrlBreak();
  EXPECT_EQ(pc::PeekEnhanced(), std::optional<uint16_t>(0)) << "it must count as waiting";
  EXPECT_TRUE(pc::TheKeyboard().break_flag);
  EXPECT_EQ(pc::PeekStandard(), std::optional<uint16_t>(0));
  EXPECT_TRUE(pc::ConsoleKeyPressed());
  // The break handling writes "^C" to the console's standard output; the death test reads
  // standard error.
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        pc::ConsoleReadChar();
      },
      testing::ExitedWithCode(255), "\\^C");
}

TEST_F(Keyboard, FullBufferDropsFurtherKeystrokes) {
  for (int i = 0; i < 15; ++i) pc::PushKeyWord(static_cast<uint16_t>(0x1E00 + 'a' + i));
  pc::PushKeyWord(Esc);
  int taken = 0;
  while (std::optional<uint16_t> word = pc::ReadStandard()) {
    EXPECT_EQ(*word, 0x1E00 + 'a' + taken);
    ++taken;
  }
  EXPECT_EQ(taken, 15);
}

}  // namespace
