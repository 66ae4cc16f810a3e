// The vector lanes that the spectral engine's butterflies and magnitudes run in.
//
// Where doubles are binary64 rounded at every step, the engine evaluates its formulas in double
// (engine.cpp says why that gives the extended results bit for bit): on x86-64 in the SSE2 lanes
// that every such processor has, or in the AVX2 lanes where the processor has them, chosen once,
// at the first transform; elsewhere one butterfly and one magnitude at a time. Every choice gives
// the same bits. The waterfall's shift of the plane rows follows the choice (AVX2 lanes or not).
// A test or a benchmark may narrow the choice to compare the lanes with each
// other and with the plain evaluation; the programs never do.
#pragma once

namespace spectral_lanes {

enum class Lanes {
  OneAtATime,  // one butterfly, one magnitude at a time (in Extended where doubles are x87 ones)
  Sse2,        // four butterflies, two magnitudes at a time
  Avx2,        // eight butterflies, four magnitudes at a time
};

// The widest lanes that this build offers on this processor.
Lanes Widest();

// The lanes in use: the widest, unless Use chose narrower ones.
Lanes InUse();

// Runs every engine in `lanes` from now on, or in the widest offered where those are wider;
// gives the lanes now in use. Harmless at any time, even while another thread transforms: every
// choice gives the same bits.
Lanes Use(Lanes lanes);

}  // namespace spectral_lanes
