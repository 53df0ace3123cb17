// Every function over planes that end (or start) right at an inaccessible
// page: a single byte read or written outside a host plane faults the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/guarded_plane.h"
#include "support/norb_test.h"

namespace {
using norbtest::Guard;
using norbtest::GuardedFrame;

// Runs each request in a table against each plane layout in another, once with the guard page
// after the planes and once before. For every layout, RunAll opens one instance and one guarded
// frame, then calls NORB_Process over a set of regions and two color spaces. The instance is
// released only after the last request, so all requests for a layout share it.
struct Geometry {
    const char *name;
    InstanceConfig config;
};

// Both chroma planes get the same stride, width and height, and chroma sizes are passed in rather
// than derived, so a layout can depart from exact halves: height 145 is paired with 73.
InstanceConfig Yuv(int32_t w, int32_t h, int32_t ys, int32_t cs, int32_t cw, int32_t ch) {
    return InstanceConfig{{ys, cs, cs}, {w, cw, cw}, {h, ch, ch}};
}

const Geometry kGeometries[] = {
    {"176x144", Yuv(176, 144, 176, 88, 88, 72)},
    {"odd height 180x145", Yuv(180, 145, 180, 90, 90, 73)},
    {"ceil-half chroma 176x147", Yuv(176, 147, 176, 88, 88, 74)},
    {"stride multiple of 8 only 184x144", Yuv(184, 144, 184, 92, 92, 72)},
    {"padded strides 176x144", Yuv(176, 144, 200, 100, 88, 72)},
    {"width 192 stride 196", Yuv(192, 150, 196, 98, 96, 75)},
    {"luma only 176x144", InstanceConfig{{176, 0, 0}, {176, 0, 0}, {144, 0, 0}}},
    {"small chroma 176x144", Yuv(176, 144, 176, 40, 40, 30)},
    {"1920x1080", Yuv(1920, 1080, 1920, 960, 960, 540)},
};

struct Request {
    const char *name;
    int32_t type;
    int32_t strength;
    int32_t option;
    int32_t video_mode;
    int32_t frames;
};

const Request kRequests[] = {
    {"dehaze", NORB_FUNC_TYPE_DEHAZE, 3, 3, 0, 1},
    {"denoise spatial", NORB_FUNC_TYPE_DENOISE, 3, 0, 0, 1},
    {"denoise temporal", NORB_FUNC_TYPE_DENOISE, 5, 0, 2, 4},
    {"white balance", NORB_FUNC_TYPE_WB, 0, 0, 0, 1},
    {"low light", NORB_FUNC_TYPE_LOW_LIGHT, 3, 0, 0, 1},
    {"hdr always", NORB_FUNC_TYPE_HDR, 1, 1, 2, 2},
    {"hdr dark scenes", NORB_FUNC_TYPE_HDR, 2, 2, 2, 2},
};

// Covers the whole frame, odd offsets, an empty region and the far corner. For 176x144 the last
// entry is {159, 111, 17, 33}, ending exactly at 176 and 144. Frames must be at least 17x33 to
// keep its origin non-negative.
std::vector<NORB_Rect> Regions(const InstanceConfig &c) {
    const int32_t w = c.width[0], h = c.height[0];
    return {{0, 0, w, h}, {5, 7, 41, 33}, {0, 0, 0, 0}, {3, 3, 15, 15}, {w - 1, h - 1, 1, 1}, {w - 17, h - 33, 17, 33}};
}

void RunAll(Guard guard) {
    norbtest::LogCapture log;
    for (const Geometry &g : kGeometries) {
        InstanceHandle *hd = nullptr;
        ASSERT_EQ(NORB_Init(&hd, &g.config), XERROR_NONE) << g.name;
        GuardedFrame frame(g.config, guard);
        const bool big = g.config.width[0] > 1000;
        for (const Request &r : kRequests) {
            std::vector<NORB_Rect> regions = Regions(g.config);
            // Keeps only the whole-frame region, which must therefore stay first in Regions.
            if (big) regions.resize(1);
            for (const NORB_Rect &roi : regions) {
                for (int32_t color : {NORB_COLOR_SPACE_YUV420P, NORB_COLOR_SPACE_Y}) {
                    // Filled once per region and color, not between the calls of a multi-frame
                    // request.
                    frame.Fill(static_cast<uint32_t>(roi.x * 31 + roi.width));
                    for (int32_t n = 0; n < r.frames; ++n) {
                        // The order differs from Request: strength 5, option 0, video_mode 2 is
                        // passed as 2, 5, 0.
                        ProcessParam p{r.type, roi, r.video_mode, r.strength, r.option};
                        FrameBuffer b = frame.Buffer(color);
                        const uint32_t rc = NORB_Process(hd, &p, &b);
                        // Refusals for color space or size are accepted because the tables are
                        // fully crossed, pairing even the luma-only layout with YUV420P.
                        EXPECT_TRUE(rc == XERROR_NONE || rc == XERROR_RUN || rc == XERROR_COLOR_SPACE ||
                                    rc == XERROR_SIZE)
                            << g.name << " " << r.name << " rc " << std::hex << rc;
                    }
                }
            }
        }
        EXPECT_EQ(NORB_Release(&hd), XERROR_NONE);
    }
}

TEST(GuardPageTest, PlanesFollowedByAnInaccessiblePage) { RunAll(Guard::kAfter); }
TEST(GuardPageTest, PlanesPrecededByAnInaccessiblePage) { RunAll(Guard::kBefore); }
}  // namespace
