// HDR on real footage through the public interface: a dark camera clip is
// lifted frame after frame, a bright clip that turns dark is tone-mapped
// only from the 52nd dark frame on, and luma-only frames give the luma of
// the YUV run.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hdr_fixture.h"
#include "support/norb_test.h"
#include "support/references.h"

namespace {
using hdrtest::MeanLuma;
using norbtest::Clip;
using norbtest::Frame;
using norbtest::FrameHash;
using norbtest::Instance;
using norbtest::LogCapture;
using norbtest::ReadY4m;
using norbtest::WholeFrame;

// Mean distance of the chroma from neutral.
double ChromaSpread(const Frame &f) {
    double sum = 0.0;
    size_t n = 0;
    for (int i = 1; i < 3; ++i)
        for (uint8_t c : f.Pixels(i)) {
            sum += std::abs(c - 128);
            ++n;
        }
    return sum / static_cast<double>(n);
}

// Six different frames of a real camera clip, made dark (mean luma 44).
// Mapped as a stream at strength 2 with styles 1 and 2 alike (the scene is
// dark from the first frame), every frame comes out brighter (mean about 71)
// and more colourful. (At strength 1 the estimated key over the log-average
// gives a' just below 1 on this footage, and the mean stays near 41.) The
// hash pins the output of the whole stream.
TEST(HdrFramesTest, DarkCameraClipIsLiftedFrameAfterFrame) {
    LogCapture log;
    const Clip clip = ReadY4m("tree-dark-176x144-6f.y4m");
    ASSERT_EQ(clip.frames.size(), 6u);
    std::vector<uint64_t> hashes[2];
    for (int32_t style : {1, 2}) {
        Instance instance(clip.frames[0].Config());
        ASSERT_EQ(instance.init_result(), XERROR_NONE);
        for (const Frame &input : clip.frames) {
            Frame frame = input;
            ASSERT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_HDR, frame, 2, style, 1), frame), XERROR_NONE);
            EXPECT_GT(MeanLuma(frame), MeanLuma(input) + 20.0) << "style " << style;
            EXPECT_GT(ChromaSpread(frame), ChromaSpread(input)) << "style " << style;
            hashes[style - 1].push_back(FrameHash(frame));
        }
    }
    EXPECT_EQ(hashes[0], hashes[1]);
    uint64_t all = 0;
    for (uint64_t h : hashes[0]) all = all * 1099511628211ull ^ h;
    EXPECT_TRUE(norbtest::MatchesReference("hdr", "tree-dark-176x144-6f-strength2", all));
}

// A real bright clip (mean luma 159) for three frames, then the same footage
// darkened (y -> (3y + 5) / 10): with style 2 the bright frames and the first
// 51 dark frames pass unchanged, the 52nd dark frame is mapped. No frame was
// mapped on an estimation frame (0, 50) before, so frames 54 to 99 map with
// the floors key' 0.05 and W 100, which darkens this footage; frame 100
// estimates from the frame and lifts it.
TEST(HdrFramesTest, BrightClipTurningDarkIsMappedFromThe52ndDarkFrame) {
    LogCapture log;
    const Clip clip = ReadY4m("tree-320x240-2f.y4m");
    ASSERT_FALSE(clip.frames.empty());
    const Frame &bright = clip.frames[0];
    Frame dark = bright;
    for (int32_t r = 0; r < dark.Height(0); ++r)
        for (int32_t c = 0; c < dark.Width(0); ++c)
            dark.At(0, r, c) = static_cast<uint8_t>((3 * dark.At(0, r, c) + 5) / 10);
    Instance instance(bright.Config());
    ASSERT_EQ(instance.init_result(), XERROR_NONE);
    std::string mapped;
    for (int32_t i = 0; i <= 101; ++i) {
        const Frame &input = i < 3 ? bright : dark;
        Frame frame = input;
        ASSERT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_HDR, frame, 2, 2, 1), frame), XERROR_NONE);
        mapped += frame == input ? '.' : 'M';
        if (i >= 54 && i < 100) {
            EXPECT_LT(MeanLuma(frame), MeanLuma(input)) << i;
        }
        if (i >= 100) {
            EXPECT_GT(MeanLuma(frame), MeanLuma(input) + 20.0) << i;
        }
    }
    EXPECT_EQ(mapped, std::string(54, '.') + std::string(48, 'M'));
}

// A real dark photograph as a luma-only frame (no U or V planes at all)
// gets the luma of the YUV 4:2:0 run, inside the region only.
TEST(HdrFramesTest, LumaOnlyFrameGetsTheLumaOfTheYuvRun) {
    LogCapture log;
    const Clip clip = ReadY4m("fruits-dark-192x160.y4m");
    ASSERT_FALSE(clip.frames.empty());
    const Frame &input = clip.frames[0];
    Instance instance(input.Config());
    ASSERT_EQ(instance.init_result(), XERROR_NONE);
    ProcessParam param = WholeFrame(NORB_FUNC_TYPE_HDR, input, 2, 1, 0);
    param.roi = NORB_Rect{17, 9, 150, 131};

    Frame yuv = input;
    ASSERT_EQ(instance.Process(param, yuv), XERROR_NONE);
    Frame luma = input;
    FrameBuffer buffer = luma.Buffer(NORB_COLOR_SPACE_Y);
    buffer.ptr[1] = nullptr;
    buffer.ptr[2] = nullptr;
    ASSERT_EQ(NORB_Process(instance.get(), &param, &buffer), XERROR_NONE);

    EXPECT_EQ(luma.Pixels(0), yuv.Pixels(0));
    EXPECT_EQ(luma.Pixels(1), input.Pixels(1));
    EXPECT_EQ(luma.Pixels(2), input.Pixels(2));
    EXPECT_GT(MeanLuma(luma), MeanLuma(input) + 20.0);
    for (int32_t r = 0; r < input.Height(0); ++r)
        for (int32_t c = 0; c < input.Width(0); ++c) {
            const bool inside = r >= 9 && r < 140 && c >= 17 && c < 167;
            if (!inside) {
                ASSERT_EQ(luma.At(0, r, c), input.At(0, r, c)) << r << "," << c;
            }
        }
}
}  // namespace
