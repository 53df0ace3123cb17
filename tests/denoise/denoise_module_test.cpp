// The denoise module through its record and through NORB_Process: checks in
// order with their texts, memory figures, the frame history of the temporal
// path (which frame comes back at each call), the spatial path, the chroma
// and border mends, progress lines, and a real noisy clip.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "api/api_stream.h"
#include "denoise_rig.h"
#include "norb_ext.h"
#include "support/forms.h"
#include "support/references.h"

namespace {
// The denoise kernels of the form under test.
const DenoiseKernels *Kernels() { return &norbtest::CurrentKernels().denoise; }
using denoisetest::Rig;
using norbtest::Frame;
using norbtest::LogCapture;

// A frame whose every plane is filled by f(plane, row, col).
Frame Make(int32_t w, int32_t h, const std::function<uint8_t(int, int32_t, int32_t)> &f) {
    Frame frame(w, h);
    for (int i = 0; i < 3; ++i)
        for (int32_t r = 0; r < frame.Height(i); ++r)
            for (int32_t c = 0; c < frame.Width(i); ++c) frame.At(i, r, c) = f(i, r, c);
    return frame;
}

// Frame k of a generated stream: a smooth ramp in the luma with, when noisy,
// uniform noise of +-20 (noise level about 11); its chroma is the constant
// 10 + 7k, which tells the frames apart in the output.
Frame StreamFrame(int32_t k, bool noisy, int32_t w = 176, int32_t h = 144) {
    denoisetest::Lcg rng(1000 + k);
    return Make(w, h, [&](int i, int32_t r, int32_t c) {
        if (i > 0) return static_cast<uint8_t>(10 + 7 * k + i);
        const int32_t base = 60 + (r + c) / 4;
        return denoisetest::Clamp8(base + (noisy ? rng.Noise(20) : 0));
    });
}

int32_t LumaNoise(Frame &f) {
    XMat y = xPlaneMat(f.Plane(0), f.Stride(0), f.Height(0), f.Width(0));
    return EstimateNoise(Kernels(), &y);
}

// ---------------------------------------------------------------------------
// Construction

TEST(DenoiseModuleTest, ConfigurationLimits) {
    struct Case {
        int32_t width, height;
        float alpha;
        const char *text;  // null: accepted
    };
    const Case cases[] = {
        {176, 144, 1.0f, nullptr},
        {7680, 4320, 0.0f, nullptr},
        {175, 144, 1.0f, "(width >= 176) && (width <= 7680)"},
        {7681, 144, 1.0f, "(width >= 176) && (width <= 7680)"},
        {176, 143, 1.0f, "(height >= 144) && (height <= 4320)"},
        {176, 4321, 1.0f, "(height >= 144) && (height <= 4320)"},
        {176, 144, std::nextafter(1.0f, 2.0f), "(alpha >= 0.0) && (alpha <= 1.0)"},
        {176, 144, -0.0f, nullptr},
        {176, 144, std::nanf(""), "(alpha >= 0.0) && (alpha <= 1.0)"},
    };
    for (const Case &c : cases) {
        LogCapture log;
        // Only the luma geometry matters to the checks; keep the blocks small.
        DenoiseConfig config{};
        config.log_callback = LogToFile;
        config.log_level = 1;
        config.width[0] = c.width;
        config.height[0] = c.height;
        config.alpha = c.alpha;
        config.nlm_enable = 1;
        const XMemSize size = Denoise_MemSize(config);
        std::vector<uint8_t> fixed(static_cast<size_t>(size.fixed_size));
        XMem fix{fixed.data(), static_cast<int32_t>(fixed.size())};
        const XAPI api = Denoise_CreateModule(&config, &fix);
        if (c.text == nullptr) {
            EXPECT_NE(api.handle, nullptr) << c.width << "x" << c.height;
            EXPECT_TRUE(log.Conditions().empty());
        } else {
            EXPECT_EQ(api.handle, nullptr) << c.text;
            EXPECT_EQ(log.Conditions(), (std::vector<std::string>{c.text, "XERROR_NONE == CheckParamConfig(config)"}));
            EXPECT_EQ(log.Functions(), (std::vector<std::string>{"CheckParamConfig", "Denoise_CreateModule"}));
        }
    }
}

TEST(DenoiseModuleTest, FixedBlockOfExactlyTheFigure) {
    Frame f(176, 144);
    const DenoiseConfig config = denoisetest::ConfigOf(f);
    const XMemSize size = Denoise_MemSize(config);
    if (sizeof(void *) == 4) {
        EXPECT_EQ(size.fixed_size,
                  9 * (176 * 144 + 2 * 88 * 72) + 176 * 144 + 9 * (88 * 72 + 44 * 36) + 72 * 22 * 18 + 12708);
        EXPECT_EQ(size.dynamic_size, 3 * 176 * 144 + 368 * 176 + 8504);
    }
    for (int64_t less : {0, 1}) {
        LogCapture log;
        std::vector<uint8_t> fixed(static_cast<size_t>(size.fixed_size - less));
        XMem fix{fixed.data(), static_cast<int32_t>(fixed.size())};
        const XAPI api = Denoise_CreateModule(&config, &fix);
        if (less == 0) {
            ASSERT_NE(api.handle, nullptr);
            // Every carve lies inside the block.
            EXPECT_GE(fix.size, 0);
            EXPECT_LE(fix.ptr, fixed.data() + fixed.size());
            const DenoiseHandle *h = static_cast<const DenoiseHandle *>(api.handle);
            EXPECT_EQ(h->handle_key, 0x12E5CDABu);
            EXPECT_EQ(h->frame_count, 0);
            EXPECT_EQ(api.param_out, &h->out_area);
            EXPECT_EQ(api.log_callback, &LogToFile);
        } else {
            EXPECT_EQ(api.handle, nullptr);
            EXPECT_EQ(log.Conditions(), (std::vector<std::string>{"fix_mem->size >= mem_size.fixed_size",
                                                                  "XERROR_NONE == CheckMem(config, fix_buf)"}));
        }
    }
}

// ---------------------------------------------------------------------------
// Run checks

struct HistorySnapshot {
    int32_t frame_count;
    std::vector<uint8_t> bytes;
};
HistorySnapshot Snapshot(const DenoiseHandle *h) {
    HistorySnapshot s{h->frame_count, {}};
    for (int k = 0; k < 3; ++k)
        for (const XMat *m : {h->cur[k], h->prior[k]})
            s.bytes.insert(s.bytes.end(), m->data.ptr, m->data.ptr + static_cast<size_t>(m->rows) * m->cols);
    return s;
}

TEST(DenoiseModuleTest, RunChecksInOrderChangeNothing) {
    struct Case {
        const char *name;
        std::function<void(DenoiseParam &, XAPI &, Frame &)> spoil;
        const char *text;
        uint32_t code;
    };
    static const DenoiseHandle other_key = [] {
        DenoiseHandle h{};
        h.handle_key = 0x1245CDAB;
        return h;
    }();
    XMat null_data{};
    const std::vector<Case> cases = {
        {"null param_out", [](DenoiseParam &, XAPI &a, Frame &) { a.param_out = nullptr; },
         "api != ((void *)0) && api->run != ((void *)0) && api->destroy != ((void *)0) && "
         "api->param_out != ((void *)0)",
         XERROR_PARAM},
        {"null handle", [](DenoiseParam &, XAPI &a, Frame &) { a.handle = nullptr; }, "api->handle != ((void *)0)",
         XERROR_HANDLE},
        {"other key", [](DenoiseParam &, XAPI &a, Frame &) { a.handle = const_cast<DenoiseHandle *>(&other_key); },
         "handle->handle_key == 0x12E5CDAB", XERROR_HANDLE},
        {"no dynamic block", [](DenoiseParam &p, XAPI &, Frame &) { p.dynamic_mem = nullptr; },
         "param->dynamic_mem != ((void *)0)", XERROR_PARAM},
        {"no luma", [](DenoiseParam &p, XAPI &, Frame &) { p.img_yuv[0] = nullptr; },
         "param->img_yuv[0] != ((void *)0)", XERROR_PARAM},
        {"negative x", [](DenoiseParam &p, XAPI &, Frame &) { p.roi.x = -1; },
         "!((roi->x | roi->y | roi->width | roi->height) < 0)", XERROR_PARAM},
        {"one column too wide",
         [](DenoiseParam &p, XAPI &, Frame &) {
             p.roi = XRect{1, 0, 176, 144};
         },
         "roi->x + roi->width <= width", XERROR_PARAM},
        {"overflowing width",
         [](DenoiseParam &p, XAPI &, Frame &) {
             p.roi = XRect{8, 0, INT32_MAX, 144};
         },
         "roi->x + roi->width <= width", XERROR_PARAM},
        {"one row too high",
         [](DenoiseParam &p, XAPI &, Frame &) {
             p.roi = XRect{0, 1, 176, 144};
         },
         "roi->y + roi->height <= height", XERROR_PARAM},
        {"lamda 0", [](DenoiseParam &p, XAPI &, Frame &) { p.lamda = 0; }, "param->lamda >= 1 && param->lamda <= 5",
         XERROR_PARAM},
        {"lamda 6", [](DenoiseParam &p, XAPI &, Frame &) { p.lamda = 6; }, "param->lamda >= 1 && param->lamda <= 5",
         XERROR_PARAM},
        {"no V plane", [](DenoiseParam &p, XAPI &, Frame &) { p.img_yuv[2] = nullptr; },
         "param->img_yuv[1] != ((void *)0) && param->img_yuv[2] != ((void *)0)", XERROR_PARAM},
        {"U without data",
         [&](DenoiseParam &p, XAPI &, Frame &) {
             null_data = *p.img_yuv[1];
             null_data.data.ptr = nullptr;
             p.img_yuv[1] = &null_data;
         },
         "param->img_yuv[i]->data.ptr != ((void *)0)", XERROR_PARAM},
        {"smaller V plane",
         [&](DenoiseParam &p, XAPI &, Frame &) {
             null_data = *p.img_yuv[2];
             null_data.rows -= 1;
             p.img_yuv[2] = &null_data;
         },
         "param->img_yuv[i]->rows == height[i] && param->img_yuv[i]->cols == width[i] && "
         "param->img_yuv[i]->step >= param->img_yuv[i]->cols",
         XERROR_PARAM},
    };
    for (const Case &c : cases) {
        Frame f = StreamFrame(1, true);
        Rig rig(f);
        ASSERT_NE(rig.handle(), nullptr);
        // Two frames into a stream, so that the history holds something.
        for (int k = 0; k < 2; ++k) {
            Frame g = StreamFrame(5 + k, true);
            DenoiseParam p = rig.Whole(g);
            ASSERT_EQ(rig.Run(&p), XERROR_NONE);
        }
        const HistorySnapshot before = Snapshot(rig.handle());
        const Frame original = f;
        DenoiseParam p = rig.Whole(f);
        XAPI api = rig.api();
        c.spoil(p, api, f);
        LogCapture log;
        EXPECT_EQ(api.run(&api, &p), c.code) << c.name;
        EXPECT_EQ(log.Conditions(), std::vector<std::string>{c.text}) << c.name;
        EXPECT_TRUE(f == original) << c.name;
        const HistorySnapshot after = Snapshot(rig.handle());
        EXPECT_EQ(after.frame_count, before.frame_count) << c.name;
        EXPECT_TRUE(after.bytes == before.bytes) << c.name;
        EXPECT_TRUE(rig.DynamicWhole()) << c.name;
    }
}

TEST(DenoiseModuleTest, ChromaMustHoldTheHalvedRegion) {
    // A chroma plane configured smaller than half the luma: the halved region
    // of a whole-frame request does not fit in it.
    Frame f(176, 144);
    DenoiseConfig config = denoisetest::ConfigOf(f);
    config.width[1] = config.width[2] = 80;
    Rig rig(config);
    ASSERT_NE(rig.handle(), nullptr);
    InstanceConfig geometry{};
    for (int i = 0; i < 3; ++i) {
        geometry.stride[i] = config.width[i];
        geometry.width[i] = config.width[i];
        geometry.height[i] = config.height[i];
    }
    Frame small = Frame::WithGeometry(geometry);
    small.FillRandom(4);
    const Frame original = small;
    LogCapture log;
    DenoiseParam p = rig.Whole(small, 3, 0);
    EXPECT_EQ(rig.Run(&p), XERROR_PARAM);
    EXPECT_EQ(log.Conditions(), std::vector<std::string>{"roi->x / 2 + roi->width / 2 <= param->img_yuv[i]->cols && "
                                                         "roi->y / 2 + roi->height / 2 <= param->img_yuv[i]->rows"});
    EXPECT_TRUE(small == original);
    // A region whose half fits is processed.
    p = rig.Param(small, XRect{0, 0, 160, 144}, 3, 0);
    EXPECT_EQ(rig.Run(&p), XERROR_NONE);
}

TEST(DenoiseModuleTest, DestroyTwice) {
    Frame f(176, 144);
    Rig rig(f);
    XAPI &api = rig.api();
    const XDestroyFn destroy = api.destroy;
    EXPECT_EQ(destroy(&api), XERROR_NONE);
    EXPECT_EQ(api.handle, nullptr);
    EXPECT_EQ(api.run, nullptr);
    EXPECT_EQ(api.param_out, nullptr);
    LogCapture log;
    EXPECT_EQ(destroy(&api), XERROR_PARAM);
    EXPECT_EQ(log.Conditions(),
              std::vector<std::string>{"api != ((void *)0) && api->run != ((void *)0) && "
                                       "api->destroy != ((void *)0) && api->param_out != ((void *)0)"});
}

// ---------------------------------------------------------------------------
// The temporal path's history through NORB_Process.

// Which input frame came back: the chroma tells (each frame has its own).
int32_t FrameIndexOf(const Frame &f) { return (f.At(1, 0, 0) - 11) / 7; }

struct StreamStep {
    bool noisy;          // the frame submitted
    int32_t video_mode;  // 0: spatial path
    int32_t returned;    // index of the frame that comes back
    bool filtered;       // its luma differs from that frame's input luma
    bool previous;       // ApiDenoiseReturnedPrevious after the call
};

TEST(DenoiseStreamTest, WhichFrameComesBackAtEachCall) {
    norbtest::ForEachForm([&] {
        // N noisy, C clean. The noise is measured on the frame about to be
        // output (the previous input): the third call hands back frame 2
        // filtered; the switch to clean frames drops frame 5 (call 6 hands back
        // frame 6); the switch back repeats frame 7 (calls 7 and 8). A spatial
        // run restarts the history.
        const std::vector<StreamStep> script = {
            {true, 1, 1, false, false},   // 1: stored as prior
            {true, 1, 2, false, false},   // 2: stored as cur
            {true, 1, 2, true, true},     // 3: frame 2 filtered, one call late
            {true, 1, 3, true, true},     // 4
            {false, 1, 4, true, true},    // 5: frame 4 was noisy
            {false, 1, 6, false, false},  // 6: frame 5 was clean; frame 5 never returns
            {true, 1, 7, false, false},   // 7: frame 6 was clean
            {true, 1, 7, true, true},     // 8: frame 7 again, now filtered
            {true, 1, 8, true, true},     // 9
            {true, 0, 10, true, false},   // 10: spatial path, filtered at once
            {true, 2, 11, false, false},  // 11: the stream starts again
            {true, 2, 12, false, false},  // 12
            {true, 2, 12, true, true},    // 13
        };
        Frame first = StreamFrame(1, true);
        norbtest::Instance instance(first.Config());
        ASSERT_EQ(instance.init_result(), XERROR_NONE);
        std::vector<Frame> inputs;
        for (size_t n = 0; n < script.size(); ++n) {
            const StreamStep &step = script[n];
            const int32_t k = static_cast<int32_t>(n) + 1;
            Frame f = StreamFrame(k, step.noisy);
            inputs.push_back(f);
            ProcessParam param = norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 3, 3, step.video_mode);
            ASSERT_EQ(instance.Process(param, f), XERROR_NONE) << "call " << k;
            EXPECT_EQ(FrameIndexOf(f), step.returned) << "call " << k;
            const Frame &source = inputs[static_cast<size_t>(step.returned - 1)];
            if (step.video_mode != 0) {
                for (int i = 1; i < 3; ++i) EXPECT_EQ(f.Pixels(i), source.Pixels(i)) << "call " << k;
            }
            EXPECT_EQ(f.Pixels(0) != source.Pixels(0), step.filtered) << "call " << k;
            EXPECT_EQ(ApiDenoiseReturnedPrevious(instance.get()), step.previous) << "call " << k;
            // The delay hosts realign by (norb_ext.h) says the same.
            NORBX_CallReport report{};
            ASSERT_EQ(NORBX_LastCall(instance.get(), &report), XERROR_NONE);
            EXPECT_EQ(report.delay, step.previous ? 1 : 0) << "call " << k;
            if (step.filtered && step.video_mode != 0) {
                // The border of the region comes back as the frame's own luma
                // (never bytes left in the work image).
                for (int32_t c = 0; c < f.Width(0); ++c) {
                    ASSERT_EQ(f.At(0, 0, c), source.At(0, 0, c)) << "call " << k;
                    ASSERT_EQ(f.At(0, f.Height(0) - 1, c), source.At(0, f.Height(0) - 1, c)) << "call " << k;
                }
                EXPECT_LT(LumaNoise(f), LumaNoise(const_cast<Frame &>(source))) << "call " << k;
            }
        }
    });
}

TEST(DenoiseStreamTest, NoiseLevelThreeIsNotFilteredFour) {
    norbtest::ForEachForm([&] {
        // Checkerboards of amplitude 3: over three quarters of the rows the
        // noise level is 3, over all of them 4 (EstimateNoise's own tests).
        for (int32_t rows_on : {108, 144}) {
            auto make = [rows_on](int32_t k) {
                return Make(176, 144, [=](int i, int32_t r, int32_t c) {
                    if (i > 0) return static_cast<uint8_t>(10 + 7 * k + i);
                    return static_cast<uint8_t>(100 + ((r < rows_on && ((r + c) & 1)) ? 3 : 0));
                });
            };
            Frame first = make(1);
            Rig rig(first);
            Frame kept[3] = {make(1), make(2), make(3)};
            for (int32_t k = 0; k < 3; ++k) {
                Frame f = kept[k];
                DenoiseParam p = rig.Whole(f);
                ASSERT_EQ(rig.Run(&p), XERROR_NONE);
                if (k == 2) {
                    EXPECT_EQ(FrameIndexOf(f), rows_on == 144 ? 2 : 3) << rows_on;
                    EXPECT_EQ(Denoise_ReturnedPrevious(&rig.api()), rows_on == 144);
                }
            }
            EXPECT_EQ(rig.handle()->noise, rows_on == 144 ? 4 : 3);
            EXPECT_TRUE(rig.DynamicWhole());
        }
    });
}

TEST(DenoiseStreamTest, FreshInstanceNeverCopiesUnsetBytes) {
    norbtest::ForEachForm([&] {
        // Region in the middle of the frame: everything outside its interior
        // comes back as frame 2's luma, whatever the fixed block held.
        for (uint8_t garbage : {0x00, 0xA5, 0xFF}) {
            Frame first = StreamFrame(1, true);
            Rig rig(denoisetest::ConfigOf(first), garbage);
            std::vector<Frame> in;
            Frame out;
            for (int32_t k = 1; k <= 3; ++k) {
                Frame f = StreamFrame(k, true);
                in.push_back(f);
                DenoiseParam p = rig.Param(f, XRect{40, 30, 60, 50});
                ASSERT_EQ(rig.Run(&p), XERROR_NONE);
                out = f;
            }
            for (int32_t r = 0; r < 144; ++r)
                for (int32_t c = 0; c < 176; ++c) {
                    const bool interior = r >= 31 && r <= 78 && c >= 41 && c <= 98;
                    if (!interior) {
                        ASSERT_EQ(out.At(0, r, c), in[1].At(0, r, c)) << r << "," << c;
                    }
                }
            EXPECT_NE(out.Pixels(0), in[1].Pixels(0));
        }
    });
}

TEST(DenoiseStreamTest, ProgressLinesAndNlmSwitch) {
    norbtest::ForEachForm([&] {
        Frame first = StreamFrame(1, true);
        std::vector<uint8_t> with_nlm;
        for (int32_t nlm : {1, 0}) {
            DenoiseConfig config = denoisetest::ConfigOf(first, 3);
            config.nlm_enable = nlm;
            Rig rig(config);
            LogCapture log;
            Frame f;
            for (int32_t k = 1; k <= 3; ++k) {
                // Frame 3 moves: its ramp is shifted, so the mask has moving blocks.
                f = StreamFrame(k, true);
                if (k == 3)
                    for (int32_t r = 0; r < 144; ++r)
                        for (int32_t c = 0; c < 176; ++c)
                            f.At(0, r, c) = static_cast<uint8_t>(f.At(0, r, c) + 40 * (c > 88));
                DenoiseParam p = rig.Whole(f);
                ASSERT_EQ(rig.Run(&p), XERROR_NONE);
            }
            xSetLog(LogToFile, 1);
            const std::string text = log.Text();
            size_t at = 0;
            for (const char *line :
                 {"\t estimate noise\n", "\t MoveDetect_Fixed\n", "\t TemporalDenoise\n", "\t NlmSmooth_Fixed\n"}) {
                const size_t found = text.find(line, at);
                ASSERT_NE(found, std::string::npos) << line << " nlm " << nlm;
                at = found;
            }
            if (nlm == 1) {
                with_nlm = f.Pixels(0);
            } else {
                EXPECT_NE(f.Pixels(0), with_nlm);
            }
        }
    });
}

TEST(DenoiseStreamTest, SpatialRegionOfWidthSixLeavesTheChroma) {
    norbtest::ForEachForm([&] {
        Frame f(176, 144);
        f.FillRandom(21);
        const Frame original = f;
        norbtest::Instance instance(f.Config());
        ProcessParam param = norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 3, 3, 0);
        param.roi = NORB_Rect{20, 10, 6, 40};
        ASSERT_EQ(instance.Process(param, f), XERROR_NONE);
        EXPECT_EQ(f.Pixels(1), original.Pixels(1));
        EXPECT_EQ(f.Pixels(2), original.Pixels(2));
        bool changed = false;
        for (int32_t r = 0; r < 144; ++r)
            for (int32_t c = 0; c < 176; ++c) {
                const bool filtered = r >= 12 && r <= 47 && c >= 22 && c <= 23;
                if (!filtered) {
                    ASSERT_EQ(f.At(0, r, c), original.At(0, r, c)) << r << "," << c;
                } else {
                    changed = changed || f.At(0, r, c) != original.At(0, r, c);
                }
            }
        EXPECT_TRUE(changed);
    });
}

TEST(DenoiseStreamTest, FailedRunThroughTheFrontEnd) {
    norbtest::ForEachForm([&] {
        Frame f = StreamFrame(1, true);
        const Frame original = f;
        norbtest::Instance instance(f.Config());
        LogCapture log;
        ProcessParam param = norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 6, 3, 1);
        EXPECT_EQ(instance.Process(param, f), XERROR_RUN);
        EXPECT_EQ(log.Conditions(), (std::vector<std::string>{"param->lamda >= 1 && param->lamda <= 5",
                                                              "ret==XERROR_NONE", "ptr_out != ((void *)0)"}));
        EXPECT_TRUE(f == original);
    });
}

// A real camera clip (tests/data/README.md): the frames the temporal path
// hands back are less noisy than the frames that went in, and the output is
// pinned (the same with every kernel form).
TEST(DenoiseClipTest, RealFootageComesBackLessNoisyHash) {
    norbtest::ForEachForm([&] {
        norbtest::Clip clip = norbtest::ReadY4m("tree-176x144-4f.y4m");
        ASSERT_EQ(clip.frames.size(), 4u);
        norbtest::Instance instance(clip.frames[0].Config());
        std::vector<Frame> in = clip.frames;
        uint64_t hash = 1469598103934665603ull;
        for (size_t k = 0; k < clip.frames.size(); ++k) {
            Frame f = clip.frames[k];
            ProcessParam param = norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 3, 3, 1);
            ASSERT_EQ(instance.Process(param, f), XERROR_NONE);
            if (k < 2) {
                EXPECT_TRUE(f == in[k]);
                continue;
            }
            ASSERT_TRUE(ApiDenoiseReturnedPrevious(instance.get()));
            Frame &source = in[k - 1];
            EXPECT_EQ(f.Pixels(1), source.Pixels(1));
            const int32_t before = LumaNoise(source), after = LumaNoise(f);
            EXPECT_GE(before, 8);
            EXPECT_LT(after, before) << "frame " << k;
            hash = hash * 1099511628211ull ^ norbtest::FrameHash(f);
        }
        // Spatial path on the same footage.
        Frame f = clip.frames[3];
        ProcessParam param = norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 3, 3, 0);
        ASSERT_EQ(instance.Process(param, f), XERROR_NONE);
        EXPECT_LT(LumaNoise(f), LumaNoise(in[3]));
        hash = hash * 1099511628211ull ^ norbtest::FrameHash(f);
        EXPECT_TRUE(norbtest::MatchesReference("denoise", "tree-176x144-4f-temporal-then-spatial", hash));
    });
}

// Frame k of a noisy still: `source` (a 176 x 144 crop at (x, y)) with
// luma noise of +-12 drawn afresh for each frame.
Frame NoisyStill(const Frame &source, int32_t x, int32_t y, uint32_t k) {
    denoisetest::Lcg rng(500 + k);
    return Make(176, 144, [&](int i, int32_t r, int32_t c) {
        const int32_t s = i == 0 ? 1 : 2;
        const uint8_t v = source.At(i, y / s + r, x / s + c);
        return i == 0 ? denoisetest::Clamp8(v + rng.Noise(12)) : v;
    });
}

// A stream through NORB_Process with one option; the planes each call hands
// back, and whether it handed back the previous frame.
struct StreamOut {
    std::vector<Frame> frames;
    std::vector<bool> previous;
};
StreamOut RunStream(const std::vector<Frame> &in, int32_t option) {
    norbtest::Instance instance(in[0].Config());
    StreamOut out;
    for (const Frame &frame : in) {
        Frame f = frame;
        EXPECT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 3, option, 1), f), XERROR_NONE);
        out.previous.push_back(ApiDenoiseReturnedPrevious(instance.get()));
        out.frames.push_back(std::move(f));
    }
    return out;
}

// Real footage cut to another real scene: three frames of the tree clip or
// of the building, then a noisy still of the fruit. With option 1 the frames
// after the cut come back the same whatever scene came before (no double
// image); the classic mode lets the scene before show through. Every other
// option without NORB_MODE_OWN is the classic mode byte for byte. The option-1
// outputs are pinned (the same with every kernel form).
TEST(DenoiseClipTest, GhostFreeCutForgetsTheSceneBeforeHash) {
    norbtest::ForEachForm([&] {
        const norbtest::Clip tree = norbtest::ReadY4m("tree-176x144-4f.y4m");
        const norbtest::Clip building = norbtest::ReadY4m("building-320x240.y4m");
        const norbtest::Clip fruit = norbtest::ReadY4m("fruits-176x144.y4m");
        ASSERT_GE(tree.frames.size(), 3u);
        std::vector<Frame> after_tree, after_building;
        for (uint32_t k = 0; k < 3; ++k) {
            after_tree.push_back(tree.frames[k]);
            after_building.push_back(NoisyStill(building.frames[0], 64 + 2 * k, 48, 10 + k));
        }
        for (uint32_t k = 0; k < 4; ++k) {
            after_tree.push_back(NoisyStill(fruit.frames[0], 0, 0, k));
            after_building.push_back(after_tree.back());
        }
        const StreamOut ghost_free = RunStream(after_tree, 1);
        const StreamOut other = RunStream(after_building, 1);
        const StreamOut classic = RunStream(after_tree, 0);
        const StreamOut classic_other = RunStream(after_building, 0);
        uint64_t hash = 1469598103934665603ull;
        for (size_t k = 0; k < after_tree.size(); ++k) {
            SCOPED_TRACE("call " + std::to_string(k));
            EXPECT_EQ(ghost_free.previous[k], k >= 2);
            EXPECT_EQ(classic.previous[k], k >= 2);
            // Calls 4 to 6 hand back the fruit frames 0 to 2.
            if (k >= 4) {
                EXPECT_TRUE(ghost_free.frames[k] == other.frames[k]);
                EXPECT_FALSE(ghost_free.frames[k] == after_tree[k - 1]) << "filtered";
            }
            hash = hash * 1099511628211ull ^ norbtest::FrameHash(ghost_free.frames[k]);
        }
        EXPECT_FALSE(classic.frames[4] == classic_other.frames[4]) << "the classic mode shows the scene before";
        for (int32_t option : {2, -1 & ~NORB_MODE_OWN, 3}) {
            const StreamOut same = RunStream(after_tree, option);
            for (size_t k = 0; k < after_tree.size(); ++k)
                EXPECT_TRUE(same.frames[k] == classic.frames[k]) << "option " << option << " call " << k;
        }
        EXPECT_TRUE(norbtest::MatchesReference("denoise", "ghost-free-cut-tree-to-fruits", hash));
    });
}

// The ghost-free mode's scratch (the mask and five block arrays) fits the
// dynamic block of exactly the planned size, given back whole after each
// run, at the smallest frame and at one whose sizes are not multiples of 4.
TEST(DenoiseStreamTest, GhostFreeScratchFitsThePlannedDynamicBlock) {
    norbtest::ForEachForm([&] {
        for (const auto &size : {std::pair<int32_t, int32_t>{176, 144}, {182, 147}}) {
            Frame first(size.first, size.second);
            Rig rig(first);
            for (int32_t k = 0; k < 4; ++k) {
                Frame f(size.first, size.second);
                f.FillRandom(40 + static_cast<uint32_t>(k));
                DenoiseParam p = rig.Whole(f);
                p.option = kDenoiseGhostFree;
                ASSERT_EQ(rig.Run(&p), XERROR_NONE);
                EXPECT_TRUE(rig.DynamicWhole());
            }
        }
    });
}
}  // namespace

// A real object (the fruit) moving 4 pixels a frame over a real still
// background (the building, tiled 2 x 2 into 640 x 480, a frame whose noise
// level carries a size multiplier of 3), with luma noise of +-9. The
// ghost-free mode brings the moving pixels (those whose clean value changed
// since the frame before) closer to the clean frame than the noisy input is,
// as it brings the still ones.
TEST(DenoiseClipTest, GhostFreeMovingAreasBeatTheNoisyInput) {
    const Frame building = norbtest::ReadY4m("building-320x240.y4m").frames[0];
    const Frame fruit = norbtest::ReadY4m("fruits-176x144.y4m").frames[0];
    const auto clean = [&](int32_t k) {
        return Make(640, 480, [&](int i, int32_t r, int32_t c) {
            const int32_t s = i == 0 ? 1 : 2;
            const int32_t fr = r - 160 / s, fc = c - (100 + 4 * k) / s;
            if (fr >= 0 && fr < 144 / s && fc >= 0 && fc < 176 / s) return fruit.At(i, fr, fc);
            return building.At(i, r % (240 / s), c % (320 / s));
        });
    };
    std::vector<Frame> truth, noisy;
    for (int32_t k = 0; k < 6; ++k) {
        truth.push_back(clean(k));
        denoisetest::Lcg rng(900 + k);
        Frame f = truth.back();
        for (int32_t r = 0; r < 480; ++r)
            for (int32_t c = 0; c < 640; ++c) f.At(0, r, c) = denoisetest::Clamp8(f.At(0, r, c) + rng.Noise(9));
        noisy.push_back(std::move(f));
    }
    norbtest::ForEachForm([&] {
        const StreamOut out = RunStream(noisy, 1);
        for (size_t k = 2; k < noisy.size(); ++k) {
            // Call k hands back frame k - 1.
            const Frame &t = truth[k - 1], &before = truth[k - 2], &in = noisy[k - 1];
            double moving[2] = {0, 0}, still[2] = {0, 0};
            for (int32_t r = 0; r < 480; ++r)
                for (int32_t c = 0; c < 640; ++c) {
                    const double e_in = in.At(0, r, c) - t.At(0, r, c);
                    const double e_out = out.frames[k].At(0, r, c) - t.At(0, r, c);
                    double *sum = t.At(0, r, c) != before.At(0, r, c) ? moving : still;
                    sum[0] += e_in * e_in;
                    sum[1] += e_out * e_out;
                }
            SCOPED_TRACE("call " + std::to_string(k));
            EXPECT_LT(moving[1], moving[0]);
            EXPECT_LT(still[1], still[0]);
        }
    });
}
