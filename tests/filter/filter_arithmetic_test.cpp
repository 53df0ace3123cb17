// Hand-computed cases that pin the arithmetic of the shared image kernels:
// window counts, the padded integral layout and its 32-bit wrap, the
// single-precision box means, the combination, the 1/16-step blend and the
// chroma saturation, in every form this processor runs; and the printed
// precondition lines of the public entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "support/forms.h"
#include "filter/filter_kernels.h"
#include "support/norb_test.h"

namespace {

// The forms this build has and this processor runs.
std::vector<const FilterKernels *> Forms() {
    std::vector<const FilterKernels *> forms;
    for (SimdForm f : norbtest::RunnableForms()) forms.push_back(&norbtest::KernelsAt(f).filter);
    return forms;
}
// The name of the form whose record k is.
const char *FormOf(const FilterKernels *k) {
    for (SimdForm f : norbtest::RunnableForms())
        if (k == &norbtest::KernelsAt(f).filter) return SimdFormName(f);
    return "unknown";
}
// The record the public entry points run in these tests.
const FilterKernels *Current() { return &norbtest::CurrentKernels().filter; }

// 16-byte aligned storage, zeroed.
template <class T>
class Block {
public:
    explicit Block(size_t n) : raw_(n * sizeof(T) + 16, 0) {
        const uintptr_t a = (reinterpret_cast<uintptr_t>(raw_.data()) + 15) & ~static_cast<uintptr_t>(15);
        ptr_ = reinterpret_cast<T *>(a);
    }
    T *get() { return ptr_; }
    T &operator[](size_t i) { return ptr_[i]; }

private:
    std::vector<uint8_t> raw_;
    T *ptr_;
};

// Everything guide_filter_fixed needs for one geometry, as a module keeps it.
struct GuideBuffers {
    GuideBuffers(int32_t w, int32_t h, int32_t r)
        : w(w),
          h(h),
          r(r),
          input(static_cast<size_t>(w) * h),
          output(static_cast<size_t>(w) * h),
          coef(static_cast<size_t>(w) * h),
          itg(static_cast<size_t>(FilterItgElements(w, h, r))),
          scratch(static_cast<size_t>(FilterScratchBytes(w, h))) {
        BoxCountMap(r, coef.get(), w, h);
    }
    void Run(const FilterKernels &k) {
        k.guide(scratch.get(), input.get(), output.get(), coef.get(), reinterpret_cast<uint32_t *>(itg.get()), w, h, r);
    }
    uint8_t &In(int32_t y, int32_t x) { return input[static_cast<size_t>(y) * w + x]; }
    uint8_t Out(int32_t y, int32_t x) { return output[static_cast<size_t>(y) * w + x]; }
    int32_t w, h, r;
    Block<uint8_t> input, output;
    Block<int32_t> coef, itg;
    Block<uint8_t> scratch;
};

TEST(FilterGeometry, PadRowLengthAndReservationFollowTheRadius) {
    EXPECT_EQ(20, FilterPad(16));
    EXPECT_EQ(12, FilterPad(8));
    EXPECT_EQ(4, FilterPad(1));
    EXPECT_EQ(4, FilterPad(0));
    EXPECT_EQ(216, FilterItgRowLength(176, 16));
    EXPECT_EQ(217 * 185, FilterItgElements(176, 144, 16));
    EXPECT_EQ(216 * 184 + 20, FilterItgMinElements(176, 144, 16));
    EXPECT_EQ(3 * 176 * 144 + 15, FilterScratchBytes(176, 144));
    EXPECT_EQ(655, FilterEpsToUnits(kFilterEps));
    EXPECT_EQ(655, kFilterEpsUnits);
}

TEST(BoxCountMap, CountsThePixelsOfEachClippedWindow) {
    // 5 x 4 plane, r = 1: rows span 2,3,3,2 and columns 2,3,3,3,2.
    std::vector<int32_t> coef(20, -1);
    BoxCountMap(1, coef.data(), 5, 4);
    const int32_t expected[20] = {4, 6, 6, 6, 4, 6, 9, 9, 9, 6, 6, 9, 9, 9, 6, 4, 6, 6, 6, 4};
    for (int32_t i = 0; i < 20; ++i) EXPECT_EQ(expected[i], coef[i]) << "pixel " << i;

    std::vector<int32_t> big(176 * 144);
    BoxCountMap(16, big.data(), 176, 144);
    EXPECT_EQ(17 * 17, big[0]);
    EXPECT_EQ(17 * 17, big[176 * 144 - 1]);
    EXPECT_EQ(33 * 33, big[50 * 176 + 60]);
    EXPECT_EQ(17 * 33, big[50 * 176]);
}

TEST(IntegralImage, FillsDataRightPadAndBottomPadAndLeavesTopAndLeftPadsZero) {
    // 3 x 2 plane, r = 1 (p = 4, L = 11):   1 2 3 / 4 5 6.
    const uint8_t plane[6] = {1, 2, 3, 4, 5, 6};
    const int32_t w = 3, h = 2, p = 4, len = w + 2 * p;
    const int32_t rows = h + 2 * p;
    for (const FilterKernels *k : Forms()) {
        for (bool squared : {false, true}) {
            std::vector<uint32_t> itg(static_cast<size_t>(FilterItgMinElements(w, h, 1)), 0);
            (squared ? k->integral_squared : k->integral)(itg.data(), plane, w, h, p);
            const uint32_t data[2][3] = {{1, 3, 6}, {5, 12, 21}};
            const uint32_t data_sq[2][3] = {{1, 5, 14}, {17, 46, 91}};
            for (int32_t j = 0; j < rows; ++j) {
                for (int32_t i = 0; i < len; ++i) {
                    uint32_t want = 0;
                    if (j >= p && i >= p) {
                        const int32_t y = j - p < h ? j - p : h - 1;
                        const int32_t x = i - p < w ? i - p : w - 1;
                        want = squared ? data_sq[y][x] : data[y][x];
                    }
                    EXPECT_EQ(want, itg[static_cast<size_t>(j) * len + i])
                        << FormOf(k) << (squared ? " squared" : "") << " at (" << j << ", " << i << ")";
                }
            }
        }
    }
}

TEST(IntegralImage, SquaredSumsWrapModulo2To32) {
    // 300 x 300 of 255: the last integral value is 90000 * 65025 mod 2^32.
    const int32_t w = 300, h = 300, p = FilterPad(16);
    std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 255);
    for (const FilterKernels *k : Forms()) {
        std::vector<uint32_t> itg(static_cast<size_t>(FilterItgMinElements(w, h, 16)), 0);
        k->integral_squared(itg.data(), plane.data(), w, h, p);
        const size_t last = static_cast<size_t>(p + h - 1) * (w + 2 * p) + p + w - 1;
        EXPECT_EQ(static_cast<uint32_t>(5852250000ull - 4294967296ull), itg[last]) << FormOf(k);
    }
}

TEST(GuideFilter, ConstantPlanesComeOutUnchangedCornersIncluded) {
    struct Case {
        int32_t w, h, r;
        uint8_t value;
    };
    const Case cases[] = {{176, 144, 16, 77}, {176, 144, 8, 255}, {64, 48, 16, 0}, {21, 13, 8, 200}, {40, 40, 32, 128}};
    for (const FilterKernels *k : Forms()) {
        for (const Case &c : cases) {
            GuideBuffers b(c.w, c.h, c.r);
            std::memset(b.input.get(), c.value, static_cast<size_t>(c.w) * c.h);
            b.Run(*k);
            for (int32_t i = 0; i < c.w * c.h; ++i) {
                ASSERT_EQ(c.value, b.output[static_cast<size_t>(i)])
                    << FormOf(k) << " " << c.w << "x" << c.h << " r " << c.r << " pixel " << i;
            }
        }
    }
}

TEST(BoxMeanSquared, AFullWindowOf255RoundsTo65024AtRadius8) {
    // r = 8: 289 * 65025 = 18792225 becomes 18792224 in single precision, so
    // the inner mean is 65024 and v = -1; the output is still 255. With r = 16
    // the inner window (1089 pixels) gives 65025, and its corner window holds
    // the 289 pixels that round down; the r = 8 corner (81 pixels) is exact.
    for (int32_t r : {8, 16}) {
        const int32_t w = 48, h = 48, p = FilterPad(r);
        std::vector<uint8_t> plane(static_cast<size_t>(w) * h, 255);
        std::vector<int32_t> coef(plane.size());
        BoxCountMap(r, coef.data(), w, h);
        for (const FilterKernels *k : Forms()) {
            std::vector<uint32_t> itg(static_cast<size_t>(FilterItgMinElements(w, h, r)), 0);
            std::vector<uint16_t> mean_ii(plane.size());
            std::vector<uint8_t> mean_i(plane.size());
            k->integral_squared(itg.data(), plane.data(), w, h, p);
            k->box_mean_squared(mean_ii.data(), itg.data(), coef.data(), w, h, p, r);
            EXPECT_EQ(r == 8 ? 65024 : 65025, mean_ii[24 * w + 24]) << FormOf(k) << " r " << r;
            EXPECT_EQ(r == 8 ? 65025 : 65024, mean_ii[0]) << FormOf(k) << " r " << r;
            k->integral(itg.data(), plane.data(), w, h, p);
            k->box_mean(mean_i.data(), itg.data(), coef.data(), w, h, p, r);
            EXPECT_EQ(255, mean_i[24 * w + 24]);
            std::vector<uint8_t> out(plane.size());
            k->combine(mean_ii.data(), mean_i.data(), kFilterEpsUnits, out.data(), plane.data(),
                       static_cast<ptrdiff_t>(plane.size()));
            EXPECT_EQ(255, out[24 * w + 24]) << FormOf(k) << " r " << r;
        }
    }
}

TEST(GuideFilter, HalfBlackHalfWhitePlaneMovesOnlyNextToTheEdge) {
    // 64 x 48, columns 0..31 are 0 and 32..63 are 255, r = 8. At row 24 the
    // window of column 31 holds 9 black and 8 white columns of 17 rows:
    // m = 34680 / 289 = 120, q = 8843400 / 289 = 30600, v = 16200, output
    // trunc(120 * 655 / 16855) = 4. Column 32 mirrors it: m = 135,
    // q = 34425, output trunc((255 * 16200 + 135 * 655) / 16855) = 250.
    for (const FilterKernels *k : Forms()) {
        GuideBuffers b(64, 48, 8);
        for (int32_t y = 0; y < 48; ++y) {
            for (int32_t x = 0; x < 64; ++x) b.In(y, x) = x < 32 ? 0 : 255;
        }
        b.Run(*k);
        EXPECT_EQ(4, b.Out(24, 31)) << FormOf(k);
        EXPECT_EQ(250, b.Out(24, 32)) << FormOf(k);
        for (int32_t y : {0, 24, 47}) {
            for (int32_t x : {0, 22, 41, 63}) EXPECT_EQ(x < 32 ? 0 : 255, b.Out(y, x)) << y << "," << x;
        }
    }
}

TEST(GuidedCombine, ZeroDenominatorSaturatesLikeTheTruncatingConversion) {
    // v = -655 makes d = 0: n / 0 is an infinity (or NaN for n = 0), which the
    // truncating conversion turns into INT32_MIN, saturated to 0.
    const uint8_t m[16] = {10, 10, 0, 200, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
    uint16_t q[16];
    uint8_t in[16];
    for (int32_t i = 0; i < 16; ++i) {
        q[i] = static_cast<uint16_t>(m[i] * m[i] - 655);
        in[i] = static_cast<uint8_t>(i * 17);
    }
    q[4] = 100;  // v = 0: output is m
    for (const FilterKernels *k : Forms()) {
        uint8_t out[16];
        std::memset(out, 0xCD, sizeof out);
        k->combine(q, m, kFilterEpsUnits, out, in, 16);
        EXPECT_EQ(0, out[0]) << FormOf(k);
        EXPECT_EQ(0, out[2]) << FormOf(k);
        EXPECT_EQ(10, out[4]) << FormOf(k);
    }
}

struct BlendCase {
    float scale;
    uint8_t input, smooth, expected;
};
const BlendCase kBlendCases[] = {
    {1.0f, 200, 150, 200},   // w = 16 copies the input
    {0.05f, 200, 150, 150},  // w = 0 copies the smooth plane
    {2.0f, 200, 150, 250},   // (6400 - 2400) / 16
    {2.0f, 100, 150, 50},    // (3200 - 2400) / 16
    {5.0f, 0, 255, 0},       // -16320 >> 4 = -1020, saturated
    {5.0f, 255, 0, 255},     // 1275, saturated
    {0.5f, 1, 0, 0},         // 8 >> 4
    {3.0f, 0, 1, 0},         // -32 >> 4 = -2, saturated
};

TEST(ScaledBlend, BlendsInSixteenthsInsideTheRectangleOnly) {
    // A 19-column rectangle (not a multiple of 16) at column 3 of a 40 x 4
    // plane: everything outside it stays as it was.
    const int32_t step = 40, rows = 4, x0 = 3, x1 = 22, y0 = 1, y1 = 3;
    for (const FilterKernels *k : Forms()) {
        for (const BlendCase &c : kBlendCases) {
            std::vector<uint8_t> in(step * rows, c.input), smooth(step * rows, c.smooth), out(step * rows, 7);
            const ptrdiff_t start = y0 * step + x0;
            k->blend(out.data() + start, in.data() + start, smooth.data() + start, FilterBlendWeights(c.scale), step,
                     y1 - y0, x1 - x0);
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t x = 0; x < step; ++x) {
                    const bool inside = y >= y0 && y < y1 && x >= x0 && x < x1;
                    ASSERT_EQ(inside ? c.expected : 7, out[y * step + x])
                        << FormOf(k) << " scale " << c.scale << " at " << y << "," << x;
                }
            }
        }
    }
}

TEST(ScaledBlend, PublicEntryBlendsInPlaceAndIgnoresAnEmptyRectangle) {
    std::vector<uint8_t> plane(64 * 2, 200), smooth(64 * 2, 150);
    ScaledBlend(Current(), plane.data(), plane.data(), smooth.data(), 2.0f, 64, 2, 0, 0, 64, 2);
    for (uint8_t v : plane) ASSERT_EQ(250, v);
    ScaledBlend(Current(), plane.data(), plane.data(), smooth.data(), 2.0f, 64, 2, 10, 0, 10, 2);
    ScaledBlend(Current(), plane.data(), plane.data(), smooth.data(), 2.0f, 64, 2, 0, 1, 64, 1);
    for (uint8_t v : plane) ASSERT_EQ(250, v);
}

// One luma value under a 1 x 1 chroma region.
struct SaturationCase {
    uint8_t luma, chroma, expected;
};
const SaturationCase kSaturationCases[] = {
    {128, 138, 178},  // k = 5
    {0, 138, 148},    // k = 2
    {255, 138, 148},  // t = 1, k = 2.0234375, 148.23 truncated
    {64, 138, 163},   // k = 3.5
    {128, 200, 255},  // 488, saturated
    {128, 50, 0},     // -262, saturated
    {17, 128, 128},   // 128 stays for every luma
    {200, 128, 128},
};

TEST(SaturationEnhacne, ScalesChromaByTheLumaDependentGain) {
    // The same values across a 40-sample row, so the vector steps and the
    // tails both see them; U and V get the same gain.
    const int32_t n = 40;
    for (const FilterKernels *k : Forms()) {
        for (const SaturationCase &c : kSaturationCases) {
            std::vector<uint8_t> luma(2 * n * 2, c.luma), u(n, c.chroma), v(n, c.chroma);
            const XMat y_mat = xPlaneMat(luma.data(), 2 * n, 2, 2 * n);
            const XMat u_mat = xPlaneMat(u.data(), n, 1, n);
            const XMat v_mat = xPlaneMat(v.data(), n, 1, n);
            EXPECT_EQ(XERROR_NONE, k->saturation(&u_mat, &y_mat, &v_mat, 1.0f, 5.0f, 2.0f));
            for (int32_t j = 0; j < n; ++j) {
                ASSERT_EQ(c.expected, u[j]) << FormOf(k) << " luma " << int(c.luma) << " U " << int(c.chroma);
                ASSERT_EQ(c.expected, v[j]) << FormOf(k) << " luma " << int(c.luma) << " V " << int(c.chroma);
            }
        }
    }
}

TEST(SaturationEnhacne, EmptyRegionsChangeNothing) {
    std::vector<uint8_t> luma(64, 128), u(16, 138), v(16, 138);
    const XMat y_mat = xPlaneMat(luma.data(), 8, 8, 8);
    const XMat u_mat = xPlaneMat(u.data(), 4, 4, 4);
    const XMat v_mat = xPlaneMat(v.data(), 4, 4, 4);
    XMat no_rows, no_cols, vr;
    xSubMat(&u_mat, 0, 0, 4, 0, &no_rows);
    xSubMat(&u_mat, 0, 0, 0, 4, &no_cols);
    xSubMat(&v_mat, 0, 0, 4, 4, &vr);
    for (const FilterKernels *k : Forms()) {
        EXPECT_EQ(XERROR_NONE, k->saturation(&no_rows, &y_mat, &vr, 1.0f, 5.0f, 2.0f));
        EXPECT_EQ(XERROR_NONE, k->saturation(&no_cols, &y_mat, &vr, 1.0f, 5.0f, 2.0f));
    }
    EXPECT_EQ(XERROR_NONE, SaturationEnhacne(Current(), &no_rows, &y_mat, &vr, 1.0f, 5.0f, 2.0f));
    for (uint8_t c : u) EXPECT_EQ(138, c);
    for (uint8_t c : v) EXPECT_EQ(138, c);
}

// The region's counts, pixel by pixel, on regions whose width is not a
// multiple of 8 and whose step has slack the histogram must not count.
TEST(RegionHistogram, CountsEveryPixelOfTheRegionOnly) {
    const int32_t step = 37, rows = 9;
    std::vector<uint8_t> bytes(static_cast<size_t>(step) * rows);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    for (int32_t cols : {0, 1, 7, 8, 9, 23, 31}) {
        XMat plane = xPlaneMat(bytes.data(), step, rows, step);
        XMat region{};
        xSubMat(&plane, 3, 2, cols, 5, &region);
        uint32_t want[256] = {};
        for (int32_t r = 0; r < 5; ++r)
            for (int32_t c = 0; c < cols; ++c) ++want[bytes[static_cast<size_t>(r + 2) * step + 3 + c]];
        uint32_t got[256];
        std::memset(got, 0xEE, sizeof got);
        RegionHistogram(&region, got);
        for (int v = 0; v < 256; ++v) ASSERT_EQ(got[v], want[v]) << "cols " << cols << " value " << v;
    }
}

using norbtest::PrintedConditions;
using Texts = std::vector<std::string>;

TEST(PreconditionLines, ScaledBlendPrintsEachFailedConditionAndCarriesOn) {
    struct Case {
        const char *what;
        float scale;
        int32_t step, rows;
        uint32_t misalign_in, misalign_out;
        Texts lines;
    };
    const Case cases[] = {
        {"all hold", 2.0f, 64, 2, 0, 0, {}},
        {"scale 8", 8.0f, 64, 2, 0, 0, {"-128 <= (scale * 16) && (scale * 16) <= 127"}},
        {"scale -7", -7.0f, 64, 2, 0, 0, {"-128 <= ((1 - scale) * 16) && ((1 - scale) * 16) <= 127"}},
        {"odd size, misaligned",
         1.0f,
         33,
         3,
         1,
         4,
         {"!((sz) & 0x7)", "!(((unsigned int)input) & 0x7)", "!(((unsigned int)output) & 0x7)"}},
    };
    for (const Case &c : cases) {
        Block<uint8_t> in(static_cast<size_t>(c.step) * c.rows + 16), smooth(static_cast<size_t>(c.step) * c.rows),
            out(static_cast<size_t>(c.step) * c.rows + 16);
        testing::internal::CaptureStdout();
        ScaledBlend(Current(), out.get() + c.misalign_out, in.get() + c.misalign_in, smooth.get(), c.scale, c.step,
                    c.rows, 0, 0, 16, 1);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.lines, printed.empty() ? Texts{} : PrintedConditions(printed)) << c.what;
    }
}

TEST(PreconditionLines, GuidedFilterPassesPrintTheirConditionsInOrder) {
    // 20 x 7: width not a multiple of 8, odd height. The passes still filter
    // the plane (a constant plane stays constant).
    GuideBuffers b(20, 7, 16);
    std::memset(b.input.get(), 90, 140);
    testing::internal::CaptureStdout();
    guide_filter_fixed(Current(), b.scratch.get(), b.input.get(), b.output.get(), b.coef.get(), b.itg.get(), 20, 7, 16);
    const Texts printed = PrintedConditions(testing::internal::GetCapturedStdout());
    // mean_ii follows 140 bytes of mean_i, so it is not 16-byte aligned.
    const Texts expected = {"!((width) & 0x7)",
                            "!((height) & 0x1)",
                            "!((width) & 0x7)",
                            "!((height) & 0x1)",
                            "!(((unsigned int)mean_ii) & 0xf)",
                            "!((imsz) & 0xf)",
                            "!(((unsigned int)mean_ii) & 0xf)"};
    EXPECT_EQ(expected, printed);
    for (int32_t i = 0; i < 140; ++i) ASSERT_EQ(90, b.output[static_cast<size_t>(i)]) << i;

    // Misaligned buffers (the scratch area may lie anywhere: the filter puts
    // mean_i on a 16-byte boundary and mean_ii 64 bytes on).
    Block<uint8_t> input(64 + 16), output(64 + 16), scratch(static_cast<size_t>(FilterScratchBytes(32, 2)) + 16);
    Block<int32_t> coef(64 + 4);
    Block<int32_t> itg(static_cast<size_t>(FilterItgElements(32, 2, 8)) + 4);
    BoxCountMap(8, coef.get() + 1, 32, 2);
    testing::internal::CaptureStdout();
    guide_filter_fixed(Current(), scratch.get() + 5, input.get() + 1, output.get() + 8, coef.get() + 1, itg.get() + 2,
                       32, 2, 8);
    const Texts expected_passes = {"!(((unsigned int)itg) & 0xf)",   "!(((unsigned int)input) & 0x7)",
                                   "!(((unsigned int)coef) & 0xf)",  "!(((unsigned int)itg) & 0xf)",
                                   "!(((unsigned int)input) & 0x7)", "!(((unsigned int)coef) & 0xf)",
                                   "!(((unsigned int)input) & 0x7)", "!(((unsigned int)output) & 0xf)"};
    EXPECT_EQ(expected_passes, PrintedConditions(testing::internal::GetCapturedStdout()));
}

TEST(SimdForm, ScalarSwitchForcesTheScalarFormAndUnknownNamesChooseAutomatically) {
    EXPECT_EQ(SimdForm::kScalar, SimdChooseForm("scalar"));
    const SimdForm best = SimdChooseForm(nullptr);
    EXPECT_EQ(best, SimdChooseForm(""));
    EXPECT_EQ(best, SimdChooseForm("fastest please"));
    EXPECT_TRUE(SimdFormSupported(best));
    // A named form the processor lacks falls back to the best one below it.
    for (int32_t i = 0; i < kSimdFormCount; ++i) {
        const SimdForm named = static_cast<SimdForm>(i);
        const SimdForm chosen = SimdChooseForm(SimdFormName(named));
        EXPECT_EQ(SimdBestUpTo(named), chosen) << SimdFormName(named);
        EXPECT_LE(static_cast<int32_t>(chosen), i) << SimdFormName(named);
        EXPECT_TRUE(SimdFormSupported(chosen)) << SimdFormName(named);
        EXPECT_EQ(SimdFormSupported(named), chosen == named) << SimdFormName(named);
    }
    SimdForm parsed = SimdForm::kScalar;
    EXPECT_TRUE(SimdFormFromName("avx2", &parsed));
    EXPECT_EQ(SimdForm::kAvx2, parsed);
    EXPECT_FALSE(SimdFormFromName("AVX2", &parsed));
    EXPECT_TRUE(SimdFormFromName("avx512", &parsed));
    EXPECT_EQ(SimdForm::kAvx512, parsed);
    EXPECT_TRUE(SimdFormFromName("avx512vbmi", &parsed));
    EXPECT_EQ(SimdForm::kAvx512Vbmi, parsed);
}

}  // namespace
