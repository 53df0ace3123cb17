// Tone mapping, stage by stage on hand-computed cases: the log table, the
// sampled statistics, the key and white-point estimate, the operator with its
// clamps, and the per-frame driver with its 50-frame schedule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "hdr/tonemapping.h"
#include "hdr_fixture.h"
#include "support/norb_test.h"

namespace {
using hdrtest::Filter;
using hdrtest::Plane;
using norbtest::LogCapture;
using Texts = std::vector<std::string>;


// A scratch block large enough for the work image of any plane used here.
struct Scratch {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(1 << 16);
    XMem mem{bytes.data(), static_cast<int32_t>(bytes.size())};
};

TEST(HdrLogTableTest, EntriesFollowTheRuleToSixDigits) {
    for (int i = 0; i < 255; ++i) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.6g", std::log(i / 255.0 + 0.000001));
        EXPECT_EQ(log_lum_table[i], std::strtod(text, nullptr)) << i;
    }
    // The telling rows, and the last entry that breaks the rule.
    const struct {
        int i;
        double value;
    } rows[] = {{0, -13.8155},    {1, -5.54101},    {2, -4.84799},      {10, -3.23865},   {64, -1.38238},
                {128, -0.689231}, {192, -0.283767}, {254, -0.00392827}, {255, -0.0000999}};
    for (const auto &row : rows) EXPECT_EQ(log_lum_table[row.i], row.value) << row.i;
}

TEST(HdrStatisticsTest, EveryFifthSampleOfEveryRow) {
    // Width 11: columns 0, 5 and 10 are sampled; the rest must not count.
    Plane p(2, 11, 0);
    for (int32_t r = 0; r < 2; ++r) {
        for (int32_t c = 0; c < 11; ++c) p.At(r, c) = 250;  // unsampled: would set the max
        p.At(r, 0) = 255;
        p.At(r, 5) = 64;
        p.At(r, 10) = 128;
    }
    p.At(1, 1) = 0;  // unsampled: would set the min
    uint8_t max = 0, min = 0;
    const double lav = LogAverageLuminance(&p.mat, &max, &min);
    EXPECT_EQ(max, 255);
    EXPECT_EQ(min, 64);
    // exp((-0.0000999 - 1.38238 - 0.689231) / 3) = exp(-0.6905703)
    EXPECT_NEAR(lav, 0.5012901017851881, 1e-15);

    // Width 10: columns 0 and 5 only.
    Plane q(1, 10, 128);
    q.At(0, 0) = 1;
    EXPECT_DOUBLE_EQ(LogAverageLuminance(&q.mat, &max, &min), std::exp((-5.54101 - 0.689231) / 2));
    EXPECT_EQ(max, 128);
    EXPECT_EQ(min, 1);
}

TEST(HdrEstimateTest, KeyAndWhiteFromTheLogRange) {
    // min 10, max 192: t_min = -3.23865, t_max = -0.283767, d = 2.954883;
    // white = 1.5 * 2^(2.954883 / 0.693147 - 5) = 0.8999761...
    struct Case {
        const char *name;
        double log_lav;
        double key;
    };
    const Case cases[] = {
        {"log-average at the middle of the range", (-0.283767 - 3.23865) / 2, 0.18},
        {"at the top: 0.18 * 4", -0.283767, 0.72},
        {"at the bottom: 0.18 / 4", -3.23865, 0.045},
    };
    for (const Case &c : cases) {
        double key = -1.0, white = -1.0;
        EXPECT_EQ(EstimateToneParams(&key, &white, std::exp(c.log_lav), 10, 192), 1) << c.name;
        EXPECT_NEAR(key, c.key, 1e-12) << c.name;
        EXPECT_NEAR(white, 0.8999761419395873, 1e-13) << c.name;
    }
    // The full range: d = 13.8154001, white = 1.5 * 2^(d / 0.693147 - 5).
    double key = 0.0, white = 0.0;
    EXPECT_EQ(EstimateToneParams(&key, &white, 0.5, 0, 255), 1);
    EXPECT_DOUBLE_EQ(white, 1.5 * std::pow(2.0, 13.8154001 / 0.693147 - 5.0));
    // A flat sample writes nothing.
    key = 7.0;
    white = 8.0;
    EXPECT_EQ(EstimateToneParams(&key, &white, 0.5, 77, 77), 0);
    EXPECT_EQ(key, 7.0);
    EXPECT_EQ(white, 8.0);
}

// The operator on a row holding the telling values, for (key, scale, lav,
// white) choices that land on known gains and white points after the clamps.
TEST(HdrOperatorTest, MappingTablesAndClamps) {
    const uint8_t values[] = {0, 1, 10, 50, 100, 128, 200, 255};
    const std::vector<uint8_t> gain10 = {0, 9, 71, 168, 203, 212, 226, 232};
    const std::vector<uint8_t> gain1 = {0, 0, 9, 41, 71, 85, 112, 127};
    const std::vector<uint8_t> gain5 = {0, 4, 41, 126, 168, 182, 203, 212};
    const std::vector<uint8_t> gain10_white1000 = {0, 9, 71, 168, 203, 212, 226, 231};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        double key;
        int32_t scale;
        double lav;
        double white;
        const std::vector<uint8_t> *expect;
    };
    const Case cases[] = {
        {"a = 10", 0.1, 100, 1.0, 100.0, &gain10},
        {"a far above 10", 0.5, 1000000, 0.02, 0.0, &gain10},
        {"NaN gain", nan, 1, nan, 0.0, &gain5},  // key' 0.05, lav' 0.01: a = 5
        {"NaN key with a huge scale", nan, 2147483647, 0.5, 0.0, &gain10},
        {"a = 1", 0.5, 2, 1.0, 100.0, &gain1},
        {"key below 0.05 taken as 0.05", 0.01, 20, 1.0, 3.0, &gain1},
        {"lav below 0.01 taken as 0.01", 0.01, 1, 0.005, 50.0, &gain5},
        {"white below 100 taken as 100", 0.1, 100, 1.0, 99.0, &gain10},
        {"NaN white taken as 100", 0.1, 100, 1.0, nan, &gain10},
        {"white 1000 is used", 0.1, 100, 1.0, 1000.0, &gain10_white1000},
    };
    for (const Case &c : cases) {
        Plane p(1, 8);
        for (int i = 0; i < 8; ++i) p.At(0, i) = values[i];
        Plane work(1, 8);
        Fixed_ScaledReinhardToneMapping(Filter(), &p.mat, &work.mat, c.scale, c.white, c.key, c.lav);
        EXPECT_EQ(p.pixels, *c.expect) << c.name;
    }
}

TEST(HdrOperatorTest, SizeMismatchIsLoggedAndChangesNothing) {
    LogCapture log;
    xSetLog(LogToFile, 1);
    Plane p(4, 6, 100);
    Plane taller(5, 6), wider(4, 7), both(5, 7);
    Fixed_ScaledReinhardToneMapping(Filter(), &p.mat, &taller.mat, 1, 100.0, 0.18, 0.1);
    Fixed_ScaledReinhardToneMapping(Filter(), &p.mat, &wider.mat, 1, 100.0, 0.18, 0.1);
    Fixed_ScaledReinhardToneMapping(Filter(), &p.mat, &both.mat, 1, 100.0, 0.18, 0.1);
    EXPECT_EQ(log.Conditions(), (Texts{"lum_img->rows == enhanced_img->rows", "lum_img->cols == enhanced_img->cols",
                                       "lum_img->rows == enhanced_img->rows"}));
    EXPECT_EQ(log.Functions(), Texts(3, "Fixed_ScaledReinhardToneMapping"));
    EXPECT_EQ(p.pixels, std::vector<uint8_t>(24, 100));
}

// The value every 8-bit input gets is the formula's, whatever the gain: the
// per-frame table holds exactly what the double-precision formula gives.
TEST(HdrOperatorTest, TableEqualsTheFormulaForEveryValue) {
    const double gains[] = {0.0001, 0.37, 1.0, 2.5, 9.999999, 10.0};
    const double whites[] = {100.0, 137.5, 5000.0};
    for (double a : gains)
        for (double w : whites) {
            Plane p(1, 256);
            for (int v = 0; v < 256; ++v) p.At(0, v) = static_cast<uint8_t>(v);
            Plane work(1, 256);
            // With lav 0.5 and scale 1 the gain is key / 0.5, so the key
            // carries the gain (its floor 0.05 lifts the smallest to 0.1).
            Fixed_ScaledReinhardToneMapping(Filter(), &p.mat, &work.mat, 1, w, a * 0.5, 0.5);
            for (int v = 0; v < 256; ++v) {
                const double g = std::fmax(a * 0.5, 0.05) / 0.5;
                const double l = (g < 10.0 ? g : 10.0) * (v / 255.0);
                const double ld = l * (1.0 + l / (w * w)) / (1.0 + l);
                ASSERT_EQ(p.At(0, v), static_cast<int>(255.0 * ld)) << "gain " << a << " white " << w << " v " << v;
            }
        }
}

// The driver on one plane: statistics of the whole plane, estimation when
// the count is 0 or a multiple of 50, key smoothing, region-only mapping.
struct Driver {
    Plane plane;
    Scratch scratch;
    double key = 0.0, white = 0.0;
    explicit Driver(int32_t rows = 30, int32_t cols = 40) : plane(rows, cols) {}
    // Content A: a dark ramp; content B: a brighter one.
    void Fill(int content) {
        for (int32_t r = 0; r < plane.mat.rows; ++r)
            for (int32_t c = 0; c < plane.mat.cols; ++c)
                plane.At(r, c) = static_cast<uint8_t>(content == 0 ? 3 + c : 40 + 4 * c + r);
    }
    void Run(NORB_Rect roi, int32_t scale, int32_t frame_count) {
        const XMem before = scratch.mem;
        EXPECT_EQ(ToneMapFrame(Filter(), &roi, &scratch.mem, &plane.mat, scale, &key, &white, frame_count),
                  XERROR_NONE);
        EXPECT_EQ(scratch.mem.ptr, before.ptr);
        EXPECT_EQ(scratch.mem.size, before.size);
    }
    NORB_Rect Whole() const { return NORB_Rect{0, 0, plane.mat.cols, plane.mat.rows}; }
};

// Key and white point estimated from the plane as it is now.
struct Estimate {
    double key = 0.0, white = 0.0, lav = 0.0;
    explicit Estimate(const XMat *img) {
        uint8_t max = 0, min = 0;
        lav = LogAverageLuminance(img, &max, &min);
        EXPECT_EQ(EstimateToneParams(&key, &white, lav, min, max), 1);
    }
};

TEST(HdrToneMapFrameTest, ReestimatesOnFrames0And50And100WithSmoothedKey) {
    Driver d;
    d.Fill(0);
    const Estimate a(&d.plane.mat);
    d.Fill(1);
    const Estimate b(&d.plane.mat);
    ASSERT_NE(a.key, b.key);

    d.Fill(0);
    d.Run(d.Whole(), 1, 0);
    EXPECT_EQ(d.key, a.key) << "frame 0 takes the key as estimated";
    EXPECT_EQ(d.white, a.white);
    for (int32_t n : {1, 2, 49}) {
        d.Fill(1);
        d.Run(d.Whole(), 1, n);
        EXPECT_EQ(d.key, a.key) << n;
        EXPECT_EQ(d.white, a.white) << n;
    }
    // Between estimations the stored parameters meet the frame's own lav.
    {
        Driver check;
        check.Fill(1);
        Plane work(30, 40);
        Fixed_ScaledReinhardToneMapping(Filter(), &check.plane.mat, &work.mat, 1, a.white, a.key, b.lav);
        EXPECT_EQ(d.plane.pixels, check.plane.pixels);
    }
    d.Fill(1);
    d.Run(d.Whole(), 1, 50);
    const double key50 = 0.6 * a.key + 0.4 * b.key;
    EXPECT_EQ(d.key, key50);
    EXPECT_EQ(d.white, b.white) << "the white point is not smoothed";
    d.Fill(1);
    d.Run(d.Whole(), 1, 51);
    EXPECT_EQ(d.key, key50);
    d.Fill(1);
    d.Run(d.Whole(), 1, 100);
    EXPECT_EQ(d.key, 0.6 * key50 + 0.4 * b.key);
    // The largest multiple of 50 below 2^31 is an estimation frame too.
    d.Fill(0);
    d.Run(d.Whole(), 1, 2147483600);
    EXPECT_EQ(d.key, 0.6 * (0.6 * key50 + 0.4 * b.key) + 0.4 * a.key);
}

TEST(HdrToneMapFrameTest, FlatFrameKeepsParametersThenMapsWithTheFloors) {
    Driver d;
    d.plane.pixels.assign(d.plane.pixels.size(), 64);
    d.Run(d.Whole(), 1, 0);
    EXPECT_EQ(d.plane.pixels, std::vector<uint8_t>(d.plane.pixels.size(), 64)) << "flat frame 0 is left alone";
    EXPECT_EQ(d.key, 0.0);
    EXPECT_EQ(d.white, 0.0);
    // Frame 1 maps with key' 0.05 and W 100: lav = exp(-1.38238) = 0.25099,
    // a = 0.19921866, L = a * 64 / 255, 255 * Ld = 12.1429 -> 12.
    d.Run(d.Whole(), 1, 1);
    EXPECT_EQ(d.plane.pixels, std::vector<uint8_t>(d.plane.pixels.size(), 12));
    EXPECT_EQ(d.key, 0.0);
    // All black on a non-estimation frame: lav' 0.01 and 0 stays 0.
    d.plane.pixels.assign(d.plane.pixels.size(), 0);
    d.Run(d.Whole(), 3, 7);
    EXPECT_EQ(d.plane.pixels, std::vector<uint8_t>(d.plane.pixels.size(), 0));
    // A flat frame on a later estimation frame keeps what was estimated.
    d.Fill(0);
    d.Run(d.Whole(), 1, 0);
    const double key = d.key, white = d.white;
    d.plane.pixels.assign(d.plane.pixels.size(), 200);
    d.Run(d.Whole(), 1, 50);
    EXPECT_EQ(d.plane.pixels, std::vector<uint8_t>(d.plane.pixels.size(), 200));
    EXPECT_EQ(d.key, key);
    EXPECT_EQ(d.white, white);
}

TEST(HdrToneMapFrameTest, OnlyTheRegionChangesButTheWholePlaneIsMeasured) {
    struct Case {
        const char *name;
        NORB_Rect roi;
    };
    const Case cases[] = {
        {"inner region", {7, 5, 13, 11}},
        {"zero width", {7, 5, 0, 11}},
        {"zero height", {7, 5, 13, 0}},
        {"last column and row", {39, 29, 1, 1}},
    };
    for (const Case &c : cases) {
        Driver d;
        d.Fill(0);
        const Estimate whole(&d.plane.mat);
        const std::vector<uint8_t> before = d.plane.pixels;
        d.Run(c.roi, 2, 0);
        EXPECT_EQ(d.key, whole.key) << c.name << ": estimated from the whole plane";
        EXPECT_EQ(d.white, whole.white) << c.name;
        const double gain = std::fmin(std::fmax(whole.key, 0.05) * 2 / whole.lav, 10.0);
        const double w = std::fmax(whole.white, 100.0);
        for (int32_t r = 0; r < 30; ++r)
            for (int32_t col = 0; col < 40; ++col) {
                const bool inside = r >= c.roi.y && r < c.roi.y + c.roi.height && col >= c.roi.x &&
                                    col < c.roi.x + c.roi.width;
                const uint8_t v = before[static_cast<size_t>(r) * 40 + col];
                EXPECT_EQ(d.plane.At(r, col), inside ? HdrReinhardValue(v, gain, w) : v)
                    << c.name << " at " << r << "," << col;
            }
    }
}
}  // namespace
