// HDR per frame (style 1, strength 1, whole-frame region) through the public
// interface, beside a memcpy of the same frame, plus the pipeline's stages on
// a 1920 x 1080 frame. Times are per frame on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "filter/filter.h"
#include "hdr/hdr_maincall.h"
#include "hdr/tonemapping.h"
#include "norb.h"

namespace {

// One dark YUV 4:2:0 frame without row padding, planes 16-byte aligned:
// shading, blocks and noise in the luma, a colour cast in the chroma.
struct BenchFrame {
    int32_t width, height;
    std::vector<uint8_t> storage;
    uint8_t *plane[3];
    int32_t w[3], h[3];

    BenchFrame(int32_t width_, int32_t height_) : width(width_), height(height_) {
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
                        i == 0 ? 10 + (r * 40) / h[i] + ((c / 97 + r / 61) % 2) * 30 : 112 + (c * 32) / w[i];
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
    XMat Mat(int i) { return xPlaneMat(plane[i], w[i], h[i], w[i]); }
};

void BM_MemcpyFrame(benchmark::State &state) {
    BenchFrame frame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    std::vector<uint8_t> copy(frame.Bytes());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.plane[0], frame.Bytes());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.Bytes()));
}

// range(2): video_mode. 0 estimates the parameters on every frame; 1 runs
// the stream schedule (estimation on one frame in 50).
void BM_Hdr(benchmark::State &state) {
    BenchFrame frame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const std::vector<uint8_t> original(frame.storage);
    const InstanceConfig config = frame.Config();
    InstanceHandle *hd = nullptr;
    if (NORB_Init(&hd, &config) != XERROR_NONE) {
        state.SkipWithError("NORB_Init failed");
        return;
    }
    ProcessParam param{};
    param.type = NORB_FUNC_TYPE_HDR;
    param.roi = NORB_Rect{0, 0, frame.width, frame.height};
    param.video_mode = static_cast<int32_t>(state.range(2));
    param.strength = 1;
    param.option = 1;
    FrameBuffer buffer = frame.Buffer();
    for (auto _ : state) {
        if (NORB_Process(hd, &param, &buffer) != XERROR_NONE) {
            state.SkipWithError("NORB_Process failed");
            break;
        }
        benchmark::ClobberMemory();
        // Start every frame from the same content.
        state.PauseTiming();
        std::memcpy(frame.storage.data(), original.data(), original.size());
        state.ResumeTiming();
    }
    NORB_Release(&hd);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.Bytes()));
}

void BM_StageDarkSceneDetect(benchmark::State &state) {
    BenchFrame frame(1920, 1080);
    XMat y = frame.Mat(0);
    int32_t count = 0, scene = 0;
    for (auto _ : state) benchmark::DoNotOptimize(DarkSceneDetect(&y, &count, &scene, 1));
}

void BM_StageLogAverageLuminance(benchmark::State &state) {
    BenchFrame frame(1920, 1080);
    XMat y = frame.Mat(0);
    uint8_t max = 0, min = 0;
    for (auto _ : state) benchmark::DoNotOptimize(LogAverageLuminance(&y, &max, &min));
}

// The mapping is a per-value table, so its cost does not depend on the
// content; the plane is mapped over and over.
void BM_StageReinhardMapping(benchmark::State &state) {
    BenchFrame frame(1920, 1080);
    XMat y = frame.Mat(0);
    for (auto _ : state) {
        Fixed_ScaledReinhardToneMapping(&y, &y, 1, 100.0, 0.18, 0.1);
        benchmark::ClobberMemory();
    }
}

void BM_StageSaturation(benchmark::State &state) {
    BenchFrame frame(1920, 1080);
    XMat y = frame.Mat(0), u = frame.Mat(1), v = frame.Mat(2);
    const std::vector<uint8_t> original(frame.storage);
    for (auto _ : state) {
        SaturationEnhacne(&u, &y, &v, 1.0f, 3.0f, 1.0f);
        benchmark::ClobberMemory();
        state.PauseTiming();
        std::memcpy(frame.storage.data(), original.data(), original.size());
        state.ResumeTiming();
    }
}

// Off in the front end's configuration; for a host of the module itself.
void BM_StageTempLinearStrenth(benchmark::State &state) {
    BenchFrame frame(1920, 1080);
    XMat y = frame.Mat(0);
    const std::vector<uint8_t> original(frame.storage);
    uint8_t low = 0, high = 0;
    int32_t n = 0;
    for (auto _ : state) {
        TempLinearStrenth(&low, &high, &y, n++);
        benchmark::ClobberMemory();
        state.PauseTiming();
        std::memcpy(frame.storage.data(), original.data(), original.size());
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hdr)->Args({1920, 1080, 0})->Args({1920, 1080, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageDarkSceneDetect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageLogAverageLuminance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageReinhardMapping)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageSaturation)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageTempLinearStrenth)->Unit(benchmark::kMillisecond);
