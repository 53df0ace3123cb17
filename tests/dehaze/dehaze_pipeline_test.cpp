// Dehaze pipeline: the stretch, the chroma gain, the rounded region, the
// empty region, what stays untouched, odd geometries and a real clip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dehaze/dehaze_api.h"
#include "dehaze_reference.h"
#include "dehaze_rig.h"
#include "filter/filter.h"
#include "support/norb_test.h"

namespace {
using dehazetest::Rig;
using dehazetest::Textured;
using norbtest::Frame;
using norbtest::Instance;
using norbtest::LogCapture;
using norbtest::WholeFrame;
using Texts = std::vector<std::string>;

NORB_Rect Whole(const Frame &f) { return NORB_Rect{0, 0, f.Width(0), f.Height(0)}; }

// Every byte of every plane outside the rectangle (luma coordinates; the
// chroma rectangle is its half) equals the reference.
void ExpectOutsideUnchanged(const Frame &after, const Frame &before, NORB_Rect roi, const char *name) {
    for (int i = 0; i < 3; ++i) {
        const int32_t sh = i == 0 ? 0 : 1;
        const int32_t x0 = roi.x >> sh, y0 = roi.y >> sh, x1 = x0 + (roi.width >> sh), y1 = y0 + (roi.height >> sh);
        for (int32_t r = 0; r < after.Height(i); ++r)
            for (int32_t c = 0; c < after.Stride(i); ++c) {
                if (r >= y0 && r < y1 && c >= x0 && c < x1) continue;
                ASSERT_EQ(after.At(i, r, c), before.At(i, r, c)) << name << ": plane " << i << " at " << r << "," << c;
            }
    }
}

// ---------------------------------------------------------------------------
// The contrast stretch on its own.

// A 16-byte-aligned 8-bit image for LinearStrenth, inside a larger plane so
// that the row step is wider than the region.
struct Image {
    std::vector<uint8_t> bytes;
    XMat plane;
    XMat region;
    Image(int32_t cols, int32_t rows, uint8_t fill) : bytes(static_cast<size_t>(cols + 32) * (rows + 2) + 16, 77) {
        uint8_t *base = bytes.data() + ((16 - (reinterpret_cast<uintptr_t>(bytes.data()) & 15)) & 15);
        plane = xPlaneMat(base, cols + 32, rows + 2, cols + 32);
        xSubMat(&plane, 16, 1, cols, rows, &region);
        for (int32_t r = 0; r < rows; ++r) std::memset(At(r, 0), fill, static_cast<size_t>(cols));
    }
    uint8_t *At(int32_t r, int32_t c) { return region.data.ptr + static_cast<ptrdiff_t>(r) * region.step + c; }
};

TEST(LinearStrenthTest, Examples) {
    struct Case {
        const char *name;
        int32_t cols, rows;
        uint8_t fill;
        // (count, level) runs written row-major over the fill
        std::vector<std::pair<int32_t, uint8_t>> runs;
        // level -> expected level, for the levels present
        std::vector<std::pair<uint8_t, uint8_t>> map;
        bool degenerate;
    };
    const Case cases[] = {
        // thr = 2: low = 50, high = 150.
        {"two levels", 16, 16, 150, {{128, 50}}, {{50, 0}, {150, 255}}, false},
        // 6400 pixels: thr = trunc(63.999998) = 63, so the 63 dark pixels
        // alone make low; with 64 the stretch would find nothing to do.
        {"thr 63 of 6400", 80, 80, 100, {{63, 10}}, {{10, 0}, {100, 255}}, false},
        // 254 black and 2 at 200: the top 4 pixels reach down to level 0.
        {"almost black", 16, 16, 0, {{2, 200}}, {{0, 0}, {200, 200}}, true},
        // Up to 100 pixels thr is 0: low 0, high 255, every level maps to itself.
        {"ten by ten", 10, 10, 90, {{50, 180}}, {{90, 90}, {180, 180}}, false},
        {"flat", 32, 16, 128, {}, {{128, 128}}, true},
        // Inside the limits the map is (v - low) * 255 / delta, truncated.
        {"three levels", 16, 16, 100, {{100, 20}, {10, 60}}, {{20, 0}, {60, 127}, {100, 255}}, false},
    };
    LogCapture log;
    xSetLog(LogToFile, 4);
    for (const Case &c : cases) {
        Image img(c.cols, c.rows, c.fill);
        int32_t k = 0;
        for (const auto &run : c.runs)
            for (int32_t n = 0; n < run.first; ++n, ++k) *img.At(k / c.cols, k % c.cols) = run.second;
        std::vector<uint8_t> expected(img.bytes);
        for (int32_t r = 0; r < c.rows; ++r)
            for (int32_t col = 0; col < c.cols; ++col) {
                uint8_t *e = expected.data() + (img.At(r, col) - img.bytes.data());
                for (const auto &m : c.map)
                    if (*e == m.first) {
                        *e = m.second;
                        break;
                    }
            }
        log.Clear();
        EXPECT_EQ(LinearStrenth(&norbtest::CurrentKernels().dehaze, &img.region), XERROR_NONE) << c.name;
        EXPECT_EQ(img.bytes, expected) << c.name;
        EXPECT_EQ(dehazetest::HasDetail(log.Lines(), "delta <= 0", "LinearStrenth"), c.degenerate) << c.name;
    }
    xSetLog(LogToFile, 1);
}

// ---------------------------------------------------------------------------
// The pipeline on the module.

// Four isolated pixels at 138 on a flat 128 luma, worked through by hand.
// Filter: a full 33 x 33 window holding k of them has the mean trunc((1089 *
// 128 + 10k) / 1089) = 128 and the squared mean 16384 + trunc(2660k / 1089),
// so v <= 9 and every output is trunc(128 + 10v / (v + 655)) = 128. Blend at
// strength 3 (w = 48): 138 -> (6624 - 4096) >> 4 = 158, 128 stays 128.
// Stretch of the 16 x 16 region: thr = 2, low = 128, high = 158 (4 pixels),
// so 128 -> 0 and 158 -> 255. Chroma at option 3 (g = 1.2f): over luma 0
// k = 2.4000001, U 150 -> 180.8 -> 180, V 100 -> 60.8 -> 60; over luma 255
// k = 2.428125, U 150 -> 181.42 -> 181, V 100 -> 60.01 -> 60. Only chroma
// samples over the top-left luma pixel of their 2 x 2 block see the 255.
TEST(DehazePipelineTest, IsolatedPixelsThroughAllThreeStrokesByHand) {
    LogCapture log;
    Frame f(176, 144);
    f.Fill(0, 128);
    f.Fill(1, 150);
    f.Fill(2, 100);
    const NORB_Rect roi{32, 32, 16, 16};
    // Region-relative positions; the first two lie under a chroma sample.
    const int32_t bright[4][2] = {{0, 0}, {4, 6}, {1, 3}, {6, 9}};
    for (const auto &b : bright) f.At(0, roi.y + b[0], roi.x + b[1]) = 138;
    const Frame before = f;

    Instance instance(f.Config());
    ProcessParam p = WholeFrame(NORB_FUNC_TYPE_DEHAZE, f, 3, 3);
    p.roi = roi;
    ASSERT_EQ(instance.Process(p, f), XERROR_NONE);

    Frame expected = before;
    for (int32_t r = 0; r < 16; ++r)
        for (int32_t c = 0; c < 16; ++c) expected.At(0, roi.y + r, roi.x + c) = 0;
    for (const auto &b : bright) expected.At(0, roi.y + b[0], roi.x + b[1]) = 255;
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j) {
            expected.At(1, 16 + i, 16 + j) = 180;
            expected.At(2, 16 + i, 16 + j) = 60;
        }
    expected.At(1, 16, 16) = 181;
    expected.At(1, 18, 19) = 181;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Bytes(i), expected.Bytes(i)) << "plane " << i;
}

// The module against the slow model of the documented arithmetic, through
// the host interface, on geometries inside and outside the filter's groups
// (luma strides that are not multiples of 8, odd heights, row padding).
TEST(DehazePipelineTest, MatchesTheDocumentedArithmetic) {
    struct Case {
        int32_t width, height, luma_stride, chroma_stride;
        NORB_Rect roi;
        int32_t strength, option;
    };
    const Case cases[] = {
        {176, 144, 0, 0, {0, 0, 176, 144}, 3, 3},    {176, 144, 0, 0, {21, 37, 130, 100}, 5, 5},
        {176, 145, 180, 92, {0, 0, 176, 145}, 4, 4}, {192, 151, 196, 100, {32, 16, 150, 135}, 2, 1},
        {176, 144, 184, 88, {5, 7, 171, 137}, 1, 2}, {320, 241, 0, 0, {0, 0, 320, 241}, 3, 5},
    };
    LogCapture log;
    uint32_t seed = 40;
    for (const Case &c : cases) {
        const Frame original = Textured(c.width, c.height, seed++, c.luma_stride, c.chroma_stride);
        Frame f = original, expected = original;
        Instance instance(f.Config());
        ASSERT_EQ(instance.init_result(), XERROR_NONE);
        ProcessParam p = WholeFrame(NORB_FUNC_TYPE_DEHAZE, f, c.strength, c.option);
        p.roi = c.roi;
        ASSERT_EQ(instance.Process(p, f), XERROR_NONE);
        const NORB_Rect rounded{c.roi.x & ~15, c.roi.y & ~15, c.roi.width & ~15, c.roi.height & ~15};
        dehazetest::ReferenceDehaze(expected, rounded, static_cast<float>(c.strength),
                                    static_cast<float>(c.option * 2.0 / 5));
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(f.Bytes(i), expected.Bytes(i))
                << c.width << "x" << c.height << " stride " << f.Stride(0) << ", plane " << i;
        EXPECT_FALSE(f == original);
    }
}

TEST(DehazePipelineTest, FlatFrameUnchangedAndLinesByLevel) {
    struct Case {
        int32_t level;
        bool detail;
        Texts progress;
    };
    const Texts all = {"complete guide_filter_fixed", "complete enhancement", "complete SaturationEnhacne",
                       "dehaze returned success"};
    const Case cases[] = {{1, false, {}}, {3, false, all}, {4, true, all}};
    LogCapture log;
    for (const Case &c : cases) {
        Frame f(176, 144);
        f.Fill(0, 128);
        f.Fill(1, 128);
        f.Fill(2, 128);
        const Frame before = f;
        Rig rig(f, c.level);
        DehazeParam p = rig.Param(f, Whole(f), 5.0f, 2.0f);
        log.Clear();
        ASSERT_EQ(rig.Run(&p), XERROR_NONE);
        EXPECT_TRUE(f == before) << "level " << c.level;
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(dehazetest::HasDetail(lines, "delta <= 0", "LinearStrenth"), c.detail) << "level " << c.level;
        EXPECT_EQ(dehazetest::Progress(lines), c.progress) << "level " << c.level;
        EXPECT_EQ(lines.size(), c.progress.size() + (c.detail ? 1 : 0)) << "level " << c.level;
    }
    xSetLog(LogToFile, 1);
}

// With scale 1.0 the blend gives the luma back: the region changes only by
// the stretch and the chroma gain over the stretched luma.
TEST(DehazePipelineTest, ScaleOneLeavesOnlyStretchAndChroma) {
    LogCapture log;
    Frame f = Textured(176, 144, 21);
    Frame expected = f;
    const NORB_Rect roi{16, 32, 128, 96};
    Rig rig(f);
    DehazeParam p = rig.Param(f, roi, 1.0f, 1.6f);
    ASSERT_EQ(rig.Run(&p), XERROR_NONE);

    XMat planes[3];
    for (int i = 0; i < 3; ++i)
        planes[i] = xPlaneMat(expected.Plane(i), expected.Stride(i), expected.Height(i), expected.Width(i));
    XMat luma, u, v;
    xSubMat(&planes[0], roi.x, roi.y, roi.width, roi.height, &luma);
    xSubMat(&planes[1], roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2, &u);
    xSubMat(&planes[2], roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2, &v);
    ASSERT_EQ(LinearStrenth(&norbtest::CurrentKernels().dehaze, &luma), XERROR_NONE);
    ASSERT_EQ(SaturationEnhacne(&norbtest::CurrentKernels().filter, &u, &luma, &v, 1.6f, 5.0f, 2.0f), XERROR_NONE);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Bytes(i), expected.Bytes(i)) << "plane " << i;
}

TEST(DehazePipelineTest, ChromaGainPeaksAtMidGrey) {
    struct Case {
        uint8_t luma, u, v, u_out, v_out;
    };
    // Flat luma stays as it is; the chroma gain is 5 at luma 128, 2 at 0.
    const Case cases[] = {{128, 138, 118, 178, 78}, {0, 138, 118, 148, 108}, {128, 128, 128, 128, 128}};
    LogCapture log;
    for (const Case &c : cases) {
        Frame f(176, 144);
        f.Fill(0, c.luma);
        f.Fill(1, c.u);
        f.Fill(2, c.v);
        Rig rig(f);
        DehazeParam p = rig.Param(f, Whole(f), 3.0f, 1.0f);
        ASSERT_EQ(rig.Run(&p), XERROR_NONE);
        EXPECT_EQ(f.Pixels(0), std::vector<uint8_t>(176 * 144, c.luma)) << int(c.luma);
        EXPECT_EQ(f.Pixels(1), std::vector<uint8_t>(88 * 72, c.u_out)) << int(c.luma);
        EXPECT_EQ(f.Pixels(2), std::vector<uint8_t>(88 * 72, c.v_out)) << int(c.luma);
    }
}

TEST(DehazePipelineTest, RegionRoundedDownAndWrittenBack) {
    LogCapture log;
    const Frame original = Textured(176, 144, 4);
    Frame f = original, g = original;
    Rig rig(f), reference(g);
    DehazeParam p = rig.Param(f, NORB_Rect{5, 7, 40, 33});
    ASSERT_EQ(rig.Run(&p), XERROR_NONE);
    EXPECT_EQ(p.roi.x, 0);
    EXPECT_EQ(p.roi.y, 0);
    EXPECT_EQ(p.roi.width, 32);
    EXPECT_EQ(p.roi.height, 32);
    DehazeParam q = reference.Param(g, NORB_Rect{0, 0, 32, 32});
    ASSERT_EQ(reference.Run(&q), XERROR_NONE);
    EXPECT_TRUE(f == g);
    EXPECT_FALSE(f == original);
    ExpectOutsideUnchanged(f, original, NORB_Rect{0, 0, 32, 32}, "rounded region");

    // The host's own record keeps its values.
    Frame h = original;
    Instance instance(h.Config());
    ProcessParam host = WholeFrame(NORB_FUNC_TYPE_DEHAZE, h);
    host.roi = NORB_Rect{5, 7, 40, 33};
    ASSERT_EQ(instance.Process(host, h), XERROR_NONE);
    EXPECT_EQ(host.roi.x, 5);
    EXPECT_EQ(host.roi.y, 7);
    EXPECT_EQ(host.roi.width, 40);
    EXPECT_EQ(host.roi.height, 33);
    EXPECT_TRUE(h == g);
}

// A region that rounds to nothing leaves the frame alone, but the run still
// counts and prepares the filter buffers, so the next run is right.
TEST(DehazePipelineTest, RegionRoundingToNothing) {
    const NORB_Rect regions[] = {{0, 0, 15, 144}, {0, 0, 176, 15}, {165, 130, 11, 14}, {32, 32, 0, 0}};
    LogCapture log;
    const Frame original = Textured(176, 144, 8);
    Frame fresh = original;
    Rig fresh_rig(fresh);
    DehazeParam fp = fresh_rig.Param(fresh, Whole(fresh));
    ASSERT_EQ(fresh_rig.Run(&fp), XERROR_NONE);

    for (const NORB_Rect &roi : regions) {
        Frame f = original;
        Rig rig(f);
        DehazeParam p = rig.Param(f, roi);
        log.Clear();
        ASSERT_EQ(rig.Run(&p), XERROR_NONE);
        EXPECT_TRUE(log.Conditions().empty());
        for (int i = 0; i < 3; ++i) EXPECT_EQ(f.Bytes(i), original.Bytes(i)) << roi.x << "," << roi.width;
        EXPECT_EQ(rig.handle()->frame_count, 1);
        EXPECT_EQ(rig.dyn().size, static_cast<int32_t>(Dehaze_MemSize(dehazetest::ConfigOf(f)).dynamic_size));
        DehazeParam q = rig.Param(f, Whole(f));
        ASSERT_EQ(rig.Run(&q), XERROR_NONE);
        EXPECT_TRUE(f == fresh) << roi.x << "," << roi.width;
    }
}

}  // namespace
