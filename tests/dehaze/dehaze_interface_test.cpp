// Dehaze module interface: creation refusals, the fixed-block boundary, the
// run checks in their order with their codes, and what the host sees.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dehaze/dehaze_api.h"
#include "dehaze_rig.h"
#include "filter/filter.h"
#include "support/norb_test.h"
#include "wb/wb_api.h"

namespace {
using dehazetest::ConfigOf;
using dehazetest::Rig;
using norbtest::Frame;
using norbtest::Instance;
using norbtest::LogCapture;
using norbtest::WholeFrame;
using Texts = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Creation.

TEST(DehazeCreateTest, RefusedConfigurations) {
    // Each edit is a lambda without captures, which is what lets it convert to a plain function
    // pointer. The texts hold the inner check's conditions; the loop adds the caller's own line to
    // every case.
    struct Case {
        const char *name;
        void (*edit)(DehazeConfig &);
        Texts texts;
    };
    const Case cases[] = {
        {"r 7", [](DehazeConfig &c) { c.r = 7; }, {"config->r >= 8 && config->r <= 32"}},
        {"r 33", [](DehazeConfig &c) { c.r = 33; }, {"config->r >= 8 && config->r <= 32"}},
        {"eps 0", [](DehazeConfig &c) { c.eps = 0.0f; }, {"config->eps > 0"}},
        {"eps NaN", [](DehazeConfig &c) { c.eps = std::numeric_limits<float>::quiet_NaN(); }, {"config->eps > 0"}},
        {"width 172", [](DehazeConfig &c) { c.width[0] = 172; }, {"(width >= 176) && (width <= 7680)"}},
        {"width 7684",
         [](DehazeConfig &c) {
             // The stride is raised with the width, so the stride check still holds. 7684 is also
             // a multiple of 4, which leaves the upper width limit as the one rule broken.
             c.width[0] = 7684;
             c.stride[0] = 7684;
         },
         {"(width >= 176) && (width <= 7680)"}},
        {"height 143", [](DehazeConfig &c) { c.height[0] = 143; }, {"(height >= 144) && (height <= 4320)"}},
        {"height 4321", [](DehazeConfig &c) { c.height[0] = 4321; }, {"(height >= 144) && (height <= 4320)"}},
        {"width 178",
         [](DehazeConfig &c) {
             // 178 & 3 is 2, so the multiple-of-4 rule fails, while 178 lies within the width
             // range and below the stride of 180.
             c.width[0] = 178;
             c.stride[0] = 180;
         },
         {"!(width & 0x3)"}},
        // Rows narrower than the picture: the region would leave the plane.
        {"stride below width", [](DehazeConfig &c) { c.stride[0] = 160; }, {"config->stride[0] >= width"}},
        {"negative stride", [](DehazeConfig &c) { c.stride[0] = -176; }, {"config->stride[0] >= width"}},
    };
    LogCapture log;
    for (const Case &c : cases) {
        // Every case starts again from 176x144, the smallest size the limits accept, so an edit
        // breaks its own rule and does not inherit the one before it.
        DehazeConfig config = ConfigOf(Frame(176, 144));
        c.edit(config);
        // One MiB is well above what the 176x144 configuration needs, so a short block cannot be
        // the cause of a refusal.
        std::vector<uint8_t> block(1 << 20);
        XMem fix{block.data(), static_cast<int32_t>(block.size())};
        log.Clear();
        const XAPI api = Dehaze_CreateModule(&config, &fix);
        EXPECT_EQ(api.handle, nullptr) << c.name;
        // An unmoved pointer shows that the configuration is checked before anything is carved
        // from the host's block.
        EXPECT_EQ(fix.ptr, block.data()) << c.name;
        Texts texts = c.texts;
        // The failure is logged from the inside out: first the condition inside CheckParamConfig,
        // then the line of Dehaze_CreateModule that tested its result. That is why this text goes
        // last.
        texts.push_back("XERROR_NONE == CheckParamConfig(config)");
        EXPECT_EQ(log.Conditions(), texts) << c.name;
        EXPECT_EQ(log.Functions(), (Texts{"CheckParamConfig", "Dehaze_CreateModule"})) << c.name;
    }
}

// Pins the planned size from both sides: a block of exactly that size must be used up completely,
// and one byte less must be refused.
TEST(DehazeCreateTest, FixedBlockOfExactlyItsSize) {
    const DehazeConfig config = ConfigOf(Frame(176, 144));
    // In the formula below p is 20: 176 + 40 + 1 = 217 and 144 + 40 + 1 = 185. That gives 25344 +
    // 40145 = 65489 elements of 4 bytes, or 261956 bytes, before the handle and the carve
    // overheads.
    const XMemSize size = Dehaze_MemSize(config);
    // 4 (S H + (S + 2p + 1)(H + 2p + 1)) plus the three carves, the handle
    // counted as at least 84 bytes.
    EXPECT_EQ(size.fixed_size, 4 * (176 * 144 + 217 * 185) + xHandleCarveSize<DehazeHandle>(84) + 2 * kXCarveOverhead);
    EXPECT_EQ(size.dynamic_size, 4 * 176 * 144 + 360);
    // The handle holds pointers, so its size depends on the pointer width. The literal total is
    // therefore pinned for 32-bit builds only; of its 264432 bytes, 2476 are the handle and
    // overheads on top of the 261956 bytes of arrays.
    if (sizeof(void *) == 4) {
        EXPECT_EQ(size.fixed_size, 264432);
    }  // with the own mode's state

    LogCapture log;
    struct Case {
        const char *name;
        int64_t bytes;  // block size, or -1 for no block
        bool created;
        Texts texts;
    };
    const Case cases[] = {
        {"exact", size.fixed_size, true, {}},
        {"one byte short",
         size.fixed_size - 1,
         false,
         {"fix_mem->size >= mem_size.fixed_size", "XERROR_NONE == CheckMem(config, fix_buf)"}},
        {"no block", -1, false, {"fix_mem != ((void *)0)", "XERROR_NONE == CheckMem(config, fix_buf)"}},
    };
    for (const Case &c : cases) {
        // The no-block case has a count of -1, which would become a huge size_t; it gets a
        // one-byte vector that creation is never shown.
        std::vector<uint8_t> block(c.bytes > 0 ? static_cast<size_t>(c.bytes) : 1);
        XMem fix{block.data(), static_cast<int32_t>(c.bytes)};
        log.Clear();
        // A negative count selects the null pointer, so fix, with its size of -1, is not passed at
        // all in that case.
        const XAPI api = Dehaze_CreateModule(&config, c.bytes < 0 ? nullptr : &fix);
        EXPECT_EQ(api.handle != nullptr, c.created) << c.name;
        EXPECT_EQ(log.Conditions(), c.texts) << c.name;
        if (c.created) {
            // Carving lowers the remaining size, so zero here means that the planned size has no
            // slack. A new carve in the module must be added to Dehaze_MemSize as well, or this
            // case fails.
            EXPECT_EQ(fix.size, 0) << "every byte carved";
            const DehazeHandle *h = static_cast<const DehazeHandle *>(api.handle);
            EXPECT_EQ(h->handle_key, 0x1245CDABu);
            EXPECT_EQ(h->frame_count, 0);
            // The output pointer refers to a member of the handle itself, so it is valid only as
            // long as the block that the handle was carved from.
            EXPECT_EQ(api.param_out, static_cast<const void *>(&h->out_area));
            EXPECT_EQ(api.log_callback, config.log_callback);
            // The low four address bits must be zero, meaning that both arrays start on a 16-byte
            // boundary wherever the host's block begins.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(h->coef) & 15, 0u);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(h->itg) & 15, 0u);
            // The banner at level 0.
            const std::vector<std::string> lines = log.Lines();
            // This has to be a fatal assertion, because the next line indexes the first element.
            ASSERT_EQ(lines.size(), 1u);
            // rfind with a start position of 0 can match only at the beginning, so this is a
            // prefix test. Whatever follows the version in the banner is left open.
            EXPECT_EQ(lines[0].rfind("[level 0]:  \tdehaze verion : v1.0.0 : ", 0), 0u) << lines[0];
        }
    }
}

// What a run carves and what the filter's scratch takes fit the dynamic
// block the front end plans, and the module's fixed carves fit the fixed
// block, for geometries inside and outside the filter's groups.
TEST(DehazeCreateTest, RunsFitThePlannedBlocks) {
    // The list runs from the smallest accepted size to the largest, 7680x4320. The 176x145 entry
    // has an odd height and a luma stride of 180, which is not a multiple of 8.
    const InstanceConfig geometries[] = {
        Frame(176, 144).Config(),   Frame(320, 240, 336, 176).Config(), Frame(176, 145, 180, 92).Config(),
        Frame(1920, 1080).Config(), Frame(3648, 2736).Config(),         Frame(3840, 2160).Config(),
        Frame(4096, 2160).Config(), Frame(7680, 4320).Config(),
    };
    for (const InstanceConfig &g : geometries) {
        // This configuration is only measured, never used to create a module, so eps can stay at
        // zero although creation would refuse it.
        DehazeConfig config{};
        for (int i = 0; i < 3; ++i) {
            config.stride[i] = g.stride[i];
            config.width[i] = g.width[i];
            config.height[i] = g.height[i];
        }
        // Must equal the last argument of FilterItgElements below; otherwise the two sides would
        // be sized for different settings.
        config.r = 16;
        const XMemSize size = Dehaze_MemSize(config);
        const int64_t sh = static_cast<int64_t>(g.stride[0]) * g.height[0];
        // A run takes one carve of stride x height bytes with its overhead, plus the filter's
        // scratch. The comparison is an upper bound and not an equality, so the plan may hold some
        // slack.
        const int64_t run_bytes = kXMatCarveOverhead + sh + FilterScratchBytes(g.stride[0], g.height[0]);
        EXPECT_LE(run_bytes, size.dynamic_size) << g.width[0] << "x" << g.height[0];
        // The lower bound adds up the handle, an array of 4 bytes per luma position and the
        // integral array of 4 bytes per element, each array with its carve overhead.
        EXPECT_GE(size.fixed_size, xHandleCarveSize<DehazeHandle>(84) + 4 * sh + kXCarveOverhead +
                                       4 * FilterItgElements(g.stride[0], g.height[0], 16) + kXCarveOverhead);
    }
}

// ---------------------------------------------------------------------------
// Run checks, straight on the module.

class DehazeRunCheckTest : public ::testing::Test {
protected:
    DehazeRunCheckTest() : frame_(dehazetest::Textured(176, 144, 3)), rig_(frame_) {}
    // A fatal failure in SetUp keeps the test body from running, so the tests can use the handle
    // without checking it again.
    void SetUp() override { ASSERT_NE(rig_.api().handle, nullptr); }
    // Members are constructed in the order of declaration. The capture comes first so that it is
    // active while the rig is built, and the frame must precede the rig, whose constructor takes
    // it.
    LogCapture log_;
    Frame frame_;
    Rig rig_;
};

// Every refusal must report exactly one condition from one function, which shows that the checks
// stop at the first failure. The cases share one rig, so a side effect of any refused run would
// also show in later cases.
TEST_F(DehazeRunCheckTest, RefusalsInOrderChangeNothing) {
    struct Case {
        const char *name;
        // Edits the parameters (or the record); returns the record to run.
        void (*edit)(DehazeParam &, XAPI &, Rig &);
        uint32_t code;
        const char *text;
        const char *func;
    };
    // A handle of another module, carrying that module's key, so the pointer is not null and only
    // the key comparison can refuse it. It is static because a lambda without captures may name
    // static objects but not locals.
    static WBHandle foreign{kWBHandleKey, 0, {}, {0, 0, 0}, {}};
    const Case cases[] = {
        {"null param_out", [](DehazeParam &, XAPI &a, Rig &) { a.param_out = nullptr; }, XERROR_PARAM,
         "api != ((void *)0) && api->run != ((void *)0) && api->destroy != ((void *)0) && api->param_out != "
         "((void *)0)",
         "CheckXAPI"},
        {"null handle", [](DehazeParam &, XAPI &a, Rig &) { a.handle = nullptr; }, XERROR_HANDLE,
         "api->handle != ((void *)0)", "CheckXAPI"},
        {"foreign handle", [](DehazeParam &, XAPI &a, Rig &) { a.handle = &foreign; }, XERROR_HANDLE,
         "handle->handle_key == 0x1245CDAB", "CheckXAPI"},
        {"null dynamic_mem", [](DehazeParam &p, XAPI &, Rig &) { p.dynamic_mem = nullptr; }, XERROR_PARAM,
         "param->dynamic_mem != ((void *)0)", "CheckParamRun"},
        {"null img_y", [](DehazeParam &p, XAPI &, Rig &) { p.img_y = nullptr; }, XERROR_PARAM,
         "param->img_y != ((void *)0)", "CheckParamRun"},
        {"luma not 16-byte aligned", [](DehazeParam &, XAPI &, Rig &r) { r.plane(0).data.ptr += 8; }, XERROR_PARAM,
         "!((unsigned int)(param->img_y->data.ptr) & 0xF)", "CheckParamRun"},
        {"negative x", [](DehazeParam &p, XAPI &, Rig &) { p.roi.x = -1; }, XERROR_PARAM,
         "!((roi->x | roi->y | roi->width | roi->height) < 0)", "CheckParamRun"},
        {"negative height", [](DehazeParam &p, XAPI &, Rig &) { p.roi.height = -16; }, XERROR_PARAM,
         "!((roi->x | roi->y | roi->width | roi->height) < 0)", "CheckParamRun"},
        {"one column past the edge",
         [](DehazeParam &p, XAPI &, Rig &) {
             // 16 + 161 = 177, one more than the width of 176.
             p.roi = NORB_Rect{16, 0, 161, 144};
         },
         XERROR_PARAM, "roi->x + roi->width <= width", "CheckParamRun"},
        {"x near 2^31",
         [](DehazeParam &p, XAPI &, Rig &) {
             // 0x7FFFFFF0 + 32 is 2147483664, above the largest signed 32-bit value of 2147483647.
             // A sum wrapped to a negative number would pass the edge comparison, so the check
             // must refuse this region without relying on a 32-bit sum.
             p.roi = NORB_Rect{0x7FFFFFF0, 0, 32, 16};
         },
         XERROR_PARAM, "roi->x + roi->width <= width", "CheckParamRun"},
        {"one row past the edge",
         [](DehazeParam &p, XAPI &, Rig &) {
             // 16 + 129 = 145, one more than the height of 144.
             p.roi = NORB_Rect{0, 16, 176, 129};
         },
         XERROR_PARAM, "roi->y + roi->height <= height", "CheckParamRun"},
        {"scale 0", [](DehazeParam &p, XAPI &, Rig &) { p.scale = 0.0f; }, XERROR_PARAM,
         "param->scale > 0 && param->scale <= 5.0", "CheckParamRun"},
        {"scale 5.0001", [](DehazeParam &p, XAPI &, Rig &) { p.scale = 5.0001f; }, XERROR_PARAM,
         "param->scale > 0 && param->scale <= 5.0", "CheckParamRun"},
        {"scale NaN", [](DehazeParam &p, XAPI &, Rig &) { p.scale = std::numeric_limits<float>::quiet_NaN(); },
         XERROR_PARAM, "param->scale > 0 && param->scale <= 5.0", "CheckParamRun"},
        {"scale_satu 0", [](DehazeParam &p, XAPI &, Rig &) { p.scale_satu = 0.0f; }, XERROR_PARAM,
         "param->scale_satu > 0 && param->scale_satu <= 2.0", "CheckParamRun"},
        {"scale_satu 2.0001", [](DehazeParam &p, XAPI &, Rig &) { p.scale_satu = 2.0001f; }, XERROR_PARAM,
         "param->scale_satu > 0 && param->scale_satu <= 2.0", "CheckParamRun"},
        {"scale_satu NaN",
         [](DehazeParam &p, XAPI &, Rig &) { p.scale_satu = std::numeric_limits<float>::quiet_NaN(); }, XERROR_PARAM,
         "param->scale_satu > 0 && param->scale_satu <= 2.0", "CheckParamRun"},
        // Planes that cannot hold what the pipeline touches.
        {"null luma data", [](DehazeParam &, XAPI &, Rig &r) { r.plane(0).data.ptr = nullptr; }, XERROR_PARAM,
         "param->img_y->data.ptr != ((void *)0)", "CheckParamRun"},
        {"luma step not the stride", [](DehazeParam &, XAPI &, Rig &r) { r.plane(0).step = 160; }, XERROR_PARAM,
         "param->img_y->step == stride && param->img_y->rows == height", "CheckParamRun"},
        {"luma rows not the height", [](DehazeParam &, XAPI &, Rig &r) { r.plane(0).rows = 128; }, XERROR_PARAM,
         "param->img_y->step == stride && param->img_y->rows == height", "CheckParamRun"},
        {"null img_v", [](DehazeParam &p, XAPI &, Rig &) { p.img_v = nullptr; }, XERROR_PARAM,
         "param->img_u != ((void *)0) && param->img_v != ((void *)0)", "CheckParamRun"},
        {"null U data", [](DehazeParam &, XAPI &, Rig &r) { r.plane(1).data.ptr = nullptr; }, XERROR_PARAM,
         "xMatHolds(param->img_u, x / 2, y / 2, w / 2, h / 2)", "CheckParamRun"},
        // The region (5, 7, 171, 137) rounds to (0, 0, 160, 128): its chroma
        // half needs 80 columns and 64 rows.
        {"U narrower than the region", [](DehazeParam &, XAPI &, Rig &r) { r.plane(1).cols = 79; }, XERROR_PARAM,
         "xMatHolds(param->img_u, x / 2, y / 2, w / 2, h / 2)", "CheckParamRun"},
        {"V lower than the region", [](DehazeParam &, XAPI &, Rig &r) { r.plane(2).rows = 63; }, XERROR_PARAM,
         "xMatHolds(param->img_v, x / 2, y / 2, w / 2, h / 2)", "CheckParamRun"},
    };
    const Frame before = frame_;
    const std::vector<uint8_t> luma_bytes = frame_.Bytes(0);
    for (const Case &c : cases) {
        // Several edits change the rig's own plane records, for example the luma pointer moved by
        // 8. Param has to set those records up afresh for each case, or an earlier edit would be
        // reported in place of the current one.
        DehazeParam p = rig_.Param(frame_, NORB_Rect{5, 7, 171, 137});
        // The edits work on a copy of the record, so clearing its handle or param_out leaves the
        // rig's own record usable for the next case.
        XAPI api = rig_.api();
        c.edit(p, api, rig_);
        // Taken after the edit, since the region must come back as the case set it. For unedited
        // regions this also shows that 171 was not yet rounded down to 160.
        const NORB_Rect roi = p.roi;
        log_.Clear();
        // The function pointer comes from the rig's intact record, and the edited copy is only the
        // argument under test.
        EXPECT_EQ(rig_.api().run(&api, &p), c.code) << c.name;
        EXPECT_EQ(log_.Conditions(), Texts{c.text}) << c.name;
        EXPECT_EQ(log_.Functions(), Texts{c.func}) << c.name;
        // A refused run neither rounds the region nor counts the frame.
        EXPECT_EQ(p.roi.x, roi.x) << c.name;
        EXPECT_EQ(p.roi.width, roi.width) << c.name;
        // The count is never reset between cases, so zero here covers all refusals so far.
        EXPECT_EQ(rig_.handle()->frame_count, 0) << c.name;
        EXPECT_TRUE(frame_ == before) << c.name;
    }
    EXPECT_EQ(frame_.Bytes(0), luma_bytes);

    // No record, no parameters.
    DehazeParam p = rig_.Param(frame_, NORB_Rect{0, 0, 176, 144});
    // Cleared once for both calls, so the two texts are compared together and in the order of the
    // calls.
    log_.Clear();
    EXPECT_EQ(rig_.api().run(nullptr, &p), XERROR_PARAM);
    EXPECT_EQ(rig_.Run(nullptr), XERROR_PARAM);
    EXPECT_EQ(log_.Conditions(),
              (Texts{"api != ((void *)0) && api->run != ((void *)0) && api->destroy != ((void *)0) && "
                     "api->param_out != ((void *)0)",
                     "param != ((void *)0)"}));
    EXPECT_EQ(rig_.handle()->frame_count, 0);
}

// The accepting side of the limits tested above: upper bounds are inclusive, and a region may end
// exactly on the frame's edge, as 16 + 160 = 176 and 16 + 128 = 144 do.
TEST_F(DehazeRunCheckTest, LimitsThatPass) {
    struct Case {
        const char *name;
        NORB_Rect roi;
        float scale, scale_satu;
    };
    const Case cases[] = {
        {"scale 5.0, scale_satu 2.0", NORB_Rect{0, 0, 176, 144}, 5.0f, 2.0f},
        {"region ending at the edge", NORB_Rect{16, 16, 160, 128}, 1.0f, 0.4f},
        {"smallest gains", NORB_Rect{0, 0, 16, 16}, 1e-6f, 1e-6f},
    };
    for (const Case &c : cases) {
        DehazeParam p = rig_.Param(frame_, c.roi, c.scale, c.scale_satu);
        log_.Clear();
        EXPECT_EQ(rig_.Run(&p), XERROR_NONE) << c.name;
        EXPECT_TRUE(log_.Conditions().empty()) << c.name;
    }
    // Chroma planes just large enough for the half of the rounded region
    // (5, 7, 171, 137) -> (0, 0, 160, 128).
    DehazeParam p = rig_.Param(frame_, NORB_Rect{5, 7, 171, 137});
    // The planes are trimmed after Param has prepared them and before the run. With 79 columns or
    // 63 rows the same region is refused, so 160 / 2 = 80 and 128 / 2 = 64 are the exact limits.
    rig_.plane(1).cols = 80;
    rig_.plane(2).rows = 64;
    EXPECT_EQ(rig_.Run(&p), XERROR_NONE);
    EXPECT_TRUE(log_.Conditions().empty());
    // Three runs from the table and the one with trimmed planes; each accepted run counts once.
    EXPECT_EQ(rig_.handle()->frame_count, 4);
}

TEST_F(DehazeRunCheckTest, DestroyTwice) {
    // Destroying works on a copy, so the rig's own record keeps its function pointers for the
    // second call.
    XAPI api = rig_.api();
    EXPECT_EQ(api.destroy(&api), XERROR_NONE);
    EXPECT_EQ(api.handle, nullptr);
    EXPECT_EQ(api.run, nullptr);
    log_.Clear();
    // The call goes through the rig's record because the first destroy cleared the copy. The
    // copy's null run pointer alone is enough to fail the record check, so the second destroy is
    // refused before any handle is used.
    EXPECT_EQ(rig_.api().destroy(&api), XERROR_PARAM);
    EXPECT_EQ(log_.Conditions(),
              Texts{"api != ((void *)0) && api->run != ((void *)0) && api->destroy != ((void *)0) && "
                    "api->param_out != ((void *)0)"});
}

// ---------------------------------------------------------------------------
// Seen from the host.

TEST(DehazeHostTest, RefusedRequestsReachTheHostAsRunFailures) {
    struct Case {
        const char *name;
        void (*edit)(ProcessParam &);
        const char *text;
    };
    // Strength reaches the module as scale and option as scale_satu, in steps of 2.0 / 5: option 6
    // would be 2.4, above the limit of 2.0, and option 0 gives 0. The last case moves a full-width
    // region by 16, so it would end at 192 in a frame 176 wide.
    const Case cases[] = {
        {"strength 0", [](ProcessParam &p) { p.strength = 0; }, "param->scale > 0 && param->scale <= 5.0"},
        {"strength 6", [](ProcessParam &p) { p.strength = 6; }, "param->scale > 0 && param->scale <= 5.0"},
        {"option 0", [](ProcessParam &p) { p.option = 0; }, "param->scale_satu > 0 && param->scale_satu <= 2.0"},
        {"option 6", [](ProcessParam &p) { p.option = 6; }, "param->scale_satu > 0 && param->scale_satu <= 2.0"},
        {"region past the frame", [](ProcessParam &p) { p.roi.x = 16; }, "roi->x + roi->width <= width"},
    };
    LogCapture log;
    Frame frame = dehazetest::Textured(176, 144, 5);
    const Frame before = frame;
    // One instance serves all the cases and the accepted run at the end, which shows that refused
    // requests do not leave it unusable.
    Instance instance(frame.Config());
    ASSERT_EQ(instance.init_result(), XERROR_NONE);
    for (const Case &c : cases) {
        ProcessParam p = WholeFrame(NORB_FUNC_TYPE_DEHAZE, frame);
        c.edit(p);
        log.Clear();
        // The host sees the general run failure, not the module's own XERROR_PARAM; the cause can
        // be told only from the log.
        EXPECT_EQ(instance.Process(p, frame), XERROR_RUN) << c.name;
        // Each layer logs the failure as it passes outwards: the parameter check, then the run
        // wrapper, then the front end, which finds no output pointer.
        EXPECT_EQ(log.Conditions(), (Texts{c.text, "ret==XERROR_NONE", "ptr_out != ((void *)0)"})) << c.name;
        EXPECT_EQ(log.Functions(), (Texts{"CheckParamRun", "xApiRun", "ProcessDehaze"})) << c.name;
        EXPECT_TRUE(frame == before) << c.name;
    }
    // Strength 5 and option 5 (scale_satu exactly 2.0) are the largest accepted.
    ProcessParam p = WholeFrame(NORB_FUNC_TYPE_DEHAZE, frame, 5, 5);
    EXPECT_EQ(instance.Process(p, frame), XERROR_NONE);
}

TEST(DehazeHostTest, FramesTheModuleCannotTake) {
    // Each case carries two results: the host always gets XERROR_RUN, while code is what the
    // module returns when it is run directly.
    struct Case {
        const char *name;
        InstanceConfig config;
        int32_t offset;  // of the planes from a 16-byte boundary
        int32_t color;
        uint32_t code;
        Texts texts;
    };
    const Case cases[] = {
        // A multiple of 4 but not of 16: the module exists, every run fails.
        {"width 180", Frame(180, 144).Config(), 0, NORB_COLOR_SPACE_YUV420P, XERROR_SIZE, {"!(width & 0xF)"}},
        {"luma off a 16-byte boundary",
         Frame(176, 144).Config(),
         4,
         NORB_COLOR_SPACE_YUV420P,
         XERROR_PARAM,
         {"!((unsigned int)(param->img_y->data.ptr) & 0xF)"}},
        // A luma-only host has no chroma planes to strengthen.
        {"luma only",
         InstanceConfig{{176, 0, 0}, {176, 0, 0}, {144, 0, 0}},
         0,
         NORB_COLOR_SPACE_Y,
         XERROR_PARAM,
         {"xMatHolds(param->img_u, x / 2, y / 2, w / 2, h / 2)"}},
    };
    LogCapture log;
    for (const Case &c : cases) {
        Frame frame = Frame::WithGeometry(c.config, c.offset);
        frame.FillRandom(9);
        const Frame before = frame;
        Instance instance(c.config);
        // Creation must succeed here, as it depends on the configuration and not on plane
        // addresses. Width 180 passes its multiple-of-4 rule, yet 180 & 15 is 4, so the stricter
        // rule of a run refuses it.
        ASSERT_EQ(instance.init_result(), XERROR_NONE) << c.name;
        log.Clear();
        EXPECT_EQ(instance.Process(WholeFrame(NORB_FUNC_TYPE_DEHAZE, frame), frame, c.color), XERROR_RUN) << c.name;
        Texts texts = c.texts;
        // The two outer layers add the same lines whatever the module's reason was, so the table
        // lists only the innermost condition.
        texts.push_back("ret==XERROR_NONE");
        texts.push_back("ptr_out != ((void *)0)");
        EXPECT_EQ(log.Conditions(), texts) << c.name;
        EXPECT_TRUE(frame == before) << c.name;

        // The module's own code.
        Rig rig(frame);
        ASSERT_NE(rig.api().handle, nullptr) << c.name;
        DehazeParam p = rig.Param(frame, NORB_Rect{0, 0, frame.Width(0), frame.Height(0)});
        // Running the module without the front end brings out the code that the host cannot see,
        // and so tells XERROR_SIZE for the width from XERROR_PARAM for the planes.
        EXPECT_EQ(rig.Run(&p), c.code) << c.name;
    }
}

}  // namespace
