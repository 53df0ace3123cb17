// The speed report: every function through NORB_Process on 1920 x 1080 and
// 3648 x 2736 frames, beside a memcpy of one frame. The kernel form is fixed
// per process; scripts/speed_report.sh runs this program once per form
// (NORB_SIMD=scalar|ssse3|avx2) and prints the table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "norb.h"

namespace {

struct Size {
    int32_t width;
    int32_t height;
};

// One 4:2:0 frame in 16-byte-aligned planes without row padding.
class BenchFrame {
public:
    BenchFrame(Size s, uint32_t seed) : size_(s) {
        const int32_t cw = s.width / 2, ch = s.height / 2;
        const int32_t w[3] = {s.width, cw, cw}, h[3] = {s.height, ch, ch};
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.0f, 8.0f);
        for (int i = 0; i < 3; ++i) {
            bytes_[i] = static_cast<size_t>(w[i]) * static_cast<size_t>(h[i]);
            store_[i].assign(bytes_[i] + 16, 0);
            const uintptr_t a = reinterpret_cast<uintptr_t>(store_[i].data());
            plane_[i] = store_[i].data() + ((16 - a % 16) % 16);
            for (int32_t r = 0; r < h[i]; ++r) {
                for (int32_t c = 0; c < w[i]; ++c) {
                    // A hazy gradient with shapes and sensor noise.
                    float v = i == 0 ? 70.0f + 100.0f * static_cast<float>(c) / static_cast<float>(w[i]) +
                                           ((((r / 64) + (c / 64)) & 1) ? 25.0f : 0.0f)
                                     : 128.0f + (i == 1 ? 12.0f : -9.0f);
                    v += noise(rng);
                    plane_[i][static_cast<size_t>(r) * static_cast<size_t>(w[i]) + static_cast<size_t>(c)] =
                        static_cast<uint8_t>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v);
                }
            }
            config_.stride[i] = w[i];
            config_.width[i] = w[i];
            config_.height[i] = h[i];
        }
    }
    const InstanceConfig &config() const { return config_; }
    FrameBuffer Buffer() {
        FrameBuffer b{};
        b.color = NORB_COLOR_SPACE_YUV420P;
        for (int i = 0; i < 3; ++i) {
            b.ptr[i] = plane_[i];
            b.stride[i] = config_.stride[i];
            b.width[i] = config_.width[i];
            b.height[i] = config_.height[i];
        }
        return b;
    }
    void CopyFrom(const BenchFrame &o) {
        for (int i = 0; i < 3; ++i) std::memcpy(plane_[i], o.plane_[i], bytes_[i]);
    }
    size_t TotalBytes() const { return bytes_[0] + bytes_[1] + bytes_[2]; }

private:
    Size size_;
    InstanceConfig config_{};
    std::vector<uint8_t> store_[3];
    uint8_t *plane_[3] = {};
    size_t bytes_[3] = {};
};

struct Function {
    const char *name;
    int32_t type;
    int32_t strength;
    int32_t option;
    int32_t video_mode;
};

const Function kFunctions[] = {
    {"wb", NORB_FUNC_TYPE_WB, 3, 0, 0},
    {"hdr", NORB_FUNC_TYPE_HDR, 1, 1, 2},
    {"dehaze", NORB_FUNC_TYPE_DEHAZE, 3, 3, 0},
    {"lowlight", NORB_FUNC_TYPE_LOW_LIGHT, 3, 0, 0},
    {"denoise_spatial", NORB_FUNC_TYPE_DENOISE, 3, 0, 0},
    {"denoise_temporal", NORB_FUNC_TYPE_DENOISE, 3, 0, 2},
};

const Size kSizes[] = {{1920, 1080}, {3648, 2736}};

// Each iteration processes a fresh copy of one of three noisy frames (the
// copy is not timed), as a stream would deliver them.
void RunFunction(benchmark::State &state, Function f, Size s) {
    std::vector<BenchFrame> sources;
    for (uint32_t k = 0; k < 3; ++k) sources.emplace_back(s, 11 + k);
    BenchFrame frame(s, 1);
    InstanceHandle *hd = nullptr;
    if (NORB_Init(&hd, &frame.config()) != XERROR_NONE) {
        state.SkipWithError("NORB_Init failed");
        return;
    }
    const ProcessParam p{f.type, {0, 0, s.width, s.height}, f.video_mode, f.strength, f.option};
    size_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        frame.CopyFrom(sources[n++ % sources.size()]);
        FrameBuffer b = frame.Buffer();
        state.ResumeTiming();
        if (NORB_Process(hd, &p, &b) != XERROR_NONE) {
            state.SkipWithError("NORB_Process failed");
            break;
        }
    }
    NORB_Release(&hd);
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void RunMemcpy(benchmark::State &state, Size s) {
    BenchFrame a(s, 1), b(s, 2);
    for (auto _ : state) {
        a.CopyFrom(b);
        benchmark::ClobberMemory();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

const bool kRegistered = [] {
    for (const Size &s : kSizes) {
        const std::string tag = std::to_string(s.width) + "x" + std::to_string(s.height);
        benchmark::RegisterBenchmark(("memcpy/" + tag).c_str(), RunMemcpy, s)->Unit(benchmark::kMillisecond);
        for (const Function &f : kFunctions) {
            benchmark::RegisterBenchmark((std::string(f.name) + "/" + tag).c_str(), RunFunction, f, s)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    return true;
}();

}  // namespace
