// The chains of marked pixels a row of the non-local means falls into, and
// the loop that smooths one pixel of each of up to four chains at a time,
// shared by the vector forms of the row (denoise_avx2.cpp,
// denoise_avx512.cpp). Only for files built for AVX2 or above: every
// definition is local to the file that includes it (the vector-object symbol
// rule), built at that file's level.
//
// A pixel's window holds the smoothed values of the marked pixels before it
// in the scan, but only of those within 3 columns: two marked pixels of a row
// further apart never read each other. The marked pixels of a row therefore
// fall into chains (marked pixels at most 3 columns after the previous one),
// each of which depends on nothing else in the row, and the chains are
// smoothed side by side, every chain in its own order.
#pragma once

#include <immintrin.h>

#include <climits>
#include <cstddef>
#include <cstdint>

#include "denoise/denoise_kernels.h"

namespace {

// The pixel's own row, columns j - 3 .. j + 3 (byte 7 is 0): the three
// columns before it may have just been written, so they are read byte by
// byte (a wider load over a pending one-byte store would wait for it).
inline __m128i OwnRow(const uint8_t *p) {
    uint32_t ahead;
    __builtin_memcpy(&ahead, p, 4);
    const uint32_t lo = static_cast<uint32_t>(p[-3]) | static_cast<uint32_t>(p[-2]) << 8 |
                        static_cast<uint32_t>(p[-1]) << 16 | ahead << 24;
    return _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int32_t>(lo)),
                              _mm_cvtsi32_si128(static_cast<int32_t>(ahead >> 8)));
}

constexpr int32_t kNoColumn = INT32_MAX;

// The marked columns of a row in [j, end), in order, 32 mask bytes at a time.
class MarkedColumns {
public:
    MarkedColumns() = default;
    MarkedColumns(const uint8_t *mask, int32_t j, int32_t end) : mask_(mask), base_(j), end_(end) { Load(); }
    int32_t Next() {
        while (bits_ == 0) {
            base_ += 32;
            if (base_ >= end_) return kNoColumn;
            Load();
        }
        const int32_t j = base_ + __builtin_ctz(bits_);
        bits_ &= bits_ - 1;
        return j;
    }
    int32_t end() const { return end_; }
    // Stops before column `end` (not before the columns already taken).
    void SetEnd(int32_t end) {
        end_ = end;
        if (end - base_ < 32) bits_ &= end > base_ ? (1u << (end - base_)) - 1 : 0;
    }

private:
    void Load() {
        if (base_ + 32 <= end_) {
            const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(mask_ + base_));
            bits_ = static_cast<uint32_t>(
                _mm256_movemask_epi8(_mm256_cmpeq_epi8(m, _mm256_set1_epi8(static_cast<char>(-1)))));
            return;
        }
        bits_ = 0;
        for (int32_t j = base_; j < end_; ++j)
            if (mask_[j] == 255) bits_ |= 1u << (j - base_);
    }
    const uint8_t *mask_ = nullptr;
    int32_t base_ = 0;
    int32_t end_ = 0;
    uint32_t bits_ = 0;
};

// A column s in [lo + 3, end) that starts a chain (marked, the three columns
// before it not), nearest the middle of [lo, end); kNoColumn if none. The
// marked columns before s then lie at least 4 before every one from s on.
int32_t ChainStart(const uint8_t *mask, int32_t lo, int32_t end) {
    auto starts = [mask](int32_t s) {
        return mask[s] == 255 && mask[s - 1] != 255 && mask[s - 2] != 255 && mask[s - 3] != 255;
    };
    const int32_t mid = lo + (end - lo) / 2;
    for (int32_t s = mid > lo + 3 ? mid : lo + 3; s < end; ++s)
        if (starts(s)) return s;
    for (int32_t s = mid - 1; s >= lo + 3; --s)
        if (starts(s)) return s;
    return kNoColumn;
}

// One chain of work: the marked columns of a range of the row, the next one
// to smooth (kNoColumn: the range is done).
struct NlmLane {
    MarkedColumns columns;
    int32_t next = kNoColumn;
    bool whole = false;  // no chain starts in the rest of the range
};

constexpr int32_t kNlmLanes = 4;

// Gives the idle lane the second half of the busiest lane's range, split at
// a chain start.
void NlmShare(const uint8_t *mask, NlmLane *lanes, NlmLane *idle) {
    NlmLane *busy = nullptr;
    for (int32_t l = 0; l < kNlmLanes; ++l) {
        NlmLane &lane = lanes[l];
        if (lane.next == kNoColumn || lane.whole || lane.columns.end() - lane.next < 8) continue;
        if (busy == nullptr || lane.columns.end() - lane.next > busy->columns.end() - busy->next) busy = &lane;
    }
    if (busy == nullptr) return;
    const int32_t end = busy->columns.end();
    const int32_t s = ChainStart(mask, busy->next + 1, end);
    if (s == kNoColumn) {
        busy->whole = true;
        return;
    }
    busy->columns.SetEnd(s);
    idle->columns = MarkedColumns(mask, s, end);
    idle->next = idle->columns.Next();
    idle->whole = false;
}

// Smooths the marked pixels of row img in columns [x0, x1) (the row
// kernel's contract): every step hands one pixel of each busy lane, up to
// kNlmLanes of them, to smooth(at, n), which smooths the n pixels at at[0 ..
// n - 1] (and may read at[n .. kNlmLanes - 1], which repeat at[n - 1]).
// Pixels up to x1 - 2 load columns j - 3 .. j + 4; the last one, whose loads
// would reach past x1 + 2, takes the scalar form.
template <class Smooth>
inline void NlmRowInChains(uint8_t *img, ptrdiff_t step, const uint8_t *mask, int32_t x0, int32_t x1,
                           const int32_t *weights, Smooth &&smooth) {
    NlmLane lanes[kNlmLanes];
    lanes[0].columns = MarkedColumns(mask, x0, x1);
    lanes[0].next = lanes[0].columns.Next();
    for (;;) {
        for (NlmLane &lane : lanes)
            if (lane.next == kNoColumn) NlmShare(mask, lanes, &lane);
        uint8_t *at[kNlmLanes];
        int32_t n = 0;
        bool busy = false;
        for (NlmLane &lane : lanes) {
            if (lane.next == kNoColumn) continue;
            busy = true;
            if (lane.next + 2 <= x1)
                at[n++] = img + lane.next;
            else
                NlmPixel(img + lane.next, step, weights);
            lane.next = lane.columns.Next();
        }
        if (!busy) break;
        if (n == 0) continue;
        for (int32_t l = n; l < kNlmLanes; ++l) at[l] = at[n - 1];
        smooth(at, n);
    }
}

}  // namespace
