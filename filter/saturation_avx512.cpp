// AVX-512 form of the chroma saturation, sixteen chroma samples per step,
// the row tail through masked loads and stores. The AVX2 form's arithmetic
// (saturation_avx2.cpp gives the reasons it matches the scalar form): the
// scalar form's gains of the 129 luma distances, here picked by
// register-to-register permutes instead of a gather, and c' as one
// single-precision fused multiply-add when every gain makes that exact, else
// the scalar form's double-precision expressions. FMA is part of the form.
#include <immintrin.h>

#include "filter/filter_kernels.h"

namespace {

struct Region {
    int32_t rows, cols;
    ptrdiff_t u_step, v_step, y_step;
    uint8_t *u_base, *v_base;
    const uint8_t *y_base;
};

// The 129 gains: 0..127 in eight registers, 128 broadcast.
struct Gains {
    __m512 g[8];
    __m512 last;
};

// Gains of sixteen luma distances t (0..128, int32 lanes): the permutes pick
// within each run of 32 by the low five bits, bits 5 and 6 and t = 128 choose
// the run.
inline __m512 GainsOf(const Gains &k, __m512i t) {
    const __m512 a = _mm512_permutex2var_ps(k.g[0], t, k.g[1]);
    const __m512 b = _mm512_permutex2var_ps(k.g[2], t, k.g[3]);
    const __m512 c = _mm512_permutex2var_ps(k.g[4], t, k.g[5]);
    const __m512 d = _mm512_permutex2var_ps(k.g[6], t, k.g[7]);
    const __mmask16 bit5 = _mm512_test_epi32_mask(t, _mm512_set1_epi32(32));
    const __m512 ab = _mm512_mask_blend_ps(bit5, a, b);
    const __m512 cd = _mm512_mask_blend_ps(bit5, c, d);
    const __m512 r = _mm512_mask_blend_ps(_mm512_test_epi32_mask(t, _mm512_set1_epi32(64)), ab, cd);
    return _mm512_mask_blend_ps(_mm512_cmpeq_epi32_mask(t, _mm512_set1_epi32(128)), r, k.last);
}

// Luma distances of sixteen chroma samples from the even bytes of their 32
// luma bytes (lanes outside `lanes` read nothing).
inline __m512i Distances16(const uint8_t *yrow, __mmask16 lanes) {
    const __m512i l = _mm512_and_si512(_mm512_cvtepu16_epi32(_mm256_maskz_loadu_epi16(lanes, yrow)),
                                       _mm512_set1_epi32(0xFF));
    // t = l below 128, 256 - l from 128 on: the smaller of the two.
    return _mm512_min_epi32(l, _mm512_sub_epi32(_mm512_set1_epi32(256), l));
}

inline __m512i LoadChroma16(const uint8_t *c, __mmask16 lanes) {
    return _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, c)), _mm512_set1_epi32(128));
}

// Clamps to 0..255 (NaN to 0: the maximum returns its second operand then),
// truncates and stores the lanes' bytes.
inline void Store16(uint8_t *dst, __m512 s, __mmask16 lanes) {
    s = _mm512_min_ps(_mm512_max_ps(s, _mm512_setzero_ps()), _mm512_set1_ps(255.0f));
    _mm_mask_storeu_epi8(dst, lanes, _mm512_cvtusepi32_epi8(_mm512_cvttps_epi32(s)));
}

// (c - 128) * k + 128 in double precision (exact operations in the scalar
// form's order), rounded to single.
inline __m512 ScaleDouble16(__m512i c32, __m512 k) {
    const __m512d mid = _mm512_set1_pd(128.0);
    const __m512d k_lo = _mm512_cvtps_pd(_mm512_castps512_ps256(k));
    const __m512d k_hi = _mm512_cvtps_pd(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(k), 1)));
    const __m256 lo = _mm512_cvtpd_ps(
        _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_castsi512_si256(c32)), k_lo), mid));
    const __m256 hi = _mm512_cvtpd_ps(
        _mm512_add_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(c32, 1)), k_hi), mid));
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(lo)), _mm256_castps_pd(hi), 1));
}

template <bool kFma>
void Saturate(const Region &g, const Gains &k) {
    const __m512 mid = _mm512_set1_ps(128.0f);
    const int32_t tail = g.cols % 16;
    const __mmask16 tail_lanes = static_cast<__mmask16>((1u << tail) - 1u);
    auto step = [&](uint8_t *u, uint8_t *v, const uint8_t *y, __mmask16 lanes) {
        const __m512 gain = GainsOf(k, Distances16(y, lanes));
        const __m512i cu = LoadChroma16(u, lanes);
        const __m512i cv = LoadChroma16(v, lanes);
        if (kFma) {
            Store16(u, _mm512_fmadd_ps(_mm512_cvtepi32_ps(cu), gain, mid), lanes);
            Store16(v, _mm512_fmadd_ps(_mm512_cvtepi32_ps(cv), gain, mid), lanes);
        } else {
            Store16(u, ScaleDouble16(cu, gain), lanes);
            Store16(v, ScaleDouble16(cv, gain), lanes);
        }
    };
    for (int32_t i = 0; i < g.rows; ++i) {
        uint8_t *urow = g.u_base + i * g.u_step;
        uint8_t *vrow = g.v_base + i * g.v_step;
        const uint8_t *yrow = g.y_base + 2 * i * g.y_step;
        int32_t j = 0;
        for (; j + 16 <= g.cols; j += 16) step(urow + j, vrow + j, yrow + 2 * j, static_cast<__mmask16>(0xFFFF));
        if (tail != 0) step(urow + j, vrow + j, yrow + 2 * j, tail_lanes);
    }
}

}  // namespace

uint32_t FilterSaturationAvx512(const XMat *u, const XMat *y, const XMat *v, float g, float fm, float fe) {
    // The headers' fields in locals: the byte stores below may alias them.
    const Region region{u->rows, u->cols, u->step, v->step, y->step, u->data.ptr, v->data.ptr, y->data.ptr};
    if (region.rows <= 0 || region.cols <= 0) return XERROR_NONE;
    float gains[kFilterSaturationDistances];
    FilterSaturationGains(g, fm, fe, gains);
    Gains k;
    for (int32_t i = 0; i < 8; ++i) k.g[i] = _mm512_loadu_ps(gains + 16 * i);
    k.last = _mm512_set1_ps(gains[128]);
    if (FilterSaturationGainsFitFma(gains)) {
        Saturate<true>(region, k);
    } else {
        Saturate<false>(region, k);
    }
    return XERROR_NONE;
}
