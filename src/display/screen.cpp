#include "display/screen.h"

#include <cmath>
#include <string>

#include "display/graph.h"
#include "pc/machine/machine.h"
#include "textcell/textcell.h"

uint16_t SampleRateHz = 0;

namespace {

struct PaletteEntry {
  int16_t entry, red, green, blue;
};

// The colours set one by one; entries 0-10 are the grey ramp.
constexpr PaletteEntry FixedColours[] = {
    {15, 63, 63, 15}, {14, 15, 63, 15}, {13, 42, 0, 0}, {12, 0, 0, 42}, {11, 0, 56, 42},
};

struct TitleText {
  const char* text;
  uint16_t size;
  int16_t x, y;
};

constexpr TitleText Title[] = {
    {"O", 7, 345, 320},
    {"MBRAVEL", 5, 370, 341},
    {"Signal Analyzer", 4, 330, 384},
    {"Version 1.43", 2, 400, 424},
};

int16_t GreyLevel(int i) {
  return static_cast<int16_t>(std::nearbyintl(i * 63 / 10.0L));
}

// The 8 nested one-pixel outlines of a panel frame, the innermost one pixel outside the interior.
void DrawFrame(int16_t left, int16_t top, int16_t right, int16_t bottom) {
  for (int16_t i = 0; i < 8; ++i) {
    Rectangle(static_cast<int16_t>(left - 1 - i), static_cast<int16_t>(top - 1 - i),
              static_cast<int16_t>(right + 1 + i), static_cast<int16_t>(bottom + 1 + i));
  }
}

std::string UpperFrequencyLabel() {
  std::string label =
      std::to_string(static_cast<long>(std::nearbyintl(SampleRateHz / 2.0L))) + "   ";
  return label.substr(0, 4) + " Hz";
}

}  // namespace

void InitScreen() {
  if (RegisterBGIdriver() < 0 || RegisterBGIfont() < 0) pc::ExitProgram(0);
  InitGraph(VgaDriver, VgaHiMode, "");
  for (uint16_t i = 0; i < 16; ++i) SetPalette(i, static_cast<int16_t>(i));
  for (const PaletteEntry& c : FixedColours) SetRGBPalette(c.entry, c.red, c.green, c.blue);
  for (int16_t i = 0; i <= 10; ++i) SetRGBPalette(i, GreyLevel(i), GreyLevel(i), GreyLevel(i));
  SetFillStyle(SolidFill, 11);
  Bar(0, 0, 639, 479);
  DrawLayout();
}

void DrawLayout() {
  SetFillStyle(SolidFill, 0);
  Bar(64, 24, 576, 279);
  Bar(64, 328, 256, 456);
  SetFillStyle(HatchFill, 3);
  Bar(320, 328, 576, 456);
  SetColor(12);
  DrawFrame(64, 24, 576, 279);
  SetColor(13);
  DrawFrame(64, 328, 256, 456);
  DrawFrame(320, 328, 576, 456);
  SetColor(10);
  for (const TitleText& t : Title) {
    SetTextStyle(TriplexFont, HorizDir, t.size);
    OutTextXY(t.x, t.y, t.text);
  }
  SampleRateHz = 5550;
  WriteTextAt(7, 18, LabelColour, "0 Hz");
  WriteTextAt(66, 18, LabelColour, UpperFrequencyLabel());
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
  const Notice& notice = notices[static_cast<int>(language)];
  const std::string message = notice.message;
  const size_t inner = message.size() + 2;  // the message with a blank on either side
  const std::string rule(inner, '\xCD');
  WriteTextAt(notice.column, 8, NoticeColour, "\xC9" + rule + "\xBB");
  WriteTextAt(notice.column, 9, NoticeColour, "\xBA " + message + " \xBA");
  WriteTextAt(notice.column, 10, NoticeColour, "\xC8" + rule + "\xBC");
}
