// Hdr module interface (placeholder until its pipeline lands: creation,
// configuration and memory checks are real, every run is refused).
#pragma once

#include "xapi.h"

struct HdrConfig {
    XLogCallback log_callback;
    int32_t log_level;
    int32_t width;
    int32_t height;
    int32_t enable_temp_linear;
    int32_t enable_saturation;
};

// Run parameters are the module's own; the placeholder only needs the
// leading fields every module shares.
struct HdrParam {
    XRect roi;
    XMat *img_y;
    XMat *img_u;
    XMat *img_v;
    XMem *dynamic_mem;
};

XMemSize Hdr_MemSize(const HdrConfig &config);
XAPI Hdr_CreateModule(const HdrConfig *config, XMem *fix_buf);
