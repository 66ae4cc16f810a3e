// The choice of the spectral engine's lanes (spectral/lanes.h), and, where there is a choice,
// the stage and magnitude calls that follow it.
#include "spectral/lanes.h"

#include <atomic>

#include "spectral/kernel.h"

namespace spectral_lanes {

namespace {

Lanes WidestOffered() {
#if OMBRAVEL_AVX2_LANES
  // The processor's own answer, which also says whether the system saves the AVX registers.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return Lanes::Avx2;
#endif
#if OMBRAVEL_SSE2_LANES
  return Lanes::Sse2;
#else
  return Lanes::OneAtATime;
#endif
}

// Read before every stage; relaxed, since any value gives the same bits.
std::atomic<Lanes>& Chosen() {
  static std::atomic<Lanes> chosen{WidestOffered()};
  return chosen;
}

}  // namespace

Lanes Widest() {
  static const Lanes widest = WidestOffered();
  return widest;
}

Lanes InUse() {
  return Chosen().load(std::memory_order_relaxed);
}

Lanes Use(Lanes lanes) {
  const Lanes widest = Widest();
  const Lanes now = static_cast<int>(lanes) > static_cast<int>(widest) ? widest : lanes;
  Chosen().store(now, std::memory_order_relaxed);
  return now;
}

}  // namespace spectral_lanes

#if OMBRAVEL_SSE2_LANES
namespace spectral_kernel {

using spectral_lanes::Lanes;

void Stage(float* re, float* im, const float* twiddle_re, const float* twiddle_im, int groups,
           int span) {
  switch (spectral_lanes::InUse()) {
#if OMBRAVEL_AVX2_LANES
    case Lanes::Avx2:
      if (Avx2Stage(re, im, twiddle_re, twiddle_im, groups, span)) return;
      break;
#endif
    case Lanes::OneAtATime:
      ScalarStage(re, im, twiddle_re, twiddle_im, groups, span);
      return;
    default:
      break;
  }
  Sse2Stage(re, im, twiddle_re, twiddle_im, groups, span);
}

void Magnitudes(const float* re, const float* im, const int16_t* position, int first, int last,
                float* kept) {
  switch (spectral_lanes::InUse()) {
#if OMBRAVEL_AVX2_LANES
    case Lanes::Avx2:
      Avx2Magnitudes(re, im, position, first, last, kept);
      return;
#endif
    case Lanes::OneAtATime:
      ScalarMagnitudes(re, im, position, first, last, kept);
      return;
    default:
      Sse2Magnitudes(re, im, position, first, last, kept);
      return;
  }
}

}  // namespace spectral_kernel
#endif
