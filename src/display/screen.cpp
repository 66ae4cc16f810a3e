/*
 * Puts the adapter into graphics mode and paints the parts of the picture that stay still.
 * InitScreen loads the palette and clears the screen before handing over to DrawLayout, which
 * fills the panel interiors, frames them and writes the title and labels. The sample rate passes
 * through both by reference, so the caller receives the value the labels were made from.
 * DrawNotice stands apart and writes only text cells.
 */
#include "display/screen.h"

#include <cmath>
#include <string>

#include "arith/arith.h"
#include "display/graph.h"
#include "display/layout.h"
#include "pc/bios/host_record_layout.h"
#include "pc/machine/machine.h"
#include "textcell/textcell.h"

namespace {

// The order in which InitScreen sets the colours with a role of their own, before the grey ramp.
constexpr int16_t FixedColourOrder[] = {15, 14, 13, 12, 11};

struct TitleText {
  const char* text;
  uint16_t size;
  int16_t x, y;
};

// Each entry has a single size, so the large initial is an entry of its own, 25 pixels left of and
// 21 above the rest of its word.
constexpr TitleText Title[] = {
    {"O", 7, 345, 320},
    {"MBRAVEL", 5, 370, 341},
    {"Signal Analyzer", 4, 330, 384},
    {"Version 1.43", 2, 400, 424},
};

void SetColourOf(int16_t entry) {
  const DacColour& c = ScreenPalette[static_cast<size_t>(entry)];
  SetRGBPalette(entry, c.red, c.green, c.blue);
}

void BarOver(const PanelRect& r) {
  Bar(r.left, r.top, r.right, r.bottom);
}

// The 8 nested one-pixel outlines of a panel frame, the innermost one pixel outside the interior.
void DrawFrame(const PanelRect& r) {
  for (int16_t i = 0; i < 8; ++i) {
    Rectangle(static_cast<int16_t>(r.left - 1 - i), static_cast<int16_t>(r.top - 1 - i),
              static_cast<int16_t>(r.right + 1 + i), static_cast<int16_t>(r.bottom + 1 + i));
  }
}

std::string UpperFrequencyLabel(uint16_t SampleRateHz) {
  std::string label =
      std::to_string(arith::RoundToInteger(arith::Ext(SampleRateHz) / arith::Ext(2))) + "   ";
  // Three blanks pad even a one-digit number to four characters, which keeps "Hz" in place: 500
  // gives "500  Hz".
  return label.substr(0, 4) + " Hz";
}

}  // namespace

void InitScreen(uint16_t& SampleRateHz) {
  if (RegisterBGIdriver() < 0 || RegisterBGIfont() < 0) pc::ExitProgram(0);
  InitGraph(VgaDriver, VgaHiMode, "");
  for (uint16_t i = 0; i < 16; ++i) SetPalette(i, static_cast<int16_t>(i));
  for (const int16_t entry : FixedColourOrder) SetColourOf(entry);
  for (int16_t i = 0; i <= GreyRampTop; ++i) SetColourOf(i);
  SetFillStyle(SolidFill, BackgroundColour);
  Bar(0, 0, 639, 479);
  DrawLayout(SampleRateHz);
}

void DrawLayout(uint16_t& SampleRateHz) {
  SetFillStyle(SolidFill, 0);
  BarOver(SpectrumInterior);
  BarOver(ScopeInterior);
  SetFillStyle(HatchFill, HatchColour);
  BarOver(WaterfallInterior);
  SetColor(SpectrumFrameColour);
  DrawFrame(SpectrumInterior);
  SetColor(PanelFrameColour);
  DrawFrame(ScopeInterior);
  DrawFrame(WaterfallInterior);
  SetColor(TitleColour);
  for (const TitleText& t : Title) {
    SetTextStyle(TriplexFont, HorizDir, t.size);
    OutTextXY(t.x, t.y, t.text);
  }
  // Must precede the labels: UpperFrequencyLabel halves this value, and whatever the caller passed
  // in is overwritten.
  SampleRateHz = host_record::SampleRateHz;
  WriteTextAt(7, 18, LabelColour, "0 Hz");
  WriteTextAt(66, 18, LabelColour, UpperFrequencyLabel(SampleRateHz));
  // The gap covers columns 38 to 43; WritePeakFrequency fills 39 to 42, leaving "Hz" at 44
  // untouched.
  WriteTextAt(32, 18, LabelColour, "PEEK =      Hz  ");
}

void DrawNotice(NoticeLanguage language) {
  struct Notice {
    uint8_t column;
    const char* message;
  };
  static constexpr Notice notices[] = {
      {14, "Dit werkt alleen met de speciale ombravel-print!"},
      {12, "This will only work with the special ombravel-print!"},
      {10, "Dieses wirkt nur mit dem spezielle ombravel-schnitstelle"},
  };
  // The enumerator is the index, so the table must keep the order of NoticeLanguage.
  const Notice& notice = notices[static_cast<int>(language)];
  const std::string message = notice.message;
  const size_t inner = message.size() + 2;  // the message with a blank on either side
  const std::string rule(inner, '\xCD');
  // Double-line box characters of code page 437. The 48-character Dutch message gives a rule of 50
  // and a box 52 columns wide.
  WriteTextAt(notice.column, 8, NoticeColour, "\xC9" + rule + "\xBB");
  WriteTextAt(notice.column, 9, NoticeColour, "\xBA " + message + " \xBA");
  WriteTextAt(notice.column, 10, NoticeColour, "\xC8" + rule + "\xBC");
}
