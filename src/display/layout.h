// The analyzer's screen geometry and colours, named once: the three panel interiors (corners
// inclusive) and the 16 colours that InitScreen sets and the screenshot header records.
#pragma once

#include <array>
#include <cstdint>

struct PanelRect {
  int16_t left, top, right, bottom;
};

// The spectrum's bars stand on the bottom row; bin k is the column left + k.
inline constexpr PanelRect SpectrumInterior{64, 24, 576, 279};
// The oscilloscope's 193 columns; a sample of 0 lies on the bottom row.
inline constexpr PanelRect ScopeInterior{64, 328, 256, 456};
// The waterfall scrolls leftwards; its newest column is the one left of `right`.
inline constexpr PanelRect WaterfallInterior{320, 328, 576, 456};

// A colour's 6-bit DAC components.
struct DacColour {
  uint8_t red, green, blue;
};

// Colour indices with a role of their own; 0-10 are the grey ramp from black to white.
inline constexpr uint8_t BackgroundColour = 11;
inline constexpr uint8_t SpectrumFrameColour = 12;
inline constexpr uint8_t PanelFrameColour = 13;  // the oscilloscope's and the waterfall's frames
inline constexpr uint8_t TitleColour = 10;
inline constexpr uint8_t HatchColour = 3;
inline constexpr uint8_t GreyRampTop = 10;

// The 16 colours as InitScreen leaves them: the grey ramp round(63 i / 10) for i = 0..10, then
// 11 background, 12 spectrum frame, 13 the other frames and the notices, 14 the scope's trace,
// 15 rising bars and the notices' text.
inline constexpr std::array<DacColour, 16> ScreenPalette = {{
    {0, 0, 0},
    {6, 6, 6},
    {13, 13, 13},
    {19, 19, 19},
    {25, 25, 25},
    {32, 32, 32},
    {38, 38, 38},
    {44, 44, 44},
    {50, 50, 50},
    {57, 57, 57},
    {63, 63, 63},
    {0, 56, 42},
    {0, 0, 42},
    {42, 0, 0},
    {15, 63, 15},
    {63, 63, 15},
}};
