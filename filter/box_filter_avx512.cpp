// AVX-512 form of the guided filter's one sweep (RowsGuideRings,
// box_filter_rows.h): sixteen pixels per step, the prefix sums of a group
// across the whole register, sixteen single-precision divisions per
// instruction, and the output limited to 0..255 by an unsigned saturating
// narrowing. Same values as the scalar form (the AVX2 form's arithmetic
// lane for lane), row tails to the 16-byte row code and the scalar form.
// Planes too small for the sweep's rings take the AVX2 form.
#include <immintrin.h>

#include "filter/box_filter_rows.h"
#include "filter/filter_kernels.h"

namespace {

inline __m512i LoadU(const void *p) { return _mm512_loadu_si512(p); }

// Prefix sums of sixteen int32 lanes (modulo 2^32).
inline __m512i Prefix16(__m512i s) {
    const __m512i zero = _mm512_setzero_si512();
    s = _mm512_add_epi32(s, _mm512_alignr_epi32(s, zero, 15));
    s = _mm512_add_epi32(s, _mm512_alignr_epi32(s, zero, 14));
    s = _mm512_add_epi32(s, _mm512_alignr_epi32(s, zero, 12));
    return _mm512_add_epi32(s, _mm512_alignr_epi32(s, zero, 8));
}

inline __m512i Lane15(__m512i v) { return _mm512_permutexvar_epi32(_mm512_set1_epi32(15), v); }

// Stores a group's prefix sums plus the row's sum so far and the row above;
// returns the new row sum (off the group's own dependencies).
inline __m512i StoreGroup(uint32_t *row, const uint32_t *prev, __m512i s, __m512i carry) {
    _mm512_storeu_si512(row, _mm512_add_epi32(_mm512_add_epi32(s, carry), LoadU(prev)));
    return _mm512_add_epi32(carry, Lane15(s));
}

// Window sums of sixteen pixels: S = I(y+r, x+r) - I(y-r-1, x+r) - I(y+r, x-r-1)
// + I(y-r-1, x-r-1), modulo 2^32.
inline __m512i WindowSums(const uint32_t *below, const uint32_t *above, int32_t x, int32_t r) {
    __m512i s = _mm512_sub_epi32(LoadU(below + x + r), LoadU(above + x + r));
    s = _mm512_sub_epi32(s, LoadU(below + x - r - 1));
    return _mm512_add_epi32(s, LoadU(above + x - r - 1));
}

// Sixteen output pixels as int32 lanes before the limit: m = BoxMean,
// q = BoxMeanSquared (before its low 16 bits are kept), then the combination
// v = int16(q - m*m), trunc(float(I*v + m*e) / float(v + e)).
inline __m512i Guide16(const uint32_t *below, const uint32_t *above, const uint32_t *below_sq, const uint32_t *above_sq,
                       const int32_t *coef, const uint8_t *in, int32_t x, int32_t r, __m512i e32) {
    const __m512 c = _mm512_cvtepi32_ps(LoadU(coef + x));
    __m512i m = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(WindowSums(below, above, x, r)), c));
    m = _mm512_min_epi32(_mm512_max_epi32(m, _mm512_setzero_si512()), _mm512_set1_epi32(255));
    const __m512i q = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(WindowSums(below_sq, above_sq, x, r)), c));
    const __m512i d2 = _mm512_sub_epi32(q, _mm512_mullo_epi32(m, m));
    const __m512i v = _mm512_srai_epi32(_mm512_slli_epi32(d2, 16), 16);
    const __m512i i32 = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x)));
    const __m512i n = _mm512_add_epi32(_mm512_mullo_epi32(i32, v), _mm512_mullo_epi32(m, e32));
    const __m512i d = _mm512_add_epi32(v, e32);
    return _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(n), _mm512_cvtepi32_ps(d)));
}

struct Avx512Sweep {
    static constexpr ptrdiff_t kRingAlign = 64;

    // Sixteen pixels per step: their values and squares (the pairwise
    // multiply-add of a lane's low 16 bits with themselves) prefix-summed.
    static void IntegralRows(uint32_t *row, const uint32_t *prev, uint32_t *row_sq, const uint32_t *prev_sq,
                             const uint8_t *in, int32_t w, int32_t p) {
        __m512i carry = _mm512_setzero_si512();
        __m512i carry_sq = _mm512_setzero_si512();
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m512i b = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x)));
            carry = StoreGroup(row + x, prev + x, Prefix16(b), carry);
            carry_sq = StoreGroup(row_sq + x, prev_sq + x, Prefix16(_mm512_madd_epi16(b, b)), carry_sq);
        }
        RowsIntegral(row, prev, in, w, p, x, static_cast<uint32_t>(_mm512_cvtsi512_si32(carry)));
        RowsIntegralSquared(row_sq, prev_sq, in, w, p, x, static_cast<uint32_t>(_mm512_cvtsi512_si32(carry_sq)));
    }

    // n words with streaming stores (the 64-byte aligned middle).
    static void Stream(uint32_t *dst, const uint32_t *src, ptrdiff_t n) {
        ptrdiff_t i = 0;
        for (; i < n && (reinterpret_cast<uintptr_t>(dst + i) & 63u) != 0; ++i) dst[i] = src[i];
        for (; i + 16 <= n; i += 16) _mm512_stream_si512(reinterpret_cast<__m512i *>(dst + i), LoadU(src + i));
        for (; i < n; ++i) dst[i] = src[i];
    }

    static void Fence() { _mm_sfence(); }

    static void Output(uint8_t *out, uint8_t *mean_row, const uint32_t *below, const uint32_t *above,
                       const uint32_t *below_sq, const uint32_t *above_sq, const int32_t *c, const uint8_t *in,
                       int32_t w, int32_t r, int32_t e) {
        const __m512i e32 = _mm512_set1_epi32(e);
        const __m512i zero = _mm512_setzero_si512();
        int32_t x = 0;
        for (; x + 16 <= w; x += 16) {
            const __m512i t = Guide16(below, above, below_sq, above_sq, c, in, x, r, e32);
            // The signed then unsigned saturation of the other forms: 0..255.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm512_cvtusepi32_epi8(_mm512_max_epi32(t, zero)));
        }
        RowsGuideTail(out, mean_row, below, above, below_sq, above_sq, c, in, r, e, x, w);
    }
};

}  // namespace

void FilterGuideAvx512(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                       int32_t w, int32_t h, int32_t r) {
    const int32_t e = kFilterEpsUnits;
    if (!RowsGuideRings<Avx512Sweep>(scratch, input, output, coef, itg, w, h, r, e)) {
        FilterGuideAvx2(scratch, input, output, coef, itg, w, h, r);
    }
}
