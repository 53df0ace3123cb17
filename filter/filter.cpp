// Public entry points of the shared image kernels: the printed precondition
// checks, then the caller's record of kernels (filter_init.cpp).
#include "filter/filter.h"

#include <cstdio>

#include "filter/filter_kernels.h"

namespace {

// Runs the printed checks on the caller's sizes and pointers, then hands the work to a function
// pointer in the given FilterKernels record, so one entry point serves scalar and vector code
// alike. A failed check never stops a call; separate early returns deal with unusable sizes and
// empty rectangles. BoxCountMap takes no record and has to fill coef for the same size and radius
// before guide_filter_fixed reads it. Nothing is kept here between calls: every buffer belongs to
// the caller.
constexpr const char *kFilterFile = "filter";

// A failed precondition prints its line and the kernel carries on.
void Expect(bool holds, const char *text, int line) {
    if (!holds) std::printf("%s failed at %s:%d.\n", text, kFilterFile, line);
}
// A macro, so that __LINE__ is the line of the check itself; the printed number changes whenever
// that check moves within the file.
#define FILTER_EXPECT(holds, text) Expect((holds), (text), __LINE__)

// mask is the alignment less one: an address ending in 0x8 passes with 0x7 (8 bytes) but fails
// with 0xf (16 bytes).
bool Aligned(const void *ptr, uintptr_t mask) { return (reinterpret_cast<uintptr_t>(ptr) & mask) == 0; }

// Radii beyond this cannot have an integral-image buffer; they, negative
// radii and empty planes leave every buffer untouched.
constexpr int32_t kMaxRadius = 1 << 24;
bool Filterable(int32_t width, int32_t height, int32_t r) {
    return width > 0 && height > 0 && r >= 0 && r <= kMaxRadius;
}

void CheckBoxFilter(const uint8_t *input, const int32_t *coef, const int32_t *itg, const void *mean_i, int32_t width,
                    int32_t height) {
    FILTER_EXPECT(!(width & 0x7), "!((width) & 0x7)");
    FILTER_EXPECT(!(height & 0x1), "!((height) & 0x1)");
    FILTER_EXPECT(Aligned(itg, 0xf), "!(((unsigned int)itg) & 0xf)");
    FILTER_EXPECT(Aligned(input, 0x7), "!(((unsigned int)input) & 0x7)");
    FILTER_EXPECT(Aligned(mean_i, 0xf), "!(((unsigned int)mean_i) & 0xf)");
    FILTER_EXPECT(Aligned(coef, 0xf), "!(((unsigned int)coef) & 0xf)");
}

// Repeats the size, itg, input and coef conditions of CheckBoxFilter, so one odd height prints two
// lines that differ in their line number.
void CheckBoxFilterSquared(const uint8_t *input, const int32_t *coef, const int32_t *itg, const void *mean_ii,
                           int32_t width, int32_t height) {
    FILTER_EXPECT(!(width & 0x7), "!((width) & 0x7)");
    FILTER_EXPECT(!(height & 0x1), "!((height) & 0x1)");
    FILTER_EXPECT(Aligned(itg, 0xf), "!(((unsigned int)itg) & 0xf)");
    FILTER_EXPECT(Aligned(input, 0x7), "!(((unsigned int)input) & 0x7)");
    FILTER_EXPECT(Aligned(mean_ii, 0xf), "!(((unsigned int)mean_ii) & 0xf)");
    FILTER_EXPECT(Aligned(coef, 0xf), "!(((unsigned int)coef) & 0xf)");
}

void CheckGuidedCombine(const void *mean_ii, const uint8_t *mean_i, const uint8_t *output, const uint8_t *input,
                        int64_t imsz) {
    FILTER_EXPECT(!(imsz & 0xf), "!((imsz) & 0xf)");
    FILTER_EXPECT(Aligned(mean_i, 0xf), "!(((unsigned int)mean_i) & 0xf)");
    FILTER_EXPECT(Aligned(mean_ii, 0xf), "!(((unsigned int)mean_ii) & 0xf)");
    FILTER_EXPECT(Aligned(input, 0x7), "!(((unsigned int)input) & 0x7)");
    FILTER_EXPECT(Aligned(output, 0xf), "!(((unsigned int)output) & 0xf)");
}

void CheckScaledBlend(const uint8_t *output, const uint8_t *input, const uint8_t *gray_filterd, float scale,
                      int64_t sz) {
    // Both weights must fit a signed 8-bit value. A scale of 8 gives w = 128, which fails, and
    // w_smooth = -112, which passes; a NaN scale fails both tests.
    const double w = static_cast<double>(scale) * 16;
    const double w_smooth = (1 - static_cast<double>(scale)) * 16;
    FILTER_EXPECT(!(sz & 0x7), "!((sz) & 0x7)");
    FILTER_EXPECT(Aligned(gray_filterd, 0x7), "!(((unsigned int)gray_filterd) & 0x7)");
    FILTER_EXPECT(Aligned(input, 0x7), "!(((unsigned int)input) & 0x7)");
    FILTER_EXPECT(Aligned(output, 0x7), "!(((unsigned int)output) & 0x7)");
    FILTER_EXPECT(-128 <= w && w <= 127, "-128 <= (scale * 16) && (scale * 16) <= 127");
    FILTER_EXPECT(-128 <= w_smooth && w_smooth <= 127, "-128 <= ((1 - scale) * 16) && ((1 - scale) * 16) <= 127");
}

uint32_t *Words(int32_t *itg) { return reinterpret_cast<uint32_t *>(itg); }

}  // namespace

void BoxCountMap(int32_t r, int32_t *coef, int32_t width, int32_t height) {
    if (!Filterable(width, height, r)) return;
    // Neighbours before i plus neighbours after it, each capped at r, plus i itself. With n = 5
    // and r = 2, i = 0 gives 0 + 2 + 1 = 3 and i = 2 gives 5.
    auto span = [r](int32_t i, int32_t n) { return (i < r ? i : r) + (n - 1 - i < r ? n - 1 - i : r) + 1; };
    for (int32_t i = 0; i < height; ++i) {
        const int32_t rows = span(i, height);
        // Widened before the multiplication, so that the row offset of a large plane does not
        // overflow 32 bits.
        int32_t *row = coef + static_cast<ptrdiff_t>(i) * width;
        for (int32_t k = 0; k < width; ++k) row[k] = rows * span(k, width);
    }
}

void guide_filter_fixed(const FilterKernels *k, void *scratch, const uint8_t *input, uint8_t *output,
                        const int32_t *coef, int32_t *itg, int32_t width, int32_t height, int32_t r) {
    // Laid out ahead of the size test because the checks need the addresses of both means, and
    // they print even for sizes that are then rejected.
    const FilterScratchLayout s = FilterScratchOf(scratch, width, height);
    CheckBoxFilter(input, coef, itg, s.mean_i, width, height);
    CheckBoxFilterSquared(input, coef, itg, s.mean_ii, width, height);
    CheckGuidedCombine(s.mean_ii, s.mean_i, output, input, static_cast<int64_t>(width) * height);
    if (!Filterable(width, height, r)) return;
    k->guide(static_cast<uint8_t *>(scratch), input, output, coef, Words(itg), width, height, r);
}

void ScaledBlend(const FilterKernels *k, uint8_t *output, const uint8_t *input, const uint8_t *gray_filterd,
                 float scale, int32_t step, int32_t rows, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    CheckScaledBlend(output, input, gray_filterd, scale, static_cast<int64_t>(step) * rows);
    // Comes after the checks, so an empty rectangle still prints its failed conditions.
    if (x1 <= x0 || y1 <= y0) return;
    const ptrdiff_t start = static_cast<ptrdiff_t>(y0) * step + x0;
    // The weights are whole sixteenths: a scale of 0.3 truncates 4.8 to 4 for input and leaves 12
    // for gray_filterd.
    k->blend(output + start, input + start, gray_filterd + start, FilterBlendWeights(scale), step, y1 - y0, x1 - x0);
}

uint32_t SaturationEnhacne(const FilterKernels *k, const XMat *u, const XMat *y, const XMat *v, float g, float fm,
                           float fe) {
    return k->saturation(u, y, v, g, fm, fe);
}
