// Spectral analysis engine: turns a block of 8-bit samples into a magnitude spectrum.
//
// The engine scales the first FftSize samples of a block, runs an in-place radix-2 FFT over
// them, gives the magnitude of any bin on request and finds the largest magnitude of the bins
// FirstBin..LastBin. The analyzer and the frequency meter each hold one engine of their own
// form; the algorithm is the same in both:
//
//   AnalyzerEngine  FftSize 32..1024, chosen by the caller; arrays 0..1024; BinScale
//                   FftSize / 1024; bins 0 or 1 up to FftSize / 2.
//   MeterEngine     FftSize 4096, set by SetAnalysisParameters; arrays 0..4096; BinScale 1;
//                   bins 1..2048; FindSpectrumMax also records PeakBin.
//
// Typical use, once per frame or measurement (SetAnalysisParameters after every size change):
//   Engine.FftSize = 1024; Engine.SetAnalysisParameters();            // analyzer only
//   Engine.LoadFftInput(SampleWindow); Engine.RunFft(); Engine.FindSpectrumMax();
//   for (k = FirstBin..LastBin) { Engine.ComputeBinMagnitude(k); ... Engine.BinMagnitude ... }
//
// Arithmetic. Every stored real is a float. Each formula is evaluated in the x87's extended
// format (64-bit significand; the arithmetic module arith/arith.h, in its x87 or its software
// form) and rounded to float, to nearest with ties to even, only where its result is stored;
// the routines are compiled without contraction or reassociation, so the results are the same
// bit for bit on every run and every machine. The butterflies and magnitudes are worked out in
// double, a few at a time, wherever doubles are binary64 and that gives the same float, and by
// the extended formula wherever it might not (engine.cpp says how it tells).
//
// Tables. SetAnalysisParameters makes, whenever FftSize has changed, the tables the hot loops
// read: each group's twiddle, every bin's position BitReverse(k), and the scaled value of each
// of the 256 sample values. Every entry is the value of exactly the expression that the plain
// evaluation computes where it needs it (a twiddle per group, BitReverse per call), so the
// transform gives the same bits as that evaluation. FindSpectrumMax keeps the magnitude of
// every bin it searched; ComputeBinMagnitude hands a kept magnitude back, so each magnitude is
// computed once per frame.
//
// Results. After RunFft, bin k (0 <= k < FftSize) of the forward transform
// X[k] = sum over n of x[n] exp(-j 2 pi k n / FftSize) lies at position BitReverse(k) of
// FftRe/FftIm; the output stays in bit-reversed order. Input sample s gives
// x = (s - 128) / 128 / FftSize, so magnitudes do not depend on FftSize: a cosine of amplitude
// a steps at bin k (0 < k < FftSize / 2) has magnitude a / 256. A magnitude of exactly 0 reads
// as 1e-9 (9.99999972e-10 as a float), so no magnitude, and no SpectrumMax after a search over
// a non-empty range, is ever zero: the spectrum panel can divide by it.
//
// The state is one plain struct, every member zero at construction, no allocation. The caller
// keeps FftSize and the derived parameters consistent by calling SetAnalysisParameters; an
// engine whose FftSize is not 2^StageCount within the form's longest transform (a fresh,
// all-zero engine excepted) would index outside its arrays, and stops the program with
// "Runtime error 201" and exit code 201 instead, like every other range violation.
#pragma once

#include <cstdint>

// The analyzer's engine: transform lengths up to 1024, chosen by the user.
struct AnalyzerForm {
  // The longest transform; BinScale is FftSize over this length.
  static constexpr int16_t LongestFft = 1024;
  // Positions 0..1024 of FftRe and FftIm; the last one is never used.
  static constexpr int16_t ArraySize = LongestFft + 1;
  // The caller sets FftSize; SetAnalysisParameters only derives from it.
  static constexpr bool FixedFftSize = false;
  // FindSpectrumMax sets SpectrumMax only (the analyzer's PeakBin belongs to its spectrum panel).
  static constexpr bool RecordsPeakBin = false;
};

// The frequency meter's engine: always 4096 points.
struct MeterForm {
  static constexpr int16_t LongestFft = 4096;
  static constexpr int16_t ArraySize = LongestFft + 1;
  // SetAnalysisParameters sets FftSize to LongestFft as its first step.
  static constexpr bool FixedFftSize = true;
  // FindSpectrumMax also records the bin of each new maximum in PeakBin.
  static constexpr bool RecordsPeakBin = true;
};

// A transform of one block worked out ahead of its frame by another engine of the analyzer's
// form (ombravel render's workers): the length and samples it took and what LoadFftInput,
// RunFft and FindSpectrumMax left of the state that the frame reads. A fixed-size plain struct.
struct PreparedTransform {
  static constexpr int16_t Longest = AnalyzerForm::LongestFft;
  int16_t FftSize = 0;  // the length it was made at; 0: it holds none
  int16_t FirstBin = 0;
  int16_t LastBin = 0;
  uint8_t Block[Longest] = {};  // the samples 0..FftSize-1 it transformed
  float FftRe[Longest] = {};    // positions 0..FftSize-1 after the transform
  float FftIm[Longest] = {};
  float KeptMagnitude[Longest / 2 + 1] = {};  // bins FirstBin..LastBin
  float SpectrumMax = 0;
  float BinMagnitude = 0;
};

// Where the analyzer's engine asks for a transform prepared for the frame in hand, given the
// FftSize in force: the host that prepares them sets it (nullptr, the start: none is asked for)
// and answers with its prepared transform of the frame, or nullptr. The engine takes it only
// when its length and samples are exactly the engine's (anything else is only a miss).
using PreparedTransformLookup = const PreparedTransform* (*)(int16_t fft_size);
void SetPreparedTransformLookup(PreparedTransformLookup lookup);

template <class Form>
struct SpectralEngine {
  int16_t FftSize = 0;                // N, the transform length, a power of two
  int16_t StageCount = 0;             // log2 N: FFT passes, and the bits BitReverse reverses
  float BinScale = 0;                 // N / Form::LongestFft
  int16_t FirstBin = 0;               // first bin searched and shown
  int16_t LastBin = 0;                // last bin searched and shown (inclusive), N / 2
  float FftRe[Form::ArraySize] = {};  // real parts; the transform uses positions 0..N-1
  float FftIm[Form::ArraySize] = {};  // imaginary parts, likewise
  float BinMagnitude = 0;             // magnitude found by the latest ComputeBinMagnitude
  float SpectrumMax = 0;              // largest magnitude found by the latest FindSpectrumMax
  int16_t PeakBin = 0;                // bin of SpectrumMax; written by the meter's form only

  // Tables made by SetAnalysisParameters for TablesFftSize (0: none yet).
  int16_t TablesFftSize = 0;
  int16_t TablesStageCount = 0;
  // Group g (0-based) of every stage: c and s of W^r, r = BitReverse(2g), W = exp(-j 2 pi / N).
  float GroupTwiddleRe[Form::LongestFft / 2] = {};
  float GroupTwiddleIm[Form::LongestFft / 2] = {};
  // Bin k lies at position BitReverse(k), for 0 <= k < FftSize.
  int16_t BinPosition[Form::LongestFft] = {};
  // (s - 128) / 128 / FftSize for every sample value s.
  float SampleValue[256] = {};
  // The magnitudes FindSpectrumMax found for the bins FirstBin..LastBin, valid while
  // MagnitudesKept: from that search until the next LoadFftInput, RunFft or
  // SetAnalysisParameters.
  float KeptMagnitude[Form::LongestFft / 2 + 1] = {};
  bool MagnitudesKept = false;

  // Derives StageCount, BinScale, FirstBin and LastBin from FftSize (the meter's form first sets
  // FftSize to 4096). Analyzer: call at start and after every change of FftSize, which must then
  // lie in 1..1024 (the analyzer clamps it to 32..1024). Touches neither array. Makes the
  // tables when FftSize differs from the one they were made for (well under a millisecond).
  void SetAnalysisParameters();

  // FftRe[i] := (block[i] - 128) / 128 / FftSize and FftIm[i] := 0 for i = 0..FftSize-1.
  // Reads exactly block[0..FftSize-1]; positions FftSize and above keep what they held.
  void LoadFftInput(const uint8_t* block);

  // index with its StageCount low bits in reverse order, for 0 <= index < FftSize
  // (FftSize 1024: 1 -> 512, 3 -> 768, 512 -> 1), walked bit by bit; the tables hold its
  // results for the hot loops.
  int16_t BitReverse(int16_t index) const;

  // In-place radix-2 transform of positions 0..FftSize-1, input in natural order, output in
  // bit-reversed order (bin k at BitReverse(k)). Group g of a stage uses the twiddle
  // GroupTwiddle[g - 1].
  void RunFft();

  // BinMagnitude := |X[k]| read from position BitReverse(k), or 1e-9 if that is exactly 0.
  // The same arrays give the same value at every call. After FindSpectrumMax, and until the
  // arrays are loaded or transformed again, the bins it searched answer with the magnitude it
  // kept, which has the same bits; a caller that writes FftRe or FftIm by hand in between must
  // search again.
  void ComputeBinMagnitude(int16_t k) {
    if (MagnitudesKept && k >= FirstBin && k <= LastBin) {
      BinMagnitude = KeptMagnitude[k];
      return;
    }
    ComputeUnkeptMagnitude(k);
  }

  // SpectrumMax := the largest BinMagnitude of the bins FirstBin..LastBin; a later bin replaces
  // the maximum only when strictly greater, so the lowest of equal bins wins. The meter's form
  // sets PeakBin to that bin. Keeps every searched magnitude and leaves BinMagnitude at
  // LastBin's magnitude.
  void FindSpectrumMax();

  // LoadFftInput(block), RunFft and FindSpectrumMax, in the analyzer's form, by copying the
  // transform that the lookup (SetPreparedTransformLookup) offers, when it holds this FftSize
  // and exactly block[0..FftSize-1]: the state is then theirs bit for bit. False, with nothing
  // changed, when none fits (the meter's form: always); the caller then runs the three itself.
  bool TakePreparedTransform(const uint8_t* block);

  // LoadFftInput(block), RunFft and FindSpectrumMax, and their results kept in `into` for an
  // engine of the same form to take (analyzer form only; the meter's form leaves `into` empty).
  void PrepareTransform(const uint8_t* block, PreparedTransform& into);

 private:
  // ComputeBinMagnitude of a bin that has no kept magnitude (or of any bin while none are kept).
  void ComputeUnkeptMagnitude(int16_t k);
  void MakeTables();
  bool TablesFit() const {
    return TablesFftSize != 0 && TablesFftSize == FftSize && TablesStageCount == StageCount;
  }
};

// The twiddles of the 4096-point transform, c and s of W^j = exp(-j 2 pi j / 4096) for
// j = 0..2047, each Single(cos(j step)) and Single(-sin(j step)) with step = Single(2 pi / 4096):
// every length's twiddles are entries of it (length N takes every (4096 / N)th). Made once.
struct TwiddleTable {
  static constexpr int Length = 4096;
  float Re[Length / 2] = {};
  float Im[Length / 2] = {};
};
const TwiddleTable& LongestTwiddles();

// Both forms are compiled once, in the spectral library, with its arithmetic flags.
extern template struct SpectralEngine<AnalyzerForm>;
extern template struct SpectralEngine<MeterForm>;

using AnalyzerEngine = SpectralEngine<AnalyzerForm>;
using MeterEngine = SpectralEngine<MeterForm>;
