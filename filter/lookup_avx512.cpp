// AVX-512 VBMI form of the level lookup: 64 pixels per step, the table in
// four registers, each byte looked up by two two-register byte permutes
// (levels 0..127 and 128..255 on its low seven bits) and the one its top bit
// picks. Row tails through masked loads and stores; the same bytes as the
// table by construction.
#include <immintrin.h>

#include "filter/filter_kernels.h"

namespace {

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline __m512i Lookup64(__m512i x, __m512i t0, __m512i t1,
                                                                               __m512i t2, __m512i t3) {
    const __m512i lo = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i hi = _mm512_permutex2var_epi8(t2, x, t3);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), lo, hi);
}

}  // namespace

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void FilterLookupAvx512Vbmi(const XMat *src, uint8_t *dst,
                                                                                   ptrdiff_t dst_step,
                                                                                   const uint8_t table[256]) {
    const int32_t rows = src->rows;
    const int32_t cols = src->cols;
    if (rows <= 0 || cols <= 0) return;
    const uint8_t *const base = src->data.ptr;
    const ptrdiff_t step = src->step;
    const __m512i t0 = _mm512_loadu_si512(table);
    const __m512i t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128);
    const __m512i t3 = _mm512_loadu_si512(table + 192);
    const int32_t tail = cols % 64;
    const __mmask64 tail_mask = tail == 0 ? 0 : (~static_cast<__mmask64>(0)) >> (64 - tail);
    for (int32_t row = 0; row < rows; ++row) {
        const uint8_t *in = base + row * step;
        uint8_t *out = dst + row * dst_step;
        int32_t c = 0;
        for (; c + 64 <= cols; c += 64) {
            _mm512_storeu_si512(out + c, Lookup64(_mm512_loadu_si512(in + c), t0, t1, t2, t3));
        }
        if (tail != 0) {
            const __m512i x = _mm512_maskz_loadu_epi8(tail_mask, in + c);
            _mm512_mask_storeu_epi8(out + c, tail_mask, Lookup64(x, t0, t1, t2, t3));
        }
    }
}
