// The text-cell writer: text written into the video BIOS's character cells with a chosen
// background and text colour, in a text mode or on the 640 × 480 graphics screen, and the
// small string and mode routines of the start-up.
//
// A colour word's high byte H is the cell's fill; the character is written with attribute
// L XOR H (L the low byte). On the graphics screen the callers give words whose bytes differ in
// bit 7, so the glyph is combined with the fill by exclusive or and ends in colour L AND 0Fh on
// background H AND 0Fh. In a text mode the cell's attribute becomes L XOR H.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// a to z become A to Z; every other byte, the letters above 7Fh included, stays.
void UpcaseString(std::string& S);

// For each character: set the cursor (page 0) to (Row, column), scroll that one cell up by one
// line in fill H, write the character once with attribute L XOR H, then advance row and column
// as one 16-bit value (row in the high byte). An empty text calls no service at all.
void WriteTextAt(uint8_t Col, uint8_t Row, uint16_t Colour, std::string_view S);

uint8_t GetVideoMode();
void SetVideoMode(uint8_t Mode);
