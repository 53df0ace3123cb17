// A denoise module created straight from its configuration, in blocks of
// exactly the sizes its memory figures give, run parameters over a Frame, and
// small matrices over test-owned bytes for the stages.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "denoise/denoise_api.h"
#include "denoise/denoise_maincall.h"
#include "support/module_blocks.h"
#include "support/forms.h"
#include "support/norb_test.h"

namespace denoisetest {

// The configuration the front end gives the module for this frame, at the
// given log level.
inline DenoiseConfig ConfigOf(const norbtest::Frame &f, int32_t level = 1) {
    DenoiseConfig c = norbtest::FrontEndConfigs(f.Config()).denoise;
    c.log_level = level;
    return c;
}

class Rig {
public:
    // The fixed block is filled with `garbage` so that unset history or work
    // pixels would show in the output.
    explicit Rig(const DenoiseConfig &config, uint8_t garbage = 0xA5)
        : blocks_(config, Denoise_MemSize, Denoise_CreateModule, garbage) {}
    explicit Rig(const norbtest::Frame &f, int32_t level = 1) : Rig(ConfigOf(f, level)) {}

    XAPI &api() { return blocks_.api; }
    DenoiseHandle *handle() { return blocks_.handle(); }
    XMem &dyn() { return blocks_.dyn; }

    DenoiseParam Param(norbtest::Frame &f, NORB_Rect roi, int32_t lamda = 3, int32_t video_mode = 1) {
        for (int i = 0; i < 3; ++i) planes_[i] = xPlaneMat(f.Plane(i), f.Stride(i), f.Height(i), f.Width(i));
        DenoiseParam p{};
        p.roi = roi;
        p.lamda = lamda;
        p.video_mode = video_mode;
        for (int i = 0; i < 3; ++i) p.img_yuv[i] = &planes_[i];
        p.dynamic_mem = &blocks_.dyn;
        p.kernels = &norbtest::CurrentKernels().denoise;
        return p;
    }
    DenoiseParam Whole(norbtest::Frame &f, int32_t lamda = 3, int32_t video_mode = 1) {
        return Param(f, NORB_Rect{0, 0, f.Width(0), f.Height(0)}, lamda, video_mode);
    }
    XMat &plane(int i) { return planes_[i]; }

    // The dynamic block must come back whole with nothing written past it.
    uint32_t Run(DenoiseParam *p) { return blocks_.Run(p); }
    bool DynamicWhole() const { return blocks_.DynamicWhole(); }

private:
    norbtest::ModuleBlocks<DenoiseConfig, DenoiseHandle> blocks_;
    XMat planes_[3]{};
};

// An 8-bit matrix over bytes the test owns, with an optional step beyond the
// width (the slack holds `pad`).
class Image {
public:
    Image(int32_t rows, int32_t cols, uint8_t value = 0, int32_t step = 0, uint8_t pad = 0xEE)
        : step_(step > 0 ? step : cols), bytes_(static_cast<size_t>(step_) * rows, pad) {
        mat_ = xPlaneMat(bytes_.data(), step_, rows, cols);
        Fill(value);
    }
    Image(const Image &other) : step_(other.step_), bytes_(other.bytes_), mat_(other.mat_) {
        mat_.data.ptr = bytes_.data();
    }
    Image &operator=(const Image &) = delete;

    XMat *mat() { return &mat_; }
    const XMat *mat() const { return &mat_; }
    int32_t rows() const { return mat_.rows; }
    int32_t cols() const { return mat_.cols; }
    uint8_t &at(int32_t r, int32_t c) { return bytes_[static_cast<size_t>(r) * step_ + c]; }
    uint8_t at(int32_t r, int32_t c) const { return bytes_[static_cast<size_t>(r) * step_ + c]; }
    void Fill(uint8_t value) {
        for (int32_t r = 0; r < rows(); ++r) std::memset(&at(r, 0), value, static_cast<size_t>(cols()));
    }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    int32_t step_;
    std::vector<uint8_t> bytes_;
    XMat mat_{};
};

// A scratch block for the stages that carve, sized generously.
class Scratch {
public:
    explicit Scratch(size_t bytes) : bytes_(bytes, 0x5A) { mem_ = XMem{bytes_.data(), static_cast<int32_t>(bytes)}; }
    XMem *mem() { return &mem_; }
    bool Whole() const { return mem_.ptr == bytes_.data() && mem_.size == static_cast<int32_t>(bytes_.size()); }

private:
    std::vector<uint8_t> bytes_;
    XMem mem_{};
};

// Deterministic generator for noise.
class Lcg {
public:
    explicit Lcg(uint32_t seed) : state_(seed) {}
    uint32_t Next() {
        state_ = state_ * 1664525u + 1013904223u;
        return state_ >> 8;
    }
    // Uniform in [-a, a].
    int32_t Noise(int32_t a) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(2 * a + 1)) - a; }

private:
    uint32_t state_;
};

inline uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace denoisetest
