// The own modes' scene-cut test and exposure estimate on real footage and
// on versions of it made darker, faded, noisy or panned at a fixed seed.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "filter/frame_stats.h"
#include "support/norb_test.h"

namespace {

// A luma plane of its own, width x height, step width.
struct Luma {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> px;
    XFrameStats Stats() {
        const XMat m = xPlaneMat(px.data(), width, height, width);
        XFrameStats s;
        FrameStatsOf(&m, XRect{0, 0, width, height}, &s);
        return s;
    }
};

// The luma of frame `index` of a clip in tests/data, cropped to w x h at (x, y).
Luma Crop(const std::string &clip, int32_t index, int32_t x, int32_t y, int32_t w, int32_t h) {
    const norbtest::Clip c = norbtest::ReadY4m(clip);
    const norbtest::Frame &f = c.frames.at(static_cast<size_t>(index));
    Luma l{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h)};
    for (int32_t r = 0; r < h; ++r)
        for (int32_t col = 0; col < w; ++col)
            l.px[static_cast<size_t>(r) * w + col] = f.Plane(0)[static_cast<ptrdiff_t>(r + y) * f.Stride(0) + col + x];
    return l;
}

Luma Changed(Luma l, const std::function<int(int)> &change) {
    for (uint8_t &v : l.px) {
        const int n = change(v);
        v = static_cast<uint8_t>(n < 0 ? 0 : (n > 255 ? 255 : n));
    }
    return l;
}

Luma Noisy(Luma l, double sigma) {
    std::mt19937 rng(1234);
    std::normal_distribution<double> g(0.0, sigma);
    return Changed(std::move(l), [&](int v) { return static_cast<int>(v + g(rng) + 0.5); });
}

struct CutCase {
    const char *what;
    std::function<Luma()> a;
    std::function<Luma()> b;
    bool cut;
};

TEST(SceneCutTest, CutsBetweenScenesAndNoneWithinOne) {
    const std::vector<CutCase> cases = {
        {"the tree clip's next frame", [] { return Crop("tree-176x144-4f.y4m", 0, 0, 0, 176, 144); },
         [] { return Crop("tree-176x144-4f.y4m", 1, 0, 0, 176, 144); }, false},
        {"the building panned by 4 pixels", [] { return Crop("building-320x240.y4m", 0, 40, 40, 176, 144); },
         [] { return Crop("building-320x240.y4m", 0, 44, 40, 176, 144); }, false},
        {"the fruit faded by a sixth", [] { return Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144); },
         [] { return Changed(Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144), [](int v) { return v * 5 / 6; }); }, false},
        {"the fruit with noise of sigma 25", [] { return Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144); },
         [] { return Noisy(Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144), 25.0); }, false},
        {"fruit to tree", [] { return Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144); },
         [] { return Crop("tree-176x144-4f.y4m", 0, 0, 0, 176, 144); }, true},
        {"tree to building", [] { return Crop("tree-176x144-4f.y4m", 3, 0, 0, 176, 144); },
         [] { return Crop("building-320x240.y4m", 0, 40, 40, 176, 144); }, true},
        {"noisy building to noisy fruit", [] { return Noisy(Crop("building-320x240.y4m", 0, 0, 0, 176, 144), 20); },
         [] { return Noisy(Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144), 20); }, true},
        {"a black frame to the fruit",
         [] { return Changed(Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144), [](int) { return 16; }); },
         [] { return Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144); }, true},
        {"black to nearly black",
         [] { return Changed(Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144), [](int) { return 16; }); },
         [] { return Changed(Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144), [](int v) { return 16 + v / 40; }); },
         false},
    };
    for (const CutCase &c : cases) {
        Luma a = c.a();
        Luma b = c.b();
        EXPECT_EQ(SceneCut(a.Stats(), b.Stats()), c.cut) << c.what;
        EXPECT_EQ(SceneCut(b.Stats(), a.Stats()), c.cut) << c.what << ", backwards";
    }
}

TEST(SceneCutTest, EmptyRegionIsNoCutAndReadsNothing) {
    Luma l = Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144);
    const XMat m = xPlaneMat(l.px.data(), 176, 144, 176);
    XFrameStats empty;
    FrameStatsOf(&m, XRect{176, 144, 0, 0}, &empty);
    EXPECT_EQ(empty.samples, 0);
    EXPECT_FALSE(SceneCut(empty, l.Stats()));
    EXPECT_FALSE(SceneCut(l.Stats(), empty));
}

TEST(SceneCutTest, SmallRegionsAreReadWhole) {
    Luma l = Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144);
    const XMat m = xPlaneMat(l.px.data(), 176, 144, 176);
    XFrameStats s;
    FrameStatsOf(&m, XRect{10, 20, 5, 3}, &s);
    EXPECT_EQ(s.samples, 15);
    FrameStatsOf(&m, XRect{0, 0, 176, 144}, &s);
    EXPECT_EQ(s.samples, 88 * 72);
}

TEST(ExposureTest, DarkenedFootageSitsLowAndCleanReachesWhite) {
    Luma clean = Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144);
    Luma dark = Changed(clean, [](int v) { return 16 + (v - 16) / 4; });
    const XExposure e_clean = ExposureOf(clean.Stats(), xRangeLevels(0));
    const XExposure e_dark = ExposureOf(dark.Stats(), xRangeLevels(0));
    EXPECT_GT(e_clean.white, 0.7);
    EXPECT_LT(e_dark.white, 0.25);
    EXPECT_LT(e_dark.log_key, e_clean.log_key / 3);
    EXPECT_LE(e_clean.black, e_clean.median);
    EXPECT_LE(e_clean.median, e_clean.white);
    // The same frame read as full range sits higher (black is 0, not 16).
    EXPECT_GT(ExposureOf(dark.Stats(), xRangeLevels(1)).black, e_dark.black);
}

// A histogram made by hand: samples at black (16), at 126 (110 / 219 of the
// limited range) and at white (235).
XFrameStats ThreeLevels(uint32_t black, uint32_t middle, uint32_t white) {
    XFrameStats s{};
    s.hist[16] = black;
    s.hist[126] = middle;
    s.hist[235] = white;
    s.samples = static_cast<int32_t>(black + middle + white);
    return s;
}

// The middle half's mean: exact on a histogram made by hand, between the
// quartiles on footage, and moving by a fraction of a level where the
// median jumps a whole one.
TEST(ExposureTest, MiddleHalfMeanIsASmoothMedian) {
    // 10 samples at black, 20 at ~0.5, 10 at white: the middle half is the
    // 20 middle samples.
    XFrameStats s = ThreeLevels(10, 20, 10);
    EXPECT_DOUBLE_EQ(ExposureOf(s, xRangeLevels(0)).mid, 110.0 / 219.0);
    // Two samples moved from 126 to 127 move it by a tenth of a level,
    // where the median stays put (or, moving more, jumps a whole level).
    s.hist[126] = 18;
    s.hist[127] = 2;
    EXPECT_NEAR(ExposureOf(s, xRangeLevels(0)).mid, 110.1 / 219.0, 1e-12);

    Luma clean = Crop("fruits-176x144.y4m", 0, 0, 0, 176, 144);
    const XExposure e = ExposureOf(clean.Stats(), xRangeLevels(0));
    EXPECT_GT(e.mid, e.black);
    EXPECT_LT(e.mid, e.white);
    EXPECT_NEAR(e.mid, e.median, 0.1);
}

// The highlight bands: exact on a histogram made by hand, and lower on a
// scene darkened by a gamma than on the scene itself.
TEST(ExposureTest, HighlightBandsSayHowFarTheHighlightsReach) {
    // 955 samples at black, 35 at 110 / 219, 10 at white: the top band (99th
    // to 99.9th percentile) lies at white; of the upper band's 40 samples
    // (95th to 99th) 5 lie at black.
    const XExposure e = ExposureOf(ThreeLevels(955, 35, 10), xRangeLevels(0));
    EXPECT_DOUBLE_EQ(e.top, 1.0);
    EXPECT_NEAR(e.upper, 35.0 * 110.0 / 219.0 / 40.0, 1e-12);

    Luma clean = Crop("tree-176x144-4f.y4m", 0, 0, 0, 176, 144);
    Luma dim = Changed(clean, [](int v) {
        const double l = (v - 16) / 219.0;
        return static_cast<int>(16 + 219 * (l < 0 ? 0 : l * l * l) + 0.5);
    });
    const XExposure c = ExposureOf(clean.Stats(), xRangeLevels(0));
    const XExposure d = ExposureOf(dim.Stats(), xRangeLevels(0));
    EXPECT_LE(c.upper, c.top);
    EXPECT_LT(d.top, c.top - 0.05);
    EXPECT_LT(d.upper, c.upper - 0.1);
}

}  // namespace
