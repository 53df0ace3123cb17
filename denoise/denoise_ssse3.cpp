// 16-byte vector forms of the denoise row kernels (SSSE3 and below).
//
// Temporal filter: four pixels at a time in 32-bit lanes. Each correction
// term's integer division is a single-precision division truncated toward
// zero: numerator (|n| <= 16320) and divisor (640..260740) are exact in
// single precision and the truncated quotient equals the integer quotient
// over every pair the term can meet (proved exhaustively by the stage
// tests). The blend is done in double precision, in the scalar form's order.
#include "denoise/denoise_kernels.h"

#include <emmintrin.h>
#include <tmmintrin.h>

#include "denoise/denoise_maincall.h"
#include "denoise/denoise_temporal_pick.h"

namespace {
// Four bytes at p as four 32-bit integers.
inline __m128i Load4(const uint8_t *p) {
    int32_t v;
    __builtin_memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}

// The low four bytes of v at p.
inline void Store4(uint8_t *p, __m128i v) {
    const int32_t o = _mm_cvtsi128_si32(v);
    __builtin_memcpy(p, &o, 4);
}

// trunc((32 * (2p - a - b)) / (4 (a - b)^2 + 640)) for four lanes.
inline __m128i Term(__m128i p2, __m128i a, __m128i b) {
    const __m128 num = _mm_cvtepi32_ps(_mm_slli_epi32(_mm_sub_epi32(_mm_sub_epi32(p2, a), b), 5));
    const __m128 diff = _mm_cvtepi32_ps(_mm_sub_epi32(a, b));
    const __m128 den = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(diff, diff), _mm_set1_ps(4.0f)), _mm_set1_ps(640.0f));
    return _mm_cvttps_epi32(_mm_div_ps(num, den));
}

}  // namespace

void DenoiseTemporalRowSsse3(const DenoiseTemporalRow *row) {
    const ptrdiff_t cs = row->cur_step, ns = row->next_step;
    const __m128d w = _mm_set1_pd(static_cast<double>(row->w));
    const __m128d beta = _mm_set1_pd(static_cast<double>(row->beta));
    const __m128i next_limit = _mm_set1_epi8(static_cast<char>(row->next_limit));
    const __m128i prior_limit = _mm_set1_epi8(static_cast<char>(row->prior_limit));
    int32_t j = row->x0;
    for (; j + 4 <= row->x1; j += 4) {
        const uint8_t *cur = row->cur + j;
        const uint8_t *next = row->next + j;
        // Which pixels take cur and which the mean with next; a group none
        // of whose pixels takes the blend skips it.
        int32_t m, c4, n4, p4;
        __builtin_memcpy(&m, row->mask + j, 4);
        __builtin_memcpy(&c4, cur, 4);
        __builtin_memcpy(&n4, next, 4);
        __builtin_memcpy(&p4, row->prior + j, 4);
        const __m128i c8 = _mm_cvtsi32_si128(c4);
        const DenoiseTemporalPick pick = DenoisePickTemporal(_mm_cvtsi32_si128(m), c8, _mm_cvtsi32_si128(n4),
                                                             _mm_cvtsi32_si128(p4), next_limit, prior_limit);
        if (DenoiseNoneBlends(pick, 0xF)) {
            Store4(row->out + j, DenoisePicked(pick, c8, c8));
            continue;
        }
        const __m128i p = Load4(row->prior + j);
        const __m128i p2 = _mm_add_epi32(p, p);
        const __m128i c = Load4(cur);
        __m128i corr = Term(p2, c, Load4(next));
        corr = _mm_add_epi32(corr, Term(p2, Load4(cur - cs), Load4(next + ns)));
        corr = _mm_add_epi32(corr, Term(p2, Load4(cur + cs), Load4(next - ns)));
        corr = _mm_add_epi32(corr, Term(p2, Load4(cur + 1), Load4(next - 1)));
        corr = _mm_add_epi32(corr, Term(p2, Load4(cur - 1), Load4(next + 1)));
        // (w * p + beta * c) - corr in double, two lanes per half.
        const __m128d lo = _mm_sub_pd(
            _mm_add_pd(_mm_mul_pd(w, _mm_cvtepi32_pd(p)), _mm_mul_pd(beta, _mm_cvtepi32_pd(c))), _mm_cvtepi32_pd(corr));
        const __m128d hi = _mm_sub_pd(_mm_add_pd(_mm_mul_pd(w, _mm_cvtepi32_pd(_mm_srli_si128(p, 8))),
                                                 _mm_mul_pd(beta, _mm_cvtepi32_pd(_mm_srli_si128(c, 8)))),
                                      _mm_cvtepi32_pd(_mm_srli_si128(corr, 8)));
        const __m128i v = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
        // Limit to 0..255 (the packs saturate).
        const __m128i v8 = _mm_packus_epi16(_mm_packs_epi32(v, v), _mm_setzero_si128());
        Store4(row->out + j, DenoisePicked(pick, c8, v8));
    }
    if (j < row->x1) {
        DenoiseTemporalRow tail = *row;
        tail.x0 = j;
        DenoiseTemporalRowScalar(&tail);
    }
}

namespace {

// Bilateral filter, eight pixels at a time, two taps per step: the same
// steps as the 32-byte form (denoise_avx2.cpp), unrolled at compile time. The
// range weights of the two taps' differences come from byte shuffles of the
// pieces of their low and high bytes, one 16-bit multiply-add per pixel gives
// S * (R_t * v_t + R_u * v_u) (S * v <= 8160) and another S * (R_t + R_u),
// and the quotient of the unsigned 32-bit sums is taken in double precision.
struct RangeLut {
    __m128i lo0, lo1, lo2, hi0, hi1;
};

inline __m128i Load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }

// Eight bytes at p as eight 16-bit integers.
inline __m128i Load8x16(const uint8_t *p) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

// Two unsigned 32-bit lanes (the low ones) as doubles.
inline __m128d U32ToDouble(__m128i v) {
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi32(static_cast<int32_t>(0x80000000u)));
    return _mm_add_pd(_mm_cvtepi32_pd(flipped), _mm_set1_pd(2147483648.0));
}

// Noise estimate and block sums: the steps of the 32-byte forms
// (denoise_avx2.cpp), eight Laplacians and four blocks at a time.
inline __m128i Lap8(const uint8_t *r, int32_t j) {
    const __m128i b = Load8x16(r + j);
    return _mm_sub_epi16(_mm_add_epi16(Load8x16(r + j - 1), Load8x16(r + j + 1)), _mm_add_epi16(b, b));
}

}  // namespace

uint64_t DenoiseNoiseRowSsse3(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t w) {
    uint64_t total = 0;
    int32_t j = 1;
    while (j + 8 <= w - 1) {
        __m128i sq = _mm_setzero_si128();
        for (int32_t n = 0; n < 64 && j + 8 <= w - 1; ++n, j += 8) {
            const __m128i m = Lap8(r1, j);
            const __m128i v = _mm_sub_epi16(_mm_add_epi16(Lap8(r0, j), Lap8(r2, j)), _mm_add_epi16(m, m));
            sq = _mm_add_epi32(sq, _mm_madd_epi16(v, v));
        }
        const __m128i zero = _mm_setzero_si128();
        alignas(16) uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes),
                        _mm_add_epi64(_mm_unpacklo_epi32(sq, zero), _mm_unpackhi_epi32(sq, zero)));
        total += lanes[0] + lanes[1];
    }
    return total + DenoiseNoiseSpanScalar(r0, r1, r2, j, w - 1);
}


void DenoiseBlockSumsSsse3(int32_t *sums, const uint8_t *p, ptrdiff_t step, int32_t nb) {
    const __m128i ones8 = _mm_set1_epi8(1);
    const __m128i ones16 = _mm_set1_epi16(1);
    int32_t b = 0;
    for (; b + 4 <= nb; b += 4) {
        const uint8_t *q = p + 4 * b;
        auto pairs = [&](ptrdiff_t r) { return _mm_maddubs_epi16(Load16(q + r * step), ones8); };
        const __m128i rows = _mm_add_epi16(_mm_add_epi16(pairs(0), pairs(1)), _mm_add_epi16(pairs(2), pairs(3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + b), _mm_madd_epi16(rows, ones16));
    }
    if (b < nb) DenoiseBlockSumsScalar(sums + b, p + 4 * b, step, nb - b);
}

namespace {
// Motion of four blocks at a time: the column sums up + mid + down at the
// block and its two neighbours, added in 32-bit lanes; a lane above the
// threshold is all ones, which are the block's four mask bytes.
inline __m128i LoadWords(const int32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
}  // namespace

int32_t DenoiseBlockMotionSsse3(uint8_t *mask, const int32_t *up, const int32_t *mid, const int32_t *down, int32_t nb,
                                int32_t threshold) {
    const __m128i t = _mm_set1_epi32(threshold);
    auto column = [&](int32_t c) {
        return _mm_add_epi32(_mm_add_epi32(LoadWords(up + c), LoadWords(mid + c)), LoadWords(down + c));
    };
    int32_t moving = 0;
    int32_t b = 1;
    for (; b + 4 <= nb - 1; b += 4) {
        const __m128i energy = _mm_add_epi32(_mm_add_epi32(column(b - 1), column(b)), column(b + 1));
        const __m128i over = _mm_cmpgt_epi32(energy, t);
        __m128i *m = reinterpret_cast<__m128i *>(mask + 4 * b);
        _mm_storeu_si128(m, _mm_or_si128(_mm_loadu_si128(m), over));
        moving += __builtin_popcount(static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(over))));
    }
    if (b < nb - 1) moving += DenoiseBlockMotionSpanScalar(mask, up, mid, down, b, nb - 1, threshold);
    return moving;
}

namespace {

// trunc(sum / wsum) of four lanes.
inline __m128i Quotient(__m128i sum, __m128i wsum) {
    const __m128i lo = _mm_cvttpd_epi32(_mm_div_pd(U32ToDouble(sum), _mm_cvtepi32_pd(wsum)));
    const __m128i hi = _mm_cvttpd_epi32(
        _mm_div_pd(U32ToDouble(_mm_srli_si128(sum, 8)), _mm_cvtepi32_pd(_mm_srli_si128(wsum, 8))));
    return _mm_unpacklo_epi64(lo, hi);
}

struct BilateralSums {
    __m128i sum_a, sum_b, wsum_a, wsum_b;
};

// Step P: taps 2P and 2P + 1 of the pixels at c (rows[dy + 2] = c + dy * step;
// g2: each centre value in both bytes of its 16-bit lane).
template <int P>
inline void BilateralStep(const uint8_t *const rows[5], __m128i g2, const RangeLut &lut, BilateralSums *s) {
    constexpr int32_t t = 2 * P, u = 2 * P + 1;
    const __m128i vt = Load8x16(rows[kDenoiseBilateralTaps[t][0] + 2] + kDenoiseBilateralTaps[t][1]);
    const __m128i vu = Load8x16(rows[kDenoiseBilateralTaps[u][0] + 2] + kDenoiseBilateralTaps[u][1]);
    // Both taps' values byte by byte (t low, u high), against the centre in
    // both bytes.
    const __m128i v = _mm_or_si128(vt, _mm_slli_epi16(vu, 8));
    const __m128i d = _mm_sub_epi8(_mm_max_epu8(v, g2), _mm_min_epu8(v, g2));
    // The tables' indices (DenoiseRangeBytes): 0 from 16, 32 and 48 on.
    const __m128i i0 = _mm_adds_epu8(d, _mm_set1_epi8(0x70));
    const __m128i i1 = _mm_adds_epu8(d, _mm_set1_epi8(0x60));
    const __m128i i2 = _mm_adds_epu8(d, _mm_set1_epi8(0x50));
    const __m128i lo = _mm_xor_si128(_mm_xor_si128(_mm_shuffle_epi8(lut.lo0, i0), _mm_shuffle_epi8(lut.lo1, i1)),
                                     _mm_shuffle_epi8(lut.lo2, i2));
    const __m128i hi = _mm_xor_si128(_mm_shuffle_epi8(lut.hi0, i0), _mm_shuffle_epi8(lut.hi1, i1));
    const __m128i sw = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(DenoiseBilateralTapSpace(u)) << 16 |
                                                           static_cast<uint32_t>(DenoiseBilateralTapSpace(t))));
    const __m128i zero = _mm_setzero_si128();
    const __m128i r_a = _mm_unpacklo_epi8(lo, hi);
    const __m128i r_b = _mm_unpackhi_epi8(lo, hi);
    s->sum_a = _mm_add_epi32(s->sum_a, _mm_madd_epi16(r_a, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), sw)));
    s->sum_b = _mm_add_epi32(s->sum_b, _mm_madd_epi16(r_b, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), sw)));
    s->wsum_a = _mm_add_epi32(s->wsum_a, _mm_madd_epi16(r_a, sw));
    s->wsum_b = _mm_add_epi32(s->wsum_b, _mm_madd_epi16(r_b, sw));
    if constexpr (P < 11) BilateralStep<P + 1>(rows, g2, lut, s);
}

// Pixels j .. j + 7 of the row at c (src + j).
inline void BilateralGroup(uint8_t *dst, const uint8_t *c, ptrdiff_t step, const RangeLut &lut) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i g = Load8x16(c);
    const uint8_t *const rows[5] = {c - 2 * step, c - step, c, c + step, c + 2 * step};
    // Pixels 0-3 (a) and 4-7 (b) in 32-bit lanes; the centre weighs 2^19.
    BilateralSums s;
    s.sum_a = _mm_slli_epi32(_mm_unpacklo_epi16(g, zero), 19);
    s.sum_b = _mm_slli_epi32(_mm_unpackhi_epi16(g, zero), 19);
    s.wsum_a = s.wsum_b = _mm_set1_epi32(1 << 19);
    BilateralStep<0>(rows, _mm_or_si128(g, _mm_slli_epi16(g, 8)), lut, &s);
    // The mean of values up to 255 is at most 255; the packs limit it.
    const __m128i q16 = _mm_packs_epi32(Quotient(s.sum_a, s.wsum_a), Quotient(s.sum_b, s.wsum_b));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), _mm_packus_epi16(q16, q16));
}

}  // namespace

void DenoiseBilateralRowSsse3(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w) {
    const int32_t end = w - 2;
    if (end - 2 < 8) {
        DenoiseBilateralSpanScalar(dst, src, step, 2, end);
        return;
    }
    const DenoiseRangeBytes &bytes = DenoiseBilateralRangeBytes();
    const RangeLut lut{Load16(bytes.lo[0]), Load16(bytes.lo[1]), Load16(bytes.lo[2]), Load16(bytes.hi[0]),
                       Load16(bytes.hi[1])};
    int32_t j = 2;
    for (; j + 8 <= end; j += 8) BilateralGroup(dst + j, src + j, step, lut);
    // The last group overlaps the previous one; it writes the same values.
    if (j < end) BilateralGroup(dst + end - 8, src + end - 8, step, lut);
}
