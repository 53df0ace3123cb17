// Low-light stages: hand-computed values of the bright level, the
// transmission estimate and the recovery in every form, and the vector
// recoveries against the scalar one for every input (the kernel equality
// harness, tests/kernels, runs the stages as the pipeline chains them).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "low_light/low_light_kernels.h"
#include "support/forms.h"

namespace {

// The forms this processor runs.
std::vector<const LowLightKernels *> Forms() {
    std::vector<const LowLightKernels *> forms;
    for (SimdForm f : norbtest::RunnableForms()) forms.push_back(&norbtest::KernelsAt(f).low_light);
    return forms;
}
const char *FormOf(const LowLightKernels *k) {
    for (SimdForm f : norbtest::RunnableForms())
        if (k == &norbtest::KernelsAt(f).low_light) return SimdFormName(f);
    return "unknown";
}

// A bright level counts up from 0 to the first level at which the running
// count reaches trunc(N x 0.99f) (0.99f is slightly above 0.99).
TEST(LowLightStagesTest, BrightLevelOfAHistogram) {
    struct Case {
        const char *name;
        std::vector<uint8_t> values;  // with counts below
        std::vector<uint32_t> counts;
        int32_t level;
    };
    const Case cases[] = {
        {"empty region", {}, {}, 0},
        {"one pixel: threshold 0", {200}, {1}, 0},
        {"two pixels: threshold 1, the smaller value", {30, 40}, {1, 1}, 30},
        {"100 pixels, 99 at 10", {10, 200}, {99, 1}, 10},
        {"100 pixels, 98 at 10", {10, 200}, {98, 2}, 200},
        {"1000 pixels: threshold 990", {5, 7}, {990, 10}, 5},
        {"1000 pixels, 989 at 5", {5, 7}, {989, 11}, 7},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> plane;
        for (size_t k = 0; k < c.values.size(); ++k) plane.insert(plane.end(), c.counts[k], c.values[k]);
        const int32_t n = static_cast<int32_t>(plane.size());
        plane.push_back(0);  // keeps data() valid for the empty case
        for (const LowLightKernels *form : Forms()) {
            for (int32_t invert = 0; invert <= 1; ++invert) {
                std::vector<uint8_t> frame = plane;
                if (invert)
                    for (int32_t k = 0; k < n; ++k)
                        frame[static_cast<size_t>(k)] = static_cast<uint8_t>(255 - frame[static_cast<size_t>(k)]);
                XMat region = xPlaneMat(frame.data(), n > 0 ? n : 1, n > 0 ? 1 : 0, n);
                uint32_t h[kLowLightLevels];
                form->analyse(&region, invert, h);
                EXPECT_EQ(PercentileLevel(static_cast<uint32_t>(n), h, kLowLightBrightFraction), c.level)
                    << c.name << ", form " << FormOf(form) << ", invert " << invert;
            }
        }
    }
}

// t = trunc(256 - scale * (v * 256 / A)), limited to 0..255, over a whole
// plane whose region lies inside it.
TEST(LowLightStagesTest, TransmissionEstimate) {
    struct Case {
        int32_t v, a;
        float scale;
        uint8_t t;
    };
    const Case cases[] = {
        {150, 250, 1.0f, 103},   // q = 153
        {150, 250, 0.5f, 179},   // 256 - 76.5
        {250, 250, 1.0f, 0},     // q = 256
        {250, 250, 0.01f, 253},  // 256 - 2.56
        {0, 250, 1.0f, 255},     // q = 0: 256 is limited to 255
        {255, 250, 1.0f, 0},     // q = 261: -5 is limited to 0
        {1, 3, 1.0f, 171},       // q = 85
        {200, 1, 0.01f, 0},      // q = 51200
    };
    for (const Case &c : cases) {
        for (const LowLightKernels *form : Forms()) {
            for (int32_t invert = 0; invert <= 1; ++invert) {
                // A 4 x 2 plane, region at column 1, row 0, 2 x 1; every
                // pixel holds the value whose inversion (when set) is v.
                const uint8_t y = static_cast<uint8_t>(invert ? 255 - c.v : c.v);
                std::vector<uint8_t> frame(8, y);
                XMat plane = xPlaneMat(frame.data(), 4, 2, 4);
                const XRect roi{1, 0, 2, 1};
                XMat region{};
                xSubMat(&plane, roi.x, roi.y, roi.width, roi.height, &region);
                uint32_t h[kLowLightLevels];
                form->analyse(&region, invert, h);
                std::vector<uint8_t> trans(8, 77);
                form->estimate(&plane, 4, invert, c.a, c.scale, trans.data());
                EXPECT_EQ(trans, std::vector<uint8_t>(8, c.t)) << "v " << c.v << ", A " << c.a << ", scale " << c.scale
                                                               << ", form " << FormOf(form) << ", invert " << invert;
                EXPECT_EQ(frame, std::vector<uint8_t>(8, y)) << "the frame before the recovery";
            }
        }
    }
}

// v' = A + (v - A) * 256 / t with t the filtered transmission limited to
// 25..230, the division truncated toward zero, the result limited to 0..255.
// Rows of 3 pixels go through the per-pixel path, rows of 200 mostly through
// the vector steps.
TEST(LowLightStagesTest, RecoveryLimitsTheTransmission) {
    struct Case {
        int32_t v, a, f;
        uint8_t out;
    };
    const Case cases[] = {
        {240, 250, 25, 148},   // -2560 / 25 = -102.4
        {240, 250, 24, 148},   // 24 is used as 25 (it would give 144)
        {240, 250, 0, 148},    // 0 as well
        {150, 250, 230, 139},  // -25600 / 230 = -111.3
        {150, 250, 231, 139},  // 231 is used as 230 (it would give 140)
        {150, 250, 255, 139},  // 255 as well (it would give 150)
        {150, 250, 103, 2},    // -25600 / 103 = -248.5
        {150, 250, 24, 0},     // 250 - 1024, limited to 0
        {200, 100, 25, 255},   // 100 + 1024, limited to 255
        {200, 100, 230, 211},  // 100 + 111.3
        {77, 77, 25, 77},      // a pixel at the bright level stays
    };
    const int32_t sizes[][2] = {{3, 2}, {200, 100}};
    for (const Case &c : cases) {
        for (const auto &size : sizes) {
            const int32_t cols = size[0], rows = size[1];
            const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(rows);
            for (const LowLightKernels *form : Forms()) {
                for (int32_t invert = 0; invert <= 1; ++invert) {
                    const uint8_t y = static_cast<uint8_t>(invert ? 255 - c.v : c.v);
                    const uint8_t y_out = static_cast<uint8_t>(invert ? 255 - c.out : c.out);
                    std::vector<uint8_t> frame(n, y);
                    XMat region = xPlaneMat(frame.data(), cols, rows, cols);
                    uint32_t h[kLowLightLevels];
                    form->analyse(&region, invert, h);
                    const std::vector<uint8_t> trans_f(n, static_cast<uint8_t>(c.f));
                    form->recover(&region, trans_f.data(), cols, c.a, invert);
                    EXPECT_EQ(frame, std::vector<uint8_t>(n, y_out))
                        << "v " << c.v << ", A " << c.a << ", f " << c.f << ", " << cols << "x" << rows << ", form "
                        << FormOf(form) << ", invert " << invert;
                }
            }
        }
    }
}

// The vector recovery divides in single precision; every luma value at every
// transmission byte, for bright levels across the range and both inversion
// settings, gives the scalar form's integer result.
TEST(LowLightStagesTest, VectorRecoveryIsExactForEveryInput) {
    if (norbtest::VectorForms().empty()) GTEST_SKIP() << "no vector form runs here";
    // Row f holds every luma value once (256 columns) over transmission f.
    std::vector<uint8_t> luma(256 * 256), trans_f(256 * 256);
    for (int32_t f = 0; f < 256; ++f)
        for (int32_t y = 0; y < 256; ++y) {
            luma[static_cast<size_t>(f * 256 + y)] = static_cast<uint8_t>(y);
            trans_f[static_cast<size_t>(f * 256 + y)] = static_cast<uint8_t>(f);
        }
    for (int32_t a = 1; a < 256; ++a) {
        for (int32_t invert = 0; invert <= 1; ++invert) {
            std::vector<uint8_t> scalar = luma;
            XMat p = xPlaneMat(scalar.data(), 256, 256, 256);
            LowLightRecoverScalar(&p, trans_f.data(), 256, a, invert);
            for (SimdForm f : norbtest::VectorForms()) {
                std::vector<uint8_t> vector = luma;
                XMat v = xPlaneMat(vector.data(), 256, 256, 256);
                norbtest::KernelsAt(f).low_light.recover(&v, trans_f.data(), 256, a, invert);
                ASSERT_EQ(scalar, vector) << "A " << a << ", invert " << invert << ", form " << SimdFormName(f);
            }
        }
    }
}
}  // namespace
