// 32-byte vector forms of the own denoise mode's kernels: block SADs four
// rows a register, squared differences summed across three columns and the
// compensated average eight pixels a step (the scale, weight and reciprocal
// tables read by gathers from 32-bit copies).
#include <immintrin.h>

#include "denoise/denoise_kernels.h"

namespace {
// Reads exactly 8 bytes from each row, so nothing to the right of the block is touched.
inline __m128i TwoRows(const uint8_t *p, ptrdiff_t step) {
    return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + step)));
}
// Each row gets its own 64-bit lane, the unit over which _mm256_sad_epu8 sums, with rows 0 and 1
// in the low half.
inline __m256i FourRows(const uint8_t *p, ptrdiff_t step) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(TwoRows(p, step)), TwoRows(p + 2 * step, step), 1);
}

inline __m256i Load8(const uint8_t *p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

// The low byte of each 32-bit lane of v (each 0..255) to 8 bytes at p.
inline void Store8(uint8_t *p, __m256i v) {
    // Splitting into 128-bit halves first keeps the pixels in order; a 256-bit pack works within
    // each half and would interleave them.
    const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(w, w));
}
}  // namespace

// Each 64-bit lane of s sums the differences of one row and of the row four below it; folding the
// four lanes gives the total, at most 64 * 255 = 16320.
uint32_t DenoiseSad8x8Avx2(const uint8_t *a, ptrdiff_t a_step, const uint8_t *b, ptrdiff_t b_step) {
    const __m256i s0 = _mm256_sad_epu8(FourRows(a, a_step), FourRows(b, b_step));
    const __m256i s1 = _mm256_sad_epu8(FourRows(a + 4 * a_step, a_step), FourRows(b + 4 * b_step, b_step));
    const __m256i s = _mm256_add_epi64(s0, s1);
    const __m128i h = _mm_add_epi64(_mm256_castsi256_si128(s), _mm256_extracti128_si256(s, 1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(h) + _mm_cvtsi128_si32(_mm_srli_si128(h, 8)));
}

// Loads block a once for all four candidates; out[i] belongs to b[i].
void DenoiseSad8x8X4Avx2(const uint8_t *a, ptrdiff_t a_step, const uint8_t *const b[4], ptrdiff_t b_step,
                         uint32_t out[4]) {
    const __m256i x0 = FourRows(a, a_step), x1 = FourRows(a + 4 * a_step, a_step);
    __m256i s[4];
    for (int32_t i = 0; i < 4; ++i)
        s[i] = _mm256_add_epi64(_mm256_sad_epu8(x0, FourRows(b[i], b_step)),
                                _mm256_sad_epu8(x1, FourRows(b[i] + 4 * b_step, b_step)));
    // Each 64-bit lane holds a partial sum: fold the four lanes of each.
    const __m256i ab = _mm256_add_epi64(_mm256_unpacklo_epi64(s[0], s[1]), _mm256_unpackhi_epi64(s[0], s[1]));
    const __m256i cd = _mm256_add_epi64(_mm256_unpacklo_epi64(s[2], s[3]), _mm256_unpackhi_epi64(s[2], s[3]));
    const __m128i lo = _mm_add_epi64(_mm256_castsi256_si128(ab), _mm256_extracti128_si256(ab, 1));  // s0, s1
    const __m128i hi = _mm_add_epi64(_mm256_castsi256_si128(cd), _mm256_extracti128_si256(cd, 1));  // s2, s3
    // The low 32 bits of each (the sums stay below 2^14).
    const __m128i l = _mm_shuffle_epi32(lo, _MM_SHUFFLE(0, 0, 2, 0)),
                  h = _mm_shuffle_epi32(hi, _MM_SHUFFLE(0, 0, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi64(l, h));
}

void DenoiseOwnSq3RowAvx2(uint32_t *h, const uint8_t *a, const uint8_t *b, int32_t n, int32_t add) {
    const auto sq = [&](int32_t j) {
        // 32-bit lanes are needed: one square reaches 65025 and a sum of three 195075.
        const __m256i d = _mm256_sub_epi32(Load8(a + j), Load8(b + j));
        return _mm256_mullo_epi32(d, d);
    };
    // Column 0 has no left neighbour to read, so the vector loop starts at column 1.
    DenoiseOwnSq3SpanScalar(h, a, b, n, add, 0, 1);
    int32_t j = 1;
    // Columns j - 1 .. j + 8 read.
    for (; j + 9 <= n; j += 8) {
        __m256i v = _mm256_add_epi32(_mm256_add_epi32(sq(j - 1), sq(j)), sq(j + 1));
        __m256i *o = reinterpret_cast<__m256i *>(h + j);
        // With add zero the old contents of h are overwritten, so they need no clearing first.
        if (add != 0) v = _mm256_add_epi32(v, _mm256_loadu_si256(o));
        _mm256_storeu_si256(o, v);
    }
    // For n = 18 the loop runs at j = 1 and j = 9, which leaves column 17 to this call.
    DenoiseOwnSq3SpanScalar(h, a, b, n, add, j, n);
}

// Averages each current pixel with its references: the squared differences give a table index, the
// table a weight, and a reciprocal replaces the final division. The gate and weight rows are
// optional per reference.
void DenoiseOwnRowAvx2(const DenoiseOwnRow *row) {
    alignas(32) int32_t scale[256];
    alignas(32) int32_t table[kDenoiseOwnSteps];
    for (int32_t i = 0; i < 256; ++i) scale[i] = row->scale[i];
    for (int32_t i = 0; i < kDenoiseOwnSteps; ++i) table[i] = row->table[i];
    const int32_t *recip = reinterpret_cast<const int32_t *>(DenoiseOwnRecip());
    const __m256i full = _mm256_set1_epi32(kDenoiseOwnFull);
    const __m256i dmax = _mm256_set1_epi32(65535);
    const __m256i qmax = _mm256_set1_epi32(kDenoiseOwnSteps - 1);
    const __m256i half = _mm256_set1_epi32(32768);
    const int32_t n = row->n;
    int32_t j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i c = Load8(row->cur + j);
        const __m256i s = _mm256_i32gather_epi32(scale, c, 4);
        __m256i total = full;
        // The shift gives the current pixel a weight of 64, so total has to start from that same
        // weight for sum / total to be an average.
        __m256i sum = _mm256_slli_epi32(c, 6);
        for (int32_t r = 0; r < row->refs; ++r) {
            const auto dist = [&](int32_t i) {
                return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row->dist[r][i] + j));
            };
            // Three rows of three-column sums make a 3 x 3 distance of up to 9 * 65025 = 585225.
            // The cap at 65535 keeps the product with any 16-bit scale inside 32 unsigned bits,
            // hence the unsigned shift and minimum below.
            const __m256i d = _mm256_min_epu32(_mm256_add_epi32(_mm256_add_epi32(dist(0), dist(1)), dist(2)), dmax);
            // A distance of 900 at scale 128 gives 115200 >> 12 = 28; larger results stop at the
            // last table entry.
            const __m256i q = _mm256_min_epu32(_mm256_srli_epi32(_mm256_mullo_epi32(d, s), 12), qmax);
            __m256i w = _mm256_i32gather_epi32(table, q, 4);
            // The gate can only lower a weight, and 0 drops the reference at that pixel. It must
            // come before the weight is stored and summed.
            if (row->gate[r] != nullptr) w = _mm256_min_epi32(w, Load8(row->gate[r] + j));
            if (row->weight[r] != nullptr) Store8(row->weight[r] + j, w);
            total = _mm256_add_epi32(total, w);
            sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(w, Load8(row->ref[r] + j)));
        }
        const __m256i rc = _mm256_i32gather_epi32(recip, total, 4);
        // Rounds to nearest in 16-bit fixed point: a sum of 12864 with reciprocal 512 (a total of
        // 128) is 100.5 and comes out as 101.
        Store8(row->out + j, _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(sum, rc), half), 16));
        Store8(row->total + j, _mm256_srli_epi32(total, 2));
    }
    // The last n % 8 pixels, or the whole of a row shorter than 8.
    if (j < n) DenoiseOwnSpanScalar(row, j, n);
}
