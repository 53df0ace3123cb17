// Denoise per 1920 x 1080 frame on one core: the spatial path and the
// temporal path through the public interface beside a memcpy of the frame,
// and each stage alone. The temporal path runs on real noisy footage (the
// tree clip of the shared data, 320 x 240, tiled to 1080p: its sensor noise
// and its moving branches), cycling through the clip forwards and back so
// that the stream stays in steady state (noise level above 3). The tiling
// pans 4 pixels right and 2 down per frame (NORB_BENCH_PAN sets the right
// pan), so that a fifth of the blocks move and the non-local means works on
// them; the stage benchmarks report that share as "moving". NORB_SIMD=scalar
// times the scalar kernels in the frame benchmarks; the stage benchmarks
// run once per kernel form (their masks and levels made at the best form).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/api_internal.h"
#include "bench/bench_frame.h"
#include "denoise/denoise_maincall.h"
#include "norb.h"

namespace {
// The best form this processor has, for the stages' inputs.
const DenoiseKernels *Kernels() {
    static const InstanceKernels k = [] {
        InstanceKernels r{};
        InitInstanceKernels(&r, SimdChooseForm(nullptr));
        return r;
    }();
    return &k.denoise;
}
constexpr int32_t kW = 1920, kH = 1080;
constexpr size_t kLuma = static_cast<size_t>(kW) * kH, kChroma = kLuma / 4, kFrame = kLuma + 2 * kChroma;
// Pan of the clip per frame (luma pixels, even: the chroma pans half).
const int32_t kPanX = std::getenv("NORB_BENCH_PAN") ? std::atoi(std::getenv("NORB_BENCH_PAN")) : 4, kPanY = 2;

// Frames of 1080p YUV 4:2:0, contiguous planes.
std::vector<std::vector<uint8_t>> LoadFrames() {
    const char *env = std::getenv("NORB_BENCH_CLIP");
    const std::string path = env != nullptr && *env ? env : "/work/shared/data/tree-320x240-40f.y4m";
    std::vector<std::vector<uint8_t>> frames;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        std::vector<uint8_t> all;
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) all.insert(all.end(), buf, buf + n);
        std::fclose(f);
        const int32_t w = 320, h = 240;
        const size_t fs = static_cast<size_t>(w) * h * 3 / 2;
        size_t pos = std::string(all.begin(), all.end()).find('\n') + 1;
        while (pos < all.size()) {
            size_t nl = pos;
            while (nl < all.size() && all[nl] != '\n') ++nl;
            pos = nl + 1;
            if (pos + fs > all.size()) break;
            const uint8_t *src = &all[pos];
            pos += fs;
            // The camera pans kPanX, kPanY luma pixels per frame over the
            // tiling, so that textured areas move between frames.
            const int32_t k = static_cast<int32_t>(frames.size());
            const int32_t ox = kPanX * k, oy = kPanY * k;
            std::vector<uint8_t> frame(kFrame);
            for (int32_t r = 0; r < kH; ++r)
                for (int32_t c = 0; c < kW; ++c)
                    frame[static_cast<size_t>(r) * kW + c] = src[((r + oy) % h) * w + (c + ox) % w];
            for (int p = 0; p < 2; ++p) {
                const uint8_t *sp = src + static_cast<size_t>(w) * h + p * (w / 2) * (h / 2);
                uint8_t *dp = frame.data() + kLuma + p * kChroma;
                for (int32_t r = 0; r < kH / 2; ++r)
                    for (int32_t c = 0; c < kW / 2; ++c)
                        dp[static_cast<size_t>(r) * (kW / 2) + c] =
                            sp[((r + oy / 2) % (h / 2)) * (w / 2) + (c + ox / 2) % (w / 2)];
            }
            frames.push_back(std::move(frame));
        }
    }
    if (frames.size() < 3) {
        // No clip: a drifting noisy pattern.
        frames.clear();
        std::mt19937 gen(3);
        for (int k = 0; k < 8; ++k) {
            std::vector<uint8_t> frame(kFrame, 128);
            for (size_t i = 0; i < kLuma; ++i) {
                const int32_t r = static_cast<int32_t>(i / kW), c = static_cast<int32_t>(i % kW);
                frame[i] = static_cast<uint8_t>(60 + ((c + 8 * k) / 64 + r / 64) % 2 * 80 + (gen() % 21));
            }
            frames.push_back(std::move(frame));
        }
    }
    // Forwards and back, so the stream never jumps.
    for (size_t k = frames.size() - 1; k-- > 1;) frames.push_back(frames[k]);
    return frames;
}

const std::vector<std::vector<uint8_t>> &Frames() {
    static const std::vector<std::vector<uint8_t>> frames = LoadFrames();
    return frames;
}

InstanceConfig Config() {
    InstanceConfig c{};
    c.stride[0] = c.width[0] = kW;
    c.height[0] = kH;
    for (int i = 1; i < 3; ++i) {
        c.stride[i] = c.width[i] = kW / 2;
        c.height[i] = kH / 2;
    }
    return c;
}

FrameBuffer Buffer(uint8_t *frame) {
    FrameBuffer b{};
    b.color = NORB_COLOR_SPACE_YUV420P;
    b.ptr[0] = frame;
    b.ptr[1] = frame + kLuma;
    b.ptr[2] = frame + kLuma + kChroma;
    const InstanceConfig c = Config();
    for (int i = 0; i < 3; ++i) {
        b.stride[i] = c.stride[i];
        b.width[i] = c.width[i];
        b.height[i] = c.height[i];
    }
    return b;
}

XMat Luma(const uint8_t *frame) { return xPlaneMat(const_cast<uint8_t *>(frame), kW, kH, kW); }

void Finish(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrame));
}

void BM_Memcpy1080p(benchmark::State &state) {
    std::vector<uint8_t> dst(kFrame);
    const std::vector<uint8_t> &src = Frames()[0];
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kFrame);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond);

void BM_DenoiseSpatial1080p(benchmark::State &state) {
    const InstanceConfig config = Config();
    InstanceHandle *hd = nullptr;
    if (NORB_Init(&hd, &config) != XERROR_NONE) {
        state.SkipWithError("NORB_Init failed");
        return;
    }
    std::vector<uint8_t> frame = Frames()[0];
    FrameBuffer buffer = Buffer(frame.data());
    ProcessParam param{};
    param.type = NORB_FUNC_TYPE_DENOISE;
    param.roi = NORB_Rect{0, 0, kW, kH};
    param.strength = 3;
    param.video_mode = 0;
    for (auto _ : state) {
        if (NORB_Process(hd, &param, &buffer) != XERROR_NONE) state.SkipWithError("NORB_Process failed");
    }
    Finish(state);
    NORB_Release(&hd);
}
BENCHMARK(BM_DenoiseSpatial1080p)->Unit(benchmark::kMillisecond);

// Each iteration copies the next clip frame into the host buffer (the
// memcpy above) and processes it. The argument is the option: 0 the classic
// mode, 1 the ghost-free mode.
void BM_DenoiseTemporal1080p(benchmark::State &state) {
    const InstanceConfig config = Config();
    InstanceHandle *hd = nullptr;
    if (NORB_Init(&hd, &config) != XERROR_NONE) {
        state.SkipWithError("NORB_Init failed");
        return;
    }
    const auto &frames = Frames();
    std::vector<uint8_t> frame(kFrame);
    FrameBuffer buffer = Buffer(frame.data());
    ProcessParam param{};
    param.type = NORB_FUNC_TYPE_DENOISE;
    param.roi = NORB_Rect{0, 0, kW, kH};
    param.strength = 3;
    param.video_mode = 1;
    param.option = static_cast<int32_t>(state.range(0));
    size_t k = 0;
    for (int warm = 0; warm < 3; ++warm, ++k) {
        std::memcpy(frame.data(), frames[k % frames.size()].data(), kFrame);
        NORB_Process(hd, &param, &buffer);
    }
    for (auto _ : state) {
        std::memcpy(frame.data(), frames[k++ % frames.size()].data(), kFrame);
        if (NORB_Process(hd, &param, &buffer) != XERROR_NONE) state.SkipWithError("NORB_Process failed");
    }
    Finish(state);
    NORB_Release(&hd);
}
BENCHMARK(BM_DenoiseTemporal1080p)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------------------
// Stages on the clip's frames 1 (prior), 2 (cur) and 3 (next).

struct StageData {
    std::vector<uint8_t> prior, cur, next, mask, out;
    std::vector<uint8_t> scratch;
    int32_t noise = 0;
    double moving = 0;
    // The ghost-free mode's mask and pixel noise level.
    std::vector<uint8_t> mask_ghost_free;
    int32_t sigma = 0;
    double moving_ghost_free = 0;
    StageData() {
        const auto &frames = Frames();
        prior.assign(frames[1].begin(), frames[1].begin() + kLuma);
        cur.assign(frames[2].begin(), frames[2].begin() + kLuma);
        next.assign(frames[3].begin(), frames[3].begin() + kLuma);
        mask.assign(kLuma, 0);
        out.assign(kLuma, 0);
        scratch.assign(2 * kLuma + 4096, 0);
        XMat c = Luma(cur.data()), n = Luma(next.data()), m = Luma(mask.data());
        noise = EstimateNoise(Kernels(), &c);
        XMem mem = Scratch();
        MoveDetect_Fixed(Kernels(), &m, &c, &n, noise, &mem);
        size_t count = 0;
        for (uint8_t v : mask) count += v == 255;
        moving = static_cast<double>(count) / static_cast<double>(kLuma);
        mask_ghost_free.assign(kLuma, 0);
        XMat p = Luma(prior.data()), g = Luma(mask_ghost_free.data());
        mem = Scratch();
        sigma = EstimateNoiseLevels(Kernels(), &c, &mem).flat;
        mem = Scratch();
        MoveDetect_GhostFree(Kernels(), &g, &p, &c, &n, sigma, &mem);
        count = 0;
        for (uint8_t v : mask_ghost_free) count += v == 255;
        moving_ghost_free = static_cast<double>(count) / static_cast<double>(kLuma);
    }
    XMem Scratch() { return XMem{scratch.data(), static_cast<int32_t>(scratch.size())}; }
};

StageData &Stages() {
    static StageData data;
    return data;
}

void BM_EstimateNoise(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    StageData &d = Stages();
    XMat c = Luma(d.cur.data());
    for (auto _ : state) benchmark::DoNotOptimize(EstimateNoise(&k.denoise, &c));
    state.counters["noise"] = d.noise;
    Finish(state);
}
BENCHMARK(BM_EstimateNoise)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);

// The ghost-free mode's estimate: the same level and the flat tiles' one.
void BM_EstimateNoiseLevels(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    StageData &d = Stages();
    XMat c = Luma(d.cur.data());
    for (auto _ : state) {
        XMem mem = d.Scratch();
        benchmark::DoNotOptimize(EstimateNoiseLevels(&k.denoise, &c, &mem));
    }
    XMem mem = d.Scratch();
    state.counters["flat"] = EstimateNoiseLevels(&k.denoise, &c, &mem).flat;
    Finish(state);
}
BENCHMARK(BM_EstimateNoiseLevels)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);

void BM_MoveDetect(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    StageData &d = Stages();
    XMat c = Luma(d.cur.data()), n = Luma(d.next.data()), m = Luma(d.mask.data());
    for (auto _ : state) {
        XMem mem = d.Scratch();
        MoveDetect_Fixed(&k.denoise, &m, &c, &n, d.noise, &mem);
        benchmark::ClobberMemory();
    }
    state.counters["moving"] = d.moving;
    Finish(state);
}
BENCHMARK(BM_MoveDetect)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);

void BM_MoveDetectGhostFree(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    StageData &d = Stages();
    XMat p = Luma(d.prior.data()), c = Luma(d.cur.data()), n = Luma(d.next.data());
    std::vector<uint8_t> mask(kLuma);
    XMat m = Luma(mask.data());
    for (auto _ : state) {
        XMem mem = d.Scratch();
        benchmark::DoNotOptimize(MoveDetect_GhostFree(&k.denoise, &m, &p, &c, &n, d.sigma, &mem));
        benchmark::ClobberMemory();
    }
    size_t count = 0;
    for (uint8_t v : mask) count += v == 255;
    state.counters["moving"] = static_cast<double>(count) / static_cast<double>(kLuma);
    Finish(state);
}
BENCHMARK(BM_MoveDetectGhostFree)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);

void BM_TemporalDenoise(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    StageData &d = Stages();
    XMat p = Luma(d.prior.data()), c = Luma(d.cur.data()), n = Luma(d.next.data()), m = Luma(d.mask.data()),
         o = Luma(d.out.data());
    const XRect roi{0, 0, kW, kH};
    for (auto _ : state) {
        TemporalDenoise(&k.denoise, &m, &p, &roi, &c, &n, &o, DenoiseTemporalWeight(3), DenoiseLimits{0, 255});
        benchmark::ClobberMemory();
    }
    state.counters["moving"] = d.moving;
    Finish(state);
}
BENCHMARK(BM_TemporalDenoise)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);

// The first argument is the mode: 0 the classic smoothing over the classic mask,
// 1 the ghost-free mode's over its own mask (which marks the panning
// texture the classic mask misses); the second the kernel form.
void BM_NlmSmooth(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state, 1);
    StageData &d = Stages();
    const bool ghost_free = state.range(0) == 1;
    XMat m = Luma(ghost_free ? d.mask_ghost_free.data() : d.mask.data());
    std::vector<uint8_t> img(d.cur);
    XMat o = Luma(img.data());
    const XRect roi{0, 0, kW, kH};
    for (auto _ : state) {
        XMem mem = d.Scratch();
        if (ghost_free)
            NlmSmooth_GhostFree(&k.denoise, &roi, &o, d.sigma, &m, &mem);
        else
            NlmSmooth_Fixed(&k.denoise, &roi, &o, d.noise, &m);
        benchmark::ClobberMemory();
    }
    state.counters["moving"] = ghost_free ? d.moving_ghost_free : d.moving;
    state.counters["level"] = ghost_free ? d.sigma : d.noise;
    Finish(state);
}
BENCHMARK(BM_NlmSmooth)->ArgsProduct({{0, 1}, bench::FormArgs()})->Unit(benchmark::kMillisecond);

// The luma plane alone (the spatial path runs it on all three planes).
void BM_BilateralSmoothLuma(benchmark::State &state) {
    const InstanceKernels &k = bench::StageKernels(state);
    StageData &d = Stages();
    std::vector<uint8_t> img(d.cur);
    XMat o = Luma(img.data());
    for (auto _ : state) {
        XMem mem = d.Scratch();
        BilateralSmooth_Fixed(&k.denoise, &o, &mem);
        benchmark::ClobberMemory();
    }
    Finish(state);
}
BENCHMARK(BM_BilateralSmoothLuma)->Apply(bench::EachForm)->Unit(benchmark::kMillisecond);
}  // namespace
