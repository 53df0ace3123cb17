// AVX-512 recovery of the low-light stages: 16 pixels per step in 32-bit
// lanes, the row tail through masked loads and stores. The division is the
// SSSE3 form's single-precision one (exact: see low_light_ssse3.cpp), with
// the sign and the final limit in mask registers.
#include <immintrin.h>

#include "low_light/low_light_kernels.h"

void LowLightRecoverAvx512(XMat *region, const uint8_t *trans_f, int32_t trans_step, int32_t a, int32_t invert) {
    const int32_t rows = region->rows;
    const int32_t cols = region->cols;
    if (rows <= 0 || cols <= 0) return;
    const __m128i flip = _mm_set1_epi8(static_cast<char>(invert ? 0xFF : 0));
    const __m512i t_min = _mm512_set1_epi32(kLowLightTransMin);
    const __m512i t_max = _mm512_set1_epi32(kLowLightTransMax);
    const __m512i a32 = _mm512_set1_epi32(a);
    const __m512i zero = _mm512_setzero_si512();
    const __m512 k256 = _mm512_set1_ps(256.0f);
    const int32_t tail = cols % 16;
    const __mmask16 tail_mask = static_cast<__mmask16>((1u << tail) - 1u);
    // The header's fields in locals; rows addressed here, not through the
    // shared inline helpers (this file is built for AVX-512).
    uint8_t *const base = region->data.ptr;
    const ptrdiff_t step = region->step;
    // Sixteen pixels: y the frame's bytes, tf the filtered transmission.
    auto recover16 = [&](__m128i y, __m128i tf) {
        const __m512i v = _mm512_cvtepu8_epi32(_mm_xor_si128(y, flip));
        const __m512i t = _mm512_min_epi32(_mm512_max_epi32(_mm512_cvtepu8_epi32(tf), t_min), t_max);
        const __m512i d = _mm512_sub_epi32(v, a32);
        const __m512 num = _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_abs_epi32(d)), k256);
        const __m512i q = _mm512_cvttps_epi32(_mm512_div_ps(num, _mm512_cvtepi32_ps(t)));
        // a + q, or a - q where v < a; then limited to 0..255.
        const __m512i r = _mm512_mask_sub_epi32(_mm512_add_epi32(a32, q), _mm512_cmplt_epi32_mask(d, zero), a32, q);
        return _mm_xor_si128(_mm512_cvtusepi32_epi8(_mm512_max_epi32(r, zero)), flip);
    };
    for (int32_t row = 0; row < rows; ++row) {
        uint8_t *pix = base + row * step;
        const uint8_t *f = trans_f + static_cast<ptrdiff_t>(row) * trans_step;
        int32_t col = 0;
        for (; col + 16 <= cols; col += 16) {
            const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pix + col));
            const __m128i tf = _mm_loadu_si128(reinterpret_cast<const __m128i *>(f + col));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(pix + col), recover16(y, tf));
        }
        if (tail != 0) {
            const __m128i y = _mm_maskz_loadu_epi8(tail_mask, pix + col);
            const __m128i tf = _mm_maskz_loadu_epi8(tail_mask, f + col);
            _mm_mask_storeu_epi8(pix + col, tail_mask, recover16(y, tf));
        }
    }
}
