#include "display/spectrum.h"

#include <cmath>
#include <string>

#include "display/graph.h"
#include "display/layout.h"
#include "display/screen.h"
#include "textcell/textcell.h"

namespace {

constexpr int16_t BaseLine = SpectrumInterior.bottom;
constexpr int16_t PanelLeft = SpectrumInterior.left;
constexpr uint8_t RisingColour = 15;
constexpr uint8_t ErasingColour = 0;

void UpdateReference(SpectrumPanel& panel, const AnalyzerEngine& engine) {
  panel.SpectrumScale = static_cast<float>(0.99L * panel.SpectrumScale);
  if (panel.SpectrumScale < engine.SpectrumMax) panel.SpectrumScale = engine.SpectrumMax;
}

// The readout shows the frequency of PeakBin at the current size. PeakBin is kept within the
// bins shown now: one left over from a larger size would name a frequency above the panel's
// range, with five digits or past the 16-bit range.
void WritePeakFrequency(SpectrumPanel& panel, const AnalyzerEngine& engine, uint16_t SampleRateHz) {
  if (panel.PeakBin > engine.LastBin) panel.PeakBin = engine.LastBin;
  if (panel.PeakBin < engine.FirstBin) panel.PeakBin = engine.FirstBin;
  const long double bin_width = static_cast<long double>(SampleRateHz) / engine.FftSize;
  const auto f = static_cast<int16_t>(std::lrintl(panel.PeakBin * bin_width));
  std::string text = std::to_string(f);
  while (text.size() < 4) text.insert(text.begin(), ' ');
  WriteTextAt(39, 18, LabelColour, text);
}

}  // namespace

int16_t FallenLevel(int16_t old, int16_t level) {
  return static_cast<int16_t>(std::lrintl(old - 0.05L * (old - level) - 0.45L));
}

void DrawSpectrum(SpectrumPanel& panel, AnalyzerEngine& engine, uint16_t SampleRateHz) {
  UpdateReference(panel, engine);
  int16_t best = 0;
  for (int16_t k = engine.FirstBin; k <= engine.LastBin; ++k) {
    engine.ComputeBinMagnitude(k);
    const auto level = static_cast<int16_t>(
        std::lrintl((static_cast<long double>(engine.BinMagnitude) / panel.SpectrumScale) * 255));
    const auto bin = static_cast<size_t>(k);
    panel.BinLevel[bin] = level;
    const int16_t old = panel.ShownLevel[bin];
    int16_t now = level;
    if (level < old) {
      SetColor(ErasingColour);
      now = FallenLevel(old, level);
    } else {
      SetColor(RisingColour);
    }
    panel.ShownLevel[bin] = now;
    if (now > best) {
      best = now;
      panel.PeakBin = k;
    }
    if (now != old) {
      const auto x = static_cast<int16_t>(PanelLeft + k);
      Line(x, static_cast<int16_t>(BaseLine - now), x, static_cast<int16_t>(BaseLine - old));
    }
  }
  WritePeakFrequency(panel, engine, SampleRateHz);
}
