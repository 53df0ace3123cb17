// Scalar forms of the guided filter's passes: the arithmetic one pixel at a
// time, the reference every vector form is compared with.
#include "filter/filter.h"
#include "filter/filter_kernels.h"

namespace {

// A row takes w + 2p words and p rows lie above the data, so with w = 4 and p = 2 row -1 has its
// data column 0 at word (2 - 1) * 8 + 2 = 10.
inline uint32_t *ItgRow(uint32_t *itg, int32_t w, int32_t p, int32_t j) {
    return itg + static_cast<ptrdiff_t>(p + j) * (w + 2 * p) + p;
}
inline const uint32_t *ItgRow(const uint32_t *itg, int32_t w, int32_t p, int32_t j) {
    return itg + static_cast<ptrdiff_t>(p + j) * (w + 2 * p) + p;
}

// Window sum of pixel (y, x) from the padded integral image, modulo 2^32.
inline uint32_t WindowSum(const uint32_t *below, const uint32_t *above, int32_t x, int32_t r) {
    // Four corners from rows y + r and y - r - 1. Column x - r - 1 goes down to -r - 1, so the
    // left pad must hold at least r + 1 words. The integral may wrap past 2^32; the differences
    // wrap back as long as the window's own sum fits in 32 bits.
    return below[x + r] - above[x + r] - below[x - r - 1] + above[x - r - 1];
}

// trunc(float(S) / float(count)) of pixel x's window, S read as signed.
inline int32_t WindowMean(const uint32_t *below, const uint32_t *above, const int32_t *coef_row, int32_t x, int32_t r) {
    // The vector form converts its lanes with _mm_cvtepi32_ps, which reads them as signed, so
    // equal quotients need the same reading here.
    const float s = static_cast<float>(FilterAsSigned(WindowSum(below, above, x, r)));
    const float n = static_cast<float>(coef_row[x]);
    return FilterTruncF(s / n);
}

// The combination of one pixel: v = int16(q - m*m), trunc(float(I*v + m*e) /
// float(v + e)) saturated to 0..255.
inline uint8_t CombinePixel(uint16_t q, int32_t m, int32_t in, int32_t e) {
    const int32_t v = FilterAsSigned16(static_cast<uint32_t>(q) - static_cast<uint32_t>(m * m));
    const int32_t num = in * v + m * e;
    const int32_t den = v + e;
    // For v >= 0 and e > 0 this is a weighted average of pixel and mean: in = 120, m = 100, v =
    // 100 and e = 100 give 22000 / 200 = 110. A flat window has v = 0 and gives m back.
    const float f = static_cast<float>(num) / static_cast<float>(den);
    return static_cast<uint8_t>(FilterClamp(FilterTruncF(f), 0, 255));
}

// Writes the data columns and the right and bottom pads. The left pad and the top pad are read but
// not set here, so they must already hold zeros; row 0 takes its prev from the top pad.
template <bool kSquared>
void IntegralRows(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    for (int32_t y = 0; y < h; ++y) {
        uint32_t *row = ItgRow(itg, w, p, y);
        const uint32_t *prev = row - (w + 2 * p);
        const uint8_t *in = input + static_cast<ptrdiff_t>(y) * w;
        uint32_t run = 0;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = in[x];
            run += kSquared ? v * v : v;
            row[x] = run + prev[x];
        }
    }
    // The right pad goes first, since the bottom pad copies the last row together with its right
    // pad.
    FilterIntegralRightPad(itg, w, p, 0, h);
    FilterIntegralBottomPad(itg, w, h, p);
}

}  // namespace

// Lets a window cross the right edge without a test: a column past w - 1 reads the row's last sum
// and so adds nothing. With w = 5 and r = 2, pixel 4 reads column 6, which equals column 4. Needs
// w >= 1.
void FilterIntegralRightPad(uint32_t *itg, int32_t w, int32_t p, int32_t y_begin, int32_t y_end) {
    for (int32_t y = y_begin; y < y_end; ++y) {
        uint32_t *row = ItgRow(itg, w, p, y);
        const uint32_t last = row[w - 1];
        for (int32_t k = 0; k < p; ++k) row[w + k] = last;
    }
}

void FilterIntegralBottomPad(uint32_t *itg, int32_t w, int32_t h, int32_t p) {
    const uint32_t *last = ItgRow(itg, w, p, h - 1);
    for (int32_t k = 0; k < p; ++k) {
        std::memcpy(ItgRow(itg, w, p, h + k), last, sizeof(uint32_t) * static_cast<size_t>(w + p));
    }
}

void FilterIntegralScalar(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    IntegralRows<false>(itg, input, w, h, p);
}

void FilterIntegralSquaredScalar(uint32_t *itg, const uint8_t *input, int32_t w, int32_t h, int32_t p) {
    IntegralRows<true>(itg, input, w, h, p);
}

void FilterBoxMeanSpanScalar(uint8_t *mean_row, const uint32_t *below, const uint32_t *above, const int32_t *coef_row,
                             int32_t r, int32_t x_begin, int32_t x_end) {
    for (int32_t x = x_begin; x < x_end; ++x) {
        // x counts from the start of the row even when x_begin is not 0, so callers pass row
        // starts, not advanced pointers. The clamp must precede the narrowing, which would
        // otherwise wrap.
        mean_row[x] = static_cast<uint8_t>(FilterClamp(WindowMean(below, above, coef_row, x, r), 0, 255));
    }
}

void FilterBoxMeanSquaredSpanScalar(void *mean_row, const uint32_t *below, const uint32_t *above,
                                    const int32_t *coef_row, int32_t r, int32_t x_begin, int32_t x_end) {
    for (int32_t x = x_begin; x < x_end; ++x) {
        // No clamp here: a mean of squared pixels is at most 65025, which fits the 16 unsigned
        // bits kept.
        const uint32_t q = static_cast<uint32_t>(WindowMean(below, above, coef_row, x, r));
        FilterStore16(mean_row, x, static_cast<uint16_t>(q & 0xFFFFu));
    }
}

void FilterMeanSquaredCombineSpanScalar(uint8_t *output_row, const uint8_t *mean_i_row, const uint8_t *input_row,
                                        const uint32_t *below, const uint32_t *above, const int32_t *coef_row,
                                        int32_t r, int32_t e, int32_t x_begin, int32_t x_end) {
    for (int32_t x = x_begin; x < x_end; ++x) {
        const uint32_t q = static_cast<uint32_t>(WindowMean(below, above, coef_row, x, r));
        output_row[x] = CombinePixel(static_cast<uint16_t>(q & 0xFFFFu), mean_i_row[x], input_row[x], e);
    }
}

void FilterBoxMeanScalar(uint8_t *mean_i, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h, int32_t p,
                         int32_t r) {
    for (int32_t y = 0; y < h; ++y) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(y) * w;
        // Output row 0 reads itg row -r - 1 and output row h - 1 reads row h + r - 1, so p must be
        // at least r + 1.
        FilterBoxMeanSpanScalar(mean_i + base, ItgRow(itg, w, p, y + r), ItgRow(itg, w, p, y - r - 1), coef + base, r,
                                0, w);
    }
}

void FilterBoxMeanSquaredScalar(void *mean_ii, const uint32_t *itg, const int32_t *coef, int32_t w, int32_t h,
                                int32_t p, int32_t r) {
    for (int32_t y = 0; y < h; ++y) {
        const ptrdiff_t base = static_cast<ptrdiff_t>(y) * w;
        FilterBoxMeanSquaredSpanScalar(static_cast<uint8_t *>(mean_ii) + 2 * base, ItgRow(itg, w, p, y + r),
                                       ItgRow(itg, w, p, y - r - 1), coef + base, r, 0, w);
    }
}

void FilterCombineRangeScalar(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output,
                              const uint8_t *input, ptrdiff_t begin, ptrdiff_t end) {
    for (ptrdiff_t i = begin; i < end; ++i) output[i] = CombinePixel(FilterLoad16(mean_ii, i), mean_i[i], input[i], e);
}

void FilterCombineScalar(const void *mean_ii, const uint8_t *mean_i, int32_t e, uint8_t *output, const uint8_t *input,
                         ptrdiff_t n) {
    FilterCombineRangeScalar(mean_ii, mean_i, e, output, input, 0, n);
}

FilterScratchLayout FilterScratchOf(void *scratch, int32_t w, int32_t h) {
    const uintptr_t addr = reinterpret_cast<uintptr_t>(scratch);
    // Rounds up to 16 bytes: an address ending in hex 5 moves by 11, and the outer mask turns a
    // move of 16 into 0. The buffer needs up to 15 spare bytes for this.
    uint8_t *mean_i = static_cast<uint8_t *>(scratch) + ((16 - (addr & 15u)) & 15u);
    const ptrdiff_t n = (w > 0 && h > 0) ? static_cast<ptrdiff_t>(w) * h : 0;
    return FilterScratchLayout{mean_i, mean_i + n};
}

void FilterGuideScalar(uint8_t *scratch, const uint8_t *input, uint8_t *output, const int32_t *coef, uint32_t *itg,
                       int32_t w, int32_t h, int32_t r) {
    const FilterScratchLayout s = FilterScratchOf(scratch, w, h);
    const int32_t p = FilterPad(r);
    // BoxFilter, BoxFilterSquared, GuidedCombine.
    FilterIntegralScalar(itg, input, w, h, p);
    FilterBoxMeanScalar(s.mean_i, itg, coef, w, h, p, r);
    // Overwrites the plane's integral image in itg, so mean_i must be finished by now. itg is left
    // holding the integral of squares.
    FilterIntegralSquaredScalar(itg, input, w, h, p);
    FilterBoxMeanSquaredScalar(s.mean_ii, itg, coef, w, h, p, r);
    FilterCombineScalar(s.mean_ii, s.mean_i, kFilterEpsUnits, output, input, static_cast<ptrdiff_t>(w) * h);
}
