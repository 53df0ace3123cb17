// Low-light interface: configuration, memory and run checks with their texts
// and codes, the memory figures, the adapter's strength mapping and destroy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "low_light/low_light_api.h"
#include "low_light_fixture.h"
#include "support/norb_test.h"

namespace {
using lowlighttest::ConfigFor;
using lowlighttest::DirectModule;
using lowlighttest::Geometry;
using lowlighttest::Planes;
using norbtest::Frame;
using norbtest::Instance;
using norbtest::LogCapture;
using norbtest::WholeFrame;
using Texts = std::vector<std::string>;

using norbtest::kRecordText;

// Each row takes a small valid set-up and moves a single value onto a limit or one step past it,
// so a row fails for its own value alone. NaN gets a row because every ordered comparison with it
// is false: a check written as eps <= 0 would let it in, while eps > 0 refuses it.
TEST(LowLightConfigTest, LimitsOfTheConfiguration) {
    LogCapture log;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        int32_t width, height, r;
        float eps;
        const char *text;  // null: created
    };
    // Width 178 is accepted here although a run needs a multiple of 16; creation checks the range
    // only, and the alignment is left to the run checks.
    const Case cases[] = {
        {"smallest frame", 176, 144, 16, 0.01f, nullptr},
        {"width not a multiple of 4", 178, 144, 16, 0.01f, nullptr},
        {"narrow", 175, 144, 16, 0.01f, "(width >= 176) && (width <= 7680)"},
        {"widest", 7680, 144, 16, 0.01f, nullptr},
        {"too wide", 7681, 144, 16, 0.01f, "(width >= 176) && (width <= 7680)"},
        {"low", 176, 143, 16, 0.01f, "(height >= 144) && (height <= 4320)"},
        {"tallest", 176, 4320, 16, 0.01f, nullptr},
        {"too tall", 176, 4321, 16, 0.01f, "(height >= 144) && (height <= 4320)"},
        {"radius 7", 176, 144, 7, 0.01f, "config->r >= 8 && config->r <= 256"},
        {"radius 8", 176, 144, 8, 0.01f, nullptr},
        {"radius 256", 176, 144, 256, 0.01f, nullptr},
        {"radius 257", 176, 144, 257, 0.01f, "config->r >= 8 && config->r <= 256"},
        {"eps 0", 176, 144, 16, 0.0f, "config->eps > 0"},
        {"eps NaN", 176, 144, 16, nan, "config->eps > 0"},
    };
    for (const Case &c : cases) {
        LowLightConfig config = ConfigFor(Geometry(c.width, c.height), 1, c.r);
        config.eps = c.eps;
        // Cleared for each row, since the comparisons below are against the complete list of
        // conditions and an earlier row's records would break them.
        log.Clear();
        DirectModule module(config);
        if (c.text == nullptr) {
            EXPECT_NE(module.api().handle, nullptr) << c.name;
            // Nothing may be left of the fixed block: a remainder means that the planned size and
            // the constructor's carving have drifted apart.
            EXPECT_EQ(module.fixed_left().size, 0) << c.name;
            EXPECT_EQ(log.Conditions(), Texts{}) << c.name;
        } else {
            EXPECT_EQ(module.api().handle, nullptr) << c.name;
            // A refusal leaves two records, innermost first: the failed check itself, then the
            // constructor's check of CheckParamConfig's result. The texts are the source of the
            // conditions, so rewording a condition in the module changes them.
            EXPECT_EQ(log.Conditions(), (Texts{c.text, "XERROR_NONE == CheckParamConfig(config)"})) << c.name;
            EXPECT_EQ(log.Functions(), (Texts{"CheckParamConfig", "LowLight_CreateModule"})) << c.name;
        }
    }
}

// The size function and the constructor go in as a pair because they must change together: a carve
// added to one and not the other shows up here.
TEST(LowLightConfigTest, ExactFixedBlockPassesOneByteLessFails) {
    norbtest::ExpectExactFixedBlock(ConfigFor(Geometry(176, 144)), LowLight_MemSize, LowLight_CreateModule,
                                    "LowLight_CreateModule");
}

TEST(LowLightConfigTest, BannerAndHandle) {
    LogCapture log;
    DirectModule module(ConfigFor(Geometry(176, 144)));
    ASSERT_NE(module.api().handle, nullptr);
    const std::string text = log.Text();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; whatever follows the version in the banner is left open.
    EXPECT_EQ(text.rfind("[level 0]:  \tlow_light version : v1.0.0 ", 0), 0u) << text;
    const LowLightHandle *handle = module.handle();
    // The run check's text spells out the same key, so a new value has to be changed in the checks
    // test as well.
    EXPECT_EQ(handle->handle_key, 0x0A4FCDABu);
    EXPECT_EQ(handle->frame_count, 0);
    // The output record lies inside the handle, so param_out is good only as long as the handle's
    // own memory is.
    EXPECT_EQ(module.api().param_out, &handle->out_area);
    EXPECT_EQ(handle->config.r, 16);
    // The handle and the two arrays must each start on a 16-byte boundary, so a carve of odd
    // length between them has to be rounded up.
    for (const void *p : {static_cast<const void *>(handle), static_cast<const void *>(handle->coef),
                          static_cast<const void *>(handle->itg)})
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
}

// The plan's figures on the 32-bit build, where the record sizes are those
// the formulas were written for.
TEST(LowLightMemoryTest, FiguresOfThePlan) {
    const XMemSize small = LowLight_MemSize(ConfigFor(Geometry(176, 144)));
    const XMemSize hd = LowLight_MemSize(ConfigFor(Geometry(1920, 1080)));
    // Five bytes per luma pixel plus a constant 464: for 176x144 that is 5 * 25344 + 464 = 127184.
    // The figure is asserted for either pointer size, unlike the fixed one.
    EXPECT_EQ(hd.dynamic_size, 5 * 1920 * 1080 + 464);
    EXPECT_EQ(small.dynamic_size, 5 * 176 * 144 + 464);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(small.fixed_size, 264368);
        EXPECT_EQ(hd.fixed_size, 17089936);
    } else {
        // With wider pointers the records grow, so the 32-bit figure serves only as a lower bound
        // here; the exact fit is covered by the tests that look at fixed_left.
        EXPECT_GE(small.fixed_size, 264368);
        EXPECT_GE(hd.fixed_size, 17089936);
    }
}

// On every geometry the constructor carves exactly the fixed block and a run
// stays inside the dynamic block the plan reserves (DirectModule::Run checks
// the block comes back whole and the bytes past it are untouched).
TEST(LowLightMemoryTest, CarvesFitThePlannedBlocks) {
    struct Case {
        const char *name;
        InstanceConfig geometry;
        int32_t r;
    };
    // The widths are all multiples of 16 (176, 192, 1920), as a run would otherwise be refused
    // before touching the dynamic block. Radius 256 is larger than both sides of its 176x144
    // frame, so the window never fits inside the picture.
    const Case cases[] = {
        {"176x144", Geometry(176, 144), 16},
        {"stride not a multiple of 8, odd height", Geometry(176, 145, 180, 90), 16},
        {"radius 8", Geometry(192, 160, 200), 8},
        {"radius 256", Geometry(176, 144), 256},
        {"1920x1080", Geometry(1920, 1080), 16},
    };
    LogCapture log;
    for (const Case &c : cases) {
        DirectModule module(ConfigFor(c.geometry, 1, c.r));
        ASSERT_NE(module.api().handle, nullptr) << c.name;
        EXPECT_EQ(module.fixed_left().size, 0) << c.name;
        Frame f = Frame::WithGeometry(c.geometry);
        f.FillRandom(7);
        EXPECT_EQ(module.Run(f, NORB_Rect{0, 0, c.geometry.width[0], c.geometry.height[0]}, 0.95f), XERROR_NONE)
            << c.name;
    }
}

// Every run check, in order, with its text, function and code; a refused run
// changes neither the frame nor the handle.
TEST(LowLightRunTest, ChecksTextsAndCodes) {
    LogCapture log;
    const InstanceConfig g = Geometry(176, 144);
    // One module serves all the refused cases, which works only because a refused run leaves the
    // handle as it was; the frame count is checked for that after each case.
    DirectModule module(ConfigFor(g));
    DirectModule width180(ConfigFor(Geometry(180, 144)));
    ASSERT_NE(module.api().handle, nullptr);
    ASSERT_NE(width180.api().handle, nullptr);
    // Static, because a lambda that converts to a plain function pointer can't capture, yet may
    // name a static local. Only these four bytes exist, so the key has to sit at the start of a
    // handle and be compared before any other field is read.
    static uint32_t dehaze_key = 0x1245CDAB;
    struct Case {
        const char *name;
        // Spoils the copied record or the parameters just before the call. Null in the two rows
        // where the argument itself is replaced by a null pointer.
        void (*damage)(XAPI &api, LowLightParam &p);
        const char *text;
        const char *func;
        uint32_t code;
    };
    // Two rows carry two faults to pin the order of the checks: a negative height is reported
    // ahead of scale 0, and a NaN scale ahead of the missing U plane.
    const Case cases[] = {
        {"no record", nullptr, kRecordText, "CheckXAPI", XERROR_PARAM},
        {"no run", [](XAPI &a, LowLightParam &) { a.run = nullptr; }, kRecordText, "CheckXAPI", XERROR_PARAM},
        {"no param_out", [](XAPI &a, LowLightParam &) { a.param_out = nullptr; }, kRecordText, "CheckXAPI",
         XERROR_PARAM},
        {"no handle", [](XAPI &a, LowLightParam &) { a.handle = nullptr; }, "api->handle != ((void *)0)", "CheckXAPI",
         XERROR_HANDLE},
        {"dehaze handle", [](XAPI &a, LowLightParam &) { a.handle = &dehaze_key; }, "handle->handle_key == 0x0A4FCDAB",
         "CheckXAPI", XERROR_HANDLE},
        {"no param", nullptr, "param != ((void *)0)", "CheckParamRun", XERROR_PARAM},
        {"no dynamic block", [](XAPI &, LowLightParam &p) { p.dynamic_mem = nullptr; },
         "param->dynamic_mem != ((void *)0)", "CheckParamRun", XERROR_PARAM},
        {"no luma", [](XAPI &, LowLightParam &p) { p.img_y = nullptr; }, "param->img_y != ((void *)0)", "CheckParamRun",
         XERROR_PARAM},
        {"negative x", [](XAPI &, LowLightParam &p) { p.roi.x = -1; },
         "!((roi->x | roi->y | roi->width | roi->height) < 0)", "CheckParamRun", XERROR_PARAM},
        {"negative height before a bad scale", [](XAPI &, LowLightParam &p) { p.roi.height = -2, p.scale = 0; },
         "!((roi->x | roi->y | roi->width | roi->height) < 0)", "CheckParamRun", XERROR_PARAM},
        {"one column too far",
         [](XAPI &, LowLightParam &p) {
             // 1 + 176 = 177, one past the width of 176.
             p.roi = NORB_Rect{1, 0, 176, 144};
         },
         "roi->x + roi->width <= width", "CheckParamRun", XERROR_PARAM},
        {"width sum beyond 32 bits",
         [](XAPI &, LowLightParam &p) {
             // 100 + 2147483647 doesn't fit in 32 signed bits; a sum that wrapped to a negative
             // number would pass as <= 176, so the check has to add in a wider type.
             p.roi = NORB_Rect{100, 0, INT32_MAX, 1};
         },
         "roi->x + roi->width <= width", "CheckParamRun", XERROR_PARAM},
        {"one row too far",
         [](XAPI &, LowLightParam &p) {
             p.roi = NORB_Rect{0, 1, 176, 144};
         },
         "roi->y + roi->height <= height", "CheckParamRun", XERROR_PARAM},
        {"scale 0", [](XAPI &, LowLightParam &p) { p.scale = 0.0f; }, "param->scale > 0 && param->scale <= 1.0",
         "CheckParamRun", XERROR_PARAM},
        {"scale 1.0001", [](XAPI &, LowLightParam &p) { p.scale = 1.0001f; }, "param->scale > 0 && param->scale <= 1.0",
         "CheckParamRun", XERROR_PARAM},
        {"scale NaN before a missing U plane",
         [](XAPI &, LowLightParam &p) { p.scale = std::numeric_limits<float>::quiet_NaN(), p.img_u = nullptr; },
         "param->scale > 0 && param->scale <= 1.0", "CheckParamRun", XERROR_PARAM},
        {"no U header", [](XAPI &, LowLightParam &p) { p.img_u = nullptr; }, "param->img_u != ((void *)0)",
         "CheckParamRun", XERROR_PARAM},
        {"no V header", [](XAPI &, LowLightParam &p) { p.img_v = nullptr; }, "param->img_v != ((void *)0)",
         "CheckParamRun", XERROR_PARAM},
        {"no luma pixels", [](XAPI &, LowLightParam &p) { p.img_y->data.ptr = nullptr; },
         "param->img_y->data.ptr != ((void *)0)", "CheckParamRun", XERROR_PARAM},
        {"luma step not the configured stride", [](XAPI &, LowLightParam &p) { p.img_y->step = 192; },
         "param->img_y->step == stride && param->img_y->rows == height && stride >= width", "CheckParamRun",
         XERROR_PARAM},
        {"luma rows not the configured height", [](XAPI &, LowLightParam &p) { p.img_y->rows = 143; },
         "param->img_y->step == stride && param->img_y->rows == height && stride >= width", "CheckParamRun",
         XERROR_PARAM},
        {"no U pixels", [](XAPI &, LowLightParam &p) { p.img_u->data.ptr = nullptr; },
         "param->img_u->data.ptr != ((void *)0)", "CheckParamRun", XERROR_PARAM},
        {"no V pixels", [](XAPI &, LowLightParam &p) { p.img_v->data.ptr = nullptr; },
         "param->img_v->data.ptr != ((void *)0)", "CheckParamRun", XERROR_PARAM},
        {"U plane narrower than the halved region", [](XAPI &, LowLightParam &p) { p.img_u->cols = 87; },
         "xMatHolds(param->img_u, roi->x / 2, roi->y / 2, roi->width / 2, roi->height / 2)", "CheckParamRun",
         XERROR_PARAM},
        {"V plane lower than the halved region", [](XAPI &, LowLightParam &p) { p.img_v->rows = 71; },
         "xMatHolds(param->img_v, roi->x / 2, roi->y / 2, roi->width / 2, roi->height / 2)", "CheckParamRun",
         XERROR_PARAM},
    };
    for (const Case &c : cases) {
        Frame f(176, 144);
        f.FillRandom(3);
        const Frame before = f;
        // Built anew for each case, since some rows write through the plane pointers and change a
        // header's step, rows, cols or data pointer.
        Planes planes(f);
        // The damage goes to this copy. The call below takes run from the module's own record, so
        // it still works in the row where the copy's run is null.
        XAPI api = module.api();
        LowLightParam p = module.Param(planes, NORB_Rect{0, 0, 176, 144}, 1.0f);
        // These two cases are recognised by name: renaming either row would send valid arguments
        // and the run would succeed.
        const bool null_record = std::string(c.name) == "no record";
        const bool null_param = std::string(c.name) == "no param";
        if (c.damage) c.damage(api, p);
        log.Clear();
        const uint32_t ret = module.api().run(null_record ? nullptr : &api,
                                              null_param ? nullptr : static_cast<void *>(&p));
        EXPECT_EQ(ret, c.code) << c.name;
        // Exactly one record: the run stops at the first failed check and adds nothing on the way
        // out.
        EXPECT_EQ(log.Conditions(), Texts{c.text}) << c.name;
        EXPECT_EQ(log.Functions(), Texts{c.func}) << c.name;
        EXPECT_TRUE(f == before) << c.name;
        EXPECT_EQ(module.handle()->frame_count, 0) << c.name;
    }

    // Width 180 is a valid instance, but every run is refused for its width.
    Frame f(180, 144);
    f.FillRandom(4);
    const Frame before = f;
    log.Clear();
    // 180 = 11 * 16 + 4, so the low four bits aren't 0. The code is XERROR_SIZE, apart from the
    // XERROR_PARAM of the parameter checks.
    EXPECT_EQ(width180.Run(f, NORB_Rect{0, 0, 180, 144}, 1.0f), XERROR_SIZE);
    EXPECT_EQ(log.Conditions(), Texts{"!(width & 0xF)"});
    EXPECT_TRUE(f == before);

    // The accepted edges of the checks.
    Frame ok(176, 144);
    ok.FillRandom(5);
    EXPECT_EQ(module.Run(ok, NORB_Rect{0, 0, 176, 144}, 1.0f), XERROR_NONE);
    // An empty region at the far corner is accepted: 176 + 0 <= 176 and 144 + 0 <= 144. It still
    // counts as a run.
    EXPECT_EQ(module.Run(ok, NORB_Rect{176, 144, 0, 0}, 0.0001f), XERROR_NONE);
    EXPECT_EQ(module.handle()->frame_count, 2);
}

TEST(LowLightRunTest, DestroyTwice) {
    LogCapture log;
    DirectModule module(ConfigFor(Geometry(176, 144)));
    // Destroy clears the record it is given, here a copy, so the module's own record keeps the
    // destroy pointer needed for the second call.
    XAPI api = module.api();
    EXPECT_EQ(api.destroy(&api), XERROR_NONE);
    EXPECT_EQ(api.handle, nullptr);
    EXPECT_EQ(api.run, nullptr);
    EXPECT_EQ(api.destroy, nullptr);
    EXPECT_EQ(api.param_out, nullptr);
    EXPECT_EQ(api.log_callback, nullptr);
    log.Clear();
    // The cleared record has no handle either, but the record check comes first, so the answer is
    // XERROR_PARAM and not XERROR_HANDLE.
    EXPECT_EQ(module.api().destroy(&api), XERROR_PARAM);
    EXPECT_EQ(log.Conditions(), Texts{kRecordText});
    EXPECT_EQ(api.handle, nullptr);
}

// Through the front end: strength s runs with scale float(s / 50.0 + 0.89).
TEST(LowLightAdapterTest, StrengthMapping) {
    LogCapture log;
    struct Case {
        int32_t strength;
        float scale;  // 0: refused
    };
    // The ends of the accepted range with the first strength beyond each: -45 gives -0.9 + 0.89 =
    // -0.01 and 6 gives 0.12 + 0.89 = 1.01, both refused; -44 gives 0.01 and 5 gives 0.99.
    const Case cases[] = {{-45, 0.0f}, {-44, 0.01f}, {0, 0.89f}, {3, 0.95f}, {5, 0.99f}, {6, 0.0f}};
    Frame source(176, 144);
    source.FillRandom(11);
    for (const Case &c : cases) {
        Frame f = source;
        Instance instance(f.Config());
        ASSERT_EQ(instance.init_result(), XERROR_NONE);
        log.Clear();
        const uint32_t ret = instance.Process(WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, f, c.strength), f);
        // An exact comparison is fine here, as 0.0f is a marker copied from the table and not a
        // computed scale.
        if (c.scale == 0.0f) {
            EXPECT_EQ(ret, XERROR_RUN) << c.strength;
            // The refusal is logged once per layer on its way up: the module's check, the shared
            // run wrapper, then the adapter. The host sees XERROR_RUN in place of the module's
            // XERROR_PARAM.
            EXPECT_EQ(log.Conditions(),
                      (Texts{"param->scale > 0 && param->scale <= 1.0", "ret==XERROR_NONE", "ptr_out != ((void *)0)"}))
                << c.strength;
            EXPECT_EQ(log.Functions(), (Texts{"CheckParamRun", "xApiRun", "ProcessLowLight"})) << c.strength;
            EXPECT_TRUE(f == source) << c.strength;
            continue;
        }
        EXPECT_EQ(ret, XERROR_NONE) << c.strength;
        EXPECT_EQ(log.Text(), "") << c.strength;
        // The reference result: the same pixels run straight through a module with the expected
        // scale. Equal frames show both that the mapping is right and that the front end changes
        // nothing else.
        Frame direct = source;
        DirectModule module(ConfigFor(direct.Config()));
        ASSERT_EQ(module.Run(direct, NORB_Rect{0, 0, 176, 144}, c.scale), XERROR_NONE);
        EXPECT_TRUE(f == direct) << c.strength;
    }
}

TEST(LowLightAdapterTest, RefusalsReachTheHostAsRunFailures) {
    LogCapture log;
    struct Case {
        const char *name;
        InstanceConfig geometry;
        NORB_Rect roi;
        const char *text;
    };
    // Each row passes creation and fails only at the run: 180 isn't a multiple of 16, 100 + 45 =
    // 145 exceeds 144 rows, and 80 chroma columns are fewer than 176 / 2 = 88. V is just as narrow
    // in the last row, but U is checked first.
    const Case cases[] = {
        {"width 180", Geometry(180, 144), NORB_Rect{0, 0, 180, 144}, "!(width & 0xF)"},
        {"region past the frame", Geometry(176, 144), NORB_Rect{0, 100, 176, 45}, "roi->y + roi->height <= height"},
        {"chroma planes too small", InstanceConfig{{176, 80, 80}, {176, 80, 80}, {144, 72, 72}},
         NORB_Rect{0, 0, 176, 144}, "xMatHolds(param->img_u, roi->x / 2, roi->y / 2, roi->width / 2, roi->height / 2)"},
    };
    for (const Case &c : cases) {
        Frame f = Frame::WithGeometry(c.geometry);
        f.FillRandom(2);
        const Frame before = f;
        Instance instance(c.geometry);
        ASSERT_EQ(instance.init_result(), XERROR_NONE) << c.name;
        log.Clear();
        // Strength 3 maps to the valid scale 0.95, so the scale check can't hide the fault under
        // test.
        ProcessParam p = WholeFrame(NORB_FUNC_TYPE_LOW_LIGHT, f, 3);
        p.roi = c.roi;
        // The width case also arrives as XERROR_RUN, though the module itself answers XERROR_SIZE;
        // only the log tells the causes apart.
        EXPECT_EQ(instance.Process(p, f), XERROR_RUN) << c.name;
        EXPECT_EQ(log.Conditions(), (Texts{c.text, "ret==XERROR_NONE", "ptr_out != ((void *)0)"})) << c.name;
        EXPECT_TRUE(f == before) << c.name;
    }
}
}  // namespace
