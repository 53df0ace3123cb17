// The per-pixel choices of the temporal filter's vector forms, for up to 16
// pixels in the bytes of 128-bit registers: which pixels take cur, which the
// mean with next, and that mean (DenoiseTemporalRow). Included only by the
// vector files; every function here is static, so that each file builds its
// own copy at its instruction level.
#pragma once

#include <emmintrin.h>

#include "denoise/denoise_kernels.h"

struct DenoiseTemporalPick {
    __m128i moving;     // 0xFF where the mask is 255: cur
    __m128i with_next;  // 0xFF where the mask is kDenoiseMaskNext or prior lies beyond its limit
    __m128i mean;       // the rounded mean of cur and next within next's limit, cur beyond it
};

// a where m is 0xFF, b elsewhere.
static inline __m128i DenoiseSelect(__m128i m, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b));
}

// |a - b| <= limit, per byte.
static inline __m128i DenoiseWithin(__m128i a, __m128i b, __m128i limit) {
    const __m128i dist = _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
    return _mm_cmpeq_epi8(_mm_min_epu8(dist, limit), dist);
}

static inline DenoiseTemporalPick DenoisePickTemporal(__m128i mask, __m128i c8, __m128i n8, __m128i p8,
                                                      __m128i next_limit, __m128i prior_limit) {
    const __m128i ones = _mm_set1_epi8(static_cast<char>(-1));
    DenoiseTemporalPick pick;
    pick.moving = _mm_cmpeq_epi8(mask, ones);
    pick.with_next = _mm_or_si128(_mm_cmpeq_epi8(mask, _mm_set1_epi8(static_cast<char>(kDenoiseMaskNext))),
                                  _mm_xor_si128(DenoiseWithin(c8, p8, prior_limit), ones));
    pick.mean = DenoiseSelect(DenoiseWithin(c8, n8, next_limit), _mm_avg_epu8(c8, n8), c8);
    return pick;
}

// True when no pixel of the bytes whose bits `lanes` has takes the blend
// with prior.
static inline bool DenoiseNoneBlends(const DenoiseTemporalPick &pick, int lanes) {
    return (_mm_movemask_epi8(_mm_or_si128(pick.moving, pick.with_next)) & lanes) == lanes;
}

// The output bytes: cur, the mean or the blend v8.
static inline __m128i DenoisePicked(const DenoiseTemporalPick &pick, __m128i c8, __m128i v8) {
    return DenoiseSelect(pick.moving, c8, DenoiseSelect(pick.with_next, pick.mean, v8));
}
