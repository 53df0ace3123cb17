// White balance's steady mode (option NORB_MODE_OWN): the gate, the removal
// of a cast made as RGB gains, its bounded state and what it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "api/api_internal.h"
#include "support/norb_test.h"
#include "support/own_streams.h"
#include "wb/wb_steady.h"

namespace {
using norbtest::Frame;

constexpr int32_t kOwn = NORB_MODE_OWN;

// option is passed on whole, so a caller that replaces the default has to include kOwn again, as
// kOwn | 2 does below.
ProcessParam Steady(const Frame &f, int32_t option = kOwn) {
    return norbtest::WholeFrame(NORB_FUNC_TYPE_WB, f, 0, option, 1);
}

// Grey levels in a ramp across the frame, seen through gains (r, g, b) on
// R, G and B, as BT.601 planes of the given range.
Frame GreyUnder(double r, double g, double b, bool full = false) {
    Frame f(176, 144);
    // Limited range puts luma on 16 to 235 and spreads chroma over 224 steps around 128; full
    // range uses 255 steps for both.
    const double y_lo = full ? 0.0 : 16.0, y_span = full ? 255.0 : 219.0, c_span = full ? 255.0 : 224.0;
    // Runs from 0.12 at column 0 to 0.82 at column 175, the same in each row.
    auto level = [](int32_t col) { return 0.12 + 0.7 * col / 175.0; };
    for (int32_t row = 0; row < f.Height(0); ++row)
        for (int32_t col = 0; col < f.Width(0); ++col) {
            const double l = level(col);
            f.At(0, row,
                 col) = static_cast<uint8_t>(std::lround(y_lo + y_span * (0.299 * r + 0.587 * g + 0.114 * b) * l));
        }
    for (int32_t row = 0; row < f.Height(1); ++row)
        for (int32_t col = 0; col < f.Width(1); ++col) {
            // Chroma column col takes the level of luma column 2 * col, so both planes show the
            // same ramp.
            const double l = level(2 * col);
            const double y = (0.299 * r + 0.587 * g + 0.114 * b) * l;
            // The divisors are 2 * (1 - 0.114) and 2 * (1 - 0.299), the BT.601 scales of B - Y and
            // R - Y. Gains (1.2, 1.0, 0.8) at column 87 have l = 0.816 and a luma weight of 1.037,
            // which gives U 104 and V 149 in limited range. Equal gains of 1 give 128 in both.
            f.At(1, row, col) = static_cast<uint8_t>(std::lround(128 + c_span * (b * l - y) / 1.772));
            f.At(2, row, col) = static_cast<uint8_t>(std::lround(128 + c_span * (r * l - y) / 1.402));
        }
    return f;
}

// Takes the largest distance from 128 over U and V together. A maximum, unlike a mean, lets no
// leftover sample hide behind others of the opposite sign.
int32_t LargestChromaOffset(const Frame &f) {
    int32_t worst = 0;
    for (int p = 1; p < 3; ++p)
        for (int32_t row = 0; row < f.Height(p); ++row)
            for (int32_t col = 0; col < f.Width(p); ++col) worst = std::max(worst, std::abs(f.At(p, row, col) - 128));
    return worst;
}

TEST(WBSteadyTest, RemovesCastsMadeAsRgbGainsInEitherRange) {
    // Casts of 0.15 and more from neutral are removed in full; a mild one
    // (it might be the scene's own hue) part of the way.
    struct Case {
        const char *what;
        double r, g, b;
        // Largest chroma offset allowed after the run; a negative value selects the check for
        // partial removal instead.
        int32_t most_left;
    };
    const Case cases[] = {
        {"warm", 1.2, 1.0, 0.8, 2},
        {"cool", 0.8, 1.0, 1.25, 2},
        {"green", 0.85, 1.2, 0.85, 2},
        {"mild warm", 1.12, 1.0, 0.88, -1},
    };
    for (bool full : {false, true}) {
        for (const Case &c : cases) {
            Frame f = GreyUnder(c.r, c.g, c.b, full);
            // Luma and offset are taken now because the run overwrites f.
            const std::vector<uint8_t> luma = f.Pixels(0);
            const int32_t offset = LargestChromaOffset(f);
            // The input must carry a clear cast, or the limits below could be met without any
            // correction.
            ASSERT_GT(offset, 6) << c.what;
            norbtest::Instance in(f.Config());
            // The range flag has to match the range GreyUnder built the planes in.
            ASSERT_EQ(in.Process(Steady(f, kOwn | (full ? NORB_RANGE_FULL : 0)), f), XERROR_NONE) << c.what;
            if (c.most_left >= 0) {
                EXPECT_LE(LargestChromaOffset(f), c.most_left) << c.what << (full ? " full range" : "");
            } else {
                // The mild cast starts at an offset of 15 in limited range; 15 * 3 / 4 is 11 in
                // integers, so 3 to 10 may remain. The lower bound proves that the cast was not
                // taken out in full.
                EXPECT_LT(LargestChromaOffset(f), offset * 3 / 4) << c.what << (full ? " full range" : "");
                EXPECT_GT(LargestChromaOffset(f), 2) << c.what << (full ? " full range" : "");
            }
            EXPECT_EQ(f.Pixels(0), luma) << "the luma stays";
            EXPECT_EQ(in.get()->last_call.acted, 1) << c.what;
        }
    }
}

TEST(WBSteadyTest, GateLeavesNeutralAndOneColourScenesAlone) {
    struct Case {
        const char *what;
        Frame frame;
    };
    Frame green(176, 144);
    green.Fill(0, 120);
    green.Fill(1, 70);  // a saturated green everywhere: no light's cast
    green.Fill(2, 60);
    // The gains 1.01, 1.0 and 0.99 move chroma by at most one step from 128.
    const Case cases[] = {
        {"neutral greys", GreyUnder(1.0, 1.0, 1.0)},
        {"a cast within the neutral distance", GreyUnder(1.01, 1.0, 0.99)},
        {"one colour", green},
        {"black", Frame(176, 144)},
    };
    for (const Case &c : cases) {
        // The run works on a copy, so c.frame stays as the reference for the comparison.
        Frame f = c.frame;
        norbtest::Instance in(f.Config());
        ASSERT_EQ(in.Process(Steady(f), f), XERROR_NONE) << c.what;
        EXPECT_TRUE(f == c.frame) << c.what;
        EXPECT_EQ(in.get()->last_call.acted, 0) << c.what;
    }
}

TEST(WBSteadyTest, ALevelIsRefused) {
    Frame f = GreyUnder(1.2, 1.0, 0.8);
    const Frame before = f;
    norbtest::Instance in(f.Config());
    norbtest::LogCapture log;
    EXPECT_EQ(in.Process(Steady(f, kOwn | 2), f), XERROR_RUN);
    ASSERT_FALSE(log.Conditions().empty());
    // The log holds the text of the failed condition, so rewording that check in the module means
    // changing this string too.
    EXPECT_EQ(log.Conditions().front(), "param->own.level == 0 (the steady mode takes no level)");
    EXPECT_TRUE(f == before);
}

TEST(WBSteadyTest, StateIsBoundedByTheWindowAndRestartsAtACut) {
    // A pan with a cast that changes from frame to frame.
    auto cast = [](const std::string &clip, int32_t count, int32_t step, int32_t du) {
        std::vector<Frame> out;
        // Each frame comes from its own one-frame call, which lets the cast differ: with du = -8
        // the first offset goes -8, -7, -6, -5 and starts over, while the second stays at 8.
        for (int32_t i = 0; i < count; ++i) {
            std::vector<Frame> one = norbtest::PanFrames(
                clip, 1, 176, 144, step * i, step == 0 ? 0 : 40, 0, [](int32_t) { return 1.0; }, du + i % 4, -du);
            out.push_back(one[0]);
        }
        return out;
    };
    const std::vector<Frame> frames = cast("building-320x240.y4m", 26, 2, -8);
    const ProcessParam p = Steady(frames[0]);
    norbtest::ExpectEnteredLateAgrees(p, frames, 5, kWBSteadyWindow);

    // Eight building frames come first, so the fruit starts at index 8, the cut position passed
    // below. The casts on the two sides have opposite signs, so a correction carried across the
    // cut would push the wrong way.
    std::vector<Frame> cut(frames.begin(), frames.begin() + 8);
    const std::vector<Frame> fruit = cast("fruits-176x144.y4m", 6, 0, 7);
    cut.insert(cut.end(), fruit.begin(), fruit.end());
    norbtest::ExpectSplitAtCutAgrees(p, cut, 8);
}

}  // namespace
