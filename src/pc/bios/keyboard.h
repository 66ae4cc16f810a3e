// The stand-in keyboard BIOS: a buffer of key words (high byte scan code, low byte character
// code) with the services of interrupt 16h that the programs use, and the break flag that
// Ctrl-Break raises.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace pc {

inline constexpr uint16_t KeyEsc = 0x011B;
inline constexpr uint16_t KeyEnter = 0x1C0D;
inline constexpr uint16_t KeySpace = 0x3920;
inline constexpr uint16_t KeyF11 = 0x8500;
inline constexpr uint16_t KeyF12 = 0x8600;
inline constexpr uint16_t KeyShiftF11 = 0x8700;
inline constexpr uint16_t KeyPadPlus = 0x4E2B;
inline constexpr uint16_t KeyPadMinus = 0x4A2D;
inline constexpr uint16_t KeyUp = 0x4800;
inline constexpr uint16_t KeyDown = 0x5000;
inline constexpr uint16_t KeyLeft = 0x4B00;
inline constexpr uint16_t KeyRight = 0x4D00;
inline constexpr uint16_t KeyCtrlBreak = 0x0000;  // the entry that Ctrl-Break leaves
inline constexpr uint16_t KeyPadEnter = 0xE00D;
inline constexpr uint16_t KeyShiftF12 = 0x8800;

// F1 to F10 have the scan codes 3Bh to 44h, and 54h to 5Dh with Shift; no character code.
inline constexpr uint16_t FunctionKeyWord(int n, bool shift) {
  return static_cast<uint16_t>((0x3B + (n - 1) + (shift ? 0x19 : 0)) << 8);
}

inline constexpr int KeyBufferSize = 16;  // the BIOS ring holds 15 keystrokes

struct Keyboard {
  std::array<uint16_t, KeyBufferSize> ring{};
  int head = 0;  // next keystroke to take
  int tail = 0;  // next free slot
  bool break_flag = false;
};

Keyboard& TheKeyboard();

// Puts a keystroke into the buffer; a full buffer drops it, as the BIOS does.
void PushKeyWord(uint16_t word);
// Whether the buffer has room for one more keystroke.
bool KeyBufferHasRoom();
// Ctrl-Break: key word 0 into the buffer and the break flag raised.
void PushCtrlBreak();
void ClearKeyboard();

// Function 11h: the waiting keystroke, left in the buffer; every key of the enhanced keyboard
// is reported as it is.
std::optional<uint16_t> PeekEnhanced();
// Function 01h: the waiting keystroke, left in the buffer, as the standard keyboard knows it.
// Keystrokes that only the enhanced keyboard gives (F11, F12 and their shifted forms, and the
// other codes above 84h) are taken out of the buffer while it looks.
std::optional<uint16_t> PeekStandard();
// Function 00h: takes the next keystroke (nullopt when the buffer is empty), enhanced-only
// keystrokes skipped as by function 01h.
std::optional<uint16_t> ReadStandard();

// Whether a key word exists only on the 101/102-key keyboard.
bool IsEnhancedOnly(uint16_t word);

// The key word of one printable character on a US keyboard, with its scan code.
uint16_t KeyWordOfCharacter(char c);
// The character that a key of the US layout gives with Shift held ('a' -> 'A', '1' -> '!');
// other characters come back unchanged.
char ShiftedCharacter(char c);

}  // namespace pc
