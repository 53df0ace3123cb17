// Denoise module interface (placeholder until its pipeline lands: creation,
// configuration and memory checks are real, every run is refused).
#pragma once

#include "xapi.h"

struct DenoiseConfig {
    XLogCallback log_callback;
    int32_t log_level;
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
    float alpha;
    int32_t nlm_enable;
};

// Run parameters are the module's own; the placeholder only needs the
// leading fields every module shares.
struct DenoiseParam {
    XRect roi;
    XMat *img_y;
    XMat *img_u;
    XMat *img_v;
    XMem *dynamic_mem;
};

XMemSize Denoise_MemSize(const DenoiseConfig &config);
XAPI Denoise_CreateModule(const DenoiseConfig *config, XMem *fix_buf);
