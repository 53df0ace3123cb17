// HDR interface: the constructor's memory check and banner, the handle at
// creation, the run checks in their order with texts and codes (a refused run
// changes neither the frame nor the handle), destroy, and the front end's
// adapter for both colour spaces.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hdr/hdr_api.h"
#include "hdr_fixture.h"
#include "support/norb_test.h"

namespace {
using hdrtest::HdrModuleBox;
using hdrtest::HdrRun;
using hdrtest::RampFrame;
using norbtest::Frame;
using norbtest::Instance;
using norbtest::LogCapture;
using norbtest::WholeFrame;
using Texts = std::vector<std::string>;

using norbtest::kRecordText;

TEST(HdrCreateTest, ExactFixedBlockPassesOneByteLessFails) {
    const HdrConfig config{LogToFile, 1, 176, 144, 0, 1};
    if (sizeof(void *) == 4) {
        EXPECT_EQ(Hdr_MemSize(config).fixed_size, 4 * 176 * 144 + 2576);
    }
    norbtest::ExpectExactFixedBlock(config, Hdr_MemSize, Hdr_CreateModule, "Hdr_CreateModule");
}

TEST(HdrCreateTest, BannerAndHandleAtCreation) {
    LogCapture log;
    HdrModuleBox box(176, 144, 1, 0, 3);
    ASSERT_NE(box.handle(), nullptr);
    const std::string text = log.Text();
    EXPECT_EQ(text.rfind("[level 0]:  \thdr version : v1.0.2 ", 0), 0u) << text;
    const HdrHandle *h = box.handle();
    EXPECT_EQ(h->handle_key, 0x1245CDADu);
    EXPECT_EQ(h->frame_count, 0);
    EXPECT_EQ(h->tone_key, 0.0);
    EXPECT_EQ(h->tone_white, 0.0);
    EXPECT_EQ(h->dark_scene, 0);
    EXPECT_EQ(h->dark_switch_count, 0);
    EXPECT_EQ(h->stretch_low, 0);
    EXPECT_EQ(h->stretch_high, 0);
    EXPECT_EQ(h->config.width, 176);
    EXPECT_EQ(h->config.height, 144);
    EXPECT_EQ(h->config.enable_temp_linear, 1);
    EXPECT_EQ(h->config.enable_saturation, 0);
    EXPECT_EQ(h->config.log_level, 3);
    EXPECT_EQ(box.api.param_out, &h->out_area);
    EXPECT_EQ(box.api.log_callback, &LogToFile);
    // The reserved plane follows the handle, 16-byte aligned, inside the block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 16, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h->reserved_plane) % 16, 0u);
    EXPECT_GT(h->reserved_plane, reinterpret_cast<const uint8_t *>(h));
    EXPECT_LE(h->reserved_plane + 4 * 176 * 144, box.fixed.data() + box.fixed.size());
}

// Each case breaks one thing (or two, to show which check comes first) on a
// frame the module would change; the run must log exactly the expected line
// and leave frame and handle as they were.
TEST(HdrRunCheckTest, RefusalsInOrderChangeNothing) {
    LogCapture log;
    HdrModuleBox box(64, 48);
    ASSERT_NE(box.handle(), nullptr);
    Frame frame = RampFrame(64, 48, 5, 90);
    // One frame into a stream, so the state holds values worth protecting.
    {
        HdrRun warm(frame, &box.dyn, 2, 1, 1);
        ASSERT_EQ(box.Run(&warm.param), XERROR_NONE);
        frame = RampFrame(64, 48, 5, 90);
    }
    HdrHandle foreign = *box.handle();
    foreign.handle_key = 0x1245CDAB;  // a dehaze handle's key

    struct Case {
        const char *name;
        std::function<void(XAPI &, HdrParam *&, HdrRun &)> edit;
        uint32_t code;
        const char *text;
        const char *func;
    };
    const Case cases[] = {
        {"null record", [](XAPI &, HdrParam *&, HdrRun &) {}, XERROR_PARAM, kRecordText, "CheckXAPI"},
        {"null param_out", [](XAPI &a, HdrParam *&, HdrRun &) { a.param_out = nullptr; }, XERROR_PARAM, kRecordText,
         "CheckXAPI"},
        {"null run", [](XAPI &a, HdrParam *&, HdrRun &) { a.run = nullptr; }, XERROR_PARAM, kRecordText, "CheckXAPI"},
        {"null handle", [](XAPI &a, HdrParam *&, HdrRun &) { a.handle = nullptr; }, XERROR_HANDLE,
         "api->handle != ((void *)0)", "CheckXAPI"},
        {"foreign handle", [&](XAPI &a, HdrParam *&, HdrRun &) { a.handle = &foreign; }, XERROR_HANDLE,
         "handle->handle_key == 0x1245CDAD", "CheckXAPI"},
        {"null param", [](XAPI &, HdrParam *&p, HdrRun &) { p = nullptr; }, XERROR_PARAM, "param != ((void *)0)",
         "CheckParamRun"},
        {"null dynamic block", [](XAPI &, HdrParam *&p, HdrRun &) { p->dynamic_mem = nullptr; }, XERROR_PARAM,
         "param->dynamic_mem != ((void *)0)", "CheckParamRun"},
        {"null luma", [](XAPI &, HdrParam *&p, HdrRun &) { p->img_y = nullptr; }, XERROR_PARAM,
         "param->img_y != ((void *)0)", "CheckParamRun"},
        {"scale 0 before a bad style",
         [](XAPI &, HdrParam *&p, HdrRun &) {
             p->scale = 0;
             p->user_style = -1;
         },
         XERROR_PARAM, "param->scale > 0", "CheckParamRun"},
        {"style -1 before a bad region",
         [](XAPI &, HdrParam *&p, HdrRun &) {
             p->user_style = -1;
             p->roi.x = -1;
         },
         XERROR_PARAM, "param->user_style>=0", "CheckParamRun"},
        {"negative height", [](XAPI &, HdrParam *&p, HdrRun &) { p->roi.height = -1; }, XERROR_PARAM,
         "!((roi->x | roi->y | roi->width | roi->height) < 0)", "CheckParamRun"},
        {"one column past the edge", [](XAPI &, HdrParam *&p, HdrRun &) { p->roi.x = 1; }, XERROR_PARAM,
         "roi->x + roi->width <= width", "CheckParamRun"},
        {"x near 2^31", [](XAPI &, HdrParam *&p, HdrRun &) { p->roi.x = 0x7FFFFFF0; }, XERROR_PARAM,
         "roi->x + roi->width <= width", "CheckParamRun"},
        {"one row past the edge", [](XAPI &, HdrParam *&p, HdrRun &) { p->roi.y = 1; }, XERROR_PARAM,
         "roi->y + roi->height <= height", "CheckParamRun"},
        {"y near 2^31", [](XAPI &, HdrParam *&p, HdrRun &) { p->roi.y = 0x7FFFFFF0; }, XERROR_PARAM,
         "roi->y + roi->height <= height", "CheckParamRun"},
        // Beyond the listed checks: the module reads the whole luma plane and
        // writes the halved region of both chroma planes.
        {"luma without pixels", [](XAPI &, HdrParam *&, HdrRun &r) { r.y.data.ptr = nullptr; }, XERROR_PARAM,
         "param->img_y->data.ptr != ((void *)0)", "CheckParamRun"},
        {"luma rows overlapping", [](XAPI &, HdrParam *&, HdrRun &r) { r.y.step = 63; }, XERROR_PARAM,
         "param->img_y->step >= param->img_y->cols", "CheckParamRun"},
        {"luma plane smaller than the configured frame", [](XAPI &, HdrParam *&, HdrRun &r) { r.y.rows = 47; },
         XERROR_PARAM, "roi->x + roi->width <= param->img_y->cols && roi->y + roi->height <= param->img_y->rows",
         "CheckParamRun"},
        {"U without pixels", [](XAPI &, HdrParam *&, HdrRun &r) { r.u.data.ptr = nullptr; }, XERROR_PARAM,
         "param->img_u->data.ptr != ((void *)0) && param->img_v->data.ptr != ((void *)0)", "CheckParamRun"},
        {"V rows overlapping", [](XAPI &, HdrParam *&, HdrRun &r) { r.v.step = 31; }, XERROR_PARAM,
         "param->img_u->step >= param->img_u->cols && param->img_v->step >= param->img_v->cols", "CheckParamRun"},
        {"U narrower than the halved region", [](XAPI &, HdrParam *&, HdrRun &r) { r.u.cols = 31; }, XERROR_PARAM,
         "(roi->x >> 1) + (roi->width >> 1) <= param->img_u->cols && "
         "(roi->y >> 1) + (roi->height >> 1) <= param->img_u->rows",
         "CheckParamRun"},
        {"V lower than the halved region", [](XAPI &, HdrParam *&, HdrRun &r) { r.v.rows = 23; }, XERROR_PARAM,
         "(roi->x >> 1) + (roi->width >> 1) <= param->img_v->cols && "
         "(roi->y >> 1) + (roi->height >> 1) <= param->img_v->rows",
         "CheckParamRun"},
    };
    const Frame original = frame;
    const std::vector<uint8_t> state = box.State();
    for (const Case &c : cases) {
        HdrRun run(frame, &box.dyn, 1, 4, 1);
        XAPI api = box.api;
        HdrParam *param = &run.param;
        c.edit(api, param, run);
        log.Clear();
        const bool null_record = std::string(c.name) == "null record";
        const uint32_t ret = box.api.run(null_record ? nullptr : &api, param);
        EXPECT_EQ(ret, c.code) << c.name;
        EXPECT_EQ(log.Conditions(), Texts{c.text}) << c.name;
        EXPECT_EQ(log.Functions(), Texts{c.func}) << c.name;
        EXPECT_TRUE(frame == original) << c.name;
        EXPECT_EQ(box.State(), state) << c.name;
    }
    // The same run unbroken does change the frame and the state.
    HdrRun run(frame, &box.dyn, 1, 4, 1);
    EXPECT_EQ(box.Run(&run.param), XERROR_NONE);
    EXPECT_FALSE(frame == original);
    EXPECT_NE(box.State(), state);
}

// Settings at the limits that pass: a region ending at the frame edge, an
// empty region (nothing changes, the frame still counts), any style above 2.
// Each frame restarts the stream, so the dark-scene test decides at once.
TEST(HdrRunCheckTest, LimitsThatPass) {
    LogCapture log;
    HdrModuleBox box(64, 48);
    struct Case {
        const char *name;
        NORB_Rect roi;
        int32_t user_style;
        bool changes;
    };
    const Case cases[] = {
        {"region ending at both edges", {10, 8, 54, 40}, 1, true},
        {"zero width", {10, 8, 0, 40}, 1, false},
        {"zero height at the far corner", {64, 48, 0, 0}, 1, false},
        {"style 7 on a dark frame", {0, 0, 64, 48}, 7, true},
        {"style 0", {0, 0, 64, 48}, 0, false},
    };
    for (const Case &c : cases) {
        Frame frame = RampFrame(64, 48, 5, 90);
        const Frame original = frame;
        HdrRun run(frame, &box.dyn, c.user_style, 4, 0);
        run.param.roi = c.roi;
        box.handle()->frame_count = 17;
        log.Clear();
        EXPECT_EQ(box.Run(&run.param), XERROR_NONE) << c.name;
        EXPECT_EQ(log.Conditions(), Texts{}) << c.name;
        EXPECT_EQ(box.handle()->frame_count, 1) << c.name;
        EXPECT_EQ(!(frame == original), c.changes) << c.name;
    }
}

TEST(HdrDestroyTest, EmptiesTheRecordOnceAndRefusesForeignHandles) {
    LogCapture log;
    HdrModuleBox box(32, 32);
    HdrHandle foreign = *box.handle();
    foreign.handle_key = 0xDE453FDB;
    XAPI other = box.api;
    other.handle = &foreign;
    EXPECT_EQ(other.destroy(&other), XERROR_HANDLE);
    EXPECT_EQ(log.Conditions(), Texts{"handle->handle_key == 0x1245CDAD"});
    EXPECT_EQ(other.handle, &foreign) << "a refused destroy changes nothing";

    XAPI api = box.api;
    const XDestroyFn destroy = api.destroy;
    EXPECT_EQ(destroy(&api), XERROR_NONE);
    EXPECT_EQ(api.handle, nullptr);
    EXPECT_EQ(api.param_out, nullptr);
    EXPECT_EQ(api.log_callback, nullptr);
    EXPECT_EQ(api.run, nullptr);
    EXPECT_EQ(api.destroy, nullptr);
    log.Clear();
    EXPECT_EQ(destroy(&api), XERROR_PARAM);
    EXPECT_EQ(log.Conditions(), Texts{kRecordText});
    EXPECT_EQ(xApiRun(&api, nullptr), nullptr);
}

// Through the public interface: both colour spaces run, luma-only frames
// with null U and V pointers; anything else is refused before the module.
TEST(HdrAdapterTest, ColourSpacesAndRefusals) {
    LogCapture log;
    Frame frame = RampFrame(176, 144, 5, 90);
    Instance instance(frame.Config());
    ASSERT_EQ(instance.init_result(), XERROR_NONE);
    const ProcessParam param = WholeFrame(NORB_FUNC_TYPE_HDR, frame, 1, 1, 0);

    // Luma only: U and V are not there at all; the luma is mapped.
    Frame luma_only = frame;
    FrameBuffer buffer = luma_only.Buffer(NORB_COLOR_SPACE_Y);
    buffer.ptr[1] = nullptr;
    buffer.ptr[2] = nullptr;
    log.Clear();
    EXPECT_EQ(NORB_Process(instance.get(), &param, &buffer), XERROR_NONE);
    EXPECT_EQ(log.Conditions(), Texts{});
    EXPECT_NE(luma_only.Pixels(0), frame.Pixels(0));
    EXPECT_EQ(luma_only.Pixels(1), frame.Pixels(1));
    EXPECT_EQ(luma_only.Pixels(2), frame.Pixels(2));

    // YUV 4:2:0: the same luma, and the chroma strengthened.
    Frame yuv = frame;
    EXPECT_EQ(instance.Process(param, yuv), XERROR_NONE);
    EXPECT_EQ(yuv.Pixels(0), luma_only.Pixels(0));
    EXPECT_NE(yuv.Pixels(1), frame.Pixels(1));

    struct Case {
        const char *name;
        std::function<void(ProcessParam &, FrameBuffer &)> edit;
        uint32_t code;
        Texts texts;
    };
    const Case cases[] = {
        {"colour 1",
         [](ProcessParam &, FrameBuffer &b) { b.color = 1; },
         XERROR_COLOR_SPACE,
         {"(color == NORB_COLOR_SPACE_YUV420P) || (color == NORB_COLOR_SPACE_Y)"}},
        {"strength 0",
         [](ProcessParam &p, FrameBuffer &) { p.strength = 0; },
         XERROR_RUN,
         {"param->scale > 0", "ret==XERROR_NONE", "ptr_out != ((void *)0)"}},
        {"option -1",
         [](ProcessParam &p, FrameBuffer &) { p.option = -1; },
         XERROR_RUN,
         {"param->user_style>=0", "ret==XERROR_NONE", "ptr_out != ((void *)0)"}},
        {"YUV frame without a V plane",
         [](ProcessParam &, FrameBuffer &b) { b.ptr[2] = nullptr; },
         XERROR_RUN,
         {"param->img_u->data.ptr != ((void *)0) && param->img_v->data.ptr != ((void *)0)", "ret==XERROR_NONE",
          "ptr_out != ((void *)0)"}},
        {"luma-only frame without luma",
         [](ProcessParam &, FrameBuffer &b) {
             b.color = NORB_COLOR_SPACE_Y;
             b.ptr[0] = nullptr;
         },
         XERROR_RUN,
         {"param->img_y->data.ptr != ((void *)0)", "ret==XERROR_NONE", "ptr_out != ((void *)0)"}},
    };
    for (const Case &c : cases) {
        Frame f = frame;
        ProcessParam p = param;
        FrameBuffer b = f.Buffer();
        c.edit(p, b);
        log.Clear();
        EXPECT_EQ(NORB_Process(instance.get(), &p, &b), c.code) << c.name;
        EXPECT_EQ(log.Conditions(), c.texts) << c.name;
        EXPECT_TRUE(f == frame) << c.name;
    }
}

// An instance whose chroma planes are declared too small for the halved
// region: the front end does not examine them, the module refuses the frame.
TEST(HdrAdapterTest, ChromaTooSmallForTheRegionIsRefused) {
    LogCapture log;
    InstanceConfig config{{176, 8, 8}, {176, 8, 8}, {144, 72, 72}};
    Frame frame = Frame::WithGeometry(config);
    frame.FillRandom(3);
    const Frame original = frame;
    Instance instance(config);
    ASSERT_EQ(instance.init_result(), XERROR_NONE);
    log.Clear();
    EXPECT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_HDR, frame, 1, 1), frame), XERROR_RUN);
    EXPECT_EQ(log.Conditions(), (Texts{"(roi->x >> 1) + (roi->width >> 1) <= param->img_u->cols && "
                                       "(roi->y >> 1) + (roi->height >> 1) <= param->img_u->rows",
                                       "ret==XERROR_NONE", "ptr_out != ((void *)0)"}));
    EXPECT_TRUE(frame == original);
    // The same instance maps a region the chroma planes do hold, and a
    // luma-only frame whatever the region.
    ProcessParam small = WholeFrame(NORB_FUNC_TYPE_HDR, frame, 1, 1);
    small.roi = NORB_Rect{0, 0, 16, 144};
    EXPECT_EQ(instance.Process(small, frame), XERROR_NONE);
    EXPECT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_HDR, frame, 1, 1), frame, NORB_COLOR_SPACE_Y), XERROR_NONE);
}
}  // namespace
