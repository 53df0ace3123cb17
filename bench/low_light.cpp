// Low light per frame (whole-frame region, strength 3) through the public
// interface, beside a memcpy of the same frame, plus the module's own stages
// in both forms on a 1920 x 1080 luma plane. Times are per frame on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "low_light/low_light_kernels.h"
#include "norb.h"

namespace {

// A dark YUV 4:2:0 frame without row padding, planes 16-byte aligned: luma
// about 10..75 with shading, blocks and noise, chroma near neutral.
struct DarkFrame {
    int32_t width, height;
    std::vector<uint8_t> storage;
    uint8_t *plane[3];
    int32_t w[3], h[3];

    DarkFrame(int32_t width_, int32_t height_) : width(width_), height(height_) {
        w[0] = width;
        h[0] = height;
        w[1] = w[2] = width / 2;
        h[1] = h[2] = height / 2;
        const size_t luma = static_cast<size_t>(width) * height, chroma = luma / 4;
        storage.assign(luma + 2 * chroma + 64, 0);
        uint8_t *base = storage.data() + ((16 - (reinterpret_cast<uintptr_t>(storage.data()) & 15)) & 15);
        plane[0] = base;
        plane[1] = base + luma;  // luma is a multiple of 16 for the sizes used here
        plane[2] = plane[1] + chroma;
        std::mt19937 gen(11);
        for (int i = 0; i < 3; ++i)
            for (int32_t r = 0; r < h[i]; ++r)
                for (int32_t c = 0; c < w[i]; ++c) {
                    const int32_t shade =
                        i == 0 ? 10 + (r * 30) / h[i] + ((c / 89 + r / 57) % 2) * 20 : 118 + (c * 20) / w[i];
                    plane[i][static_cast<size_t>(r) * w[i] + c] = static_cast<uint8_t>(shade + (gen() & 15));
                }
    }
    size_t Bytes() const { return static_cast<size_t>(width) * height * 3 / 2; }
    FrameBuffer Buffer() {
        FrameBuffer b{};
        b.color = NORB_COLOR_SPACE_YUV420P;
        for (int i = 0; i < 3; ++i) {
            b.ptr[i] = plane[i];
            b.stride[i] = b.width[i] = w[i];
            b.height[i] = h[i];
        }
        return b;
    }
    InstanceConfig Config() const {
        InstanceConfig c{};
        for (int i = 0; i < 3; ++i) {
            c.stride[i] = c.width[i] = w[i];
            c.height[i] = h[i];
        }
        return c;
    }
};

void BM_MemcpyFrame(benchmark::State &state) {
    DarkFrame frame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    std::vector<uint8_t> copy(frame.Bytes());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.plane[0], frame.Bytes());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.Bytes()));
}

void BM_LowLight(benchmark::State &state) {
    DarkFrame frame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const std::vector<uint8_t> original(frame.storage);
    const InstanceConfig config = frame.Config();
    InstanceHandle *hd = nullptr;
    if (NORB_Init(&hd, &config) != XERROR_NONE) {
        state.SkipWithError("NORB_Init failed");
        return;
    }
    ProcessParam param{};
    param.type = NORB_FUNC_TYPE_LOW_LIGHT;
    param.roi = NORB_Rect{0, 0, frame.width, frame.height};
    param.strength = 3;
    FrameBuffer buffer = frame.Buffer();
    for (auto _ : state) {
        if (NORB_Process(hd, &param, &buffer) != XERROR_NONE) {
            state.SkipWithError("NORB_Process failed");
            break;
        }
        benchmark::ClobberMemory();
        // Start every frame from the same dark content.
        state.PauseTiming();
        std::memcpy(frame.storage.data(), original.data(), original.size());
        state.ResumeTiming();
    }
    NORB_Release(&hd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.Bytes()));
}

// The module's own stages on a 1920 x 1080 luma plane; range(0) is the form
// (0 plain, 1 vector).
struct Stages {
    DarkFrame frame{1920, 1080};
    std::vector<uint8_t> original{frame.storage};
    std::vector<uint8_t> trans = std::vector<uint8_t>(1920 * 1080);
    std::vector<uint8_t> trans_f = std::vector<uint8_t>(1920 * 1080, 120);
    XMat luma = xPlaneMat(frame.plane[0], 1920, 1080, 1920);
    XRect roi{0, 0, 1920, 1080};
    uint32_t hist[kLowLightLevels];
    const LowLightKernels &k;
    explicit Stages(const benchmark::State &state)
        : k(state.range(0) == 0 ? kLowLightKernelsPlain : kLowLightKernelsSsse3) {}
    int32_t Level() { return PercentileLevel(1920u * 1080u, hist, kLowLightBrightFraction); }
    void Reset() { std::memcpy(frame.storage.data(), original.data(), original.size()); }
};

void BM_StageAnalyse(benchmark::State &state) {
    Stages s(state);
    for (auto _ : state) {
        s.k.analyse(&s.luma, 1, s.hist);
        benchmark::DoNotOptimize(s.Level());
        benchmark::ClobberMemory();
        state.PauseTiming();
        s.Reset();
        state.ResumeTiming();
    }
}

void BM_StageEstimate(benchmark::State &state) {
    Stages s(state);
    s.k.analyse(&s.luma, 1, s.hist);
    const int32_t a = s.Level();
    for (auto _ : state) {
        s.k.estimate(&s.luma, 1920, &s.roi, 1, a, 0.95f, s.trans.data());
        benchmark::ClobberMemory();
    }
}

void BM_StageRecover(benchmark::State &state) {
    Stages s(state);
    for (auto _ : state) {
        state.PauseTiming();
        s.Reset();
        s.k.analyse(&s.luma, 1, s.hist);
        const int32_t a = s.Level();
        state.ResumeTiming();
        s.k.recover(&s.luma, s.trans_f.data(), 1920, a, 1);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Args({1920, 1080})->Args({3648, 2736})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LowLight)->Args({1920, 1080})->Args({3648, 2736})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageAnalyse)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageEstimate)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageRecover)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
