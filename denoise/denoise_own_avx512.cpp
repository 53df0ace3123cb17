// 64-byte vector form of the own denoise mode's compensated average,
// sixteen pixels a step (the tables read by gathers from 32-bit copies).
#include <immintrin.h>

#include "denoise/denoise_kernels.h"

namespace {
inline __m512i Load16(const uint8_t *p) {
    return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}
inline void Store16(uint8_t *p, __m512i v) {
    // Keeps the low byte of each lane without saturating, so 256 would be stored as 0; callers
    // must pass values of 0..255.
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm512_cvtepi32_epi8(v));
}
}  // namespace

// Follows the same steps as DenoiseOwnRowAvx2 and differs mainly in finding the weights by
// register permutes instead of a gather.
void DenoiseOwnRowAvx512(const DenoiseOwnRow *row) {
    alignas(64) int32_t scale[256];
    alignas(64) int32_t table[kDenoiseOwnSteps];
    for (int32_t i = 0; i < 256; ++i) scale[i] = row->scale[i];
    for (int32_t i = 0; i < kDenoiseOwnSteps; ++i) table[i] = row->table[i];
    const int32_t *recip = reinterpret_cast<const int32_t *>(DenoiseOwnRecip());
    const __m512i full = _mm512_set1_epi32(kDenoiseOwnFull);
    const __m512i dmax = _mm512_set1_epi32(65535);
    const __m512i qmax = _mm512_set1_epi32(kDenoiseOwnSteps - 1);
    const __m512i half = _mm512_set1_epi32(32768);
    const int32_t n = row->n;
    int32_t j = 0;
    for (; j + 16 <= n; j += 16) {
        const __m512i c = Load16(row->cur + j);
        // The index comes before the table here, the reverse of the AVX2 gather.
        const __m512i s = _mm512_i32gather_epi32(c, scale, 4);
        __m512i total = full;
        __m512i sum = _mm512_slli_epi32(c, 6);
        for (int32_t r = 0; r < row->refs; ++r) {
            // The cap bounds the product with the scale, as in the AVX2 form.
            const __m512i d = _mm512_min_epu32(
                _mm512_add_epi32(
                    _mm512_add_epi32(_mm512_loadu_si512(row->dist[r][0] + j), _mm512_loadu_si512(row->dist[r][1] + j)),
                    _mm512_loadu_si512(row->dist[r][2] + j)),
                dmax);
            const __m512i q = _mm512_min_epu32(_mm512_srli_epi32(_mm512_mullo_epi32(d, s), 12), qmax);
            // A two-register permute looks only at the low 5 bits of each index, so it covers 32
            // entries. Both halves of the table are looked up and the mask chooses: q = 37 reads
            // entry 5 here and entry 37 in w_hi, and w_hi is taken because q is at least 32. The
            // loads reach entry 63, so the table must hold 64 entries.
            __m512i w = _mm512_permutex2var_epi32(_mm512_load_si512(table), q, _mm512_load_si512(table + 16));
            const __m512i w_hi = _mm512_permutex2var_epi32(_mm512_load_si512(table + 32), q,
                                                           _mm512_load_si512(table + 48));
            w = _mm512_mask_mov_epi32(w, _mm512_cmpge_epu32_mask(q, _mm512_set1_epi32(32)), w_hi);
            if (row->gate[r] != nullptr) w = _mm512_min_epi32(w, Load16(row->gate[r] + j));
            if (row->weight[r] != nullptr) Store16(row->weight[r] + j, w);
            total = _mm512_add_epi32(total, w);
            sum = _mm512_add_epi32(sum, _mm512_mullo_epi32(w, Load16(row->ref[r] + j)));
        }
        const __m512i rc = _mm512_i32gather_epi32(total, recip, 4);
        Store16(row->out + j, _mm512_srli_epi32(_mm512_add_epi32(_mm512_mullo_epi32(sum, rc), half), 16));
        // Dividing by 4 makes the total fit a byte, as long as it stays below 1024.
        Store16(row->total + j, _mm512_srli_epi32(total, 2));
    }
    // Up to 15 pixels remain, handled one span at a time from j by the scalar code.
    if (j < n) DenoiseOwnSpanScalar(row, j, n);
}
