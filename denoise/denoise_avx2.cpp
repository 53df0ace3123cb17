// 32-byte vector forms of the denoise row kernels (AVX2). Same arithmetic as
// the 16-byte forms (denoise_ssse3.cpp), eight pixels at a time.
#include "denoise/denoise_kernels.h"

#include <immintrin.h>

#include "denoise/denoise_maincall.h"
#include "denoise/denoise_nlm_chains.h"
#include "denoise/denoise_temporal_pick.h"

namespace {
inline __m256i Load8(const uint8_t *p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

// Sixteen bytes at p as sixteen 16-bit integers.
inline __m256i Load16(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

inline __m256i Term(__m256i p2, __m256i a, __m256i b) {
    const __m256 num = _mm256_cvtepi32_ps(_mm256_slli_epi32(_mm256_sub_epi32(_mm256_sub_epi32(p2, a), b), 5));
    const __m256 diff = _mm256_cvtepi32_ps(_mm256_sub_epi32(a, b));
    const __m256 den = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(diff, diff), _mm256_set1_ps(4.0f)),
                                     _mm256_set1_ps(640.0f));
    return _mm256_cvttps_epi32(_mm256_div_ps(num, den));
}

inline __m128i Blend4(__m256d w, __m256d beta, __m128i p, __m128i c, __m128i corr) {
    const __m256d v = _mm256_sub_pd(
        _mm256_add_pd(_mm256_mul_pd(w, _mm256_cvtepi32_pd(p)), _mm256_mul_pd(beta, _mm256_cvtepi32_pd(c))),
        _mm256_cvtepi32_pd(corr));
    return _mm256_cvttpd_epi32(v);
}

}  // namespace

void DenoiseTemporalRowAvx2(const DenoiseTemporalRow *row) {
    const ptrdiff_t cs = row->cur_step, ns = row->next_step;
    const __m256d w = _mm256_set1_pd(static_cast<double>(row->w));
    const __m256d beta = _mm256_set1_pd(static_cast<double>(row->beta));
    const __m128i next_limit = _mm_set1_epi8(static_cast<char>(row->next_limit));
    const __m128i prior_limit = _mm_set1_epi8(static_cast<char>(row->prior_limit));
    int32_t j = row->x0;
    for (; j + 8 <= row->x1; j += 8) {
        const uint8_t *cur = row->cur + j;
        const uint8_t *next = row->next + j;
        // Which pixels take cur and which the mean with next; a group none
        // of whose pixels takes the blend skips it.
        const __m128i c8 = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(cur));
        const DenoiseTemporalPick pick = DenoisePickTemporal(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row->mask + j)), c8,
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(next)),
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row->prior + j)), next_limit, prior_limit);
        if (DenoiseNoneBlends(pick, 0xFF)) {
            _mm_storel_epi64(reinterpret_cast<__m128i *>(row->out + j), DenoisePicked(pick, c8, c8));
            continue;
        }
        const __m256i p = Load8(row->prior + j);
        const __m256i p2 = _mm256_add_epi32(p, p);
        const __m256i c = Load8(cur);
        __m256i corr = Term(p2, c, Load8(next));
        corr = _mm256_add_epi32(corr, Term(p2, Load8(cur - cs), Load8(next + ns)));
        corr = _mm256_add_epi32(corr, Term(p2, Load8(cur + cs), Load8(next - ns)));
        corr = _mm256_add_epi32(corr, Term(p2, Load8(cur + 1), Load8(next - 1)));
        corr = _mm256_add_epi32(corr, Term(p2, Load8(cur - 1), Load8(next + 1)));
        const __m128i lo = Blend4(w, beta, _mm256_castsi256_si128(p), _mm256_castsi256_si128(c),
                                  _mm256_castsi256_si128(corr));
        const __m128i hi = Blend4(w, beta, _mm256_extracti128_si256(p, 1), _mm256_extracti128_si256(c, 1),
                                  _mm256_extracti128_si256(corr, 1));
        // Limit to 0..255.
        const __m128i v8 = _mm_packus_epi16(_mm_packs_epi32(lo, hi), _mm_setzero_si128());
        _mm_storel_epi64(reinterpret_cast<__m128i *>(row->out + j), DenoisePicked(pick, c8, v8));
    }
    if (j < row->x1) {
        DenoiseTemporalRow tail = *row;
        tail.x0 = j;
        DenoiseTemporalRowScalar(&tail);
    }
}

namespace {
// Noise estimate: sixteen Laplacians at a time in 16-bit lanes (|v| <= 8 *
// 255), their squares summed in pairs by a multiply-add (at most 2 * 2040^2
// per 32-bit lane and step) and folded into 64 bits every 64 steps, long
// before a 32-bit lane could wrap.
inline __m256i Lap16(const uint8_t *r, int32_t j) {
    const __m256i b = Load16(r + j);
    return _mm256_sub_epi16(_mm256_add_epi16(Load16(r + j - 1), Load16(r + j + 1)), _mm256_add_epi16(b, b));
}

// The same sum over the centres [j, w - 1) of the last 16 columns (w >= 16,
// w - 15 <= j): the 16 bytes that end the row, centres w - 15 .. w - 2 in
// two halves of eight (the second's last two lanes, and the centres below
// j, masked out).
uint64_t NoiseTail16(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t j, int32_t w) {
    const int32_t p = w - 16;
    const __m128i zero = _mm_setzero_si128();
    const auto lap = [&](const uint8_t *r, bool second) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(r + p));
        const __m128i lo = _mm_unpacklo_epi8(x, zero), hi = _mm_unpackhi_epi8(x, zero);
        const __m128i left = second ? hi : lo;
        const __m128i mid = second ? _mm_srli_si128(hi, 2) : _mm_alignr_epi8(hi, lo, 2);
        const __m128i right = second ? _mm_srli_si128(hi, 4) : _mm_alignr_epi8(hi, lo, 4);
        return _mm_sub_epi16(_mm_add_epi16(left, right), _mm_add_epi16(mid, mid));
    };
    const __m128i lane = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i sum = zero;
    for (int32_t h = 0; h < 2; ++h) {
        const bool second = h == 1;
        const __m128i m = lap(r1, second);
        const __m128i v = _mm_sub_epi16(_mm_add_epi16(lap(r0, second), lap(r2, second)), _mm_add_epi16(m, m));
        // Centre of each lane: p + 1 + 8h + lane; kept where j <= centre <= w - 2.
        const __m128i centre = _mm_add_epi16(lane, _mm_set1_epi16(static_cast<int16_t>(p + 1 + 8 * h - j)));
        const __m128i keep = _mm_and_si128(_mm_cmpgt_epi16(centre, _mm_set1_epi16(-1)),
                                           _mm_cmplt_epi16(centre, _mm_set1_epi16(static_cast<int16_t>(w - 1 - j))));
        const __m128i vv = _mm_and_si128(v, keep);
        sum = _mm_add_epi32(sum, _mm_madd_epi16(vv, vv));
    }
    // Four 32-bit lanes of at most 4 * 2040^2 each.
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sum);
    return static_cast<uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

uint64_t DenoiseNoiseRowAvx2(const uint8_t *r0, const uint8_t *r1, const uint8_t *r2, int32_t w) {
    uint64_t total = 0;
    int32_t j = 1;
    while (j + 16 <= w - 1) {
        __m256i sq = _mm256_setzero_si256();
        for (int32_t n = 0; n < 64 && j + 16 <= w - 1; ++n, j += 16) {
            const __m256i m = Lap16(r1, j);
            const __m256i v = _mm256_sub_epi16(_mm256_add_epi16(Lap16(r0, j), Lap16(r2, j)), _mm256_add_epi16(m, m));
            sq = _mm256_add_epi32(sq, _mm256_madd_epi16(v, v));
        }
        const __m256i zero = _mm256_setzero_si256();
        const __m256i wide = _mm256_add_epi64(_mm256_unpacklo_epi32(sq, zero), _mm256_unpackhi_epi32(sq, zero));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        alignas(16) uint64_t lanes[2];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), half);
        total += lanes[0] + lanes[1];
    }
    if (j >= w - 1) return total;
    if (w < 16) return total + DenoiseNoiseSpanScalar(r0, r1, r2, j, w - 1);
    // The last 16 columns hold 14 centres; one more left of them is plain.
    if (j < w - 15) {
        total += DenoiseNoiseSpanScalar(r0, r1, r2, j, w - 15);
        j = w - 15;
    }
    return total + NoiseTail16(r0, r1, r2, j, w);
}

namespace {

// Sums of eight 4x4 blocks at a time: byte pairs of each row summed by a
// multiply-add with ones, the four rows added in 16 bits (at most 8 * 255),
// and pairs of pairs summed by a multiply-add into 32-bit lanes.
}  // namespace

void DenoiseBlockSumsAvx2(int32_t *sums, const uint8_t *p, ptrdiff_t step, int32_t nb) {
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    int32_t b = 0;
    for (; b + 8 <= nb; b += 8) {
        const uint8_t *q = p + 4 * b;
        auto pairs = [&](ptrdiff_t r) {
            return _mm256_maddubs_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(q + r * step)), ones8);
        };
        const __m256i rows = _mm256_add_epi16(_mm256_add_epi16(pairs(0), pairs(1)),
                                              _mm256_add_epi16(pairs(2), pairs(3)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(sums + b), _mm256_madd_epi16(rows, ones16));
    }
    if (b < nb) DenoiseBlockSumsScalar(sums + b, p + 4 * b, step, nb - b);
}

namespace {
// Motion of eight blocks at a time, as the 16-byte form does four.
inline __m256i LoadWords(const int32_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
}  // namespace

int32_t DenoiseBlockMotionAvx2(uint8_t *mask, const int32_t *up, const int32_t *mid, const int32_t *down, int32_t nb,
                               int32_t threshold) {
    const __m256i t = _mm256_set1_epi32(threshold);
    auto column = [&](int32_t c) {
        return _mm256_add_epi32(_mm256_add_epi32(LoadWords(up + c), LoadWords(mid + c)), LoadWords(down + c));
    };
    int32_t moving = 0;
    int32_t b = 1;
    for (; b + 8 <= nb - 1; b += 8) {
        const __m256i energy = _mm256_add_epi32(_mm256_add_epi32(column(b - 1), column(b)), column(b + 1));
        const __m256i over = _mm256_cmpgt_epi32(energy, t);
        __m256i *m = reinterpret_cast<__m256i *>(mask + 4 * b);
        _mm256_storeu_si256(m, _mm256_or_si256(_mm256_loadu_si256(m), over));
        moving += __builtin_popcount(static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(over))));
    }
    if (b < nb - 1) moving += DenoiseBlockMotionSpanScalar(mask, up, mid, down, b, nb - 1, threshold);
    return moving;
}

namespace {

// Bilateral filter, sixteen pixels at a time, two taps per step, the steps
// unrolled so that offsets and weights are constants. The two taps' values
// are interleaved byte by byte and their differences |v - g| from the centre
// taken byte by byte (limited to 47: every range weight from 45 on is 0), the
// range weight's low and high bytes come from byte shuffles of the pieces, and one 16-bit multiply-add per pixel gives
// R_t * v_t + R_u * v_u and another S * (R_t + R_u). Both taps of a step have
// the same spatial weight S (kDenoiseBilateralTaps runs through the weights in
// turn), so R * v is summed over a run of equal weight (at most
// 12 * 16384 * 255 < 2^31) and multiplied by S once. The sums are the scalar
// form's unsigned 32-bit sums, which never wrap (at most 25 * 2^19 * 255).
// The high byte of every range weight from 29 on is 0, so its index is
// limited to 31 and two 16-entry pieces cover it.
struct RangeLut {
    __m256i lo0, lo1, lo2, hi0, hi1;
};

inline __m256i Bcast16(const uint8_t *p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

struct BilateralSums {
    __m256i run_a, run_b;    // R * v over the current run of equal weight
    __m256i sum_a, sum_b;    // S * R * v of the runs before it and the centre
    __m256i wsum_a, wsum_b;  // S * R
};

// Step P: taps 2P and 2P + 1 of the pixels at c (rows[dy + 2] = c + dy * step;
// g2: each centre value in both bytes of its 16-bit lane).
// v: both taps' values byte by byte (t low, u high) in the 16-bit lanes of
// sixteen pixels, against the centre in both bytes.
template <int P>
inline void BilateralTaps(__m256i v, __m256i g2, const RangeLut &lut, BilateralSums *s) {
    constexpr int32_t t = 2 * P;
    constexpr int32_t weight = DenoiseBilateralTapSpace(t);
    const __m256i d = _mm256_sub_epi8(_mm256_max_epu8(v, g2), _mm256_min_epu8(v, g2));
    // The tables' indices (DenoiseRangeBytes): 0 from 16, 32 and 48 on.
    const __m256i i0 = _mm256_adds_epu8(d, _mm256_set1_epi8(0x70));
    const __m256i i1 = _mm256_adds_epu8(d, _mm256_set1_epi8(0x60));
    const __m256i i2 = _mm256_adds_epu8(d, _mm256_set1_epi8(0x50));
    const __m256i lo = _mm256_xor_si256(
        _mm256_xor_si256(_mm256_shuffle_epi8(lut.lo0, i0), _mm256_shuffle_epi8(lut.lo1, i1)),
        _mm256_shuffle_epi8(lut.lo2, i2));
    const __m256i hi = _mm256_xor_si256(_mm256_shuffle_epi8(lut.hi0, i0), _mm256_shuffle_epi8(lut.hi1, i1));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i r_a = _mm256_unpacklo_epi8(lo, hi);
    const __m256i r_b = _mm256_unpackhi_epi8(lo, hi);
    s->run_a = _mm256_add_epi32(s->run_a, _mm256_madd_epi16(r_a, _mm256_unpacklo_epi8(v, zero)));
    s->run_b = _mm256_add_epi32(s->run_b, _mm256_madd_epi16(r_b, _mm256_unpackhi_epi8(v, zero)));
    const __m256i sw = _mm256_set1_epi32(weight << 16 | weight);
    s->wsum_a = _mm256_add_epi32(s->wsum_a, _mm256_madd_epi16(r_a, sw));
    s->wsum_b = _mm256_add_epi32(s->wsum_b, _mm256_madd_epi16(r_b, sw));
    if constexpr (P == 11 || DenoiseBilateralTapSpace(t + 2) != weight) {
        const __m256i sv = _mm256_set1_epi32(weight);
        s->sum_a = _mm256_add_epi32(s->sum_a, _mm256_mullo_epi32(s->run_a, sv));
        s->sum_b = _mm256_add_epi32(s->sum_b, _mm256_mullo_epi32(s->run_b, sv));
        s->run_a = zero;
        s->run_b = zero;
    }
}

template <int P>
inline void BilateralStep(const uint8_t *c, ptrdiff_t step, __m256i g2, const RangeLut &lut, BilateralSums *s) {
    constexpr int32_t t = 2 * P, u = 2 * P + 1;
    static_assert(DenoiseBilateralTapSpace(u) == DenoiseBilateralTapSpace(t),
                  "the taps of a step share their spatial weight");
    const __m256i vt = Load16(c + DenoiseBilateralTapAt(t, step));
    const __m256i vu = Load16(c + DenoiseBilateralTapAt(u, step));
    BilateralTaps<P>(_mm256_or_si256(vt, _mm256_slli_epi16(vu, 8)), g2, lut, s);
    if constexpr (P < 11) BilateralStep<P + 1>(c, step, g2, lut, s);
}

// Thirty-two pixels a step: the two taps' 32 bytes each, interleaved by the
// unpacks of their 16-byte halves, give the pixels 0-7 | 16-23 (lo) and
// 8-15 | 24-31 (hi) in the 16-bit lanes the sixteen-pixel step takes, with
// no widening loads.
template <int P>
inline void BilateralStep32(const uint8_t *c, ptrdiff_t step, __m256i g2_lo, __m256i g2_hi, const RangeLut &lut,
                            BilateralSums *lo, BilateralSums *hi) {
    constexpr int32_t t = 2 * P, u = 2 * P + 1;
    const __m256i vt = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c + DenoiseBilateralTapAt(t, step)));
    const __m256i vu = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c + DenoiseBilateralTapAt(u, step)));
    BilateralTaps<P>(_mm256_unpacklo_epi8(vt, vu), g2_lo, lut, lo);
    BilateralTaps<P>(_mm256_unpackhi_epi8(vt, vu), g2_hi, lut, hi);
    if constexpr (P < 11) BilateralStep32<P + 1>(c, step, g2_lo, g2_hi, lut, lo, hi);
}

// trunc(sum / wsum) of eight lanes: an estimate in single precision set right
// by the remainder. wsum (2^19 .. 25 * 2^19) is exact in single precision;
// sum / 2 (below 2^31) is rounded once, the quotient once, so the estimate
// lies within 255 * 3 * 2^-24 + 1 / 2^19 < 1 of sum / wsum and its
// truncation q is off by at most one. The remainder sum - q * wsum (true value
// in (-wsum, 2 * wsum), exact in wrapping 32-bit arithmetic) says which.
inline __m256i Quotient(__m256i sum, __m256i wsum) {
    const __m256 half = _mm256_cvtepi32_ps(_mm256_srli_epi32(sum, 1));
    const __m256 est = _mm256_div_ps(_mm256_add_ps(half, half), _mm256_cvtepi32_ps(wsum));
    const __m256i q = _mm256_cvttps_epi32(est);
    const __m256i rem = _mm256_sub_epi32(sum, _mm256_mullo_epi32(q, wsum));
    // q - 1 where rem < 0, q + 1 where rem >= wsum.
    const __m256i low = _mm256_cmpgt_epi32(_mm256_setzero_si256(), rem);
    const __m256i high = _mm256_cmpgt_epi32(rem, _mm256_sub_epi32(wsum, _mm256_set1_epi32(1)));
    return _mm256_sub_epi32(_mm256_add_epi32(q, low), high);
}

// The sums of sixteen pixels from their centre values g in 16-bit lanes:
// pixels 0-3 | 8-11 of them (a) and 4-7 | 12-15 (b) in 32-bit lanes; the
// centre weighs 2^19.
inline BilateralSums BilateralStart(__m256i g) {
    const __m256i zero = _mm256_setzero_si256();
    BilateralSums s;
    s.run_a = s.run_b = zero;
    s.sum_a = _mm256_slli_epi32(_mm256_unpacklo_epi16(g, zero), 19);
    s.sum_b = _mm256_slli_epi32(_mm256_unpackhi_epi16(g, zero), 19);
    s.wsum_a = s.wsum_b = _mm256_set1_epi32(1 << 19);
    return s;
}

// The sixteen means in the order of the lanes of g; the mean of values up
// to 255 is at most 255.
inline __m256i BilateralEnd(const BilateralSums &s) {
    return _mm256_packs_epi32(Quotient(s.sum_a, s.wsum_a), Quotient(s.sum_b, s.wsum_b));
}

// Pixels j .. j + 15 of the row at c (src + j). The packs put the pixels
// back in order.
inline void BilateralGroup(uint8_t *dst, const uint8_t *c, ptrdiff_t step, const RangeLut &lut) {
    const __m256i g = Load16(c);
    BilateralSums s = BilateralStart(g);
    BilateralStep<0>(c, step, _mm256_or_si256(g, _mm256_slli_epi16(g, 8)), lut, &s);
    const __m256i q16 = BilateralEnd(s);
    const __m128i q8 = _mm_packus_epi16(_mm256_castsi256_si128(q16), _mm256_extracti128_si256(q16, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), q8);
}

// Pixels j .. j + 31 of the row at c (src + j); the packs of the lo and hi
// quotients put them back in order.
inline void BilateralGroup32(uint8_t *dst, const uint8_t *c, ptrdiff_t step, const RangeLut &lut) {
    const __m256i g = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(c));
    const __m256i zero = _mm256_setzero_si256();
    BilateralSums lo = BilateralStart(_mm256_unpacklo_epi8(g, zero));
    BilateralSums hi = BilateralStart(_mm256_unpackhi_epi8(g, zero));
    BilateralStep32<0>(c, step, _mm256_unpacklo_epi8(g, g), _mm256_unpackhi_epi8(g, g), lut, &lo, &hi);
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), _mm256_packus_epi16(BilateralEnd(lo), BilateralEnd(hi)));
}

}  // namespace

void DenoiseBilateralRowAvx2(uint8_t *dst, const uint8_t *src, ptrdiff_t step, int32_t w) {
    const int32_t end = w - 2;
    if (end - 2 < 16) {
        DenoiseBilateralSpanScalar(dst, src, step, 2, end);
        return;
    }
    const DenoiseRangeBytes &bytes = DenoiseBilateralRangeBytes();
    const RangeLut lut{Bcast16(bytes.lo[0]), Bcast16(bytes.lo[1]), Bcast16(bytes.lo[2]), Bcast16(bytes.hi[0]),
                       Bcast16(bytes.hi[1])};
    int32_t j = 2;
    for (; j + 32 <= end; j += 32) BilateralGroup32(dst + j, src + j, step, lut);
    for (; j + 16 <= end; j += 16) BilateralGroup(dst + j, src + j, step, lut);
    // The last group overlaps the previous one; it writes the same values.
    if (j < end) BilateralGroup(dst + end - 16, src + end - 16, step, lut);
}

namespace {

// Non-local means, four chains of a row at a time (denoise_nlm_chains.h),
// two side by side, one in each 16-byte lane (pixel A in the low lane, B in
// the high lane).
//
// Per pixel: the windows' rows r = -3 .. 3 hold columns j - 3 .. j + 4
// (bytes 0 .. 7). For the centre patch's row oy and a window row, the
// multiple sum of absolute differences of the block (c[-1], c[0], c[1], 0)
// against bytes k .. k + 3 of the row gives sum_t |row[k + t] - c[t - 1]| +
// row[k + 3]; less row[k + 3], lane k is the row's part of the distance of
// column offset dx = k - 2 (lanes 5 .. 7 are left out). The weights are then
// looked up and summed one tap at a time in the scalar form's integers (24
// scalar loads cost less than gathers of 24 lanes): sum and weight sum share
// one 64-bit accumulator, wt * (v + 2^32) adding wt * v to the low half (the
// sum stays below 24 * 100000 * 255 < 2^32) and wt to the high half, the
// factors v + 2^32 laid out by the vector code.

// The taps of one lane in the order of the factors' layout: the distance's
// 16-bit lane in the rows' distances (row dy + 2, 16 lanes a row, the lane's
// own eight from 8 * lane), and the factor's 64-bit slot (two a step of four,
// the lane's own two from 2 * lane).
struct NlmTap {
    int8_t dist;
    int8_t factor;
};
constexpr NlmTap NlmTapAt(int32_t t) {
    // Taps (dy, k), k = dx + 2, row after row, the centre left out; pairs of
    // them per step of factors.
    const int32_t n = t < 12 ? t : t + 1;  // skip the centre (row 2, k 2)
    const int32_t dy = n / 5, k = n % 5;
    return NlmTap{static_cast<int8_t>(16 * dy + k), static_cast<int8_t>(4 * (t / 2) + t % 2)};
}

// A 16-byte constant in both lanes.
inline __m256i Twice(__m128i x) { return _mm256_setr_m128i(x, x); }

// The factors v + 2^32 of two taps per lane, as 64-bit slots: bytes p and q
// of each lane of u, whose byte 15 holds 1.
inline __m256i Factors(__m256i u, int p, int q) {
    const __m128i s = _mm_setr_epi8(static_cast<char>(p), -1, -1, -1, 15, -1, -1, -1, static_cast<char>(q), -1, -1, -1,
                                    15, -1, -1, -1);
    return _mm256_shuffle_epi8(u, Twice(s));
}

inline __m256i Lanes(__m128i a, __m128i b) { return _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1); }

inline __m128i Load8At(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }

// One lane's mean from the distances and factors laid out by NlmPairPrepare.
inline void NlmFinish(uint8_t *p, const uint16_t *dist, const uint64_t *factors, int32_t lane, int32_t max_w,
                      const int32_t *weights) {
    // Four chains of additions (the barriers keep the compiler from folding
    // them into one).
    uint64_t accs[4] = {0, 0, 0, 0};
#pragma GCC unroll 24
    for (int32_t t = 0; t < 24; ++t) {
        const NlmTap tap = NlmTapAt(t);
        const uint64_t wt = static_cast<uint32_t>(weights[dist[tap.dist + 8 * lane]]);
        accs[t & 3] += wt * factors[tap.factor + 2 * lane];
        __asm__("" : "+r"(accs[t & 3]));
    }
    const uint64_t acc = (accs[0] + accs[1]) + (accs[2] + accs[3]);
    const int32_t sum = static_cast<int32_t>(acc & 0xFFFFFFFFu);
    const int32_t wsum = static_cast<int32_t>(acc >> 32);
    // The centre takes the largest neighbour weight.
    if (wsum + max_w > 0) *p = static_cast<uint8_t>((sum + max_w * p[0]) / (wsum + max_w));
}

// What the vector part of a pair leaves for the scalar part.
struct NlmPair {
    alignas(32) uint16_t dist[5][16];
    alignas(32) uint64_t factors[48];
    int32_t max_w[2];
};

// The distances, factors and largest weights of the pixels at a and b. Both
// lie at least 3 rows and columns inside the image, and at most x1 - 2
// (columns up to j + 4 are read).
void NlmPairPrepare(const uint8_t *a, const uint8_t *b, ptrdiff_t step, const int32_t *weights, NlmPair *pair) {
    uint16_t(&dist)[5][16] = pair->dist;
    uint64_t *factors = pair->factors;
    __m256i win[7], tails[7];
    const __m256i zero = _mm256_setzero_si256();
    for (int32_t r = 0; r < 7; ++r) {
        if (r == 3) {
            win[r] = Lanes(OwnRow(a), OwnRow(b));
        } else {
            const ptrdiff_t at = (r - 3) * step - 3;
            win[r] = Lanes(Load8At(a + at), Load8At(b + at));
        }
        tails[r] = _mm256_unpacklo_epi8(_mm256_srli_si256(win[r], 3), zero);
    }
    const __m256i pick = Twice(_mm_setr_epi8(2, 3, 4, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i c0 = _mm256_shuffle_epi8(win[2], pick);
    const __m256i c1 = _mm256_shuffle_epi8(win[3], pick);
    const __m256i c2 = _mm256_shuffle_epi8(win[4], pick);
    const __m256i ninth = _mm256_set1_epi16(kDenoiseNinth);
    // Lanes left out (5 .. 7, and the centre) count as the largest distance.
    const __m256i unused = _mm256_setr_epi16(0, 0, 0, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0, -1, -1, -1);
    const __m256i unused_centre = _mm256_setr_epi16(0, 0, -1, 0, 0, -1, -1, -1, 0, 0, -1, 0, 0, -1, -1, -1);
    __m256i lowest = _mm256_set1_epi16(-1);
    for (int32_t r = 1; r <= 5; ++r) {
        const __m256i m = _mm256_add_epi16(
            _mm256_add_epi16(_mm256_mpsadbw_epu8(win[r - 1], c0, 0), _mm256_mpsadbw_epu8(win[r], c1, 0)),
            _mm256_mpsadbw_epu8(win[r + 1], c2, 0));
        const __m256i extra = _mm256_add_epi16(_mm256_add_epi16(tails[r - 1], tails[r]), tails[r + 1]);
        const __m256i d = _mm256_mulhi_epu16(_mm256_sub_epi16(m, extra), ninth);
        _mm256_store_si256(reinterpret_cast<__m256i *>(dist[r - 1]), d);
        lowest = _mm256_min_epu16(lowest, _mm256_or_si256(d, r == 3 ? unused_centre : unused));
    }
    // The taps' values (byte k + 1 of a row for lane k), two rows a source,
    // with 1 in byte 15 for the factors' high halves.
    const __m256i one = Twice(_mm_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1));
    const __m256i keep = Twice(_mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0));
    const __m256i u1 = _mm256_or_si256(_mm256_and_si256(_mm256_unpacklo_epi64(win[1], win[2]), keep), one);
    const __m256i u2 = _mm256_or_si256(_mm256_and_si256(_mm256_unpacklo_epi64(win[4], win[5]), keep), one);
    const __m256i u3 = _mm256_or_si256(win[3], one);  // bytes 8 .. 15 are 0
    const auto put = [&factors](int32_t g, __m256i v) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(factors + 4 * g), v);
    };
    // The ten taps of two rows: bytes 1 .. 5 and 9 .. 13.
    const auto rows = [&put](int32_t g, __m256i u) {
        put(g, Factors(u, 1, 2));
        put(g + 1, Factors(u, 3, 4));
        put(g + 2, Factors(u, 5, 9));
        put(g + 3, Factors(u, 10, 11));
        put(g + 4, Factors(u, 12, 13));
    };
    rows(0, u1);
    put(5, Factors(u3, 1, 2));
    put(6, Factors(u3, 4, 5));
    rows(7, u2);
    // The weights fall as the distance grows (the tables' test holds every
    // row to that), so the largest weight is that of the smallest distance.
    pair->max_w[0] = weights[_mm_cvtsi128_si32(_mm_minpos_epu16(_mm256_castsi256_si128(lowest))) & 0xFFFF];
    pair->max_w[1] = weights[_mm_cvtsi128_si32(_mm_minpos_epu16(_mm256_extracti128_si256(lowest, 1))) & 0xFFFF];
}

// Smooths the pixels at a and b (b == a smooths a alone) from their pair's
// distances and factors. The distances and factors are read back from
// memory one by one (a load each); without the barrier the compiler extracts
// them from the registers at twice the cost.
inline void NlmPairFinish(uint8_t *a, uint8_t *b, NlmPair *pair, const int32_t *weights) {
    __asm__ volatile("" : : "r"(pair) : "memory");
    NlmFinish(a, pair->dist[0], pair->factors, 0, pair->max_w[0], weights);
    if (b != a) NlmFinish(b, pair->dist[0], pair->factors, 1, pair->max_w[1], weights);
}

}  // namespace

void DenoiseNlmRowAvx2(uint8_t *img, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1,
                       const int32_t *weights) {
    NlmRowInChains(img, step, mask, x0, x1, weights, [step, weights](uint8_t *const *at, int32_t n) {
        // Two pairs; a pair short of a pixel smooths its first one twice and
        // keeps one. The second pair's vector part runs while the first
        // pair's sums wait for their loads.
        NlmPair pairs[2];
        NlmPairPrepare(at[0], at[1], step, weights, &pairs[0]);
        if (n > 2) NlmPairPrepare(at[2], at[3], step, weights, &pairs[1]);
        NlmPairFinish(at[0], at[1], &pairs[0], weights);
        if (n > 2) NlmPairFinish(at[2], at[3], &pairs[1], weights);
    });
}

namespace {

// The ghost-free non-local means, 30 pixels j .. j + 29 at a time, every one
// from src alone, in the bytes of a register (byte m for pixel j + m; bytes
// 30 and 31 are left over). Per tap (dy, dx) the absolute differences of the
// three patch rows come byte by byte for columns j - 1 .. j + 30 (column sums
// C), and the distance sum of pixel p is C(p - 1) + C(p) + C(p + 1) (9 * 255
// at most):
//  - in 16-bit lanes in general: lane k holds the sums of columns j - 1 + 2k
//    (low bytes, l) and j + 2k (high bytes, h), so that pixel j + 2k sums
//    l + h of lane k and l of lane k + 1, pixel j + 2k + 1 h of lane k and
//    l + h of lane k + 1;
//  - in bytes with unsigned saturation where the table is constant from
//    kNlmGhostFreeSaturated on (denoise_kernels.h).

// The 64 weights in the form a byte shuffle looks them up, as the bilateral
// range bytes (DenoiseRangeBytes): piece k serves the distances below
// 16 * (k + 1) at index d + 0x70 - 16 * k (saturated; from 16 * (k + 1) on
// its top bit makes the shuffle give 0) and holds the exclusive or of the
// table's quarters k and k + 1 (the last quarter alone), so that the pieces
// that serve d give table[d] together. The narrow form needs the distances
// up to kNlmGhostFreeSaturated only: piece 0 and the second quarter alone.
struct GhostFreeLut {
    __m256i piece[4];
    __m256i narrow;
};

GhostFreeLut GhostFreeLutOf(const uint8_t *table) {
    alignas(16) uint8_t bytes[5][16];
    for (int32_t k = 0; k < 4; ++k)
        for (int32_t n = 0; n < 16; ++n)
            bytes[k][n] = static_cast<uint8_t>(table[16 * k + n] ^ (k < 3 ? table[16 * (k + 1) + n] : 0));
    for (int32_t n = 0; n < 16; ++n) bytes[4][n] = table[16 + n];
    GhostFreeLut lut;
    for (int32_t k = 0; k < 4; ++k) lut.piece[k] = Bcast16(bytes[k]);
    lut.narrow = Bcast16(bytes[4]);
    return lut;
}

inline __m256i LoadU32(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }

// x moved down by N bytes over the whole register, zeros in.
template <int N>
inline __m256i Down(__m256i x) {
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, x, 0x81), x, N);
}

// The distances of the sums of the even pixels (even, 16-bit lanes) and the
// odd ones (odd), in the pixels' bytes.
inline __m256i Ninths(__m256i even, __m256i odd) {
    const __m256i ninth = _mm256_set1_epi16(kDenoiseNinth);
    return _mm256_or_si256(_mm256_mulhi_epu16(even, ninth), _mm256_slli_epi16(_mm256_mulhi_epu16(odd, ninth), 8));
}

// The weights of one tap from the absolute differences e of the patch rows.
template <bool kNarrow>
inline __m256i GhostFreeWeights(const __m256i *e, const GhostFreeLut &lut) {
    if constexpr (kNarrow) {
        const __m256i c = _mm256_adds_epu8(_mm256_adds_epu8(e[0], e[1]), e[2]);
        const __m256i sum = _mm256_adds_epu8(_mm256_adds_epu8(c, Down<1>(c)), Down<2>(c));
        const __m256i d = Ninths(_mm256_and_si256(sum, _mm256_set1_epi16(0xFF)), _mm256_srli_epi16(sum, 8));
        return _mm256_xor_si256(_mm256_shuffle_epi8(lut.piece[0], _mm256_adds_epu8(d, _mm256_set1_epi8(0x70))),
                                _mm256_shuffle_epi8(lut.narrow, d));
    } else {
        // Whole lanes summed (the low bytes' carries wrap into the high
        // ones) and the high bytes alone: the low bytes' sum is the rest.
        const __m256i t = _mm256_add_epi16(_mm256_add_epi16(e[0], e[1]), e[2]);
        const __m256i h = _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(e[0], 8), _mm256_srli_epi16(e[1], 8)),
                                           _mm256_srli_epi16(e[2], 8));
        const __m256i l = _mm256_sub_epi16(t, _mm256_slli_epi16(h, 8));
        const __m256i lh = _mm256_add_epi16(l, h);
        __m256i d = Ninths(_mm256_add_epi16(lh, Down<2>(l)), _mm256_add_epi16(h, Down<2>(lh)));
        d = _mm256_min_epu8(d, _mm256_set1_epi8(kNlmGhostFreeDistances - 1));
        const __m256i w0 = _mm256_shuffle_epi8(lut.piece[0], _mm256_adds_epu8(d, _mm256_set1_epi8(0x70)));
        const __m256i w1 = _mm256_shuffle_epi8(lut.piece[1], _mm256_adds_epu8(d, _mm256_set1_epi8(0x60)));
        const __m256i w2 = _mm256_shuffle_epi8(lut.piece[2], _mm256_adds_epu8(d, _mm256_set1_epi8(0x50)));
        const __m256i w3 = _mm256_shuffle_epi8(lut.piece[3], _mm256_adds_epu8(d, _mm256_set1_epi8(0x40)));
        return _mm256_xor_si256(_mm256_xor_si256(w0, w1), _mm256_xor_si256(w2, w3));
    }
}

// Sums of the pixels of a group. The neighbours' w * v are taken two taps at
// a time by a multiply-add of their bytes interleaved (pixels 0-7 | 16-23 in
// the 16-bit lanes of lo, 8-15 | 24-31 of hi; at most 2 * 64 * 255 each),
// summed in 16 bits over two pairs and then in 32-bit lanes (sum[0 .. 3]:
// pixels 0-3 | 16-19, 4-7 | 20-23, 8-11 | 24-27, 12-15 | 28-31).
struct GhostFreeSums {
    __m256i sum[4];
    __m256i wsum_lo, wsum_hi;  // the weights' sums (at most 1536)
    __m256i max_w;             // the largest weight, byte by byte
};

// The weights and values of the tap at c + off for the pixels at c (a: their
// patch rows from column - 1). The last group of a row reads no column
// beyond j + 32 + dx: its values come from the patch's middle row.
template <bool kNarrow, bool kLast>
inline __m256i GhostFreeTap(const uint8_t *c, ptrdiff_t step, ptrdiff_t off, const __m256i *a, const GhostFreeLut &lut,
                            __m256i *v) {
    __m256i e[3];
    __m256i mid = _mm256_setzero_si256();
    for (int32_t r = 0; r < 3; ++r) {
        const __m256i b = LoadU32(c + (r - 1) * step + off - 1);
        if (r == 1) mid = b;
        e[r] = _mm256_sub_epi8(_mm256_max_epu8(a[r], b), _mm256_min_epu8(a[r], b));
    }
    *v = kLast ? Down<1>(mid) : LoadU32(c + off);
    return GhostFreeWeights<kNarrow>(e, lut);
}

template <bool kNarrow, bool kLast>
inline void GhostFreePair(const uint8_t *c, ptrdiff_t step, const ptrdiff_t *offs, const __m256i *a,
                          const GhostFreeLut &lut, GhostFreeSums *s, __m256i *acc_lo, __m256i *acc_hi) {
    __m256i va, vb;
    const __m256i wa = GhostFreeTap<kNarrow, kLast>(c, step, offs[0], a, lut, &va);
    const __m256i wb = GhostFreeTap<kNarrow, kLast>(c, step, offs[1], a, lut, &vb);
    s->max_w = _mm256_max_epu8(s->max_w, _mm256_max_epu8(wa, wb));
    const __m256i w_lo = _mm256_unpacklo_epi8(wa, wb), w_hi = _mm256_unpackhi_epi8(wa, wb);
    *acc_lo = _mm256_add_epi16(*acc_lo, _mm256_maddubs_epi16(_mm256_unpacklo_epi8(va, vb), w_lo));
    *acc_hi = _mm256_add_epi16(*acc_hi, _mm256_maddubs_epi16(_mm256_unpackhi_epi8(va, vb), w_hi));
    const __m256i ones = _mm256_set1_epi8(1);
    s->wsum_lo = _mm256_add_epi16(s->wsum_lo, _mm256_maddubs_epi16(w_lo, ones));
    s->wsum_hi = _mm256_add_epi16(s->wsum_hi, _mm256_maddubs_epi16(w_hi, ones));
}

// trunc(sum / wsum) of eight lanes: both exact in single precision, and a
// quotient below 256 of a divisor of at most 1600 lies at least 1 / 1600 from
// the next integer, far beyond the rounding of the division.
inline __m256i GhostFreeQuotient(__m256i sum, __m256i wsum) {
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(sum), _mm256_cvtepi32_ps(wsum)));
}

// The smoothed bytes of the pixels at c (centre: their values), src where
// moving is 0.
template <bool kNarrow, bool kLast>
__m256i GhostFreeGroup(const uint8_t *c, ptrdiff_t step, __m256i centre, __m256i moving, const ptrdiff_t *offs,
                       const GhostFreeLut &lut) {
    __m256i a[3];
    for (int32_t r = 0; r < 3; ++r) a[r] = LoadU32(c + (r - 1) * step - 1);
    const __m256i zero = _mm256_setzero_si256();
    GhostFreeSums s;
    for (__m256i &v : s.sum) v = zero;
    s.wsum_lo = s.wsum_hi = s.max_w = zero;
    for (int32_t g = 0; g < 24; g += 4) {
        __m256i acc_lo = zero, acc_hi = zero;
        GhostFreePair<kNarrow, kLast>(c, step, offs + g, a, lut, &s, &acc_lo, &acc_hi);
        GhostFreePair<kNarrow, kLast>(c, step, offs + g + 2, a, lut, &s, &acc_lo, &acc_hi);
        s.sum[0] = _mm256_add_epi32(s.sum[0], _mm256_unpacklo_epi16(acc_lo, zero));
        s.sum[1] = _mm256_add_epi32(s.sum[1], _mm256_unpackhi_epi16(acc_lo, zero));
        s.sum[2] = _mm256_add_epi32(s.sum[2], _mm256_unpacklo_epi16(acc_hi, zero));
        s.sum[3] = _mm256_add_epi32(s.sum[3], _mm256_unpackhi_epi16(acc_hi, zero));
    }
    // The centre weighs the largest weight; a pixel whose weights are all 0
    // keeps its value (its divisor is made 1 to keep the division finite).
    const __m256i mw_lo = _mm256_unpacklo_epi8(s.max_w, zero), mw_hi = _mm256_unpackhi_epi8(s.max_w, zero);
    const __m256i cw_lo = _mm256_mullo_epi16(mw_lo, _mm256_unpacklo_epi8(centre, zero));
    const __m256i cw_hi = _mm256_mullo_epi16(mw_hi, _mm256_unpackhi_epi8(centre, zero));
    const __m256i one = _mm256_set1_epi16(1);
    const __m256i tw_lo = _mm256_max_epi16(_mm256_add_epi16(s.wsum_lo, mw_lo), one);
    const __m256i tw_hi = _mm256_max_epi16(_mm256_add_epi16(s.wsum_hi, mw_hi), one);
    const auto quotient = [&](int32_t k, __m256i cw, __m256i tw) {
        const __m256i cw32 = k % 2 ? _mm256_unpackhi_epi16(cw, zero) : _mm256_unpacklo_epi16(cw, zero);
        const __m256i tw32 = k % 2 ? _mm256_unpackhi_epi16(tw, zero) : _mm256_unpacklo_epi16(tw, zero);
        return GhostFreeQuotient(_mm256_add_epi32(s.sum[k], cw32), tw32);
    };
    const __m256i q_lo = _mm256_packus_epi32(quotient(0, cw_lo, tw_lo), quotient(1, cw_lo, tw_lo));
    const __m256i q_hi = _mm256_packus_epi32(quotient(2, cw_hi, tw_hi), quotient(3, cw_hi, tw_hi));
    const __m256i q = _mm256_blendv_epi8(_mm256_packus_epi16(q_lo, q_hi), centre, _mm256_cmpeq_epi8(s.max_w, zero));
    return _mm256_blendv_epi8(centre, q, moving);
}

// Columns [x0, x1) of the row (x1 - x0 >= 32), in groups of 30 pixels. A
// group stores 32 bytes while the next group rewrites its last two; the last
// group of the row (which may overlap the one before) stores its 30 alone and
// reads no mask byte beyond x1.
template <bool kNarrow>
void GhostFreeRow(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1,
                  const GhostFreeLut &lut) {
    ptrdiff_t offs[24];
    int32_t n = 0;
    for (int32_t dy = -2; dy <= 2; ++dy)
        for (int32_t dx = -2; dx <= 2; ++dx)
            if (dy != 0 || dx != 0) offs[n++] = dy * step + dx;
    const __m256i marked = _mm256_set1_epi8(-1);
    int32_t j = x0;
    for (; j + 32 <= x1; j += 30) {
        const uint8_t *c = src + j;
        const __m256i moving = _mm256_cmpeq_epi8(LoadU32(mask + j), marked);
        const __m256i centre = LoadU32(c);
        const __m256i out = _mm256_testz_si256(moving, moving)
                                ? centre
                                : GhostFreeGroup<kNarrow, false>(c, step, centre, moving, offs, lut);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + j), out);
    }
    while (j < x1) {
        const int32_t at = j + 30 <= x1 ? j : x1 - 30;
        const uint8_t *c = src + at;
        // Bytes 16 .. 29 from the 16 at 14 .. 29.
        const auto load30 = [](const uint8_t *p) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
            const __m128i hi = _mm_srli_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 14)), 2);
            return _mm256_setr_m128i(lo, hi);
        };
        const __m256i moving = _mm256_cmpeq_epi8(load30(mask + at), marked);
        const __m256i centre = load30(c);
        const __m256i out = _mm256_testz_si256(moving, moving)
                                ? centre
                                : GhostFreeGroup<kNarrow, true>(c, step, centre, moving, offs, lut);
        const __m128i lo = _mm256_castsi256_si128(out);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at + 14),
                         _mm_alignr_epi8(_mm256_extracti128_si256(out, 1), lo, 14));
        j = at + 30;
    }
}

}  // namespace

void DenoiseNlmGhostFreeRowAvx2(uint8_t *dst, const uint8_t *src, ptrdiff_t step, const uint8_t *mask, int32_t x0,
                                int32_t x1, const uint8_t *table) {
    if (x1 - x0 < 32) {
        DenoiseNlmGhostFreeRowScalar(dst, src, step, mask, x0, x1, table);
        return;
    }
    const GhostFreeLut lut = GhostFreeLutOf(table);
    if (NlmGhostFreeTableFlatFrom(table, kNlmGhostFreeSaturated))
        GhostFreeRow<true>(dst, src, step, mask, x0, x1, lut);
    else
        GhostFreeRow<false>(dst, src, step, mask, x0, x1, lut);
}
