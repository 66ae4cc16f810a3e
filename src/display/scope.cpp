#include "display/scope.h"

#include <cmath>

#include "display/graph.h"
#include "display/layout.h"

namespace {

constexpr uint8_t TraceColour = 14;
constexpr uint8_t ErasingColour = 0;
constexpr int16_t PanelLeft = ScopeInterior.left;
constexpr int ColumnCount = 193;

// The last sample under 127 before a climb to 133 or more, searched back from index 319.
int TriggerStart(const uint8_t* SampleWindow) {
  int i = 319;
  while (i >= 160 && SampleWindow[i] <= 132) --i;
  --i;
  while (i >= 2 && SampleWindow[i] >= 127) --i;
  return i;
}

}  // namespace

int16_t ScopeY(uint8_t sample) {
  return static_cast<int16_t>(std::lrintl(ScopeInterior.bottom - 0.5L * sample));
}

void DrawScope(ScopePanel& panel, const uint8_t* SampleWindow) {
  int16_t erase_end = panel.ScopeLastY[0];
  const int start = TriggerStart(SampleWindow);
  int16_t draw_end = ScopeY(SampleWindow[start]);
  for (int c = 0; c < ColumnCount; ++c) {
    const auto x = static_cast<int16_t>(PanelLeft + c);
    const int16_t now = ScopeY(SampleWindow[start + c]);
    const int16_t old = panel.ScopeLastY[static_cast<size_t>(c)];
    SetColor(ErasingColour);
    Line(x, erase_end, x, old);
    erase_end = old;
    panel.ScopeLastY[static_cast<size_t>(c)] = now;
    SetColor(TraceColour);
    Line(x, draw_end, x, now);
    draw_end = now;
  }
}
