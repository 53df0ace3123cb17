// NORB_Process: the frame checks in order, the dispatch and the run-failure
// path, seen from the host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/norb_test.h"

namespace {
using norbtest::Frame;
using norbtest::Instance;
using norbtest::LogCapture;
using norbtest::WholeFrame;
using Texts = std::vector<std::string>;

// Sends requests to NORB_Process as a host would and compares the returned code, the logged
// conditions and the pixels with what is expected. The fixture opens one instance from the
// configuration of a 176x144 frame, fills that frame and empties the log, so a test sees just the
// lines it causes. The refusal cases start from a valid white-balance request and break it in a
// chosen way. The later tests build frames of other geometries with their own instances, and the
// last one watches standard output instead of the log file.
class ProcessTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, not in the order written here: frame_ must
    // stay declared above instance_, which is built from its configuration. log_ stands first, so
    // it exists before the instance opens and outlives it.
    ProcessTest() : frame_(176, 144), instance_(frame_.Config()) {}
    void SetUp() override {
        ASSERT_EQ(instance_.init_result(), XERROR_NONE);
        frame_.FillRandom(7);
        // Lines logged while the instance opened would otherwise turn up in the exact comparisons
        // of the tests.
        log_.Clear();
    }
    LogCapture log_;
    Frame frame_;
    Instance instance_;
};

TEST_F(ProcessTest, RefusedFramesAndRequests) {
    struct Case {
        const char *name;
        // The handle is passed as a reference to the pointer, so that an edit can replace it with
        // null for this one call.
        void (*edit)(ProcessParam &, FrameBuffer &, InstanceHandle *&);
        uint32_t code;
        // The complete list of conditions expected in the log, in the order written.
        Texts texts;
    };
    // Cases that fail inside the module expect three lines, one from each layer the error passes
    // through; the earlier refusals expect one. For the region near 2^31, 0x7FFFFFF0 + 176 is
    // above 2147483647, so a sum wrapped to 32 bits would be negative and would pass a plain "<=
    // width" test.
    const Case cases[] = {
        {"luma width not multiple of 4",
         [](ProcessParam &, FrameBuffer &b, InstanceHandle *&) { b.width[0] = 178; },
         XERROR_SIZE,
         {"(buffer->width[0] & 0x3) == 0"}},
        {"other luma width",
         [](ProcessParam &, FrameBuffer &b, InstanceHandle *&) { b.width[0] = 180; },
         XERROR_SIZE,
         {"hd->width[i] == buffer->width[i]"}},
        {"other U height",
         [](ProcessParam &, FrameBuffer &b, InstanceHandle *&) { b.height[1] = 71; },
         XERROR_SIZE,
         {"hd->height[i] == buffer->height[i]"}},
        {"other V stride",
         [](ProcessParam &, FrameBuffer &b, InstanceHandle *&) { b.stride[2] = 96; },
         XERROR_SIZE,
         {"hd->stride[i] == buffer->stride[i]"}},
        {"type 5",
         [](ProcessParam &p, FrameBuffer &, InstanceHandle *&) { p.type = 5; },
         XERROR_FUNC_TYPE,
         {"type < NORB_FUNC_TYPE_NUM"}},
        {"type -1",
         [](ProcessParam &p, FrameBuffer &, InstanceHandle *&) { p.type = -1; },
         XERROR_FUNC_TYPE,
         {"type < NORB_FUNC_TYPE_NUM"}},
        {"null handle",
         [](ProcessParam &, FrameBuffer &, InstanceHandle *&hd) { hd = nullptr; },
         XERROR_HANDLE,
         {"hd != ((void *)0)"}},
        {"video size before handle",
         [](ProcessParam &p, FrameBuffer &b, InstanceHandle *&hd) {
             // Two faults at once: 2048 exceeds 1920 and the handle is null. Getting XERROR_SIZE
             // with the size text alone shows that the video limit is tested before the handle.
             p.video_mode = 1;
             b.width[0] = 2048;
             hd = nullptr;
         },
         XERROR_SIZE,
         {"buffer->width[0] <= 1920"}},
        {"video height",
         [](ProcessParam &p, FrameBuffer &b, InstanceHandle *&) {
             p.video_mode = 1;
             // One row above the limit. It also differs from the instance's 144 rows, yet the
             // limit's text is the one expected, so that check comes before the comparison with
             // the handle.
             b.height[0] = 1201;
         },
         XERROR_SIZE,
         {"buffer->height[0] <= 1200"}},
        {"white balance of luma only",
         [](ProcessParam &, FrameBuffer &b, InstanceHandle *&) { b.color = 3; },
         XERROR_COLOR_SPACE,
         {"color == NORB_COLOR_SPACE_YUV420P"}},
        {"hdr colour 1",
         [](ProcessParam &p, FrameBuffer &b, InstanceHandle *&) {
             p.type = NORB_FUNC_TYPE_HDR;
             b.color = 1;
         },
         XERROR_COLOR_SPACE,
         {"(color == NORB_COLOR_SPACE_YUV420P) || (color == NORB_COLOR_SPACE_Y)"}},
        {"region past the frame",
         [](ProcessParam &p, FrameBuffer &, InstanceHandle *&) { p.roi.width = 177; },
         XERROR_RUN,
         {"roi->x + roi->width <= width", "ret==XERROR_NONE", "ptr_out != ((void *)0)"}},
        {"region x near 2^31",
         [](ProcessParam &p, FrameBuffer &, InstanceHandle *&) { p.roi.x = 0x7FFFFFF0; },
         XERROR_RUN,
         {"roi->x + roi->width <= width", "ret==XERROR_NONE", "ptr_out != ((void *)0)"}},
        {"negative region",
         [](ProcessParam &p, FrameBuffer &, InstanceHandle *&) { p.roi.y = -1; },
         XERROR_RUN,
         {"!((roi->x | roi->y | roi->width | roi->height) < 0)", "ret==XERROR_NONE", "ptr_out != ((void *)0)"}},
    };
    // Reference copy: a refused call must leave the frame exactly as it was.
    const Frame original = frame_;
    for (const Case &c : cases) {
        // Request, buffer and handle are rebuilt for each case, so no edit carries over into the
        // next.
        ProcessParam param = WholeFrame(NORB_FUNC_TYPE_WB, frame_);
        FrameBuffer buffer = frame_.Buffer();
        InstanceHandle *hd = instance_.get();
        c.edit(param, buffer, hd);
        log_.Clear();
        EXPECT_EQ(NORB_Process(hd, &param, &buffer), c.code) << c.name;
        // Whole lists are compared, so a surplus, absent or reordered line fails as well as a
        // wrong one.
        EXPECT_EQ(log_.Conditions(), c.texts) << c.name;
        EXPECT_TRUE(frame_ == original) << c.name;
    }
    FrameBuffer buffer = frame_.Buffer();
    ProcessParam param = WholeFrame(NORB_FUNC_TYPE_WB, frame_);
    EXPECT_EQ(NORB_Process(instance_.get(), nullptr, &buffer), XERROR_PARAM);
    EXPECT_EQ(NORB_Process(instance_.get(), &param, nullptr), XERROR_PARAM);
}

TEST_F(ProcessTest, RunFailureNamesTheAdapter) {
    ProcessParam param = WholeFrame(NORB_FUNC_TYPE_WB, frame_);
    // One row more than the frame's 144, which passes the frame checks and is refused only when
    // the module runs.
    param.roi.height = 145;
    EXPECT_EQ(instance_.Process(param, frame_), XERROR_RUN);
    // Innermost first: CheckParamRun refuses the region, xApiRun reports the failed run, and
    // ProcessWB reports the null output it got back.
    EXPECT_EQ(log_.Functions(), (Texts{"CheckParamRun", "xApiRun", "ProcessWB"}));
}

TEST_F(ProcessTest, UnalignedLumaIsProcessedWithoutLevelOneLines) {
    Frame shifted(176, 144, 0, 0, 3);
    shifted.FillRandom(3);
    // Needs its own instance, because the configuration is taken from this frame and not from the
    // fixture's.
    Instance instance(shifted.Config());
    log_.Clear();
    EXPECT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_WB, shifted), shifted), XERROR_NONE);
    EXPECT_EQ(log_.Text(), "");
}

TEST(VideoSizeTest, LimitAppliesOnlyToVideoModeOne) {
    LogCapture log;
    // Both sides sit exactly on the limit, which is inclusive, so this frame passes.
    Frame full(1920, 1200);
    full.Fill(0, 200);
    Instance a(full.Config());
    EXPECT_EQ(a.Process(WholeFrame(NORB_FUNC_TYPE_WB, full, 3, 3, 1), full), XERROR_NONE);
    // 1924 is the next multiple of 4 after 1920. The multiple-of-4 check therefore passes, and
    // only the video limit can refuse the frame.
    Frame wide(1924, 1200);
    Instance b(wide.Config());
    EXPECT_EQ(b.Process(WholeFrame(NORB_FUNC_TYPE_WB, wide, 3, 3, 1), wide), XERROR_SIZE);
    // Same instance and frame as the refused call, with just the last argument changed from 1 to
    // 2: the geometry itself is acceptable, and the refusal left the instance usable.
    EXPECT_EQ(b.Process(WholeFrame(NORB_FUNC_TYPE_WB, wide, 3, 3, 2), wide), XERROR_NONE);
}

// The geometries include/norb.h names for the kernels' lines on standard
// output, through NORB_Process: dehaze and low light print them on every
// frame they filter, the other functions never.
TEST(StdoutLinesTest, GeometriesTheHeaderNames) {
    const Texts height = {"!((height) & 0x1)", "!((height) & 0x1)"};
    const Texts width = {"!((width) & 0x7)", "!((width) & 0x7)"};
    const Texts size = {"!(((unsigned int)mean_ii) & 0xf)", "!((imsz) & 0xf)", "!(((unsigned int)mean_ii) & 0xf)"};
    struct Case {
        int32_t height, stride;
        Texts low_light;  // dehaze prints the same, then `blend` lines
        Texts blend;
    };
    // The rows agree with "width" being the stride and the sizes being stride times height. 180 &
    // 7 is 4 and gives the width lines, while 184 & 7 is 0. 184 * 145 = 26680 leaves 8 modulo 16
    // but 0 modulo 8, so it has size lines and no blend line. 180 * 145 = 26100 leaves 4 in both
    // cases and has both. 176 * 145 = 25520 divides by 16, so only the height lines remain.
    const Case cases[] = {
        {144, 176, {}, {}},
        {146, 184, {}, {}},
        {145, 176, height, {}},
        {144, 180, width, {}},
        {144, 177, width, {}},
        {145, 184, {height[0], height[1], size[0], size[1], size[2]}, {}},
        {145, 180, {width[0], height[0], width[1], height[1], size[0], size[1], size[2]}, {"!((sz) & 0x7)"}},
    };
    LogCapture log;
    for (const Case &c : cases) {
        Frame frame(176, c.height, c.stride);
        Instance instance(frame.Config());
        ASSERT_EQ(instance.init_result(), XERROR_NONE);
        for (int32_t type = 0; type < NORB_FUNC_TYPE_NUM; ++type) {
            // Each function starts from the same fill, whatever the previous one left in the
            // frame.
            frame.FillRandom(11);
            testing::internal::CaptureStdout();
            const uint32_t rc = instance.Process(WholeFrame(type, frame, 3, 3), frame);
            // The capture is ended before any assertion can leave the test; googletest allows only
            // one stdout capture at a time.
            const Texts printed = norbtest::PrintedConditions(testing::internal::GetCapturedStdout());
            ASSERT_EQ(rc, XERROR_NONE) << "type " << type << " height " << c.height << " stride " << c.stride;
            // Stays empty for the other functions, so anything they print is a failure.
            Texts expected;
            if (type == NORB_FUNC_TYPE_DEHAZE || type == NORB_FUNC_TYPE_LOW_LIGHT) expected = c.low_light;
            if (type == NORB_FUNC_TYPE_DEHAZE) expected.insert(expected.end(), c.blend.begin(), c.blend.end());
            EXPECT_EQ(printed, expected) << "type " << type << " height " << c.height << " stride " << c.stride;
        }
    }
}
}  // namespace
