// The one place that decides whether the codec's SSSE3 loops are built and may run.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && !defined(MORVANE_PORTABLE_CODEC)
#include <immintrin.h>
// Built with the SSSE3 loops beside the portable ones; HasSsse3() chooses at run time, and
// HasAvx2() whether the wider loops of some of them may run (never with MORVANE_CODEC_NO_AVX2,
// the build that keeps the SSSE3 loops under test on machines that have AVX2).
#define MORVANE_CODEC_SSSE3 1
#endif

namespace morvane::pca {

#ifdef MORVANE_CODEC_SSSE3
// Asked once per process: the answer cannot change while it runs.
inline bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3") != 0;
    return has;
}

inline bool HasAvx2() {
#ifdef MORVANE_CODEC_NO_AVX2
    return false;
#else
    static const bool has = __builtin_cpu_supports("avx2") != 0;
    return has;
#endif
}

// BMI1 and BMI2 (TZCNT, BLSR, SHRX): bit scans and shifts by a register as single instructions.
inline bool HasBitScans() {
    static const bool has =
        __builtin_cpu_supports("bmi") != 0 && __builtin_cpu_supports("bmi2") != 0;
    return has;
}
#endif

} // namespace morvane::pca
