// The own modes of dehaze and low light through NORB_Process: bounded state
// (a stream entered early or split at a cut gives the same bytes), single
// pictures without state, the stream's range, footage left alone when it
// needs nothing, what each restores, and the call report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "api/api_internal.h"
#include "support/norb_test.h"

namespace {
using norbtest::Frame;
using norbtest::Instance;

constexpr int32_t kW = 176, kH = 144;
constexpr int32_t kHistory = 8;  // frames of a scene both modes average over

// A crop of kW x kH at (x, y) of a clip frame.
Frame Crop(const Frame &src, int32_t x, int32_t y) {
    Frame f(kW, kH);
    for (int i = 0; i < 3; ++i) {
        const int32_t s = i == 0 ? 1 : 2;
        for (int32_t r = 0; r < f.Height(i); ++r)
            for (int32_t c = 0; c < f.Width(i); ++c) f.At(i, r, c) = src.At(i, r + y / s, c + x / s);
    }
    return f;
}

// The photograph of fruit is dim (its highlights stop near three quarters
// of white, its mid-tones are low): low light counts it as under-exposed.
// The tree clip is exposed as intended.
constexpr const char *kFruits = "fruits-176x144.y4m";
constexpr const char *kTree = "tree-176x144-4f.y4m";

// Clean footage: a pan of 2 pixels a frame across the building, then a
// cut to a picture held (the photograph of fruit unless told).
std::vector<Frame> CleanScenes(int32_t pan_frames, int32_t still_frames, const char *still = kFruits) {
    const norbtest::Clip building = norbtest::ReadY4m("building-320x240.y4m");
    const norbtest::Clip picture = norbtest::ReadY4m(still);
    std::vector<Frame> out;
    for (int32_t i = 0; i < pan_frames; ++i) out.push_back(Crop(building.frames[0], 40 + 2 * i, 40));
    for (int32_t i = 0; i < still_frames; ++i) out.push_back(picture.frames[0]);
    return out;
}

// Haze of transmission t over airlight (ay, au, av), in the planes (the
// model is affine, so as in R'G'B'), with a little noise at a fixed seed.
Frame Hazed(const Frame &clean, double t, const int32_t air[3], uint32_t seed) {
    Frame f = clean;
    uint32_t s = seed;
    for (int i = 0; i < 3; ++i)
        for (int32_t r = 0; r < f.Height(i); ++r)
            for (int32_t c = 0; c < f.Width(i); ++c) {
                s = s * 1664525u + 1013904223u;
                const double v = clean.At(i, r, c) * t + air[i] * (1 - t) + ((s >> 29) & 3) - 1.5;
                f.At(i, r, c) = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5));
            }
    return f;
}

// Darkened: luma levels above black scaled by `gain`, chroma deviations
// likewise (an exposure in the linear part of the planes).
Frame Darkened(const Frame &clean, double gain) {
    Frame f = clean;
    for (int32_t r = 0; r < f.Height(0); ++r)
        for (int32_t c = 0; c < f.Width(0); ++c)
            f.At(0, r, c) = static_cast<uint8_t>(16 + (clean.At(0, r, c) - 16) * gain);
    for (int i = 1; i < 3; ++i)
        for (int32_t r = 0; r < f.Height(i); ++r)
            for (int32_t c = 0; c < f.Width(i); ++c)
                f.At(i, r, c) = static_cast<uint8_t>(128 + (clean.At(i, r, c) - 128) * gain);
    return f;
}

// Darkened by a gamma: luma levels above black raised to `gamma` in the
// range, chroma deviations scaled with the luma (highlights drop a little,
// mid-tones a lot).
Frame GammaDarkened(const Frame &clean, double gamma) {
    Frame f = clean;
    for (int32_t r = 0; r < f.Height(0); ++r)
        for (int32_t c = 0; c < f.Width(0); ++c) {
            const double l = (clean.At(0, r, c) - 16) / 219.0;
            f.At(0, r, c) = static_cast<uint8_t>(16 + 219 * std::pow(l < 0 ? 0 : (l > 1 ? 1 : l), gamma) + 0.5);
        }
    for (int i = 1; i < 3; ++i)
        for (int32_t r = 0; r < f.Height(i); ++r)
            for (int32_t c = 0; c < f.Width(i); ++c) {
                const double yc = clean.At(0, 2 * r, 2 * c) - 16, yd = f.At(0, 2 * r, 2 * c) - 16;
                f.At(i, r, c) = static_cast<uint8_t>(128 + (clean.At(i, r, c) - 128) * (yc > 0 ? yd / yc : 1) + 0.5);
            }
    return f;
}

constexpr int32_t kHazeAir[3] = {200, 134, 122};  // a warm airlight

struct OwnCase {
    const char *name;
    int32_t type;
    Frame (*damage)(const Frame &);
};
const OwnCase kCases[] = {
    {"dehaze", NORB_FUNC_TYPE_DEHAZE, [](const Frame &f) { return Hazed(f, 0.5, kHazeAir, 7); }},
    {"low light", NORB_FUNC_TYPE_LOW_LIGHT, [](const Frame &f) { return Darkened(f, 0.3); }},
};

// Runs frames through a fresh instance as a stream, from frame `first`.
std::vector<Frame> RunStream(const OwnCase &k, const std::vector<Frame> &in, size_t first, int32_t option) {
    Instance instance(in[0].Config());
    std::vector<Frame> out;
    for (size_t i = first; i < in.size(); ++i) {
        Frame f = in[i];
        const ProcessParam p = norbtest::WholeFrame(k.type, f, 0, option, 1);
        EXPECT_EQ(instance.Process(p, f), XERROR_NONE) << k.name << " frame " << i;
        out.push_back(f);
    }
    return out;
}

std::vector<Frame> Damaged(const OwnCase &k, const std::vector<Frame> &clean) {
    std::vector<Frame> out;
    for (const Frame &f : clean) out.push_back(k.damage(f));
    return out;
}

TEST(OwnRestoreTest, StreamEnteredEarlyOrSplitAtACutGivesTheSameBytes) {
    const std::vector<Frame> clean = CleanScenes(kHistory + 4, 4);
    const size_t cut = kHistory + 4;
    for (const OwnCase &k : kCases) {
        const std::vector<Frame> in = Damaged(k, clean);
        const std::vector<Frame> whole = RunStream(k, in, 0, NORB_MODE_OWN);
        // Entered 3 frames late: equal once both hold the same kHistory frames.
        const std::vector<Frame> late = RunStream(k, in, 3, NORB_MODE_OWN);
        for (size_t i = 3 + kHistory - 1; i < in.size(); ++i)
            EXPECT_TRUE(late[i - 3] == whole[i]) << k.name << ": frame " << i << " of a stream entered at 3";
        // Split at the cut.
        const std::vector<Frame> split = RunStream(k, in, cut, NORB_MODE_OWN);
        for (size_t i = cut; i < in.size(); ++i)
            EXPECT_TRUE(split[i - cut] == whole[i]) << k.name << ": frame " << i << " after the cut";
    }
}

TEST(OwnRestoreTest, SinglePicturesKeepNoState) {
    const std::vector<Frame> clean = CleanScenes(3, 1);
    for (const OwnCase &k : kCases) {
        const std::vector<Frame> in = Damaged(k, clean);
        Instance fresh(in[0].Config()), used(in[0].Config());
        for (size_t i = 0; i + 1 < in.size(); ++i) {
            Frame f = in[i];
            ASSERT_EQ(used.Process(norbtest::WholeFrame(k.type, f, 0, NORB_MODE_OWN, 0), f), XERROR_NONE);
        }
        Frame a = in.back(), b = in.back();
        ASSERT_EQ(used.Process(norbtest::WholeFrame(k.type, a, 0, NORB_MODE_OWN, 0), a), XERROR_NONE);
        ASSERT_EQ(fresh.Process(norbtest::WholeFrame(k.type, b, 0, NORB_MODE_OWN, 0), b), XERROR_NONE);
        EXPECT_TRUE(a == b) << k.name;
        EXPECT_FALSE(a == in.back()) << k.name << " changed the damaged picture";
    }
}

// Every luma and chroma sample inside the limited range, or anywhere for
// a full-range stream.
TEST(OwnRestoreTest, OutputStaysInTheStreamsRange) {
    const Frame clean = CleanScenes(1, 0)[0];
    for (const OwnCase &k : kCases) {
        for (int32_t option : {NORB_MODE_OWN, NORB_MODE_OWN | NORB_RANGE_FULL, NORB_MODE_OWN | NORB_MATRIX_BT709}) {
            Instance instance(clean.Config());
            Frame f = k.damage(clean);
            ASSERT_EQ(instance.Process(norbtest::WholeFrame(k.type, f, 5, option, 0), f), XERROR_NONE);
            const bool full = (option & NORB_RANGE_FULL) != 0;
            int32_t outside = 0;
            for (int i = 0; i < 3; ++i)
                for (uint8_t v : f.Pixels(i)) outside += !full && (v < 16 || v > (i == 0 ? 235 : 240));
            EXPECT_EQ(outside, 0) << k.name << " option " << option;
            EXPECT_EQ(instance.get()->last_call.acted, 1) << k.name << " option " << option;
        }
    }
}

TEST(OwnRestoreTest, FootageThatNeedsNothingIsLeftAsItIs) {
    for (const OwnCase &k : kCases) {
        // The fruit is clear of haze but dim; the tree clip well exposed.
        const std::vector<Frame> clean = CleanScenes(3, 3, k.type == NORB_FUNC_TYPE_LOW_LIGHT ? kTree : kFruits);
        Instance instance(clean[0].Config());
        for (const Frame &c : clean) {
            Frame f = c;
            ASSERT_EQ(instance.Process(norbtest::WholeFrame(k.type, f, 0, NORB_MODE_OWN, 1), f), XERROR_NONE);
            EXPECT_TRUE(f == c) << k.name;
            const XCallReport &r = instance.get()->last_call;
            EXPECT_EQ(r.acted, 0) << k.name;
            EXPECT_EQ(r.mean_before, r.mean_after) << k.name;
            EXPECT_GT(r.mean_before, 16 * 16) << k.name;
        }
    }
}

double MeanOf(const std::vector<uint8_t> &v) {
    double s = 0;
    for (uint8_t x : v) s += x;
    return s / static_cast<double>(v.size());
}

// Mean absolute difference of two frames' planes.
double Distance(const Frame &a, const Frame &b, int i) {
    const std::vector<uint8_t> pa = a.Pixels(i), pb = b.Pixels(i);
    double s = 0;
    for (size_t j = 0; j < pa.size(); ++j) s += pa[j] > pb[j] ? pa[j] - pb[j] : pb[j] - pa[j];
    return s / static_cast<double>(pa.size());
}

TEST(OwnRestoreTest, DehazeUnderATintedAirlightComesCloserInEveryPlane) {
    const Frame clean = CleanScenes(0, 1)[0];
    const Frame hazy = Hazed(clean, 0.5, kHazeAir, 3);
    Instance instance(clean.Config());
    Frame f = hazy;
    ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DEHAZE, f, 0, NORB_MODE_OWN, 0), f), XERROR_NONE);
    for (int i = 0; i < 3; ++i) EXPECT_LT(Distance(f, clean, i), Distance(hazy, clean, i)) << "plane " << i;
    // Strength scales the share removed: strength 1 stays nearer the input.
    Frame weak = hazy;
    ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DEHAZE, weak, 1, NORB_MODE_OWN, 0), weak),
              XERROR_NONE);
    EXPECT_LT(Distance(weak, hazy, 0), Distance(f, hazy, 0));
}

// A smoggy sky's strong tint over even haze on a façade: the brightest
// region is a pale wall behind the haze, whose colour dilutes the tint's,
// and yet the cast is taken out: the mean chroma lands near the clean
// picture's (the hazy input is 7 levels off in U).
TEST(OwnRestoreTest, DehazeTakesAStrongTintOutOfEvenHaze) {
    constexpr int32_t kSmog[3] = {201, 104, 141};
    const Frame clean = CleanScenes(1, 0)[0];
    const Frame hazy = Hazed(clean, 0.6, kSmog, 5);
    Instance instance(clean.Config());
    Frame f = hazy;
    ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DEHAZE, f, 0, NORB_MODE_OWN, 0), f), XERROR_NONE);
    for (int i = 1; i < 3; ++i)
        EXPECT_NEAR(MeanOf(f.Pixels(i)), MeanOf(clean.Pixels(i)), 5.0) << "plane " << i;
}

TEST(OwnRestoreTest, LowLightBrightensByExposureAndReportsIt) {
    const Frame clean = CleanScenes(0, 1, kTree)[0];
    const Frame dark = Darkened(clean, 0.3);
    Instance instance(clean.Config());
    Frame f = dark;
    ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, f, 0, NORB_MODE_OWN, 0), f), XERROR_NONE);
    EXPECT_LT(Distance(f, clean, 0), Distance(dark, clean, 0) / 2);
    const XCallReport &r = instance.get()->last_call;
    EXPECT_EQ(r.acted, 1);
    EXPECT_GT(r.mean_after, r.mean_before + 16 * 20);
    EXPECT_NEAR(r.mean_before / 16.0, MeanOf(dark.Pixels(0)), 2.0);
    EXPECT_NEAR(r.mean_after / 16.0, MeanOf(f.Pixels(0)), 2.0);
    // Darkened by a gamma, its highlights short of white: brightened as well.
    const Frame dim = GammaDarkened(clean, 3.0);
    Frame h = dim;
    ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, h, 0, NORB_MODE_OWN, 0), h), XERROR_NONE);
    EXPECT_LT(Distance(h, clean, 0), Distance(dim, clean, 0) / 2);
    // A higher strength aims brighter; a lower one less bright.
    double means[2];
    for (int32_t s : {-10, 5}) {
        Frame g = dark;
        ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, g, s, NORB_MODE_OWN, 0), g),
                  XERROR_NONE);
        means[s > 0] = MeanOf(g.Pixels(0));
    }
    EXPECT_LT(means[0], MeanOf(f.Pixels(0)));
    EXPECT_GT(means[1], MeanOf(f.Pixels(0)));
    // Grey stays grey: neutral chroma is rebuilt neutral.
    Frame grey = dark;
    grey.Fill(1, 128);
    grey.Fill(2, 128);
    ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, grey, 0, NORB_MODE_OWN, 0), grey),
              XERROR_NONE);
    for (int i = 1; i < 3; ++i)
        for (uint8_t v : grey.Pixels(i)) ASSERT_EQ(v, 128);
}

// Only the region changes (dehaze rounds it down to multiples of 16, low
// light takes it as given, odd places and sizes included), with its half in
// the chroma planes.
TEST(OwnRestoreTest, OnlyTheRegionChanges) {
    const Frame clean = CleanScenes(0, 1)[0];
    const struct {
        const OwnCase &k;
        NORB_Rect roi;
        NORB_Rect changed;
    } cases[] = {
        {kCases[0], {21, 19, 120, 90}, {16, 16, 112, 80}},
        {kCases[1], {5, 7, 41, 33}, {5, 7, 41, 33}},
        {kCases[1], {0, 0, 176, 144}, {0, 0, 176, 144}},
    };
    for (const auto &c : cases) {
        const Frame in = c.k.damage(clean);
        Frame f = in;
        Instance instance(in.Config());
        ProcessParam p = norbtest::WholeFrame(c.k.type, f, 0, NORB_MODE_OWN, 0);
        p.roi = c.roi;
        ASSERT_EQ(instance.Process(p, f), XERROR_NONE) << c.k.name;
        int32_t inside_changed = 0;
        for (int i = 0; i < 3; ++i) {
            const int32_t s = i == 0 ? 1 : 2;
            const NORB_Rect r{c.changed.x / s, c.changed.y / s, c.changed.width / s, c.changed.height / s};
            for (int32_t row = 0; row < f.Height(i); ++row)
                for (int32_t col = 0; col < f.Width(i); ++col) {
                    const bool inside = row >= r.y && row < r.y + r.height && col >= r.x && col < r.x + r.width;
                    if (!inside) {
                        ASSERT_EQ(f.At(i, row, col), in.At(i, row, col)) << c.k.name << " plane " << i;
                    }
                    inside_changed += inside && f.At(i, row, col) != in.At(i, row, col);
                }
        }
        EXPECT_GT(inside_changed, 0) << c.k.name;
    }
}

// The documented pipelines give their bytes after the own mode ran on the
// same instance (dehaze's own mode lays the filter buffers out its own way).
TEST(OwnRestoreTest, DocumentedBytesAfterTheOwnMode) {
    const std::vector<Frame> clean = CleanScenes(2, 0);
    for (const OwnCase &k : kCases) {
        const Frame in = k.damage(clean[0]);
        Instance fresh(in.Config()), mixed(in.Config());
        Frame expect = in, got = in, own = k.damage(clean[1]);
        const ProcessParam doc = norbtest::WholeFrame(k.type, expect, 2, 3, 1);
        ASSERT_EQ(fresh.Process(doc, expect), XERROR_NONE);
        ASSERT_EQ(mixed.Process(norbtest::WholeFrame(k.type, own, 0, NORB_MODE_OWN, 1), own), XERROR_NONE);
        ASSERT_EQ(mixed.Process(doc, got), XERROR_NONE);
        EXPECT_TRUE(got == expect) << k.name;
    }
}

TEST(OwnRestoreTest, SettingsOutsideTheOwnModesAreRefused) {
    const Frame clean = CleanScenes(1, 0)[0];
    Instance instance(clean.Config());
    const struct {
        int32_t type, strength, option;
    } refused[] = {
        {NORB_FUNC_TYPE_DEHAZE, 6, NORB_MODE_OWN},      {NORB_FUNC_TYPE_DEHAZE, -1, NORB_MODE_OWN},
        {NORB_FUNC_TYPE_DEHAZE, 3, NORB_MODE_OWN | 6},  {NORB_FUNC_TYPE_LOW_LIGHT, 6, NORB_MODE_OWN},
        {NORB_FUNC_TYPE_LOW_LIGHT, -45, NORB_MODE_OWN},
    };
    for (const auto &c : refused) {
        Frame f = clean;
        EXPECT_EQ(instance.Process(norbtest::WholeFrame(c.type, f, c.strength, c.option, 0), f), XERROR_RUN)
            << c.type << " " << c.strength << " " << c.option;
        EXPECT_TRUE(f == clean);
    }
}

}  // namespace
