// AVX-512 white-balance kernels: 32 chroma samples per step in 16-bit lanes,
// the near-grey test in a mask register, the end of a row through masked
// loads (so that no luma sample past the row's 2 * cols - 1 is read) instead
// of the scalar form. Integer sums, so the order of addition changes nothing.
#include <immintrin.h>

#include "wb/wb_kernels.h"

namespace {

// Running sums of one row in 16-bit lanes: a lane gains at most 255 (or
// 128 in magnitude) a step, so they are widened to 32 bits every 128 steps
// (128 * 255 = 32640) and at the end of the row.
constexpr int32_t kWidenSteps = 128;

struct Sums16 {
    __m512i y, u, v, n;
};

struct Sums32 {
    __m512i y, u, v, n;
};

// One step of up to 32 samples: `lanes` marks the samples that exist; y16
// holds the luma bytes at the even positions (the odd ones cleared).
inline void Step(__m512i y16, __m256i u8, __m256i v8, __mmask32 lanes, Sums16 *s) {
    const __m512i neutral = _mm512_set1_epi16(128);
    const __m512i u = _mm512_sub_epi16(_mm512_cvtepu8_epi16(u8), neutral);
    const __m512i v = _mm512_sub_epi16(_mm512_cvtepu8_epi16(v8), neutral);
    const __m512i d = _mm512_sub_epi16(_mm512_sub_epi16(y16, _mm512_abs_epi16(u)), _mm512_abs_epi16(v));
    const __mmask32 grey = _mm512_mask_cmpgt_epi16_mask(lanes, d, _mm512_set1_epi16(2));
    s->y = _mm512_mask_add_epi16(s->y, grey, s->y, y16);
    s->u = _mm512_mask_add_epi16(s->u, grey, s->u, u);
    s->v = _mm512_mask_add_epi16(s->v, grey, s->v, v);
    s->n = _mm512_mask_sub_epi16(s->n, grey, s->n, _mm512_set1_epi16(-1));
}

inline void Widen(Sums16 *s, Sums32 *w) {
    const __m512i ones = _mm512_set1_epi16(1);
    w->y = _mm512_add_epi32(w->y, _mm512_madd_epi16(s->y, ones));
    w->u = _mm512_add_epi32(w->u, _mm512_madd_epi16(s->u, ones));
    w->v = _mm512_add_epi32(w->v, _mm512_madd_epi16(s->v, ones));
    w->n = _mm512_add_epi32(w->n, _mm512_madd_epi16(s->n, ones));
    s->y = s->u = s->v = s->n = _mm512_setzero_si512();
}

}  // namespace

void WBChromaSumsRowAvx512(const uint8_t *row_y, const uint8_t *row_u, const uint8_t *row_v, int32_t cols,
                           WBSums *sums) {
    if (cols <= 0) return;
    const __m512i low_bytes = _mm512_set1_epi16(0x00FF);
    Sums16 s{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    Sums32 w{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()};
    int32_t c = 0;
    int32_t steps = 0;
    // A whole step reads 64 luma samples: keep it inside the row's 2 * cols - 1.
    for (; c + 32 <= cols && 2 * c + 64 <= 2 * cols - 1; c += 32) {
        const __m512i y16 = _mm512_and_si512(_mm512_loadu_si512(row_y + 2 * c), low_bytes);
        const __m256i u8 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row_u + c));
        const __m256i v8 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row_v + c));
        Step(y16, u8, v8, ~static_cast<__mmask32>(0), &s);
        if (++steps == kWidenSteps) {
            Widen(&s, &w);
            steps = 0;
        }
    }
    // The last 1..32 samples: 2n - 1 luma samples, n chroma samples.
    const int32_t n = cols - c;
    if (n > 0) {
        const __mmask32 lanes = static_cast<__mmask32>(0xFFFFFFFFu >> (32 - n));
        const __mmask64 luma = (~static_cast<__mmask64>(0)) >> (65 - 2 * n);
        const __m512i y16 = _mm512_and_si512(_mm512_maskz_loadu_epi8(luma, row_y + 2 * c), low_bytes);
        Step(y16, _mm256_maskz_loadu_epi8(lanes, row_u + c), _mm256_maskz_loadu_epi8(lanes, row_v + c), lanes, &s);
    }
    Widen(&s, &w);
    sums->y += _mm512_reduce_add_epi32(w.y);
    sums->u += _mm512_reduce_add_epi32(w.u);
    sums->v += _mm512_reduce_add_epi32(w.v);
    sums->count += _mm512_reduce_add_epi32(w.n);
}

void WBSubtractMeanRowAvx512(uint8_t *row, int32_t cols, int32_t mean) {
    if (mean < -255 || mean > 255) {
        WBSubtractMeanRowScalar(row, cols, mean);
        return;
    }
    // Saturating byte arithmetic is exactly the clamp to 0..255.
    const bool up = mean < 0;
    const __m512i amount = _mm512_set1_epi8(static_cast<char>(static_cast<uint8_t>(up ? -mean : mean)));
    auto shift = [&](__m512i x) { return up ? _mm512_adds_epu8(x, amount) : _mm512_subs_epu8(x, amount); };
    int32_t c = 0;
    for (; c + 64 <= cols; c += 64) _mm512_storeu_si512(row + c, shift(_mm512_loadu_si512(row + c)));
    if (c < cols) {
        const __mmask64 rest = (~static_cast<__mmask64>(0)) >> (64 - (cols - c));
        _mm512_mask_storeu_epi8(row + c, rest, shift(_mm512_maskz_loadu_epi8(rest, row + c)));
    }
}
