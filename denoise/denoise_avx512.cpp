// 64-byte vector forms of the denoise row kernels (AVX-512 F, BW and VL).
// Same arithmetic as the 32-byte forms (denoise_avx2.cpp), twice the pixels a
// step; the end of a row through masked loads and stores instead of the scalar
// form (a masked load reads no byte of a lane it leaves out).
#include "denoise/denoise_kernels.h"

#include <immintrin.h>

#include "denoise/denoise_maincall.h"
#include "denoise/denoise_nlm_chains.h"
#include "denoise/denoise_temporal_pick.h"

namespace {
// Bytes p[0 .. 15] where `lanes` has a bit, else 0, as sixteen 32-bit lanes.
inline __m512i Load16Words(const uint8_t *p, __mmask16 lanes) {
    return _mm512_cvtepu8_epi32(_mm_maskz_loadu_epi8(lanes, p));
}

inline __m512i Term(__m512i p2, __m512i a, __m512i b) {
    const __m512 num = _mm512_cvtepi32_ps(_mm512_slli_epi32(_mm512_sub_epi32(_mm512_sub_epi32(p2, a), b), 5));
    const __m512 diff = _mm512_cvtepi32_ps(_mm512_sub_epi32(a, b));
    const __m512 den = _mm512_add_ps(_mm512_mul_ps(_mm512_mul_ps(diff, diff), _mm512_set1_ps(4.0f)),
                                     _mm512_set1_ps(640.0f));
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
    // Which pixels take cur and which the mean with next; a group none of
    // whose pixels takes the blend skips it.
    const __m128i c8 = _mm_maskz_loadu_epi8(lanes, cur);
    const DenoiseTemporalPick pick = DenoisePickTemporal(
        _mm_maskz_loadu_epi8(lanes, row->mask + j), c8, _mm_maskz_loadu_epi8(lanes, next),
        _mm_maskz_loadu_epi8(lanes, row->prior + j), _mm_set1_epi8(static_cast<char>(row->next_limit)),
        _mm_set1_epi8(static_cast<char>(row->prior_limit)));
    if (DenoiseNoneBlends(pick, lanes)) {
        _mm_mask_storeu_epi8(row->out + j, lanes, DenoisePicked(pick, c8, c8));
        return;
    }
    const __m512i p = Load16Words(row->prior + j, lanes);
    const __m512i p2 = _mm512_add_epi32(p, p);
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
    // Limit to 0..255.
    const __m512i t = _mm512_max_epi32(_mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1), _mm512_setzero_si512());
    const __m128i v8 = _mm512_cvtusepi32_epi8(t);
    _mm_mask_storeu_epi8(row->out + j, lanes, DenoisePicked(pick, c8, v8));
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
    constexpr int32_t weight = DenoiseBilateralTapSpace(t);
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
    if constexpr (P == 11 || DenoiseBilateralTapSpace(t + 2) != weight) {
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
    static_assert(DenoiseBilateralTapSpace(u) == DenoiseBilateralTapSpace(t),
                  "the taps of a step share their spatial weight");
    const __m512i vt = Load64<kMasked>(c + DenoiseBilateralTapAt(t, step), lanes);
    const __m512i vu = Load64<kMasked>(c + DenoiseBilateralTapAt(u, step), lanes);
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
    BilateralStep64<0, kMasked>(c, step, lanes, _mm512_unpacklo_epi8(g, g), _mm512_unpackhi_epi8(g, g), lut, &lo, &hi);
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

namespace {

// Non-local means, four chains of a row at a time (denoise_nlm_chains.h), one
// pixel in each 16-byte lane, all in vector registers. Per pixel, as in the
// 32-byte form: the window's rows r = -3 .. 3 hold columns j - 3 .. j + 4
// (bytes 0 .. 7); for the centre patch's row oy and a window row, the double
// block sums of absolute differences of the block (c[-1], c[0], c[1], 0)
// against bytes k .. k + 3 of the row (bytes 0 .. 7 and 4 .. 11 picked as
// the two halves of the lane) give sum_t |row[k + t] - c[t - 1]| + row[k + 3]
// in 16-bit lane k; less row[k + 3], the row's part of the distance of column
// offset dx = k - 2 (lanes 5 .. 7 are left out). The 24 taps' distances and
// values are then laid out four taps a 16-byte lane, six vectors deep (tap
// 4g + q of the lane's pixel in 32-bit lane q of vector g), their weights
// gathered, and sum, weight sum and largest weight summed in the scalar form's
// integers (at most 25 * 100000 * 255 < 2^31). The quotient in double
// precision is exact: the operands are, and a quotient below an integer n
// lies at least 1 / (wsum + max_w) below it, far more than its rounding.

// Eight bytes at p in the low half of each 16-byte lane, one pointer a lane.
inline __m512i Rows4(uint8_t *const *at, ptrdiff_t off) {
    auto q = [](const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); };
    const __m256i ab = _mm256_inserti128_si256(_mm256_castsi128_si256(q(at[0] + off)), q(at[1] + off), 1);
    const __m256i cd = _mm256_inserti128_si256(_mm256_castsi128_si256(q(at[2] + off)), q(at[3] + off), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(ab), cd, 1);
}

inline __m512i OwnRows4(uint8_t *const *at) {
    const __m256i ab = _mm256_inserti128_si256(_mm256_castsi128_si256(OwnRow(at[0])), OwnRow(at[1]), 1);
    const __m256i cd = _mm256_inserti128_si256(_mm256_castsi128_si256(OwnRow(at[2])), OwnRow(at[3]), 1);
    return _mm512_inserti64x4(_mm512_castsi256_si512(ab), cd, 1);
}

inline __m512i Lanes4(__m128i x) { return _mm512_broadcast_i32x4(x); }

// Tap t (0 .. 23) as (row, k): taps row after row, five a row, the centre
// (row 2, k 2) left out.
constexpr int32_t NlmTapRow(int32_t t) { return (t < 12 ? t : t + 1) / 5; }
constexpr int32_t NlmTapK(int32_t t) { return (t < 12 ? t : t + 1) % 5; }

// The byte shuffle that puts byte `base + 8 * (row - first) + k + shift` of
// a lane holding rows first and first + 1 (eight bytes each) into the low
// byte of 32-bit lane q, for the taps 4g .. 4g + 3, the other bytes 0.
constexpr char NlmPick(int32_t g, int32_t first, int32_t shift, int32_t byte) {
    if (byte % 4 != 0) return -1;
    const int32_t t = 4 * g + byte / 4;
    return static_cast<char>(8 * (NlmTapRow(t) - first) + NlmTapK(t) + shift);
}

template <int G>
inline __m512i NlmSpread(__m512i pair, int32_t first, int32_t shift) {
    const __m128i s = _mm_setr_epi8(
        NlmPick(G, first, shift, 0), NlmPick(G, first, shift, 1), NlmPick(G, first, shift, 2),
        NlmPick(G, first, shift, 3), NlmPick(G, first, shift, 4), NlmPick(G, first, shift, 5),
        NlmPick(G, first, shift, 6), NlmPick(G, first, shift, 7), NlmPick(G, first, shift, 8),
        NlmPick(G, first, shift, 9), NlmPick(G, first, shift, 10), NlmPick(G, first, shift, 11),
        NlmPick(G, first, shift, 12), NlmPick(G, first, shift, 13), NlmPick(G, first, shift, 14),
        NlmPick(G, first, shift, 15));
    return _mm512_shuffle_epi8(pair, Lanes4(s));
}

// The rows each vector of taps draws on: taps 4g .. 4g + 3 lie in rows
// first(g) and first(g) + 1.
constexpr int32_t NlmFirstRow(int32_t g) { return NlmTapRow(4 * g) < 4 ? NlmTapRow(4 * g) : 3; }
static_assert(NlmTapRow(3) - NlmFirstRow(0) <= 1 && NlmTapRow(7) - NlmFirstRow(1) <= 1 &&
                  NlmTapRow(11) - NlmFirstRow(2) <= 1 && NlmTapRow(15) - NlmFirstRow(3) <= 1 &&
                  NlmTapRow(19) - NlmFirstRow(4) <= 1 && NlmTapRow(23) - NlmFirstRow(5) <= 1,
              "four taps of a vector span two rows");

struct NlmTaps {
    __m512i sum, wsum, max_w;
};

// Vector G of taps: distances from the byte rows of distances dist2[first]
// (rows first and first + 1), values from the window rows vals2[first]
// (window rows first + 1 and first + 2, byte k + 1 for k).
template <int G>
inline void NlmTapVector(const __m512i *dist2, const __m512i *vals2, const int32_t *weights, NlmTaps *acc) {
    constexpr int32_t first = NlmFirstRow(G);
    const __m512i idx = NlmSpread<G>(dist2[first], first, 0);
    const __m512i v = NlmSpread<G>(vals2[first], first, 1);
    const __m512i wt = _mm512_i32gather_epi32(idx, weights, 4);
    if constexpr (G == 0) {
        acc->sum = _mm512_mullo_epi32(wt, v);
        acc->wsum = wt;
        acc->max_w = wt;
    } else {
        acc->sum = _mm512_add_epi32(acc->sum, _mm512_mullo_epi32(wt, v));
        acc->wsum = _mm512_add_epi32(acc->wsum, wt);
        acc->max_w = _mm512_max_epi32(acc->max_w, wt);
    }
    if constexpr (G < 5) NlmTapVector<G + 1>(dist2, vals2, weights, acc);
}

// The sum of the four 32-bit lanes of each 16-byte lane, in every one of them.
inline __m512i LaneSum(__m512i x) {
    x = _mm512_add_epi32(x, _mm512_shuffle_epi32(x, _MM_PERM_BADC));
    return _mm512_add_epi32(x, _mm512_shuffle_epi32(x, _MM_PERM_CDAB));
}

inline __m512i LaneMax(__m512i x) {
    x = _mm512_max_epi32(x, _mm512_shuffle_epi32(x, _MM_PERM_BADC));
    return _mm512_max_epi32(x, _mm512_shuffle_epi32(x, _MM_PERM_CDAB));
}

// Smooths the pixels at at[0 .. 3] (repeats allowed: a repeated pixel is
// written twice with the same value).
inline void NlmStep4(uint8_t *const *at, ptrdiff_t step, const int32_t *weights) {
    __m512i win[7];
    for (int32_t r = 0; r < 7; ++r) win[r] = r == 3 ? OwnRows4(at) : Rows4(at, (r - 3) * step - 3);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i pick = Lanes4(_mm_setr_epi8(2, 3, 4, -1, 2, 3, 4, -1, 2, 3, 4, -1, 2, 3, 4, -1));
    const __m512i c0 = _mm512_shuffle_epi8(win[2], pick);
    const __m512i c1 = _mm512_shuffle_epi8(win[3], pick);
    const __m512i c2 = _mm512_shuffle_epi8(win[4], pick);
    // Row bytes 0 .. 7 for lanes 0 .. 3, bytes 4 .. 11 for lanes 4 .. 7.
    constexpr int kHalves = 0 | 1 << 2 | 1 << 4 | 2 << 6;
    __m512i tails[7];
    for (int32_t r = 0; r < 7; ++r) tails[r] = _mm512_unpacklo_epi8(_mm512_bsrli_epi128(win[r], 3), zero);
    const __m512i ninth = _mm512_set1_epi16(kDenoiseNinth);
    __m512i dist[5];
    for (int32_t r = 1; r <= 5; ++r) {
        const __m512i m = _mm512_add_epi16(
            _mm512_add_epi16(_mm512_dbsad_epu8(c0, win[r - 1], kHalves), _mm512_dbsad_epu8(c1, win[r], kHalves)),
            _mm512_dbsad_epu8(c2, win[r + 1], kHalves));
        const __m512i extra = _mm512_add_epi16(_mm512_add_epi16(tails[r - 1], tails[r]), tails[r + 1]);
        dist[r - 1] = _mm512_mulhi_epu16(_mm512_sub_epi16(m, extra), ninth);
    }
    // Distances (at most 255) as bytes, rows r and r + 1 in a lane; the
    // window rows r + 1 and r + 2 likewise.
    __m512i dist2[4], vals2[4];
    for (int32_t r = 0; r < 4; ++r) {
        dist2[r] = _mm512_packus_epi16(dist[r], dist[r + 1]);
        vals2[r] = _mm512_unpacklo_epi64(win[r + 1], win[r + 2]);
    }
    NlmTaps acc;
    NlmTapVector<0>(dist2, vals2, weights, &acc);
    // The centre takes the largest neighbour weight.
    const __m512i max_w = LaneMax(acc.max_w);
    const __m512i centre = _mm512_shuffle_epi8(
        win[3], Lanes4(_mm_setr_epi8(3, -1, -1, -1, 3, -1, -1, -1, 3, -1, -1, -1, 3, -1, -1, -1)));
    const __m512i num = _mm512_add_epi32(LaneSum(acc.sum), _mm512_mullo_epi32(max_w, centre));
    const __m512i den = _mm512_add_epi32(LaneSum(acc.wsum), max_w);
    // One 32-bit lane of each pixel.
    const __m512i first = _mm512_setr_epi32(0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12, 0, 4, 8, 12);
    const __m128i num4 = _mm512_castsi512_si128(_mm512_permutexvar_epi32(first, num));
    const __m128i den4 = _mm512_castsi512_si128(_mm512_permutexvar_epi32(first, den));
    const __m128i q = _mm256_cvttpd_epi32(_mm256_div_pd(_mm256_cvtepi32_pd(num4), _mm256_cvtepi32_pd(den4)));
    const __m128i out = _mm_mask_blend_epi32(_mm_cmpgt_epi32_mask(den4, _mm_setzero_si128()),
                                             _mm512_castsi512_si128(_mm512_permutexvar_epi32(first, centre)), q);
    at[0][0] = static_cast<uint8_t>(_mm_cvtsi128_si32(out));
    at[1][0] = static_cast<uint8_t>(_mm_extract_epi32(out, 1));
    at[2][0] = static_cast<uint8_t>(_mm_extract_epi32(out, 2));
    at[3][0] = static_cast<uint8_t>(_mm_extract_epi32(out, 3));
}

}  // namespace

void DenoiseNlmRowAvx512(uint8_t *img, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1,
                         const int32_t *weights) {
    NlmRowInChains(img, step, mask, x0, x1, weights,
                   [step, weights](uint8_t *const *at, int32_t) { NlmStep4(at, step, weights); });
}

namespace {

// The ghost-free mode's non-local means, sixty-four pixels a step, no lookup
// in memory. The row goes in chunks of kGfSpan pixels from j0; per chunk,
//  1. for each tap (dy, dx) the column sums C(c) = sum over oy = -1 .. 1 of
//     |src[oy][c] - src[oy + dy][c + dx]| of the columns b = j0 - 3 on, as
//     16-bit words of the even columns (E[m] = C(b + 2m)) and of the
//     odd ones (O[m] = C(b + 2m + 1)): the byte differences of a row split
//     into words by a mask and a shift, in the order they are loaded;
//  2. each pixel's patch distance is the sum of three neighbouring column
//     sums, from E and O read one word on, and the rest is done in 16-bit
//     lanes of the pixels j0 + 2m (lanes A) and j0 + 2m + 1 (lanes B): the
//     distance divided by 9 by a multiply-high, limited to 63, its weight
//     from the table in two registers by a word permute; the largest weight,
//     the weight sum (at most 24 * 64) and the weighted values summed in
//     16 bits four taps at a time (at most 4 * 64 * 255 < 2^16), then in
//     32-bit lanes of the even and odd words. The quotient in single
//     precision, truncated, is exact (NlmGhostFreePixel).
// The taps (dy, dx) and (-dy, -dx) share their rows of differences
// D(r, c) = |src[r][c] - src[r + dy][c + dx]|: the first's column sums are
// those of rows -1 .. 1, the second's those of rows -1 - dy .. 1 - dy read
// dx columns left, which the chunk stores shifted so that every tap reads
// its sums alike.
// A chunk whose reads stay inside columns x0 - 3 .. x1 + 2 reads the rows
// themselves, any other a copy of them with zeros outside those columns.
constexpr int32_t kGfVectors = 4;                 // column vectors of a chunk's sums
constexpr int32_t kGfSpan = 64 * kGfVectors - 6;  // its pixels: C from j0 - 3 to j0 + kGfSpan + 2
// Words of E or O: one before the sums (a shifted store reaches it), then
// the sums, then 7 that lanes past the chunk read; those at the ends are 0
// until a shifted store writes them.
constexpr int32_t kGfFront = 1;
constexpr int32_t kGfWords = kGfFront + 32 * kGfVectors + 7;
constexpr int32_t kGfLocal = 64 * (kGfVectors + 1);  // bytes of a copied row
constexpr int32_t kGfLead = 8;                       // column of the copy that holds j0

// Tap pair q (0 .. 11): (dy, dx) and (-dy, -dx), with dy > 0 or dy = 0 < dx,
// taps 2q and 2q + 1, their sums in slots 2q and 2q + 1.
constexpr int32_t kGfPairs = 12;
constexpr int32_t GfDy(int32_t q) { return q < 2 ? 0 : (q < 7 ? 1 : 2); }
constexpr int32_t GfDx(int32_t q) { return q < 2 ? q + 1 : (q < 7 ? q - 4 : q - 9); }

struct GfColumns {
    uint16_t e[kGfWords];
    uint16_t o[kGfWords];
};

// A row of words: the even and the odd columns (or pixels).
struct GfWords {
    __m512i e, o;
};

inline GfWords GfSplit(__m512i bytes) {
    return {_mm512_and_si512(bytes, _mm512_set1_epi16(0xFF)), _mm512_srli_epi16(bytes, 8)};
}

inline GfWords GfAdd(GfWords a, GfWords b) { return {_mm512_add_epi16(a.e, b.e), _mm512_add_epi16(a.o, b.o)}; }

// Stores column vector v of the sums C' read dx columns left: E[m] =
// C'(b + 2m - dx) and O[m] = C'(b + 2m + 1 - dx), from the sums w of the
// vector's own columns.
template <int Dx>
inline void GfStore(GfColumns *c, int32_t v, GfWords w) {
    uint16_t *e = c->e + kGfFront + 32 * v;
    uint16_t *o = c->o + kGfFront + 32 * v;
    if constexpr (Dx % 2 == 0) {
        _mm512_storeu_si512(e + Dx / 2, w.e);
        _mm512_storeu_si512(o + Dx / 2, w.o);
    } else {
        // An odd column of C' is an even one of the stored rows.
        _mm512_storeu_si512(e + (Dx + 1) / 2, w.o);
        _mm512_storeu_si512(o + (Dx - 1) / 2, w.e);
    }
}

// D(r, c) of tap (Dy, Dx) for the 64 columns at o (row 0), with cen[r + 3]
// the bytes of row r there.
template <int Dy, int Dx>
inline GfWords GfRowDiff(const uint8_t *o, ptrdiff_t st, const __m512i *cen, int32_t r) {
    const __m512i c = cen[r + 3];
    const __m512i n = _mm512_loadu_si512(o + (r + Dy) * st + Dx);
    return GfSplit(_mm512_sub_epi8(_mm512_max_epu8(c, n), _mm512_min_epu8(c, n)));
}

// Column vector v of the sums of pairs Q .. 11.
template <int Q>
inline void GfColumnSums(const uint8_t *o, ptrdiff_t st, const __m512i *cen, GfColumns *cols, int32_t v) {
    constexpr int Dy = GfDy(Q), Dx = GfDx(Q);
    const GfWords up = GfRowDiff<Dy, Dx>(o, st, cen, -1);
    if constexpr (Dy == 0) {
        const GfWords sum = GfAdd(GfAdd(up, GfRowDiff<Dy, Dx>(o, st, cen, 0)), GfRowDiff<Dy, Dx>(o, st, cen, 1));
        GfStore<0>(&cols[2 * Q], v, sum);
        GfStore<Dx>(&cols[2 * Q + 1], v, sum);
    } else if constexpr (Dy == 1) {
        const GfWords mid = GfAdd(up, GfRowDiff<Dy, Dx>(o, st, cen, 0));
        GfStore<0>(&cols[2 * Q], v, GfAdd(mid, GfRowDiff<Dy, Dx>(o, st, cen, 1)));
        GfStore<Dx>(&cols[2 * Q + 1], v, GfAdd(mid, GfRowDiff<Dy, Dx>(o, st, cen, -2)));
    } else {
        GfStore<0>(&cols[2 * Q], v,
                   GfAdd(GfAdd(up, GfRowDiff<Dy, Dx>(o, st, cen, 0)), GfRowDiff<Dy, Dx>(o, st, cen, 1)));
        GfStore<Dx>(&cols[2 * Q + 1], v,
                    GfAdd(GfAdd(up, GfRowDiff<Dy, Dx>(o, st, cen, -2)), GfRowDiff<Dy, Dx>(o, st, cen, -3)));
    }
    if constexpr (Q + 1 < kGfPairs) GfColumnSums<Q + 1>(o, st, cen, cols, v);
}

inline __m512i GfWordsAt(const uint16_t *p) { return _mm512_loadu_si512(p); }

// Block blk's weights (A: even pixels, B: odd) of the sums c: the patch
// distance C(p - 1) + C(p) + C(p + 1) of each pixel p, divided by 9 and
// limited to 63, looked up.
inline GfWords GfWeights(const GfColumns &c, int32_t blk, __m512i table_lo, __m512i table_hi) {
    const int32_t u = kGfFront + 32 * blk + 1;  // C(p - 1) of the block's first pixel p is E[u]
    const __m512i x = _mm512_add_epi16(GfWordsAt(c.o + u), GfWordsAt(c.e + u + 1));
    const __m512i ninth = _mm512_set1_epi16(kDenoiseNinth);
    const __m512i last = _mm512_set1_epi16(63);
    const __m512i da = _mm512_min_epu16(_mm512_mulhi_epu16(_mm512_add_epi16(x, GfWordsAt(c.e + u)), ninth), last);
    const __m512i db = _mm512_min_epu16(_mm512_mulhi_epu16(_mm512_add_epi16(x, GfWordsAt(c.o + u + 1)), ninth), last);
    return {_mm512_permutex2var_epi16(table_lo, da, table_hi), _mm512_permutex2var_epi16(table_lo, db, table_hi)};
}

inline __m512i GfQuotient(__m512i sum, __m512i den) {
    return _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(sum), _mm512_cvtepi32_ps(den)));
}

// The 32-bit sums of the even and the odd words of w (A) and of v (B).
struct GfSums {
    __m512i s[4];
};

inline void GfWiden(GfSums *s, __m512i a, __m512i b) {
    const __m512i low = _mm512_set1_epi32(0xFFFF);
    s->s[0] = _mm512_add_epi32(s->s[0], _mm512_and_si512(a, low));
    s->s[1] = _mm512_add_epi32(s->s[1], _mm512_srli_epi32(a, 16));
    s->s[2] = _mm512_add_epi32(s->s[2], _mm512_and_si512(b, low));
    s->s[3] = _mm512_add_epi32(s->s[3], _mm512_srli_epi32(b, 16));
}

// The smoothed bytes of block blk, whose first pixel is at o; tap t reads
// its sums in cols[t] and its values at o + at[t].
inline __m512i GfBlock(const uint8_t *o, const ptrdiff_t *at, const GfColumns *cols, int32_t blk, __m512i table_lo,
                       __m512i table_hi) {
    const __m512i zero = _mm512_setzero_si512();
    // A largest weight of 1 where every weight is 0 gives the pixel itself.
    __m512i max_a = _mm512_set1_epi16(1), max_b = max_a;
    __m512i wsum_a = zero, wsum_b = zero;
    GfSums sums{{zero, zero, zero, zero}};
    for (int32_t g = 0; g < 2 * kGfPairs; g += 4) {
        __m512i part_a = zero, part_b = zero;
        for (int32_t t = g; t < g + 4; ++t) {
            const GfWords w = GfWeights(cols[t], blk, table_lo, table_hi);
            const GfWords v = GfSplit(_mm512_loadu_si512(o + at[t]));
            max_a = _mm512_max_epu16(max_a, w.e);
            max_b = _mm512_max_epu16(max_b, w.o);
            wsum_a = _mm512_add_epi16(wsum_a, w.e);
            wsum_b = _mm512_add_epi16(wsum_b, w.o);
            part_a = _mm512_add_epi16(part_a, _mm512_mullo_epi16(w.e, v.e));
            part_b = _mm512_add_epi16(part_b, _mm512_mullo_epi16(w.o, v.o));
        }
        GfWiden(&sums, part_a, part_b);
    }
    // The centre takes the largest neighbour weight.
    const GfWords c = GfSplit(_mm512_loadu_si512(o));
    GfWiden(&sums, _mm512_mullo_epi16(max_a, c.e), _mm512_mullo_epi16(max_b, c.o));
    const __m512i den_a = _mm512_add_epi16(wsum_a, max_a);
    const __m512i den_b = _mm512_add_epi16(wsum_b, max_b);
    const __m512i low = _mm512_set1_epi32(0xFFFF);
    const __m512i q0 = GfQuotient(sums.s[0], _mm512_and_si512(den_a, low));
    const __m512i q1 = GfQuotient(sums.s[1], _mm512_srli_epi32(den_a, 16));
    const __m512i q2 = GfQuotient(sums.s[2], _mm512_and_si512(den_b, low));
    const __m512i q3 = GfQuotient(sums.s[3], _mm512_srli_epi32(den_b, 16));
    // Pixels 4t, 4t + 2 (A), 4t + 1 and 4t + 3 (B) into the bytes of dword t.
    return _mm512_or_si512(_mm512_or_si512(q0, _mm512_slli_epi32(q2, 8)),
                           _mm512_or_si512(_mm512_slli_epi32(q1, 16), _mm512_slli_epi32(q3, 24)));
}

inline __mmask64 GfLowLanes(int32_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; }

// Rows -3 .. 3 of the columns j0 - kGfLead on into local (kGfLocal bytes a
// row), zero outside columns [lo, hi).
inline void GfCopyRows(uint8_t *local, const uint8_t *src, ptrdiff_t step, int32_t j0, int32_t lo, int32_t hi) {
    const int32_t first = j0 - kGfLead;
    const int32_t c0 = lo > first ? lo : first;
    const int32_t c1 = hi < first + kGfLocal ? hi : first + kGfLocal;
    for (int32_t r = 0; r < 7; ++r) {
        uint8_t *row = local + r * kGfLocal;
        for (int32_t v = 0; v < kGfLocal; v += 64) _mm512_storeu_si512(row + v, _mm512_setzero_si512());
        const uint8_t *in = src + (r - 3) * step;
        for (int32_t c = c0; c < c1; c += 64) {
            const __mmask64 lanes = GfLowLanes(c1 - c);
            _mm512_mask_storeu_epi8(row + (c - first), lanes, _mm512_maskz_loadu_epi8(lanes, in + c));
        }
    }
}

// The word form's sums and blocks (any table).
struct GfWordForm {
    GfColumns cols[2 * kGfPairs];
    __m512i table_lo, table_hi;

    explicit GfWordForm(const uint8_t *table)
        : table_lo(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(table)))),
          table_hi(_mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(table + 32)))) {
        for (GfColumns &c : cols) {
            // The words at the ends (kGfWords - 32 * kGfVectors = 8).
            uint16_t *const ends[4] = {c.e, c.e + 32 * kGfVectors, c.o, c.o + 32 * kGfVectors};
            for (uint16_t *p : ends) _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_setzero_si128());
        }
    }
    void Sums(const uint8_t *o, ptrdiff_t st, int32_t v) {
        __m512i cen[5];
        for (int32_t r = 0; r < 5; ++r) cen[r] = _mm512_loadu_si512(o + (r - 3) * st);
        GfColumnSums<0>(o, st, cen, cols, v);
    }
    __m512i Block(const uint8_t *o, const ptrdiff_t *at, int32_t blk) const {
        return GfBlock(o, at, cols, blk, table_lo, table_hi);
    }
};

// The byte form (AVX-512 VBMI), for tables constant from
// kNlmGhostFreeSaturated on (as the 32-byte form's narrow sums): the column
// sums and the patch sums in bytes with unsigned saturation
// (denoise_kernels.h). The weight of s is then one lookup of a 256-byte table
// (table[min(s / 9, 63)]) by two two-register byte permutes, or of its first
// 128 bytes (s limited to 127) where the table is constant from kGbShort on.
// Per block, the taps' weights and values of a pair are interleaved byte by
// byte: pixels 0-7 | 16-23 | 32-39 | 48-55 (lo) and the others (hi) in the
// 16-bit lanes of a multiply-add, two taps each (at most 2 * 64 * 255), two
// pairs summed in 16 bits, then in 32-bit lanes; the weights' sums in bytes
// over three pairs (at most 3 * 64 a byte), then in 16 bits.
// The packs put the pixels back in order.
#define NORB_GB_TARGET __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))
constexpr int32_t kGbShort = 127 / 9;  // 14: the distance of a sum limited to 127
// A tap's column sums: the kGfVectors vectors of the chunk and one of zeros
// that lanes past the chunk read.
constexpr int32_t kGbBytes = 64 * (kGfVectors + 1);

// s / 9 for every byte s (at most 28).
struct GbNinthsOf {
    alignas(64) uint8_t d[256];
    constexpr GbNinthsOf() : d() {
        for (int32_t s = 0; s < 256; ++s) d[s] = static_cast<uint8_t>(s / 9);
    }
};
constexpr GbNinthsOf kGbNinths;

NORB_GB_TARGET inline __m512i GbAbsDiff(__m512i a, __m512i b) {
    return _mm512_sub_epi8(_mm512_max_epu8(a, b), _mm512_min_epu8(a, b));
}

// D(r, c) of tap (Dy, Dx) for the 64 columns at o (row 0), cen[r + 3] the
// bytes of row r there.
template <int Dy, int Dx>
NORB_GB_TARGET inline __m512i GbRowDiff(const uint8_t *o, ptrdiff_t st, const __m512i *cen, int32_t r) {
    return GbAbsDiff(cen[r + 3], _mm512_loadu_si512(o + (r + Dy) * st + Dx));
}

inline __m512i GbAdd(__m512i a, __m512i b) { return _mm512_adds_epu8(a, b); }

// Column vector v of the byte sums of pairs Q .. 11, both taps' at their
// own columns (those of a pair of the same row are the same).
template <int Q>
NORB_GB_TARGET inline void GbColumnSums(const uint8_t *o, ptrdiff_t st, const __m512i *cen, uint8_t (*cols)[kGbBytes],
                                        int32_t v) {
    constexpr int Dy = GfDy(Q), Dx = GfDx(Q);
    uint8_t *first = cols[2 * Q] + 64 * v;
    uint8_t *second = cols[2 * Q + 1] + 64 * v;
    const __m512i up = GbRowDiff<Dy, Dx>(o, st, cen, -1);
    if constexpr (Dy == 0) {
        _mm512_store_si512(first, GbAdd(GbAdd(up, GbRowDiff<Dy, Dx>(o, st, cen, 0)), GbRowDiff<Dy, Dx>(o, st, cen, 1)));
    } else if constexpr (Dy == 1) {
        const __m512i mid = GbAdd(up, GbRowDiff<Dy, Dx>(o, st, cen, 0));
        _mm512_store_si512(first, GbAdd(mid, GbRowDiff<Dy, Dx>(o, st, cen, 1)));
        _mm512_store_si512(second, GbAdd(mid, GbRowDiff<Dy, Dx>(o, st, cen, -2)));
    } else {
        _mm512_store_si512(first, GbAdd(GbAdd(up, GbRowDiff<Dy, Dx>(o, st, cen, 0)), GbRowDiff<Dy, Dx>(o, st, cen, 1)));
        _mm512_store_si512(second,
                           GbAdd(GbAdd(up, GbRowDiff<Dy, Dx>(o, st, cen, -2)), GbRowDiff<Dy, Dx>(o, st, cen, -3)));
    }
    if constexpr (Q + 1 < kGfPairs) GbColumnSums<Q + 1>(o, st, cen, cols, v);
}

// Bytes k .. k + 63 of the 128 of vectors a, b (k at most 64).
struct GbShiftsOf {
    alignas(64) uint8_t idx[7][64];
    constexpr GbShiftsOf() : idx() {
        for (int32_t k = 0; k < 7; ++k)
            for (int32_t i = 0; i < 64; ++i) idx[k][i] = static_cast<uint8_t>(i + k);
    }
};
constexpr GbShiftsOf kGbShifts;

template <int K>
NORB_GB_TARGET inline __m512i GbBytesFrom(__m512i a, __m512i b) {
    return _mm512_permutex2var_epi8(a, _mm512_load_si512(kGbShifts.idx[K]), b);
}

// The sums of a block's pixels (lo, hi: the halves of the interleave).
struct GbSums {
    __m512i part_lo, part_hi;  // w * v of the current two pairs
    __m512i wb_lo, wb_hi;      // the weights of the current three pairs, byte by byte
    __m512i wsum_lo, wsum_hi;  // the weights' sums
    __m512i max_w;             // the largest weight, byte by byte
    __m512i s[4];              // w * v: pixels 0-3, 4-7, 8-11, 12-15 of each 16-byte lane
};

template <bool kShort>
struct GbForm {
    alignas(64) uint8_t cols[2 * kGfPairs][kGbBytes];
    __m512i lut[4];

    NORB_GB_TARGET explicit GbForm(const uint8_t *table) {
        const __m512i weights = _mm512_loadu_si512(table);
        for (int32_t k = 0; k < 4; ++k)
            lut[k] = _mm512_permutexvar_epi8(_mm512_load_si512(kGbNinths.d + 64 * k), weights);
        for (auto &c : cols) _mm512_store_si512(c + 64 * kGfVectors, _mm512_setzero_si512());
    }
    NORB_GB_TARGET void Sums(const uint8_t *o, ptrdiff_t st, int32_t v) {
        __m512i cen[5];
        for (int32_t r = 0; r < 5; ++r) cen[r] = _mm512_loadu_si512(o + (r - 3) * st);
        GbColumnSums<0>(o, st, cen, cols, v);
    }
    // Tap t's weights of block blk: the patch sum C(p - 1) + C(p) + C(p + 1)
    // of each pixel p (C(p - 1) of the block's first pixel is byte 2 of the
    // block's sums, Shift bytes on where they lie Shift columns left), looked
    // up.
    template <int T, int Shift>
    NORB_GB_TARGET __m512i Weights(int32_t blk) const {
        const uint8_t *c = cols[T] + 64 * blk;
        const __m512i a = _mm512_load_si512(c), b = _mm512_load_si512(c + 64);
        const __m512i s = GbAdd(GbAdd(GbBytesFrom<2 + Shift>(a, b), GbBytesFrom<3 + Shift>(a, b)),
                                GbBytesFrom<4 + Shift>(a, b));
        if constexpr (kShort)
            return _mm512_permutex2var_epi8(lut[0], _mm512_min_epu8(s, _mm512_set1_epi8(127)), lut[1]);
        const __m512i lo = _mm512_permutex2var_epi8(lut[0], s, lut[1]);
        const __m512i hi = _mm512_permutex2var_epi8(lut[2], s, lut[3]);
        return _mm512_mask_blend_epi8(_mm512_movepi8_mask(s), lo, hi);
    }
    template <int Q>
    NORB_GB_TARGET void Pairs(const uint8_t *o, const ptrdiff_t *at, int32_t blk, GbSums *g) const {
        const __m512i zero = _mm512_setzero_si512();
        constexpr int32_t dx = GfDx(Q);
        const __m512i wt = Weights<2 * Q, 0>(blk);
        const __m512i wu = Weights < GfDy(Q) == 0 ? 2 * Q : 2 * Q + 1, -dx > (blk);
        const __m512i vt = _mm512_loadu_si512(o + at[2 * Q]), vu = _mm512_loadu_si512(o + at[2 * Q + 1]);
        g->max_w = _mm512_max_epu8(g->max_w, _mm512_max_epu8(wt, wu));
        const __m512i w_lo = _mm512_unpacklo_epi8(wt, wu), w_hi = _mm512_unpackhi_epi8(wt, wu);
        const __m512i p_lo = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(vt, vu), w_lo);
        const __m512i p_hi = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(vt, vu), w_hi);
        if constexpr (Q % 2 == 0) {
            g->part_lo = p_lo;
            g->part_hi = p_hi;
        } else {
            const __m512i lo = _mm512_add_epi16(g->part_lo, p_lo), hi = _mm512_add_epi16(g->part_hi, p_hi);
            g->s[0] = _mm512_add_epi32(g->s[0], _mm512_unpacklo_epi16(lo, zero));
            g->s[1] = _mm512_add_epi32(g->s[1], _mm512_unpackhi_epi16(lo, zero));
            g->s[2] = _mm512_add_epi32(g->s[2], _mm512_unpacklo_epi16(hi, zero));
            g->s[3] = _mm512_add_epi32(g->s[3], _mm512_unpackhi_epi16(hi, zero));
        }
        if constexpr (Q % 3 == 0) {
            g->wb_lo = w_lo;
            g->wb_hi = w_hi;
        } else {
            g->wb_lo = _mm512_add_epi8(g->wb_lo, w_lo);
            g->wb_hi = _mm512_add_epi8(g->wb_hi, w_hi);
        }
        if constexpr (Q % 3 == 2) {
            const __m512i ones = _mm512_set1_epi8(1);
            g->wsum_lo = _mm512_add_epi16(g->wsum_lo, _mm512_maddubs_epi16(g->wb_lo, ones));
            g->wsum_hi = _mm512_add_epi16(g->wsum_hi, _mm512_maddubs_epi16(g->wb_hi, ones));
        }
        if constexpr (Q + 1 < kGfPairs) Pairs<Q + 1>(o, at, blk, g);
    }
    // The smoothed bytes of block blk, whose first pixel is at o; tap t
    // reads its values at o + at[t].
    NORB_GB_TARGET __m512i Block(const uint8_t *o, const ptrdiff_t *at, int32_t blk) const {
        const __m512i zero = _mm512_setzero_si512();
        GbSums g;
        g.part_lo = g.part_hi = g.wb_lo = g.wb_hi = g.wsum_lo = g.wsum_hi = zero;
        for (__m512i &s : g.s) s = zero;
        // A largest weight of 1 where every weight is 0 gives the pixel itself.
        g.max_w = _mm512_set1_epi8(1);
        Pairs<0>(o, at, blk, &g);
        // The centre takes the largest neighbour weight.
        const __m512i c = _mm512_loadu_si512(o);
        const __m512i m_lo = _mm512_unpacklo_epi8(g.max_w, zero), m_hi = _mm512_unpackhi_epi8(g.max_w, zero);
        const __m512i cw_lo = _mm512_mullo_epi16(m_lo, _mm512_unpacklo_epi8(c, zero));
        const __m512i cw_hi = _mm512_mullo_epi16(m_hi, _mm512_unpackhi_epi8(c, zero));
        const __m512i den_lo = _mm512_add_epi16(g.wsum_lo, m_lo), den_hi = _mm512_add_epi16(g.wsum_hi, m_hi);
        const __m512i q0 = GfQuotient(_mm512_add_epi32(g.s[0], _mm512_unpacklo_epi16(cw_lo, zero)),
                                      _mm512_unpacklo_epi16(den_lo, zero));
        const __m512i q1 = GfQuotient(_mm512_add_epi32(g.s[1], _mm512_unpackhi_epi16(cw_lo, zero)),
                                      _mm512_unpackhi_epi16(den_lo, zero));
        const __m512i q2 = GfQuotient(_mm512_add_epi32(g.s[2], _mm512_unpacklo_epi16(cw_hi, zero)),
                                      _mm512_unpacklo_epi16(den_hi, zero));
        const __m512i q3 = GfQuotient(_mm512_add_epi32(g.s[3], _mm512_unpackhi_epi16(cw_hi, zero)),
                                      _mm512_unpackhi_epi16(den_hi, zero));
        return _mm512_packus_epi16(_mm512_packus_epi32(q0, q1), _mm512_packus_epi32(q2, q3));
    }
};

// The row in chunks of kGfSpan pixels from x0, each by `form`: its column
// sums, then its blocks of 64 pixels.
template <typename Form>
inline void GfRow(Form *form, uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0,
                  int32_t x1) {
    alignas(64) uint8_t local[7 * kGfLocal];
    const int32_t lo = x0 - 3, hi = x1 + 3;  // the columns the row may read
    const __m512i marked = _mm512_set1_epi8(static_cast<char>(255));
    for (int32_t j0 = x0; j0 < x1; j0 += kGfSpan) {
        const int32_t n = x1 - j0 < kGfSpan ? x1 - j0 : kGfSpan;
        const int32_t blocks = (n + 63) / 64;
        __mmask64 lanes[kGfVectors], smooth[kGfVectors];
        __mmask64 any = 0;
        for (int32_t b = 0; b < blocks; ++b) {
            lanes[b] = GfLowLanes(n - 64 * b);
            smooth[b] = _mm512_cmpeq_epi8_mask(_mm512_maskz_loadu_epi8(lanes[b], mask + j0 + 64 * b), marked);
            any |= smooth[b];
        }
        if (any == 0) {
            for (int32_t b = 0; b < blocks; ++b)
                _mm512_mask_storeu_epi8(dst + j0 + 64 * b, lanes[b],
                                        _mm512_maskz_loadu_epi8(lanes[b], src + j0 + 64 * b));
            continue;
        }
        // Column j0 of row 0: the sums read columns j0 - 5 .. j0 + 64 *
        // kGfVectors - 2, the blocks up to j0 + 64 * kGfVectors + 1.
        const uint8_t *org = src + j0;
        ptrdiff_t st = step;
        if (j0 - 5 < lo || j0 + 64 * kGfVectors + 1 >= hi) {
            GfCopyRows(local, src, step, j0, lo, hi);
            org = local + 3 * kGfLocal + kGfLead;
            st = kGfLocal;
        }
        for (int32_t v = 0; v < kGfVectors; ++v) form->Sums(org + 64 * v - 3, st, v);
        ptrdiff_t at[2 * kGfPairs];
        for (int32_t q = 0; q < kGfPairs; ++q) {
            at[2 * q] = GfDy(q) * st + GfDx(q);
            at[2 * q + 1] = -at[2 * q];
        }
        for (int32_t b = 0; b < blocks; ++b) {
            const uint8_t *o = org + 64 * b;
            const __m512i centre = _mm512_loadu_si512(o);
            const __m512i out = smooth[b] == 0 ? centre : form->Block(o, at, b);
            _mm512_mask_storeu_epi8(dst + j0 + 64 * b, lanes[b], _mm512_mask_blend_epi8(smooth[b], centre, out));
        }
    }
}

template <bool kShort>
NORB_GB_TARGET void GbRow(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1,
                          const uint8_t *table) {
    GbForm<kShort> form(table);
    GfRow(&form, dst, src, step, mask, x0, x1);
}

}  // namespace

void DenoiseNlmGhostFreeRowAvx512(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0,
                                  int32_t x1, const uint8_t *table) {
    if (x1 <= x0) return;
    GfWordForm form(table);
    GfRow(&form, dst, src, step, mask, x0, x1);
}

NORB_GB_TARGET void DenoiseNlmGhostFreeRowAvx512Vbmi(uint8_t *dst, const uint8_t *src, ptrdiff_t step,
                                                     const uint8_t *mask, int32_t x0, int32_t x1,
                                                     const uint8_t *table) {
    if (x1 <= x0) return;
    if (NlmGhostFreeTableFlatFrom(table, kGbShort))
        GbRow<true>(dst, src, step, mask, x0, x1, table);
    else if (NlmGhostFreeTableFlatFrom(table, kNlmGhostFreeSaturated))
        GbRow<false>(dst, src, step, mask, x0, x1, table);
    else
        DenoiseNlmGhostFreeRowAvx512(dst, src, step, mask, x0, x1, table);
}
