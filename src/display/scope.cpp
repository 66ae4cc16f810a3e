#include "display/scope.h"

#include <algorithm>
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

// Column x's erasing stroke (erase_end..old in colour 0) followed by its trace stroke
// (draw_end..now in colour 14), with the pixels that the trace covers anyway left out of the
// erasing: the same column, fewer pixels written. Only the parts of the erasing stroke above
// and below the trace stroke are drawn.
void EraseAndDrawColumn(int16_t x, int16_t erase_end, int16_t old, int16_t draw_end, int16_t now) {
  const auto erase_top = std::min(erase_end, old), erase_bottom = std::max(erase_end, old);
  const auto draw_top = std::min(draw_end, now), draw_bottom = std::max(draw_end, now);
  SetColor(ErasingColour);
  if (erase_bottom < draw_top || erase_top > draw_bottom) {
    Line(x, erase_top, x, erase_bottom);
  } else {
    if (erase_top < draw_top) Line(x, erase_top, x, static_cast<int16_t>(draw_top - 1));
    if (erase_bottom > draw_bottom) Line(x, static_cast<int16_t>(draw_bottom + 1), x, erase_bottom);
  }
  SetColor(TraceColour);
  Line(x, draw_top, x, draw_bottom);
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
    if (CurrentPlaneAccess() == PlaneAccess::Direct) {
      EraseAndDrawColumn(x, erase_end, old, draw_end, now);
    } else {
      SetColor(ErasingColour);
      Line(x, erase_end, x, old);
      SetColor(TraceColour);
      Line(x, draw_end, x, now);
    }
    erase_end = old;
    panel.ScopeLastY[static_cast<size_t>(c)] = now;
    draw_end = now;
  }
}
