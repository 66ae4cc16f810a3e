// The analyzer's screen: graphics mode, the fixed palette, the three framed panels, the title
// and the labels under the spectrum panel; and the notice boxes of the host's notice mode.
#pragma once

#include <cstdint>

// Colour word of the frequency labels and the peak readout: black on the background colour.
inline constexpr uint16_t LabelColour = 0x8B00;
// Colour word of the notice boxes: colour 15 on colour 13.
inline constexpr uint16_t NoticeColour = 0x8D0F;

// Registers the driver and the font (a failure ends the program with exit code 0 and no
// output), enters the graphics mode, sets the palette, paints the background and draws the
// layout.
void InitScreen(uint16_t& SampleRateHz);
// Draws the panels, frames, title and labels, and sets SampleRateHz (the sample rate in hertz
// on which the labels and the readout rest; the analyzer keeps it in its state).
void DrawLayout(uint16_t& SampleRateHz);

enum class NoticeLanguage { Dutch, English, German };
// The three lines of the notice box at rows 8 to 10, in colour word 8D0Fh.
void DrawNotice(NoticeLanguage language);
