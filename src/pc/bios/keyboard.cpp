/*
 * Keeps keystrokes in a ring shared by every function here and turns characters into key words
 * through a US layout table. Pushes write at tail and reads take from head, and equal indices mean
 * empty. The standard services first discard enhanced-only words from the head, so even a peek
 * through them can change the buffer, while the enhanced peek leaves it alone.
 */
#include "pc/bios/keyboard.h"

#include <string_view>

namespace pc {
namespace {

Keyboard the_keyboard;

int Next(int index) {
  return (index + 1) % KeyBufferSize;
}

// The standard service gives the grey keys of the enhanced keyboard (character code E0h) with
// character code 0, as the keys of the keypad that they duplicate.
uint16_t AsStandard(uint16_t word) {
  // 48E0h becomes 4800h, the same word as KeyUp; a word 00E0h has no scan code and stays a
  // character.
  if ((word & 0xFF) == 0xE0 && (word >> 8) != 0) return static_cast<uint16_t>(word & 0xFF00);
  return word;
}

void DropEnhancedOnly(Keyboard& kb) {
  while (kb.head != kb.tail && IsEnhancedOnly(kb.ring[static_cast<size_t>(kb.head)]))
    kb.head = Next(kb.head);
}

}  // namespace

Keyboard& TheKeyboard() {
  return the_keyboard;
}

void PushKeyWord(uint16_t word) {
  Keyboard& kb = the_keyboard;
  // One slot stays free, since a sixteenth keystroke would make tail equal head and the full ring
  // would look empty.
  if (Next(kb.tail) == kb.head) return;
  kb.ring[static_cast<size_t>(kb.tail)] = word;
  kb.tail = Next(kb.tail);
}

bool KeyBufferHasRoom() {
  return Next(the_keyboard.tail) != the_keyboard.head;
}

void PushCtrlBreak() {
  // Raised before the push, and so set even when a full buffer drops the key word.
  the_keyboard.break_flag = true;
  PushKeyWord(KeyCtrlBreak);
}

void ClearKeyboard() {
  the_keyboard.head = the_keyboard.tail;
}

bool IsEnhancedOnly(uint16_t word) {
  const int scan = word >> 8;
  const int character = word & 0xFF;
  // KeyPadEnter (E00Dh) passes the scan code test too, so the standard services drop it.
  return scan >= 0x85 || character == 0xF0;
}

std::optional<uint16_t> PeekEnhanced() {
  const Keyboard& kb = the_keyboard;
  if (kb.head == kb.tail) return std::nullopt;
  return kb.ring[static_cast<size_t>(kb.head)];
}

std::optional<uint16_t> PeekStandard() {
  Keyboard& kb = the_keyboard;
  DropEnhancedOnly(kb);
  if (kb.head == kb.tail) return std::nullopt;
  return AsStandard(kb.ring[static_cast<size_t>(kb.head)]);
}

std::optional<uint16_t> ReadStandard() {
  Keyboard& kb = the_keyboard;
  DropEnhancedOnly(kb);
  if (kb.head == kb.tail) return std::nullopt;
  const uint16_t word = AsStandard(kb.ring[static_cast<size_t>(kb.head)]);
  kb.head = Next(kb.head);
  return word;
}

namespace {

// Scan codes of set 1 for the US layout, by row; shifted characters share their key's code.
struct KeyRow {
  uint8_t first_scan;
  std::string_view plain, shifted;
};
constexpr KeyRow UsLayout[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

}  // namespace

char ShiftedCharacter(char c) {
  for (const KeyRow& row : UsLayout) {
    const size_t at = row.plain.find(c);
    // The position found in one string indexes the other, so both strings of a row must keep equal
    // length and order.
    if (at != std::string_view::npos) return row.shifted[at];
  }
  return c;
}

uint16_t KeyWordOfCharacter(char c) {
  const auto code = static_cast<uint8_t>(c);
  if (c == ' ') return KeySpace;
  for (const KeyRow& row : UsLayout) {
    for (size_t i = 0; i < row.plain.size(); ++i) {
      if (row.plain[i] == c || row.shifted[i] == c) {
        // 'd' is at position 2 of the row starting at 1Eh, giving scan code 20h and the word
        // 2064h.
        return static_cast<uint16_t>(((row.first_scan + i) << 8) | code);
      }
    }
  }
  return code;
}

}  // namespace pc
