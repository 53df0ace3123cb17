// A dehaze module created straight from its configuration, in blocks of
// exactly the sizes its memory figures give, and run parameters over a Frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dehaze/dehaze_api.h"
#include "support/module_blocks.h"
#include "support/forms.h"
#include "support/norb_test.h"

namespace dehazetest {

// The configuration the front end gives the module for this frame, at the
// given log level.
inline DehazeConfig ConfigOf(const norbtest::Frame &f, int32_t level = 1) {
    DehazeConfig c = norbtest::FrontEndConfigs(f.Config()).dehaze;
    c.log_level = level;
    return c;
}

class Rig {
public:
    explicit Rig(const DehazeConfig &config) : blocks_(config, Dehaze_MemSize, Dehaze_CreateModule) {}
    explicit Rig(const norbtest::Frame &f, int32_t level = 1) : Rig(ConfigOf(f, level)) {}

    XAPI &api() { return blocks_.api; }
    DehazeHandle *handle() { return blocks_.handle(); }
    const XMem &fix() const { return blocks_.fix; }
    XMem &dyn() { return blocks_.dyn; }

    // Run parameters over the frame's three planes.
    DehazeParam Param(norbtest::Frame &f, NORB_Rect roi, float scale = 3.0f, float scale_satu = 1.2f) {
        for (int i = 0; i < 3; ++i) planes_[i] = xPlaneMat(f.Plane(i), f.Stride(i), f.Height(i), f.Width(i));
        DehazeParam p{};
        p.roi = roi;
        p.scale = scale;
        p.scale_satu = scale_satu;
        p.img_y = &planes_[0];
        p.img_u = &planes_[1];
        p.img_v = &planes_[2];
        p.dynamic_mem = &blocks_.dyn;
        p.filter_kernels = &norbtest::CurrentKernels().filter;
        p.kernels = &norbtest::CurrentKernels().dehaze;
        return p;
    }
    XMat &plane(int i) { return planes_[i]; }

    // The dynamic block must come back whole with nothing written past it.
    uint32_t Run(DehazeParam *p) { return blocks_.Run(p); }

private:
    norbtest::ModuleBlocks<DehazeConfig, DehazeHandle> blocks_;
    XMat planes_[3]{};
};

// A frame with smooth shading, edges and mild noise: every stage has
// something to do.
inline norbtest::Frame Textured(int32_t width, int32_t height, uint32_t seed, int32_t luma_stride = 0,
                                int32_t chroma_stride = 0) {
    norbtest::Frame f(width, height, luma_stride, chroma_stride);
    f.FillRandom(seed);
    for (int i = 0; i < 3; ++i)
        for (int32_t r = 0; r < f.Height(i); ++r)
            for (int32_t c = 0; c < f.Stride(i); ++c) {
                const int32_t noise = f.At(i, r, c) & 7;
                const int32_t shade = i == 0 ? 70 + (r * 60) / f.Height(i) + (((c / 23) + (r / 17)) % 2) * 40
                                             : 110 + (c * 30) / f.Stride(i);
                f.At(i, r, c) = static_cast<uint8_t>(shade + noise);
            }
    return f;
}

// The long-form level-4 line text of a detail, as it stands in the log.
inline bool HasDetail(const std::vector<std::string> &lines, const std::string &text, const std::string &func) {
    for (const std::string &line : lines)
        if (line.find(" level 4]:  \t(" + text + ") in func (" + func + ")") != std::string::npos) return true;
    return false;
}

// The short-form progress lines (level 3), in order.
inline std::vector<std::string> Progress(const std::vector<std::string> &lines) {
    std::vector<std::string> out;
    const std::string prefix = "[level 3]:  \t";
    for (const std::string &line : lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line.substr(prefix.size()));
    return out;
}

}  // namespace dehazetest
