// Dehaze per frame (whole-frame region, strength 3, option 3) through the
// public interface, beside a memcpy of the same frame, plus the pipeline's
// stages on a 1920 x 1080 luma plane. Times are per frame on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <vector>

#include "dehaze/dehaze_api.h"
#include "filter/filter.h"
#include "norb.h"

namespace {

// One YUV 4:2:0 frame without row padding, planes 16-byte aligned, with
// smooth shading, edges and noise so that every stage does real work.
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
        std::mt19937 gen(7);
        for (int i = 0; i < 3; ++i)
            for (int32_t r = 0; r < h[i]; ++r)
                for (int32_t c = 0; c < w[i]; ++c) {
                    const int32_t shade = i == 0 ? 60 + (r * 80) / h[i] + ((c / 97 + r / 61) % 2) * 50 : 108 + (c * 40) / w[i];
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
    BenchFrame frame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    std::vector<uint8_t> copy(frame.Bytes());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.plane[0], frame.Bytes());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frame.Bytes()));
}

void BM_Dehaze(benchmark::State &state) {
    BenchFrame frame(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
    const std::vector<uint8_t> original(frame.storage);
    const InstanceConfig config = frame.Config();
    InstanceHandle *hd = nullptr;
    if (NORB_Init(&hd, &config) != XERROR_NONE) {
        state.SkipWithError("NORB_Init failed");
        return;
    }
    ProcessParam param{};
    param.type = NORB_FUNC_TYPE_DEHAZE;
    param.roi = NORB_Rect{0, 0, frame.width, frame.height};
    param.strength = 3;
    param.option = 3;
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

// The stages one at a time on a 1920 x 1080 frame.
struct Stages {
    BenchFrame frame{1920, 1080};
    std::vector<int32_t> coef, itg;
    std::vector<uint8_t> gf, scratch;
    Stages()
        : coef(1920 * 1080),
          itg(static_cast<size_t>(FilterItgElements(1920, 1080, 16)) + 4),
          gf(1920 * 1080 + 16),
          scratch(static_cast<size_t>(FilterScratchBytes(1920, 1080))) {
        BoxCountMap(16, coef.data(), 1920, 1080);
    }
    // 16-byte aligned addresses inside the vectors.
    template <class T>
    static T *Aligned(std::vector<T> &v) {
        const uintptr_t a = reinterpret_cast<uintptr_t>(v.data());
        return reinterpret_cast<T *>(a + ((16 - (a & 15)) & 15));
    }
    XMat Luma() { return xPlaneMat(frame.plane[0], 1920, 1080, 1920); }
};

void BM_StageGuidedFilter(benchmark::State &state) {
    Stages s;
    for (auto _ : state) {
        guide_filter_fixed(s.scratch.data(), s.frame.plane[0], Stages::Aligned(s.gf), s.coef.data(), Stages::Aligned(s.itg),
                           1920, 1080, 16);
        benchmark::ClobberMemory();
    }
}

void BM_StageBlend(benchmark::State &state) {
    Stages s;
    guide_filter_fixed(s.scratch.data(), s.frame.plane[0], Stages::Aligned(s.gf), s.coef.data(), Stages::Aligned(s.itg), 1920,
                       1080, 16);
    std::vector<uint8_t> out(1920 * 1080);
    for (auto _ : state) {
        ScaledBlend(out.data(), s.frame.plane[0], Stages::Aligned(s.gf), 3.0f, 1920, 1080, 0, 0, 1920, 1080);
        benchmark::ClobberMemory();
    }
}

void BM_StageLinearStrenth(benchmark::State &state) {
    Stages s;
    const std::vector<uint8_t> original(s.frame.storage);
    XMat luma = s.Luma();
    for (auto _ : state) {
        LinearStrenth(&luma);
        benchmark::ClobberMemory();
        state.PauseTiming();
        std::memcpy(s.frame.storage.data(), original.data(), original.size());
        state.ResumeTiming();
    }
}

void BM_StageSaturation(benchmark::State &state) {
    Stages s;
    XMat luma = s.Luma();
    XMat u = xPlaneMat(s.frame.plane[1], 960, 540, 960);
    XMat v = xPlaneMat(s.frame.plane[2], 960, 540, 960);
    for (auto _ : state) {
        SaturationEnhacne(&u, &luma, &v, 1.2f, 5.0f, 2.0f);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_MemcpyFrame)->Args({1920, 1080})->Args({3648, 2736})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dehaze)->Args({1920, 1080})->Args({3648, 2736})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageGuidedFilter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageBlend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageLinearStrenth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StageSaturation)->Unit(benchmark::kMillisecond);
