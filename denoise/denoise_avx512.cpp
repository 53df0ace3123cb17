// 64-byte vector forms of the denoise row kernels (AVX-512 F, BW and VL).
// Same arithmetic as the 32-byte forms (denoise_avx2.cpp), twice the pixels a
// step; the end of a row through masked loads and stores instead of the plain
// form (a masked load reads no byte of a lane it leaves out).
#include "denoise/denoise_kernels.h"

#include <immintrin.h>

#include "denoise/denoise_maincall.h"

namespace {
// Bytes p[0 .. 15] where `lanes` has a bit, else 0, as sixteen 32-bit lanes.
inline __m512i Load16Words(const uint8_t *p, __mmask16 lanes) {
    return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, p));
}

inline __m512i Term(__m512i p2, __m512i a, __m512i b) {
    const __m512 num = _mm512_cvtepi32_ps(_mm512_slli_epi32(_mm512_sub_epi32(_mm512_sub_epi32(p2, a), b), 5));
    const __m512 diff = _mm512_cvtepi32_ps(_mm512_sub_epi32(a, b));
    const __m512 den =
        _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(diff, diff), _mm512_set1_ps(4.0f)), _mm512_set1_ps(640.0f));
    return _mm512_cvttps_epi32(_mm512_div_ps(num, den));
}

inline __m256i Blend8(__m512d w, __m512d beta, __m256i p, __m256i c, __m256i corr) {
    const __m512d v = _mm512_sub_pd(
        _mm512_add_pd(_mm512_mul_pd(w, _mm512_cvtepi32_pd(p)), _mm512_mul_pd(beta, _mm512_cvtepi32_pd(c))),
        _mm512_cvtepi32_pd(corr));
    return _mm512_cvttpd_epi32(v);
}

// Pixels j .. j + 15 of the row where `lanes` has a bit.
inline void TemporalGroup(const DenoiseTemporalRow *row, int32_t j, __mmask16 lanes, __m512d w, __m512d beta) {
    const ptrdiff_t cs = row->cur_step, ns = row->next_step;
    const uint8_t *cur = row->cur + j;
    const uint8_t *next = row->next + j;
    const __m512i p = Load16Words(row->prior + j, lanes);
    const __m512i p2 = _mm512_add_epi32(p, p);
    const __m128i c8 = _mm_maskz_loadu_epi8(lanes, cur);
    const __m512i c = _mm512_cvtepu8_epi32(c8);
    __m512i corr = Term(p2, c, Load16Words(next, lanes));
    corr = _mm512_add_epi32(corr, Term(p2, Load16Words(cur - cs, lanes), Load16Words(next + ns, lanes)));
    corr = _mm512_add_epi32(corr, Term(p2, Load16Words(cur + cs, lanes), Load16Words(next - ns, lanes)));
    corr = _mm512_add_epi32(corr, Term(p2, Load16Words(cur + 1, lanes), Load16Words(next - 1, lanes)));
    corr = _mm512_add_epi32(corr, Term(p2, Load16Words(cur - 1, lanes), Load16Words(next + 1, lanes)));
    const __m256i lo = Blend8(w, beta, _mm512_castsi512_si256(p), _mm512_castsi512_si256(c),
                              _mm512_castsi512_si256(corr));
    const __m256i hi = Blend8(w, beta, _mm512_extracti64x4_epi64(p, 1), _mm512_extracti64x4_epi64(c, 1),
                              _mm512_extracti64x4_epi64(corr, 1));
    // Limit to 0..255 and take cur where the mask is exactly 255.
    const __m512i t = _mm512_max_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1), _mm512_setzero_si512());
    const __m128i v8 = _mm512_cvtusepi32_epi8(t);
    const __mmask16 moving =
        _mm_mask_cmpeq_epi8_mask(lanes, _mm_maskz_loadu_epi8(lanes, row->mask + j), _mm_set1_epi8(static_cast<char>(-1)));
    _mm_mask_storeu_epi8(row->out + j, lanes, _mm_mask_blend_epi8(moving, v8, c8));
}
}  // namespace

void DenoiseTemporalRowAvx512(const DenoiseTemporalRow *row) {
    const __m512d w = _mm512_set1_pd(static_cast<double>(row->w));
    const __m512d beta = _mm512_set1_pd(static_cast<double>(row->beta));
    int32_t j = row->x0;
    for (; j + 16 <= row->x1; j += 16) TemporalGroup(row, j, static_cast<__mmask16>(0xFFFF), w, beta);
    if (j < row->x1) TemporalGroup(row, j, static_cast<__mmask16>((1u << (row->x1 - j)) - 1), w, beta);
}

namespace {

// Bilateral filter, sixty-four pixels a step: the 32-byte form's steps
// (denoise_avx2.cpp gives the arithmetic and its bounds) on four 16-byte
// lanes instead of two.
struct RangeLut {
    __m512i lo0, lo1, lo2, hi0, hi1;
};

inline __m512i Bcast16(const uint8_t *p) {
    return _mm512_broadcast_i32x4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

constexpr int32_t BilateralTapSpace(int32_t t) {
    return kBilateralSpace[kDenoiseBilateralTaps[t][0] + 2][kDenoiseBilateralTaps[t][1] + 2];
}

constexpr ptrdiff_t BilateralTapAt(int32_t tap, ptrdiff_t step) {
    return kDenoiseBilateralTaps[tap][0] * step + kDenoiseBilateralTaps[tap][1];
}

struct BilateralSums {
    __m512i run_a, run_b;    // R * v over the current run of equal weight
    __m512i sum_a, sum_b;    // S * R * v of the runs before it and the centre
    __m512i wsum_a, wsum_b;  // S * R
};

// Step P: taps 2P and 2P + 1; v holds both taps' values byte by byte (t low,
// u high) in the 16-bit lanes of thirty-two pixels, g2 each centre value in
// both bytes of its lane.
template <int P>
inline void BilateralTaps(__m512i v, __m512i g2, const RangeLut &lut, BilateralSums *s) {
    constexpr int32_t t = 2 * P;
    constexpr int32_t weight = BilateralTapSpace(t);
    const __m512i d = _mm512_sub_epi8(_mm512_max_epu8(v, g2), _mm512_min_epu8(v, g2));
    // The tables' indices (DenoiseRangeBytes): 0 from 16, 32 and 48 on.
    const __m512i i0 = _mm512_adds_epu8(d, _mm512_set1_epi8(0x70));
    const __m512i i1 = _mm512_adds_epu8(d, _mm512_set1_epi8(0x60));
    const __m512i i2 = _mm512_adds_epu8(d, _mm512_set1_epi8(0x50));
    const __m512i lo = _mm512_ternarylogic_epi32(_mm512_shuffle_epi8(lut.lo0, i0), _mm512_shuffle_epi8(lut.lo1, i1),
                                                 _mm512_shuffle_epi8(lut.lo2, i2), 0x96);
    const __m512i hi = _mm512_xor_si512(_mm512_shuffle_epi8(lut.hi0, i0), _mm512_shuffle_epi8(lut.hi1, i1));
    const __m512i zero = _mm512_setzero_si512();
    const __m512i r_a = _mm512_unpacklo_epi8(lo, hi);
    const __m512i r_b = _mm512_unpackhi_epi8(lo, hi);
    s->run_a = _mm512_add_epi32(s->run_a, _mm512_madd_epi16(r_a, _mm512_unpacklo_epi8(v, zero)));
    s->run_b = _mm512_add_epi32(s->run_b, _mm512_madd_epi16(r_b, _mm512_unpackhi_epi8(v, zero)));
    const __m512i sw = _mm512_set1_epi32(weight << 16 | weight);
    s->wsum_a = _mm512_add_epi32(s->wsum_a, _mm512_madd_epi16(r_a, sw));
    s->wsum_b = _mm512_add_epi32(s->wsum_b, _mm512_madd_epi16(r_b, sw));
    if constexpr (P == 11 || BilateralTapSpace(t + 2) != weight) {
        const __m512i sv = _mm512_set1_epi32(weight);
        s->sum_a = _mm512_add_epi32(s->sum_a, _mm512_mullo_epi32(s->run_a, sv));
        s->sum_b = _mm512_add_epi32(s->sum_b, _mm512_mullo_epi32(s->run_b, sv));
        s->run_a = zero;
        s->run_b = zero;
    }
}

// 64 bytes at p, only the lanes of `lanes` when kMasked.
template <bool kMasked>
inline __m512i Load64(const uint8_t *p, __mmask64 lanes) {
    if constexpr (kMasked) return _mm512_maskz_loadu_epi8(lanes, p);
    return _mm512_loadu_si512(p);
}

// The two taps' 64 bytes each, interleaved by the unpacks of their 16-byte
// lanes, give pixels 0-7 | 16-23 | 32-39 | 48-55 (lo) and the other halves
// (hi) in the 16-bit lanes of the steps.
template <int P, bool kMasked>
inline void BilateralStep64(const uint8_t *c, ptrdiff_t step, __mmask64 lanes, __m512i g2_lo, __m512i g2_hi,
                            const RangeLut &lut, BilateralSums *lo, BilateralSums *hi) {
    constexpr int32_t t = 2 * P, u = 2 * P + 1;
    static_assert(BilateralTapSpace(u) == BilateralTapSpace(t), "the taps of a step share their spatial weight");
    const __m512i vt = Load64<kMasked>(c + BilateralTapAt(t, step), lanes);
    const __m512i vu = Load64<kMasked>(c + BilateralTapAt(u, step), lanes);
    BilateralTaps<P>(_mm512_unpacklo_epi8(vt, vu), g2_lo, lut, lo);
    BilateralTaps<P>(_mm512_unpackhi_epi8(vt, vu), g2_hi, lut, hi);
    if constexpr (P < 11) BilateralStep64<P + 1, kMasked>(c, step, lanes, g2_lo, g2_hi, lut, lo, hi);
}

// trunc(sum / wsum) of sixteen lanes: the 32-byte form's estimate in single
// precision, set right by the remainder.
inline __m512i Quotient(__m512i sum, __m512i wsum) {
    const __m512 half = _mm512_cvtepi32_ps(_mm512_srli_epi32(sum, 1));
    const __m512 est = _mm512_div_ps(_mm512_add_ps(half, half), _mm512_cvtepi32_ps(wsum));
    const __m512i q = _mm512_cvttps_epi32(est);
    const __m512i rem = _mm512_sub_epi32(sum, _mm512_mullo_epi32(q, wsum));
    const __m512i one = _mm512_set1_epi32(1);
    // q - 1 where rem < 0, q + 1 where rem >= wsum.
    const __m512i low = _mm512_mask_sub_epi32(q, _mm512_cmplt_epi32_mask(rem, _mm512_setzero_si512()), q, one);
    return _mm512_mask_add_epi32(low, _mm512_cmpge_epi32_mask(rem, wsum), low, one);
}

// The sums of thirty-two pixels from their centre values g in 16-bit lanes;
// the centre weighs 2^19.
inline BilateralSums BilateralStart(__m512i g) {
    const __m512i zero = _mm512_setzero_si512();
    BilateralSums s;
    s.run_a = s.run_b = zero;
    s.sum_a = _mm512_slli_epi32(_mm512_unpacklo_epi16(g, zero), 19);
    s.sum_b = _mm512_slli_epi32(_mm512_unpackhi_epi16(g, zero), 19);
    s.wsum_a = s.wsum_b = _mm512_set1_epi32(1 << 19);
    return s;
}

inline __m512i BilateralEnd(const BilateralSums &s) {
    return _mm512_packs_epi32(Quotient(s.sum_a, s.wsum_a), Quotient(s.sum_b, s.wsum_b));
}

// Pixels j .. j + 63 of the row at c (src + j) into dst (dst + j), only those
// of `lanes` when kMasked; the packs put the pixels back in order.
template <bool kMasked>
inline void BilateralGroup64(uint8_t *dst, const uint8_t *c, ptrdiff_t step, __mmask64 lanes, const RangeLut &lut) {
    const __m512i g = Load64<kMasked>(c, lanes);
    const __m512i zero = _mm512_setzero_si512();
    BilateralSums lo = BilateralStart(_mm512_unpacklo_epi8(g, zero));
    BilateralSums hi = BilateralStart(_mm512_unpackhi_epi8(g, zero));
    BilateralStep64<0, kMasked>(c, step, lanes, _mm512_unpacklo_epi8(g, g), _mm512_unpackhi_epi8(g, g), lut, &lo,
                                &hi);
    const __m512i q = _mm512_packus_epi16(BilateralEnd(lo), BilateralEnd(hi));
    if constexpr (kMasked)
        _mm512_mask_storeu_epi8(dst, lanes, q);
    else
        _mm512_storeu_si512(dst, q);
}

}  // namespace

void DenoiseBilateralRowAvx512(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w) {
    const int32_t end = w - 2;
    if (end <= 2) return;
    const DenoiseRangeBytes &bytes = DenoiseBilateralRangeBytes();
    const RangeLut lut{Bcast16(bytes.lo[0]), Bcast16(bytes.lo[1]), Bcast16(bytes.lo[2]), Bcast16(bytes.hi[0]),
                       Bcast16(bytes.hi[1])};
    int32_t j = 2;
    for (; j + 64 <= end; j += 64) BilateralGroup64<false>(dst + j, src + j, step, ~__mmask64{0}, lut);
    if (j < end) BilateralGroup64<true>(dst + j, src + j, step, ~__mmask64{0} >> (64 - (end - j)), lut);
}
