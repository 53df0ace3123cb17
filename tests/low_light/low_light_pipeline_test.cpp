// Low-light pipeline: the haze model on the inverted luma, the region used
// exactly as given, the bright level 0 case, awkward geometries and a real
// dark photograph.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "low_light/low_light_api.h"
#include "low_light_fixture.h"
#include "support/norb_test.h"
#include "support/forms.h"
#include "support/references.h"

namespace {
using lowlighttest::ConfigFor;
using lowlighttest::DirectModule;
using lowlighttest::Geometry;
using norbtest::Frame;
using norbtest::Instance;
using norbtest::LogCapture;
using norbtest::WholeFrame;

void FillFrame(Frame &f, uint8_t y, uint8_t u, uint8_t v) {
    f.Fill(0, y);
    f.Fill(1, u);
    f.Fill(2, v);
}

NORB_Rect Whole(const Frame &f) { return NORB_Rect{0, 0, f.Width(0), f.Height(0)}; }

bool PlaneIs(const Frame &f, int plane, uint8_t value) {
    for (uint8_t b : f.Pixels(plane))
        if (b != value) return false;
    return true;
}

// Uniform regions: the recovery maps every pixel equal to the bright level
// onto itself, so the luma stays; the chroma is strengthened by the gain at
// that luma (k = 2 + 3 t / 128).
TEST(LowLightPipelineTest, UniformFramesKeepTheirLuma) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        struct Case {
            const char *name;
            int32_t invert;
            uint8_t y;
            uint8_t u_out, v_out;  // from U 138, V 118
        };
        const Case cases[] = {
            {"flat grey 55 (k = 3.2890625)", 1, 55, 160, 95},
            {"black, bright level 255", 1, 0, 148, 108},
            {"white, bright level 0 after the inversion", 1, 255, 148, 107},
            {"black without inversion, bright level 0", 0, 0, 148, 108},
            {"grey 200 without inversion", 0, 200, 161, 94},
        };
        for (const Case &c : cases) {
            Frame f(176, 144);
            FillFrame(f, c.y, 138, 118);
            DirectModule module(ConfigFor(f.Config(), c.invert));
            EXPECT_EQ(module.Run(f, Whole(f), 0.95f), XERROR_NONE) << c.name;
            EXPECT_TRUE(PlaneIs(f, 0, c.y)) << c.name;
            EXPECT_TRUE(PlaneIs(f, 1, c.u_out)) << c.name << " U " << int(f.At(1, 10, 10));
            EXPECT_TRUE(PlaneIs(f, 2, c.v_out)) << c.name << " V " << int(f.At(2, 10, 10));
        }
    });
}

// Two flat halves, scale 1.0: the bright level is the brighter half's
// (inverted) value 250. Away from the boundary the darker-looking half gets
// t = 103 and recovers to 2 (inverted back: 253); the other gets t = 0,
// limited to 25, and stays.
TEST(LowLightPipelineTest, HazeModelOnTwoHalves) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        struct Case {
            const char *name;
            int32_t invert;
            uint8_t left, right, left_out, right_out;
        };
        const Case cases[] = {
            {"inverted", 1, 5, 105, 5, 253},
            {"not inverted", 0, 250, 150, 250, 2},
        };
        for (const Case &c : cases) {
            Frame f(176, 144);
            FillFrame(f, 0, 128, 128);
            for (int32_t r = 0; r < 144; ++r)
                for (int32_t col = 0; col < 176; ++col) f.At(0, r, col) = col < 88 ? c.left : c.right;
            DirectModule module(ConfigFor(f.Config(), c.invert));
            ASSERT_EQ(module.Run(f, Whole(f), 1.0f), XERROR_NONE) << c.name;
            for (int32_t r = 0; r < 144; ++r) {
                for (int32_t col = 0; col <= 71; ++col)
                    ASSERT_EQ(f.At(0, r, col), c.left_out) << c.name << r << "," << col;
                for (int32_t col = 104; col < 176; ++col)
                    ASSERT_EQ(f.At(0, r, col), c.right_out) << c.name << r << "," << col;
            }
            EXPECT_TRUE(PlaneIs(f, 1, 128) && PlaneIs(f, 2, 128)) << c.name;
        }
    });
}

// The region (5, 7, 41, 33) is processed as given: its first and last rows
// and columns change, and nothing outside it changes in any plane, row
// padding included; the chroma region is (2, 3, 20, 16).
TEST(LowLightPipelineTest, RegionUsedAsGiven) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        Frame f(176, 144, 192, 100);
        f.FillRandom(21);
        const NORB_Rect roi{5, 7, 41, 33};
        for (int32_t r = roi.y; r < roi.y + roi.height; ++r)
            for (int32_t c = roi.x; c < roi.x + roi.width; ++c)
                f.At(0, r, c) = static_cast<uint8_t>(10 + (r * 7 + c * 13) % 41);
        const Frame before = f;
        const std::vector<uint8_t> bytes_before[3] = {before.Bytes(0), before.Bytes(1), before.Bytes(2)};
        Instance instance(f.Config());
        ProcessParam p = WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, f, 3);
        p.roi = roi;
        ASSERT_EQ(instance.Process(p, f), XERROR_NONE);

        struct Rect {
            int32_t x, y, w, h;
        };
        const Rect rects[3] = {{5, 7, 41, 33}, {2, 3, 20, 16}, {2, 3, 20, 16}};
        for (int i = 0; i < 3; ++i) {
            const Rect &q = rects[i];
            const std::vector<uint8_t> after = f.Bytes(i);
            int32_t changed_first_row = 0, changed_last_row = 0, changed_first_col = 0, changed_last_col = 0;
            for (size_t k = 0; k < after.size(); ++k) {
                const int32_t r = static_cast<int32_t>(k / static_cast<size_t>(f.Stride(i)));
                const int32_t c = static_cast<int32_t>(k % static_cast<size_t>(f.Stride(i)));
                const bool inside = r >= q.y && r < q.y + q.h && c >= q.x && c < q.x + q.w;
                const bool changed = after[k] != bytes_before[i][k];
                if (!inside) {
                    ASSERT_FALSE(changed) << "plane " << i << " changed outside at " << r << "," << c;
                    continue;
                }
                changed_first_row += changed && r == q.y;
                changed_last_row += changed && r == q.y + q.h - 1;
                changed_first_col += changed && c == q.x;
                changed_last_col += changed && c == q.x + q.w - 1;
            }
            EXPECT_GT(changed_first_row, 0) << "plane " << i;
            EXPECT_GT(changed_last_row, 0) << "plane " << i;
            EXPECT_GT(changed_first_col, 0) << "plane " << i;
            EXPECT_GT(changed_last_col, 0) << "plane " << i;
        }
    });
}

// The filter reads the transmission of the whole plane, so it is estimated
// everywhere with the region's bright level, from the luma as the inversion
// would make it. A region whose bright level is the whole frame's therefore
// comes out, inside it, exactly as in a whole-frame run, border pixels
// included; and its result depends on the pixels beside it.
TEST(LowLightPipelineTest, RegionBorderSeesTheEstimateAroundIt) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        // Luma 16..120 with about one pixel in eight at 15: the highest inverted
        // value, 240, holds more than 1 % of any large rectangle, so the bright
        // level of the frame and of the region is 240.
        Frame f(176, 144);
        f.FillRandom(61);
        for (int32_t r = 0; r < 144; ++r)
            for (int32_t c = 0; c < 176; ++c) {
                const uint8_t v = f.At(0, r, c);
                f.At(0, r, c) = static_cast<uint8_t>(v % 8 == 0 ? 15 : 16 + v % 105);
            }
        const NORB_Rect roi{36, 30, 90, 70};  // even corner: the chroma lines up too
        Frame whole = f, part = f;
        DirectModule a(ConfigFor(f.Config())), b(ConfigFor(f.Config()));
        ASSERT_EQ(a.Run(whole, Whole(whole), 0.95f), XERROR_NONE);
        ASSERT_EQ(b.Run(part, roi, 0.95f), XERROR_NONE);
        for (int i = 0; i < 3; ++i) {
            const int32_t s = i == 0 ? 1 : 2;
            for (int32_t r = 0; r < f.Height(i); ++r)
                for (int32_t c = 0; c < f.Width(i); ++c) {
                    const bool inside = r >= roi.y / s && r < (roi.y + roi.height) / s && c >= roi.x / s &&
                                        c < (roi.x + roi.width) / s;
                    ASSERT_EQ(part.At(i, r, c), inside ? whole.At(i, r, c) : f.At(i, r, c))
                        << "plane " << i << " at " << r << "," << c;
                }
        }

        // Brighter surroundings give the border a different transmission.
        Frame lit = f;
        for (int32_t r = 0; r < 144; ++r)
            for (int32_t c = 0; c < 176; ++c)
                if (r < roi.y || r >= roi.y + roi.height || c < roi.x || c >= roi.x + roi.width) lit.At(0, r, c) = 200;
        DirectModule d(ConfigFor(f.Config()));
        ASSERT_EQ(d.Run(lit, roi, 0.95f), XERROR_NONE);
        int32_t border_changes = 0, centre_changes = 0;
        for (int32_t r = roi.y; r < roi.y + roi.height; ++r)
            for (int32_t c = roi.x; c < roi.x + roi.width; ++c) {
                const bool centre = r >= roi.y + 17 && r < roi.y + roi.height - 17 && c >= roi.x + 17 &&
                                    c < roi.x + roi.width - 17;
                (centre ? centre_changes : border_changes) += lit.At(0, r, c) != part.At(0, r, c);
            }
        EXPECT_GT(border_changes, 0);
        EXPECT_EQ(centre_changes, 0);
    });
}

// A bright level of 0 leaves the region's luma as it is, still strengthens
// the chroma and succeeds; the first run still prepares the filter, so a
// later frame comes out as it would on a fresh module.
TEST(LowLightPipelineTest, BrightLevelZero) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        struct Case {
            const char *name;
            NORB_Rect roi;
            int32_t white_pixels;  // of the region, the first ones in row order; the rest dark
        };
        const Case cases[] = {
            {"empty region", NORB_Rect{10, 10, 0, 5}, 0},
            {"one pixel", NORB_Rect{17, 9, 1, 1}, 0},
            {"two pixels, one white", NORB_Rect{40, 40, 2, 1}, 1},
            {"99.5 % white", NORB_Rect{8, 4, 100, 100}, 9950},
        };
        Frame later(176, 144);
        later.FillRandom(5);
        Frame fresh_out = later;
        {
            DirectModule fresh(ConfigFor(later.Config()));
            ASSERT_EQ(fresh.Run(fresh_out, Whole(fresh_out), 0.95f), XERROR_NONE);
        }
        for (const Case &c : cases) {
            Frame f(176, 144);
            f.FillRandom(9);
            int32_t n = 0;
            for (int32_t r = c.roi.y; r < c.roi.y + c.roi.height; ++r)
                for (int32_t col = c.roi.x; col < c.roi.x + c.roi.width; ++col, ++n)
                    f.At(0, r, col) = n < c.white_pixels ? 255 : 30;
            const Frame before = f;
            DirectModule module(ConfigFor(f.Config()));
            EXPECT_EQ(module.Run(f, c.roi, 0.95f), XERROR_NONE) << c.name;
            EXPECT_EQ(f.Pixels(0), before.Pixels(0)) << c.name;
            const bool chroma_region = c.roi.width / 2 > 0 && c.roi.height / 2 > 0;
            EXPECT_EQ(f.Pixels(1) != before.Pixels(1), chroma_region) << c.name;
            EXPECT_EQ(module.handle()->frame_count, 1) << c.name;

            Frame next = later;
            ASSERT_EQ(module.Run(next, Whole(next), 0.95f), XERROR_NONE) << c.name;
            EXPECT_TRUE(next == fresh_out) << c.name;
        }
    });
}

// The same frame gives the same output on every run and every instance; the
// only state a run leaves is the filter preparation of the first one.
TEST(LowLightPipelineTest, IdenticalFramesGiveIdenticalOutput) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        Frame a(176, 144), b(176, 144);
        a.FillRandom(31);
        b.FillRandom(32);
        Instance one(a.Config()), two(a.Config());
        const ProcessParam p = WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, a, 2);
        Frame first = a, again = a, other = b, on_two = a;
        ASSERT_EQ(one.Process(p, first), XERROR_NONE);
        ASSERT_EQ(one.Process(p, other), XERROR_NONE);
        ASSERT_EQ(one.Process(p, again), XERROR_NONE);
        ASSERT_EQ(two.Process(p, on_two), XERROR_NONE);
        EXPECT_FALSE(first == a);
        EXPECT_TRUE(first == again);
        EXPECT_TRUE(first == on_two);
    });
}

// Strides that are not a multiple of 8 and odd heights go through the
// filter's general path; nothing outside the region changes.
TEST(LowLightPipelineTest, AwkwardGeometries) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        struct Case {
            const char *name;
            InstanceConfig geometry;
            NORB_Rect roi;
        };
        const Case cases[] = {
            {"stride 180, odd height 145", Geometry(176, 145, 180, 90), NORB_Rect{3, 5, 101, 77}},
            {"stride 180, whole odd frame", Geometry(176, 145, 180, 90), NORB_Rect{0, 0, 176, 145}},
            {"stride 196, region at the bottom right", Geometry(192, 151, 196, 98), NORB_Rect{150, 120, 42, 31}},
        };
        for (const Case &c : cases) {
            Frame f = Frame::WithGeometry(c.geometry);
            f.FillRandom(41);
            const Frame before = f;
            Instance instance(c.geometry);
            ASSERT_EQ(instance.init_result(), XERROR_NONE) << c.name;
            ProcessParam p = WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, f, 4);
            p.roi = c.roi;
            ASSERT_EQ(instance.Process(p, f), XERROR_NONE) << c.name;
            for (int i = 0; i < 3; ++i) {
                const int32_t s = i == 0 ? 1 : 2;
                const std::vector<uint8_t> after = f.Bytes(i), was = before.Bytes(i);
                for (size_t k = 0; k < after.size(); ++k) {
                    const int32_t r = static_cast<int32_t>(k / static_cast<size_t>(f.Stride(i)));
                    const int32_t col = static_cast<int32_t>(k % static_cast<size_t>(f.Stride(i)));
                    const bool inside = r >= c.roi.y / s && r < c.roi.y / s + c.roi.height / s && col >= c.roi.x / s &&
                                        col < c.roi.x / s + c.roi.width / s;
                    if (!inside) {
                        ASSERT_EQ(after[k], was[k]) << c.name << " plane " << i << " at " << r << "," << col;
                    }
                }
            }
        }
    });
}

// A real photograph made dark: the mean luma rises, and the darkest pixels
// stay below the brightest.
TEST(LowLightPipelineTest, RealDarkFrame) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        norbtest::Clip clip = norbtest::ReadY4m("fruits-dark-192x160.y4m");
        ASSERT_EQ(clip.frames.size(), 1u);
        Frame f = clip.frames[0];
        const std::vector<uint8_t> in = f.Pixels(0);
        Instance instance(f.Config());
        ASSERT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, f, 3), f), XERROR_NONE);
        const std::vector<uint8_t> out = f.Pixels(0);

        double mean_in = 0, mean_out = 0;
        for (size_t k = 0; k < in.size(); ++k) {
            mean_in += in[k];
            mean_out += out[k];
        }
        mean_in /= static_cast<double>(in.size());
        mean_out /= static_cast<double>(in.size());
        EXPECT_GT(mean_out, mean_in + 20.0) << mean_in << " -> " << mean_out;

        const uint8_t lo = *std::min_element(in.begin(), in.end());
        const uint8_t hi = *std::max_element(in.begin(), in.end());
        int32_t darkest_out = 0, brightest_out = 255;
        for (size_t k = 0; k < in.size(); ++k) {
            if (in[k] == lo) darkest_out = std::max<int32_t>(darkest_out, out[k]);
            if (in[k] == hi) brightest_out = std::min<int32_t>(brightest_out, out[k]);
        }
        EXPECT_LT(darkest_out, brightest_out);
        EXPECT_TRUE(norbtest::MatchesReference("low_light", "fruits-dark-192x160-strength3", norbtest::FrameHash(f)));
    });
}

// Pinned whole-frame outputs (tests/references/low_light.txt), in every
// kernel form (every form gives the same bytes). The values were reproduced
// by a separate implementation of the arithmetic written from the
// algorithm's description, not from this code.
TEST(LowLightPipelineTest, PinnedOutputs) {
    norbtest::ForEachForm([&] {
        LogCapture log;
        struct Case {
            const char *name;
            int32_t strength;
            NORB_Rect roi;
        };
        const Case cases[] = {
            {"whole-frame-strength5", 5, NORB_Rect{0, 0, 176, 144}},
            {"odd-region-strength-20", -20, NORB_Rect{5, 7, 41, 33}},
            {"large-region-strength0", 0, NORB_Rect{1, 2, 171, 139}},
        };
        for (const Case &c : cases) {
            Frame f(176, 144);
            f.FillRandom(77);
            for (int32_t r = 0; r < 144; ++r)
                for (int32_t col = 0; col < 176; ++col)
                    f.At(0, r, col) = static_cast<uint8_t>(f.At(0, r, col) / 4 + (col + r) / 8);
            Instance instance(f.Config());
            ProcessParam p = WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, f, c.strength);
            p.roi = c.roi;
            ASSERT_EQ(instance.Process(p, f), XERROR_NONE) << c.name;
            EXPECT_TRUE(norbtest::MatchesReference("low_light", c.name, norbtest::FrameHash(f)));
        }
    });
}
}  // namespace
