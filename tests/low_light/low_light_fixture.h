// A low-light module created directly on blocks of exactly the planned
// sizes, so a test can run it with parameters the front end never builds
// and see whether any run steps outside its blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "low_light/low_light_api.h"
#include "support/module_blocks.h"
#include "support/forms.h"
#include "support/norb_test.h"

namespace lowlighttest {

inline LowLightConfig ConfigFor(const InstanceConfig &g, int32_t invert = 1, int32_t r = 16) {
    LowLightConfig c = norbtest::FrontEndConfigs(g).low_light;
    c.invert = invert;
    c.r = r;
    return c;
}

// Plane headers over a test frame, as the adapter builds them.
struct Planes {
    explicit Planes(norbtest::Frame &f) {
        for (int i = 0; i < 3; ++i) mat[i] = xPlaneMat(f.Plane(i), f.Stride(i), f.Height(i), f.Width(i));
    }
    XMat mat[3];
};

class DirectModule {
public:
    // The fixed block is filled with `garbage` before creation, so that a
    // run relying on memory the module never prepared shows it.
    explicit DirectModule(const LowLightConfig &config, uint8_t garbage = 0xA5)
        : blocks_(config, LowLight_MemSize, LowLight_CreateModule, garbage) {}

    XAPI &api() { return blocks_.api; }
    const XMem &fixed_left() const { return blocks_.fix; }
    LowLightHandle *handle() const { return blocks_.handle(); }
    XMem *dynamic() { return &blocks_.dyn; }

    LowLightParam Param(Planes &planes, NORB_Rect roi, float scale) {
        LowLightParam p{};
        p.roi = roi;
        p.scale = scale;
        p.img_y = &planes.mat[0];
        p.img_u = &planes.mat[1];
        p.img_v = &planes.mat[2];
        p.dynamic_mem = &blocks_.dyn;
        p.filter_kernels = &norbtest::CurrentKernels().filter;
        p.kernels = &norbtest::CurrentKernels().low_light;
        return p;
    }

    // Runs the module on a frame; the dynamic block must come back whole
    // with nothing written past its planned size.
    uint32_t Run(norbtest::Frame &frame, NORB_Rect roi, float scale) {
        Planes planes(frame);
        LowLightParam p = Param(planes, roi, scale);
        return blocks_.Run(&p);
    }
    bool CanaryIntact() const { return blocks_.CanaryIntact(); }

private:
    norbtest::ModuleBlocks<LowLightConfig, LowLightHandle> blocks_;
};

// YUV 4:2:0 geometry with chroma of half the luma (rounded up).
inline InstanceConfig Geometry(int32_t w, int32_t h, int32_t luma_stride = 0, int32_t chroma_stride = 0) {
    const int32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    const int32_t ys = luma_stride ? luma_stride : w, cs = chroma_stride ? chroma_stride : cw;
    return InstanceConfig{{ys, cs, cs}, {w, cw, cw}, {h, ch, ch}};
}

}  // namespace lowlighttest
