// norb's own denoise mode (NORB_MODE_OWN): the delay and what the first calls
// hand back, the bounded history (a stream entered early, a stream split at a
// cut and the end of stream's repeats give the same bytes), the region, the
// single picture, switching modes, the scratch within the planned dynamic
// block, and pinned outputs on real footage.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/api_internal.h"
#include "api/api_stream.h"
#include "denoise/denoise_own.h"
#include "denoise_rig.h"
#include "support/forms.h"

namespace {

// The delay the last call on hd reported (0 when it reports none).
int32_t LastDelay(const InstanceHandle *hd) {
    XCallReport report{};
    return ApiLastCall(hd, &report) ? report.delay : 0;
}
using norbtest::Frame;

const DenoiseKernels *Kernels() { return &norbtest::CurrentKernels().denoise; }

int32_t LumaNoise(const Frame &f, int plane = 0) {
    Frame copy = f;
    XMat m = xPlaneMat(copy.Plane(plane), copy.Stride(plane), copy.Height(plane), copy.Width(plane));
    return EstimateNoise(Kernels(), &m);
}

// A noisy copy of `clean`: Gaussian-like noise (sum of uniforms) of about
// `sigma` on every plane, drawn afresh for each seed.
Frame Noisy(const Frame &clean, uint32_t seed, int32_t sigma = 10) {
    Frame f = clean;
    denoisetest::Lcg rng(7000 + seed);
    for (int i = 0; i < 3; ++i)
        for (int32_t r = 0; r < f.Height(i); ++r)
            for (int32_t c = 0; c < f.Width(i); ++c) {
                const int32_t n = (rng.Noise(sigma) + rng.Noise(sigma) + rng.Noise(sigma)) / 2;
                f.At(i, r, c) = denoisetest::Clamp8(f.At(i, r, c) + n);
            }
    return f;
}

// A pan across a real still, 2 pixels a frame: frames of a w x h crop.
Frame PanFrame(const Frame &source, int32_t k, int32_t w = 176, int32_t h = 144) {
    Frame f(w, h);
    for (int i = 0; i < 3; ++i) {
        const int32_t s = i == 0 ? 1 : 2;
        for (int32_t r = 0; r < f.Height(i); ++r)
            for (int32_t c = 0; c < f.Width(i); ++c) f.At(i, r, c) = source.At(i, 40 / s + r, (40 + 2 * k) / s + c);
    }
    return f;
}

// The scene of the building, panned, then a cut to the fruit, still; noisy.
std::vector<Frame> TwoScenes(int32_t first, int32_t second) {
    const norbtest::Clip building = norbtest::ReadY4m("building-320x240.y4m");
    const norbtest::Clip fruit = norbtest::ReadY4m("fruits-176x144.y4m");
    std::vector<Frame> out;
    for (int32_t k = 0; k < first; ++k) out.push_back(Noisy(PanFrame(building.frames[0], k), k));
    for (int32_t k = 0; k < second; ++k) out.push_back(Noisy(fruit.frames[0], 100 + k));
    return out;
}

constexpr int32_t kOwn = NORB_MODE_OWN;

// A stream through NORB_Process in the own mode, with the end of stream's
// repeats of the last frame: the frames handed back, one per input, in order.
struct OwnRun {
    std::vector<Frame> frames;
    std::vector<int32_t> delays;
};
OwnRun RunOwn(const std::vector<Frame> &in, int32_t option = kOwn, int32_t strength = 2) {
    norbtest::Instance instance(in[0].Config());
    OwnRun out;
    const size_t calls = in.size() + kDenoiseOwnDelay;
    for (size_t k = 0; k < calls; ++k) {
        Frame f = in[k < in.size() ? k : in.size() - 1];
        EXPECT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, strength, option, 1), f),
                  XERROR_NONE);
        out.delays.push_back(LastDelay(instance.get()));
        if (k >= static_cast<size_t>(kDenoiseOwnDelay)) out.frames.push_back(std::move(f));
    }
    return out;
}

TEST(DenoiseOwnTest, HandsEachFrameBackTwoCallsLateLessNoisy) {
    norbtest::ForEachForm([&] {
        const std::vector<Frame> in = TwoScenes(6, 0);
        norbtest::Instance instance(in[0].Config());
        for (size_t k = 0; k < in.size(); ++k) {
            SCOPED_TRACE("call " + std::to_string(k));
            Frame f = in[k];
            ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 2, kOwn, 1), f), XERROR_NONE);
            EXPECT_EQ(LastDelay(instance.get()), kDenoiseOwnDelay);
            EXPECT_FALSE(ApiDenoiseReturnedPrevious(instance.get()));
            const XCallReport &report = instance.get()->last_call;
            if (k < static_cast<size_t>(kDenoiseOwnDelay)) {
                EXPECT_TRUE(f == in[k]) << "the first calls leave the planes as submitted";
                EXPECT_EQ(report.acted, 0);
                EXPECT_EQ(report.mean_before, -1);
                continue;
            }
            const Frame &source = in[k - kDenoiseOwnDelay];
            // The means of the frame handed back, before and after, in 1/16 levels.
            const auto mean16 = [](const Frame &g) {
                const std::vector<uint8_t> y = g.Pixels(0);
                uint64_t sum = 0;
                for (uint8_t v : y) sum += v;
                return static_cast<int32_t>((sum * 16 + y.size() / 2) / y.size());
            };
            EXPECT_EQ(report.acted, 1);
            EXPECT_EQ(report.mean_before, mean16(source));
            EXPECT_EQ(report.mean_after, mean16(f));
            for (int p = 0; p < 3; ++p) EXPECT_LT(LumaNoise(f, p), LumaNoise(source, p)) << "plane " << p;
        }
    });
}

// The output of a frame depends on at most kDenoiseOwnHistory frames before
// it (and the kDenoiseOwnDelay after it): a stream entered that many frames
// before frame `from` hands back the same frames from there on.
TEST(DenoiseOwnTest, StreamEnteredEarlyGivesTheSameBytes) {
    norbtest::ForEachForm([&] {
        const std::vector<Frame> in = TwoScenes(14, 0);
        const size_t from = 11;
        const std::vector<Frame> late(in.begin() + (from - kDenoiseOwnHistory), in.end());
        const OwnRun whole = RunOwn(in), entered = RunOwn(late);
        for (size_t k = from; k < in.size(); ++k)
            EXPECT_TRUE(whole.frames[k] == entered.frames[k - (from - kDenoiseOwnHistory)]) << "frame " << k;
    });
}

// A cut restarts everything: the stream split at the cut (each part ending
// with the end of stream's repeats) gives the same bytes as the whole, so
// neither scene reaches into the other and the repeats count as the last
// frame itself.
TEST(DenoiseOwnTest, StreamSplitAtACutGivesTheSameBytes) {
    norbtest::ForEachForm([&] {
        const std::vector<Frame> in = TwoScenes(5, 5);
        const std::vector<Frame> a(in.begin(), in.begin() + 5), b(in.begin() + 5, in.end());
        const OwnRun whole = RunOwn(in), first = RunOwn(a), second = RunOwn(b);
        ASSERT_EQ(whole.frames.size(), in.size());
        for (size_t k = 0; k < in.size(); ++k) {
            const Frame &part = k < 5 ? first.frames[k] : second.frames[k - 5];
            EXPECT_TRUE(whole.frames[k] == part) << "frame " << k;
        }
    });
}

// Only the region changes; outside it the frame handed back is its input.
TEST(DenoiseOwnTest, PixelsOutsideTheRegionAreTheFramesOwn) {
    norbtest::ForEachForm([&] {
        const std::vector<Frame> in = TwoScenes(4, 0);
        norbtest::Instance instance(in[0].Config());
        const NORB_Rect roi{21, 13, 101, 77};
        for (size_t k = 0; k < in.size(); ++k) {
            Frame f = in[k];
            ProcessParam param = norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 2, kOwn, 1);
            param.roi = roi;
            ASSERT_EQ(instance.Process(param, f), XERROR_NONE);
            if (k < static_cast<size_t>(kDenoiseOwnDelay)) continue;
            const Frame &source = in[k - kDenoiseOwnDelay];
            bool changed = false;
            for (int i = 0; i < 3; ++i) {
                const int32_t s = i == 0 ? 1 : 2;
                for (int32_t r = 0; r < f.Height(i); ++r)
                    for (int32_t c = 0; c < f.Width(i); ++c) {
                        const bool inside = r >= roi.y / s && r < roi.y / s + roi.height / s && c >= roi.x / s &&
                                            c < roi.x / s + roi.width / s;
                        if (!inside) {
                            ASSERT_EQ(f.At(i, r, c), source.At(i, r, c)) << i << " " << r << "," << c;
                        } else {
                            changed = changed || f.At(i, r, c) != source.At(i, r, c);
                        }
                    }
            }
            EXPECT_TRUE(changed);
        }
    });
}

// video_mode 0: each call filters its own frame alone, keeps nothing and
// reports no delay; a stream's state is dropped by it.
TEST(DenoiseOwnTest, SinglePictureIsFilteredAloneEveryTime) {
    norbtest::ForEachForm([&] {
        const std::vector<Frame> in = TwoScenes(3, 0);
        norbtest::Instance instance(in[0].Config());
        std::vector<Frame> out;
        for (int round = 0; round < 2; ++round)
            for (const Frame &frame : in) {
                Frame f = frame;
                ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 2, kOwn, 0), f),
                          XERROR_NONE);
                EXPECT_EQ(LastDelay(instance.get()), 0);
                EXPECT_LT(LumaNoise(f), LumaNoise(frame));
                out.push_back(f);
            }
        for (size_t k = 0; k < in.size(); ++k) EXPECT_TRUE(out[k] == out[k + in.size()]) << "frame " << k;
    });
}

// The own mode and the documented temporal modes keep separate histories:
// a stream of the one after calls of the other gives the bytes of a fresh
// stream, both ways.
TEST(DenoiseOwnTest, SwitchingModesRestartsTheOthersHistory) {
    norbtest::ForEachForm([&] {
        const std::vector<Frame> in = TwoScenes(5, 0);
        const auto run = [&](norbtest::Instance &instance, int32_t option) {
            std::vector<Frame> out;
            for (const Frame &frame : in) {
                Frame f = frame;
                EXPECT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, f, 2, option, 1), f),
                          XERROR_NONE);
                out.push_back(f);
            }
            return out;
        };
        for (const int32_t first : {1, kOwn}) {
            const int32_t second = first == kOwn ? 1 : kOwn;
            norbtest::Instance fresh(in[0].Config()), switched(in[0].Config());
            const std::vector<Frame> expected = run(fresh, second);
            run(switched, first);
            const std::vector<Frame> got = run(switched, second);
            for (size_t k = 0; k < in.size(); ++k)
                EXPECT_TRUE(got[k] == expected[k]) << "option " << second << " after " << first << ", call " << k;
        }
    });
}

// The own mode's scratch fits the dynamic block of exactly the planned size,
// given back whole after each run, at the smallest frame and at sizes that
// are not multiples of the block, up to the full set of neighbours (one
// scene, long enough to hold them all), then a single picture.
TEST(DenoiseOwnTest, ScratchFitsThePlannedDynamicBlock) {
    constexpr int32_t kCalls = kDenoiseOwnRing + 3;
    const norbtest::Clip building = norbtest::ReadY4m("building-320x240.y4m");
    norbtest::ForEachForm([&] {
        for (const auto &size : {std::pair<int32_t, int32_t>{176, 144}, {182, 147}, {204, 150}}) {
            Frame first(size.first, size.second);
            denoisetest::Rig rig(first);
            for (int32_t k = 0; k < kCalls; ++k) {
                Frame f = Noisy(PanFrame(building.frames[0], k, size.first, size.second),
                                40 + static_cast<uint32_t>(k));
                DenoiseParam p = rig.Whole(f, 2, k == kCalls - 1 ? 0 : 1);
                p.own = xOwnModeOf(kOwn, p.video_mode);
                ASSERT_EQ(rig.Run(&p), XERROR_NONE);
                EXPECT_TRUE(rig.DynamicWhole());
            }
        }
    });
}

// Real camera footage (tests/data/README.md) with noise added: the stream's
// frames and a single picture, pinned (the same with every kernel form).
TEST(DenoiseOwnTest, RealFootageHash) {
    norbtest::ForEachForm([&] {
        const norbtest::Clip tree = norbtest::ReadY4m("tree-176x144-4f.y4m");
        std::vector<Frame> in;
        for (uint32_t k = 0; k < tree.frames.size(); ++k) in.push_back(Noisy(tree.frames[k], 300 + k, 8));
        const OwnRun run = RunOwn(in, kOwn | NORB_RANGE_FULL, 3);
        uint64_t hash = 1469598103934665603ull;
        for (const Frame &f : run.frames) hash = hash * 1099511628211ull ^ norbtest::FrameHash(f);
        Frame single = in[1];
        norbtest::Instance instance(single.Config());
        ASSERT_EQ(instance.Process(norbtest::WholeFrame(NORB_FUNC_TYPE_DENOISE, single, 2, kOwn, 0), single),
                  XERROR_NONE);
        hash = hash * 1099511628211ull ^ norbtest::FrameHash(single);
        EXPECT_EQ(hash, 0x56c7f52ebef3006aull);
    });
}
}  // namespace
