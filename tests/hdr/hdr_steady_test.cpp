// HDR's steady mode (option NORB_MODE_OWN): its curves, its refusals, its
// bounded state and what it reports, on real footage darkened in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "api/api_internal.h"
#include "hdr/hdr_steady.h"
#include "support/norb_test.h"
#include "support/own_streams.h"

namespace {
using norbtest::Frame;

constexpr int32_t kOwn = NORB_MODE_OWN;

// A pan across the building, scaled by gain about black on every frame.
std::vector<Frame> Building(int32_t count, double gain) {
    return norbtest::PanFrames("building-320x240.y4m", count, 176, 144, 0, 40, 2, [gain](int32_t) { return gain; });
}

ProcessParam Steady(const Frame &f, int32_t strength = 5, int32_t option = kOwn) {
    return norbtest::WholeFrame(NORB_FUNC_TYPE_HDR, f, strength, option, 1);
}

TEST(HdrSteadyCurvesTest, GateFollowsTheWhitePointNotTheMean) {
    struct Case {
        const char *what;
        double white, key;
        bool acts;
    };
    const Case cases[] = {
        {"highlights at white, dark mean (a night scene)", 0.98, 0.08, false},
        {"well exposed", 0.95, 0.45, false},
        {"at the gate's upper end", 0.85, 0.3, false},
        {"under-exposed", 0.40, 0.17, true},
        {"deep under-exposure", 0.10, 0.04, true},
    };
    for (int32_t full = 0; full < 2; ++full) {
        const XRangeLevels range = xRangeLevels(full);
        for (const Case &c : cases) {
            HdrSteadyCurves k;
            HdrSteadyCurvesOf(c.white, c.key, 5, range, &k);
            EXPECT_EQ(k.acted != 0, c.acts) << c.what;
            for (int32_t v = 0; v < 256; ++v) {
                if (v < range.black || v > range.white) {
                    EXPECT_EQ(k.luma[v], v) << c.what << ": outside the range, left as it is";
                    continue;
                }
                EXPECT_GE(k.luma[v], v) << c.what << ": never darkened";
                EXPECT_LE(k.luma[v], range.white) << c.what;
                if (v > 0) {
                    EXPECT_GE(k.luma[v], k.luma[v - 1]) << c.what << ": monotone at " << v;
                }
            }
            EXPECT_EQ(k.luma[range.white], range.white) << c.what;
        }
    }
}

TEST(HdrSteadyCurvesTest, LiftIsContinuousAcrossTheGate) {
    // A mid-grey level as the white point rises through the gate: no jump
    // between close white points, and its own level once the highlights
    // reach the gate's upper end.
    const XRangeLevels range = xRangeLevels(0);
    const int32_t v = 16 + 219 * 3 / 10;
    int32_t last = -1;
    for (int32_t i = 0; i <= 80; ++i) {
        const double white = 0.50 + 0.005 * i;
        HdrSteadyCurves k;
        HdrSteadyCurvesOf(white, 0.15, 5, range, &k);
        if (last >= 0) {
            EXPECT_LE(std::abs(k.luma[v] - last), 3) << "a step at white " << white;
        }
        if (white >= 0.85) {
            EXPECT_EQ(k.luma[v], v) << white;
        }
        last = k.luma[v];
    }
}

TEST(HdrSteadyCurvesTest, EveryStrengthStepChangesTheCurveAndChromaKeepsItsHue) {
    const XRangeLevels range = xRangeLevels(0);
    std::set<std::vector<uint8_t>> seen;
    for (int32_t s = kHdrSteadyStrengthMin; s <= kHdrSteadyStrengthMax; ++s) {
        HdrSteadyCurves k;
        HdrSteadyCurvesOf(0.4, 0.12, s, range, &k);
        seen.insert(std::vector<uint8_t>(k.luma, k.luma + 256));
        for (int32_t c = 16; c <= 240; ++c) {
            // One gain about 128 for U and V alike: the hue stays.
            EXPECT_EQ(k.chroma[c] > 128, c > 128) << c;
            EXPECT_EQ(k.chroma[c] < 128, c < 128) << c;
            EXPECT_EQ(k.chroma[c] - 128, 128 - k.chroma[256 - c]) << c;
        }
    }
    EXPECT_EQ(seen.size(), 10u);
}

TEST(HdrSteadyTest, StrengthPastTenAndALevelAreRefused) {
    Frame f = Building(1, 0.4)[0];
    const Frame before = f;
    norbtest::Instance in(f.Config());
    norbtest::LogCapture log;
    struct Case {
        int32_t strength, option;
        uint32_t code;
        const char *condition;
    };
    const Case cases[] = {
        {11, kOwn, XERROR_RUN, "param->scale <= 10 (the steady mode's strength is 1 to 10)"},
        {0, kOwn, XERROR_RUN, "param->scale > 0"},
        {5, kOwn | 3, XERROR_RUN, "param->own.level == 0 (the steady mode takes no level)"},
    };
    for (const Case &c : cases) {
        log.Clear();
        EXPECT_EQ(in.Process(Steady(f, c.strength, c.option), f), c.code) << c.condition;
        ASSERT_FALSE(log.Conditions().empty());
        EXPECT_EQ(log.Conditions().front(), c.condition);
        EXPECT_TRUE(f == before) << c.condition;
    }
    for (int32_t s : {1, 10}) EXPECT_EQ(in.Process(Steady(f, s), f), XERROR_NONE) << s;
}

TEST(HdrSteadyTest, LiftsUnderExposureLeavesNormalAndDarkByDesignAloneAndReports) {
    struct Case {
        const char *what;
        double gain;
        bool acts;
    };
    // Footage scaled by 0.3 has its highlights far below white; the clean
    // footage and a copy with a low mean but its highlights kept are left.
    const Case cases[] = {{"under-exposed", 0.3, true}, {"clean", 1.0, false}};
    for (const Case &c : cases) {
        Frame f = Building(1, c.gain)[0];
        const Frame before = f;
        norbtest::Instance in(f.Config());
        ASSERT_EQ(in.Process(Steady(f), f), XERROR_NONE);
        EXPECT_EQ(!(f == before), c.acts) << c.what;
        const XCallReport &r = in.get()->last_call;
        EXPECT_EQ(r.acted, c.acts ? 1 : 0) << c.what;
        if (c.acts) {
            EXPECT_GT(r.mean_after, r.mean_before + 16 * 20) << c.what;
        } else {
            EXPECT_EQ(r.mean_after, r.mean_before) << c.what;
        }
    }
    // A luma-only frame gets the same luma.
    Frame yuv = Building(1, 0.3)[0], mono = yuv;
    norbtest::Instance a(yuv.Config()), b(mono.Config());
    ASSERT_EQ(a.Process(Steady(yuv), yuv), XERROR_NONE);
    ASSERT_EQ(b.Process(Steady(mono), mono, NORB_COLOR_SPACE_Y), XERROR_NONE);
    EXPECT_EQ(mono.Pixels(0), yuv.Pixels(0));
    EXPECT_EQ(mono.Pixels(1), Building(1, 0.3)[0].Pixels(1)) << "no chroma touched";

    // Dark by design: a gamma of 2.4 on the luma keeps white at white.
    Frame night = Building(1, 1.0)[0];
    for (int32_t r = 0; r < night.Height(0); ++r)
        for (int32_t col = 0; col < night.Width(0); ++col) {
            const double l = (night.At(0, r, col) - 16) / 219.0;
            const double d = l <= 0.0 ? 0.0 : (l >= 1.0 ? 1.0 : l * l * std::sqrt(std::sqrt(l)));
            night.At(0, r, col) = static_cast<uint8_t>(16 + 219 * d + 0.5);
        }
    const Frame before = night;
    norbtest::Instance in(night.Config());
    ASSERT_EQ(in.Process(Steady(night), night), XERROR_NONE);
    EXPECT_TRUE(night == before) << "dark by design";
}

TEST(HdrSteadyTest, StateIsBoundedByTheWindowAndRestartsAtACut) {
    // A slow fade within one pan: the estimates change on every frame.
    std::vector<Frame> frames = norbtest::PanFrames("building-320x240.y4m", 36, 176, 144, 0, 40, 2,
                                                    [](int32_t i) { return 0.25 + 0.006 * i; });
    const ProcessParam p = Steady(frames[0]);
    norbtest::ExpectEnteredLateAgrees(p, frames, 7, kHdrSteadyWindow);

    // A cut to another darkened picture: the stream from the cut on equals a
    // stream that starts there.
    std::vector<Frame> cut(frames.begin(), frames.begin() + 10);
    const std::vector<Frame> fruit = norbtest::PanFrames("fruits-176x144.y4m", 8, 176, 144, 0, 0, 0,
                                                         [](int32_t i) { return 0.3 + 0.01 * i; });
    cut.insert(cut.end(), fruit.begin(), fruit.end());
    norbtest::ExpectSplitAtCutAgrees(p, cut, 10);

    // video_mode 0: every call a stream's first frame.
    norbtest::Instance in(frames[0].Config());
    ProcessParam single = p;
    single.video_mode = 0;
    for (size_t i = 0; i < 3; ++i) {
        Frame f = frames[20 + i];
        ASSERT_EQ(in.Process(single, f), XERROR_NONE);
        EXPECT_TRUE(f == norbtest::RunStream(p, frames, 20 + i)[0]) << i;
    }
}

}  // namespace
