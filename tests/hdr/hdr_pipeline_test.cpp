// The HDR frame pipeline: the style choice with the debounced dark-scene
// test, the chroma step (and when it is skipped), the temporal linear stretch
// through the module's own configuration, and the frame counter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "filter/filter.h"
#include "hdr/hdr_maincall.h"
#include "hdr/tonemapping.h"
#include "hdr_fixture.h"
#include "support/norb_test.h"

namespace {
using hdrtest::DetailLines;
using hdrtest::Filter;
using hdrtest::HdrModuleBox;
using hdrtest::HdrRun;
using hdrtest::Plane;
using hdrtest::RampFrame;
using norbtest::Frame;
using norbtest::LogCapture;
using Texts = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Dark-scene test.

TEST(HdrDarkSceneTest, AverageOfEveryTenthSampleAgainst100) {
    struct Case {
        const char *name;
        int32_t rows, cols;
        uint8_t sampled, other;  // columns 0, 10, 20, ... and the rest
        uint8_t odd_rows;        // sampled value of odd rows (0: same)
        int32_t dark;
    };
    const Case cases[] = {
        {"sampled dark, the rest bright", 3, 21, 50, 250, 0, 1},
        {"sampled bright, the rest black", 3, 21, 150, 0, 0, 0},
        {"average exactly 100 is bright", 4, 21, 90, 0, 110, 0},
        {"average 99.5 is dark", 4, 21, 99, 255, 100, 1},
        {"width 10: column 0 only", 2, 10, 99, 255, 0, 1},
    };
    for (const Case &c : cases) {
        Plane p(c.rows, c.cols);
        for (int32_t r = 0; r < c.rows; ++r)
            for (int32_t col = 0; col < c.cols; ++col)
                p.At(r, col) = col % 10 ? c.other : (r % 2 && c.odd_rows ? c.odd_rows : c.sampled);
        int32_t count = 9, scene = 1 - c.dark;
        EXPECT_EQ(DarkSceneDetect(&p.mat, &count, &scene, 0), c.dark) << c.name;
        EXPECT_EQ(scene, c.dark) << c.name;
        EXPECT_EQ(count, 0) << c.name;
    }
}

// Runs a pattern of bright (B) and dark (D) frames as a stream (a '|' restarts
// it: the next frame has n = 0) and returns the decisions as a string.
std::string Decisions(const std::string &pattern, int32_t *count_out = nullptr) {
    Plane bright(2, 20, 180), dark(2, 20, 30);
    int32_t count = 0, scene = 0, n = 0;
    std::string out;
    for (char f : pattern) {
        if (f == '|') {
            n = 0;
            continue;
        }
        out += static_cast<char>('0' + DarkSceneDetect(f == 'D' ? &dark.mat : &bright.mat, &count, &scene, n));
        EXPECT_EQ(scene, out.back() - '0');
        ++n;
    }
    if (count_out) *count_out = count;
    return out;
}

TEST(HdrDarkSceneTest, DecisionFollowsOnThe52ndDisagreeingFrame) {
    const std::string d51(51, 'D'), b51(51, 'B');
    struct Case {
        const char *name;
        std::string pattern, decisions;
        int32_t count;
    };
    const Case cases[] = {
        {"first frame decides at once", "D", "1", 0},
        {"bright then 51 dark frames", "B" + d51, std::string(52, '0'), 51},
        {"the 52nd dark frame switches", "B" + d51 + "D", std::string(52, '0') + "1", 0},
        {"one agreeing frame restarts the count", "B" + std::string(30, 'D') + "B" + d51 + "D",
         std::string(83, '0') + "1", 0},
        {"and back to bright after 52 more", "D" + b51 + "B", std::string(52, '1') + "0", 0},
        {"a restart decides at once", "B" + std::string(10, 'D') + "|D", std::string(11, '0') + "1", 0},
    };
    for (const Case &c : cases) {
        int32_t count = -1;
        EXPECT_EQ(Decisions(c.pattern, &count), c.decisions) << c.name;
        EXPECT_EQ(count, c.count) << c.name;
    }
}

// The same through the module: with style 2 a bright stream is left alone,
// and after the switch to dark the 52nd dark frame is the first one mapped;
// with video_mode 0 each frame decides for itself.
TEST(HdrPipelineTest, DarkScenesOnlyWithDebounce) {
    LogCapture log;
    for (int32_t video_mode : {1, 0}) {
        HdrModuleBox box(32, 24);
        std::string mapped;
        for (int32_t i = 0; i < 56; ++i) {
            Frame frame = i < 3 ? RampFrame(32, 24, 120, 200) : RampFrame(32, 24, 5, 90);
            const Frame original = frame;
            HdrRun run(frame, &box.dyn, 2, 1, video_mode);
            ASSERT_EQ(box.Run(&run.param), XERROR_NONE);
            mapped += frame == original ? '.' : 'M';
            EXPECT_EQ(box.handle()->frame_count, video_mode ? i + 1 : 1);
        }
        const std::string expect = video_mode ? std::string(54, '.') + "MM" : "..." + std::string(53, 'M');
        EXPECT_EQ(mapped, expect) << "video_mode " << video_mode;
    }
}

TEST(HdrPipelineTest, StyleZeroChangesNothingButCounts) {
    LogCapture log;
    HdrModuleBox box(32, 24, 1);
    Frame frame = RampFrame(32, 24, 5, 90);
    const Frame original = frame;
    for (int32_t i = 1; i <= 3; ++i) {
        HdrRun run(frame, &box.dyn, 0, 1, 1);
        EXPECT_EQ(box.Run(&run.param), XERROR_NONE);
        EXPECT_EQ(box.handle()->frame_count, i);
    }
    EXPECT_TRUE(frame == original);
    const HdrHandle *h = box.handle();
    EXPECT_EQ(h->tone_key, 0.0);
    EXPECT_EQ(h->dark_switch_count, 0);
    EXPECT_EQ(h->stretch_low, 0);
    EXPECT_EQ(h->stretch_high, 0);
    // video_mode 0 restarts the count on every frame.
    HdrRun run(frame, &box.dyn, 0, 1, 0);
    EXPECT_EQ(box.Run(&run.param), XERROR_NONE);
    EXPECT_EQ(box.handle()->frame_count, 1);
}

// A frame whose result is known by hand: luma 128 everywhere but one sample
// of 1 outside the region, so min 1, max 128, white 1.5 * 2^(4.851779 /
// 0.693147 - 5) = 6.0 (W = 100), and a scale large enough for a' = 10:
// 128 maps to 212. The chroma step then sees luma 212 (t = 44, k = 1.6875):
// U 138 -> 144.875 -> 144, V 118 -> 111.125 -> 111. The region (5, 3, 9, 7)
// has the chroma region (2, 1, 4, 3).
TEST(HdrPipelineTest, HandComputedFrameWithOddRegion) {
    LogCapture log;
    struct Case {
        const char *name;
        int32_t enable_saturation;
        bool u, v;
        bool chroma_changes;
    };
    const Case cases[] = {
        {"YUV 4:2:0", 1, true, true, true},
        {"luma only", 1, false, false, false},
        {"U missing", 1, false, true, false},
        {"saturation off", 0, true, true, false},
    };
    const NORB_Rect roi{5, 3, 9, 7};
    for (const Case &c : cases) {
        HdrModuleBox box(32, 24, 0, c.enable_saturation);
        Frame frame(32, 24);
        frame.Fill(0, 128);
        frame.At(0, 0, 0) = 1;
        frame.Fill(1, 138);
        frame.Fill(2, 118);
        HdrRun run(frame, &box.dyn, 1, 1 << 20, 0);
        run.param.roi = roi;
        if (!c.u) run.param.img_u = nullptr;
        if (!c.v) run.param.img_v = nullptr;
        ASSERT_EQ(box.Run(&run.param), XERROR_NONE) << c.name;
        EXPECT_LT(box.handle()->tone_white, 100.0) << c.name;
        for (int32_t r = 0; r < 24; ++r)
            for (int32_t col = 0; col < 32; ++col) {
                const bool inside = r >= 3 && r < 10 && col >= 5 && col < 14;
                const int32_t expect = inside ? 212 : (r == 0 && col == 0 ? 1 : 128);
                ASSERT_EQ(frame.At(0, r, col), expect) << c.name << " luma " << r << "," << col;
            }
        for (int32_t r = 0; r < 12; ++r)
            for (int32_t col = 0; col < 16; ++col) {
                const bool inside = c.chroma_changes && r >= 1 && r < 4 && col >= 2 && col < 6;
                ASSERT_EQ(frame.At(1, r, col), inside ? 144 : 138) << c.name << " U " << r << "," << col;
                ASSERT_EQ(frame.At(2, r, col), inside ? 111 : 118) << c.name << " V " << r << "," << col;
            }
    }
}

// ---------------------------------------------------------------------------
// Temporal linear stretch.

// A region of 200 samples (T = 10) built from (value, count) pairs.
struct Region {
    Plane plane{10, 20};
    explicit Region(std::initializer_list<std::pair<int, int>> parts) {
        size_t i = 0;
        for (const auto &part : parts)
            for (int k = 0; k < part.second; ++k) plane.pixels.at(i++) = static_cast<uint8_t>(part.first);
        EXPECT_EQ(i, plane.pixels.size());
    }
    // Where the first sample of value v ended up.
    size_t IndexOf(const std::vector<uint8_t> &before, int v) const {
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i] == v) return i;
        return before.size();
    }
};

TEST(HdrStretchTest, LevelsAtFivePercentFromBelowAndTenFromAbove) {
    struct Case {
        const char *name;
        int32_t rows, cols;
        std::vector<std::pair<int, int>> parts;
        int low, high;
    };
    const Case cases[] = {
        {"T = 10: ninth and tenth sample from below, twentieth from above",
         10,
         20,
         {{3, 9}, {7, 1}, {50, 170}, {90, 1}, {200, 19}},
         7,
         90},
        {"uniform", 10, 20, {{77, 200}}, 77, 77},
        {"all black: the downward scan ends at bin 0", 10, 20, {{0, 200}}, 0, 0},
        {"19 samples: T = 0", 1, 19, {{100, 19}}, 0, 255},
        {"20 samples: T = 1", 1, 20, {{100, 1}, {120, 17}, {140, 2}}, 100, 140},
    };
    for (const Case &c : cases) {
        Plane p(c.rows, c.cols);
        size_t i = 0;
        for (const auto &part : c.parts)
            for (int k = 0; k < part.second; ++k) p.pixels.at(i++) = static_cast<uint8_t>(part.first);
        uint8_t low = 1, high = 1;
        StretchLevels(&p.mat, &low, &high);
        EXPECT_EQ(low, c.low) << c.name;
        EXPECT_EQ(high, c.high) << c.name;
    }
}

TEST(HdrStretchTest, FirstFrameValues) {
    LogCapture log;
    xSetLog(LogToFile, 4);
    struct Case {
        const char *name;
        std::initializer_list<std::pair<int, int>> parts;
        std::vector<std::pair<int, int>> map;  // value before -> after
        bool delta_zero;
    };
    const Case cases[] = {
        // L 100, H 110, delta 10: 50 gives s = -1275, q = -5 -> 0; 95 gives
        // s = -127, q = 0 -> 95; 105 gives 127; 110 gives 255.
        {"L 100, delta 10",
         {{50, 1}, {95, 1}, {100, 8}, {105, 170}, {110, 20}},
         {{50, 0}, {95, 95}, {100, 100}, {105, 127}, {110, 255}},
         false},
        // delta 1: 44 gives s = -14280, q = -56; 255 * q^4 exceeds 2^31.
        {"L 100, delta 1", {{44, 1}, {100, 179}, {101, 20}}, {{44, 0}, {100, 100}, {101, 255}}, false},
        {"uniform", {{77, 200}}, {{77, 77}}, true},
        {"all black", {{0, 200}}, {{0, 0}}, true},
    };
    for (const Case &c : cases) {
        Region region(c.parts);
        const std::vector<uint8_t> before = region.plane.pixels;
        uint8_t s_low = 9, s_high = 9;
        log.Clear();
        EXPECT_EQ(TempLinearStrenth(Filter(), &s_low, &s_high, &region.plane.mat, 0), XERROR_NONE);
        for (const auto &m : c.map) {
            const size_t i = region.IndexOf(before, m.first);
            ASSERT_LT(i, before.size()) << c.name;
            EXPECT_EQ(region.plane.pixels[i], m.second) << c.name << " value " << m.first;
        }
        EXPECT_EQ(DetailLines(log), c.delta_zero ? Texts{"delta <= 0 in TempLinearStrenth"} : Texts{}) << c.name;
        if (c.delta_zero) {
            EXPECT_EQ(region.plane.pixels, before) << c.name;
        }
    }
    // The line is a detail line: not written at level 1.
    xSetLog(LogToFile, 1);
    Region uniform({{77, 200}});
    uint8_t s_low = 0, s_high = 0;
    log.Clear();
    TempLinearStrenth(Filter(), &s_low, &s_high, &uniform.plane.mat, 0);
    EXPECT_EQ(log.Text(), "");
}

// A non-first frame: stored levels 255/255 (a white frame before), now P 0
// and Q 50. g1 = (1 - 255/255)^0.5 = 0 keeps L at 255; g2 = (50/255)^0.5 =
// 0.4428 gives H = trunc(255 - 205 * 0.4428) = 164, below L: the spread
// wraps to (164 - 255) mod 256 = 165. Every value then falls by 255 or more
// (q = -1) and becomes 0. The stored levels move 0.8/0.2: 204 and 214.
TEST(HdrStretchTest, LaterFrameFollowsAdaptiveWeightsAndTheSpreadWraps) {
    Plane white(10, 20, 255);
    uint8_t s_low = 0, s_high = 0;
    EXPECT_EQ(TempLinearStrenth(Filter(), &s_low, &s_high, &white.mat, 0), XERROR_NONE);
    EXPECT_EQ(s_low, 255);
    EXPECT_EQ(s_high, 255);
    Region region({{0, 10}, {25, 170}, {50, 20}});
    EXPECT_EQ(TempLinearStrenth(Filter(), &s_low, &s_high, &region.plane.mat, 1), XERROR_NONE);
    EXPECT_EQ(region.plane.pixels, std::vector<uint8_t>(200, 0));
    EXPECT_EQ(s_low, 204);
    EXPECT_EQ(s_high, 214);

    // Small moves are followed almost at once: stored 100/150, now P 104 and
    // Q 160: g1 = (1 - 4/255)^0.5 = 0.99213, L = trunc(103.97) = 103;
    // g2 = (1 - 10/255)^0.5 = 0.98020, H = trunc(159.80) = 159; delta 56.
    // 104 gives s = 4 and 131 gives s = trunc(28 * 255 / 56) = 127, both
    // below the value with q = 0: kept; 140 gives 168; 160 gives 259 and 170
    // gives 305, both limited to 255.
    s_low = 100;
    s_high = 150;
    Region near({{90, 5}, {104, 5}, {131, 100}, {140, 70}, {160, 10}, {170, 10}});
    const std::vector<uint8_t> before = near.plane.pixels;
    EXPECT_EQ(TempLinearStrenth(Filter(), &s_low, &s_high, &near.plane.mat, 7), XERROR_NONE);
    const std::pair<int, int> map[] = {{90, 90}, {104, 104}, {131, 131}, {140, 168}, {160, 255}, {170, 255}};
    for (const auto &m : map) EXPECT_EQ(near.plane.pixels[near.IndexOf(before, m.first)], m.second) << m.first;
    EXPECT_EQ(s_low, 100);   // trunc(80 + 20.8)
    EXPECT_EQ(s_high, 152);  // trunc(120 + 32)
}

// Through the module's own configuration: the stretch runs last, on the
// region, with the stream's count. Module A has it on; module B, identical
// otherwise, has it off and the stretch is applied to its output by hand.
TEST(HdrPipelineTest, StretchRunsAfterMappingAndSaturationWhenConfigured) {
    LogCapture log;
    HdrModuleBox a(32, 24, 1, 1, 4), b(32, 24, 0, 1, 4);
    const NORB_Rect roi{4, 2, 20, 16};
    // Frame 0: the region maps to a uniform 212 (see the hand-computed
    // frame above): P = Q = 212, spread 0, the detail line, no change.
    Frame fa(32, 24), fb(32, 24);
    for (Frame *f : {&fa, &fb}) {
        f->Fill(0, 128);
        f->At(0, 0, 0) = 1;
        f->Fill(1, 138);
        f->Fill(2, 118);
    }
    {
        HdrRun ra(fa, &a.dyn, 1, 1 << 20, 1), rb(fb, &b.dyn, 1, 1 << 20, 1);
        ra.param.roi = rb.param.roi = roi;
        log.Clear();
        ASSERT_EQ(a.Run(&ra.param), XERROR_NONE);
        EXPECT_EQ(DetailLines(log), Texts{"delta <= 0 in TempLinearStrenth"});
        ASSERT_EQ(b.Run(&rb.param), XERROR_NONE);
        EXPECT_TRUE(fa == fb);
        EXPECT_EQ(a.handle()->stretch_low, 212);
        EXPECT_EQ(a.handle()->stretch_high, 212);
        EXPECT_EQ(b.handle()->stretch_low, 0);
    }
    // Frame 1, a ramp: A's output is B's output stretched with n = 1.
    fa = RampFrame(32, 24, 5, 90);
    fb = fa;
    HdrRun ra(fa, &a.dyn, 1, 1, 1), rb(fb, &b.dyn, 1, 1, 1);
    ra.param.roi = rb.param.roi = roi;
    ASSERT_EQ(a.Run(&ra.param), XERROR_NONE);
    ASSERT_EQ(b.Run(&rb.param), XERROR_NONE);
    uint8_t s_low = 212, s_high = 212;
    XMat region;
    xSubMat(&rb.y, roi.x, roi.y, roi.width, roi.height, &region);
    TempLinearStrenth(Filter(), &s_low, &s_high, &region, 1);
    EXPECT_TRUE(fa == fb);
    EXPECT_EQ(a.handle()->stretch_low, s_low);
    EXPECT_EQ(a.handle()->stretch_high, s_high);
    EXPECT_NE(s_low, 212);
}

// ---------------------------------------------------------------------------
// Frame counter.

TEST(HdrPipelineTest, FrameCountWrapsToFiftyKeepingTheSchedule) {
    LogCapture log;
    EXPECT_EQ(kHdrFrameCountWrap, 2147483600);
    HdrModuleBox box(32, 24);
    HdrHandle *h = box.handle();
    Frame frame = RampFrame(32, 24, 5, 90);
    const Frame original = frame;
    h->frame_count = kHdrFrameCountWrap - 1;
    h->tone_key = 1.0;
    h->tone_white = 500.0;
    {
        HdrRun run(frame, &box.dyn, 1, 1, 1);
        ASSERT_EQ(box.Run(&run.param), XERROR_NONE);
    }
    EXPECT_EQ(h->frame_count, 50) << "never 0, which would read as a first frame";
    EXPECT_EQ(h->tone_key, 1.0) << "2147483599 is not an estimation frame";
    EXPECT_EQ(h->tone_white, 500.0);
    // Frame 50 after the wrap is an estimation frame with the key smoothed.
    frame = original;
    HdrRun run(frame, &box.dyn, 1, 1, 1);
    uint8_t max = 0, min = 0;
    double key = 0.0, white = 0.0;
    const double lav = LogAverageLuminance(&run.y, &max, &min);
    ASSERT_EQ(EstimateToneParams(&key, &white, lav, min, max), 1);
    ASSERT_EQ(box.Run(&run.param), XERROR_NONE);
    EXPECT_EQ(h->tone_key, 0.6 * 1.0 + 0.4 * key);
    EXPECT_EQ(h->tone_white, white);
    EXPECT_EQ(h->frame_count, 51);
}
}  // namespace
