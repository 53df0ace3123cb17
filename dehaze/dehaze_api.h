// Dehaze module interface (placeholder until its pipeline lands: creation,
// configuration and memory checks are real, every run is refused).
#pragma once

#include "xapi.h"

struct DehazeConfig {
    XLogCallback log_callback;
    int32_t log_level;
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
    int32_t r;
    float eps;
};

// Run parameters are the module's own; the placeholder only needs the
// leading fields every module shares.
struct DehazeParam {
    XRect roi;
    XMat *img_y;
    XMat *img_u;
    XMat *img_v;
    XMem *dynamic_mem;
};

XMemSize Dehaze_MemSize(const DehazeConfig &config);
XAPI Dehaze_CreateModule(const DehazeConfig *config, XMem *fix_buf);
