#include "display/scope.h"

#include <algorithm>
#include <array>

#include "display/graph.h"
#include "display/layout.h"
#include "pc/chips/vga.h"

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

// The trace straight into the planes. Each column's pair of strokes touches that column alone,
// so the pair's effect (the trace stroke in colour 14, the rest of the erasing stroke in
// colour 0) is gathered first for the whole panel as two bit maps in the planes' layout (a bit
// a pixel, 8 pixels a byte, bit 7 leftmost) and then written a plane row at a time. A stroke is
// a run of rows, so each map is kept as its changes from one row to the next: a column's bit
// flips where its stroke starts and after it ends, and the rows' maps follow by XOR downwards
// as the planes are written.
// A column whose strokes leave the panel's rows (a ScopeLastY set from outside) is drawn as one
// pair of lines, clipped as lines are.
constexpr int FirstByte = ScopeInterior.left / 8;
constexpr int MapBytes = 32;  // bytes 8..39 of a plane row: the panel's 25 and 7 left alone
constexpr int16_t TopRow = ScopeInterior.top, BottomRow = ScopeInterior.bottom;
constexpr int RowCount = BottomRow - TopRow + 1;
static_assert(FirstByte == 8 && ScopeInterior.right / 8 < FirstByte + MapBytes && RowCount == 129);

using RowMap = std::array<uint8_t, MapBytes>;
using PanelMap = std::array<RowMap, RowCount + 1>;  // one more row for the flip after the last

// The flip maps of the last two traces drawn: the last one's flips (for the ends in
// `last_ends`) are the next trace's erasing flips whenever ScopeLastY still holds those ends, as
// it does from one frame to the next, so that only the new trace's flips are made.
struct TraceMaps {
  std::array<PanelMap, 2> maps{};
  std::array<int16_t, ColumnCount + 1> last_ends{};
  int last = -1;  // the map that holds exactly the flips of last_ends; -1: none
};
TraceMaps trace_maps;

void FlipRun(PanelMap& map, int x, int top, int bottom) {
  const auto byte = static_cast<size_t>(x / 8 - FirstByte);
  const auto bit = static_cast<uint8_t>(0x80u >> (x % 8));
  map[static_cast<size_t>(top - TopRow)][byte] ^= bit;
  map[static_cast<size_t>(bottom + 1 - TopRow)][byte] ^= bit;
}

// The flips of one map for the strokes of all columns, given where each stroke ends as the
// offset of its row in the map: column c's stroke from row offset ends[c] to ends[c + 1]. Its
// bit flips at the higher end's row and at the row after the lower end. The ends are ordered
// without a branch (the trace turns every few columns, which no branch predictor foresees),
// and the columns go eight at a time, a byte of the map.
using RowOffsets = std::array<int, ColumnCount + 1>;
void FlipRuns(PanelMap& map, const RowOffsets& ends) {
  static_assert(PanelLeft % 8 == 0 && PanelLeft / 8 == FirstByte && ColumnCount % 8 == 1);
  uint8_t* bytes = map[0].data();
  auto flip = [&](size_t c) {
    const int a = ends[c], b = ends[c + 1];
    const int top = std::min(a, b), bottom = a + b - top;
    const auto bit = static_cast<uint8_t>(0x80u >> (c % 8));
    bytes[static_cast<size_t>(top) + c / 8] ^= bit;
    bytes[static_cast<size_t>(bottom + MapBytes) + c / 8] ^= bit;
  };
  for (size_t c = 0; c + 8 <= ColumnCount; c += 8) {
#pragma GCC unroll 8
    for (size_t n = 0; n < 8; ++n) flip(c + n);
  }
  flip(ColumnCount - 1);
}

// A row's offset in a map.
int RowOffset(int y) {
  return (y - TopRow) * MapBytes;
}

void DrawScopeDirect(ScopePanel& panel, const uint8_t* SampleWindow, int start) {
  // The rows where each column's strokes end: column c's erasing stroke runs from old[c] to
  // old[c + 1], its trace stroke from now[c] to now[c + 1]. Every trace row is on the panel
  // (ScopeRows).
  std::array<int16_t, ColumnCount + 1> now, old;
  RowOffsets now_at;
  for (size_t c = 0; c <= ColumnCount; ++c) {
    now[c] = ScopeY(SampleWindow[static_cast<size_t>(start) + (c == 0 ? 0 : c - 1)]);
    now_at[c] = RowOffset(now[c]);
  }
  old[0] = panel.ScopeLastY[0];
  std::copy(panel.ScopeLastY.begin(), panel.ScopeLastY.begin() + ColumnCount, old.begin() + 1);
  TraceMaps& kept = trace_maps;
  const bool erasing_kept = kept.last >= 0 && kept.last_ends == old;
  const auto erase_at = static_cast<size_t>(erasing_kept ? kept.last : 0);
  PanelMap& erase = kept.maps[erase_at];
  PanelMap& trace = kept.maps[1 - erase_at];
  trace = PanelMap{};
  FlipRuns(trace, now_at);
  bool trace_kept = true;
  if (!erasing_kept) {
    // (Kept ends are a trace's, all on the panel.)
    erase = PanelMap{};
    const auto [lowest, highest] = std::minmax_element(old.begin(), old.end());
    if (*lowest >= TopRow && *highest <= BottomRow) {
      RowOffsets old_at;
      std::transform(old.begin(), old.end(), old_at.begin(), RowOffset);
      FlipRuns(erase, old_at);
    } else {
      for (size_t c = 0; c < ColumnCount; ++c) {
        const auto erase_top = std::min(old[c], old[c + 1]);
        const auto erase_bottom = std::max(old[c], old[c + 1]);
        const auto x = static_cast<int16_t>(PanelLeft + static_cast<int>(c));
        if (erase_top >= TopRow && erase_bottom <= BottomRow) {
          FlipRun(erase, x, erase_top, erase_bottom);
          continue;
        }
        // This column's pair of lines, its trace's flips taken back out of the map.
        FlipRun(trace, x, std::min(now[c], now[c + 1]), std::max(now[c], now[c + 1]));
        EraseAndDrawColumn(x, old[c], old[c + 1], now[c], now[c + 1]);
        trace_kept = false;
      }
    }
  }
  std::copy(now.begin() + 1, now.end(), panel.ScopeLastY.begin());
  static_assert(sizeof(RowMap) == MapBytes);
  pc::PutRowRuns(pc::TheVga(), TopRow, RowCount, FirstByte, MapBytes, trace[0].data(), TraceColour,
                 erase[0].data(), ErasingColour);
  kept.last = trace_kept ? static_cast<int>(1 - erase_at) : -1;
  kept.last_ends = now;
  SetColor(TraceColour);
}

}  // namespace

namespace {

// round(456 - 0.5 s) on integers: 2 y = 912 - s exactly, and an odd 2 y, a half, goes to the
// even one of its two neighbours.
constexpr int16_t ScopeRow(int sample) {
  const int twice = 2 * ScopeInterior.bottom - sample;
  if (twice % 2 == 0) return static_cast<int16_t>(twice / 2);
  const int below = (twice - 1) / 2;
  return static_cast<int16_t>(below % 2 == 0 ? below : below + 1);
}
constexpr std::array<int16_t, 256> ScopeRows = [] {
  std::array<int16_t, 256> rows{};
  for (int s = 0; s < 256; ++s) rows[static_cast<size_t>(s)] = ScopeRow(s);
  return rows;
}();
static_assert(ScopeRows[0] == 456 && ScopeRows[1] == 456 && ScopeRows[3] == 454 &&
              ScopeRows[255] == 328);

}  // namespace

int16_t ScopeY(uint8_t sample) {
  return ScopeRows[sample];
}

void DrawScope(ScopePanel& panel, const uint8_t* SampleWindow) {
  const int start = TriggerStart(SampleWindow);
  if (CurrentPlaneAccess() == PlaneAccess::Direct) {
    SetColor(ErasingColour);  // as the first stroke does: no drawing before InitGraph
    DrawScopeDirect(panel, SampleWindow, start);
    return;
  }
  int16_t erase_end = panel.ScopeLastY[0];
  int16_t draw_end = ScopeY(SampleWindow[start]);
  for (int c = 0; c < ColumnCount; ++c) {
    const auto x = static_cast<int16_t>(PanelLeft + c);
    const int16_t now = ScopeY(SampleWindow[start + c]);
    const int16_t old = panel.ScopeLastY[static_cast<size_t>(c)];
    SetColor(ErasingColour);
    Line(x, erase_end, x, old);
    SetColor(TraceColour);
    Line(x, draw_end, x, now);
    erase_end = old;
    panel.ScopeLastY[static_cast<size_t>(c)] = now;
    draw_end = now;
  }
}
