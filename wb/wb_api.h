// White-balance module: removes the mean chroma cast of near-grey samples
// from the U and V planes inside the region.
#pragma once

#include "wb/wb_kernels.h"
#include "wb/wb_steady.h"
#include "xapi.h"
#include "xmode.h"

struct WBConfig {
    XLogCallback log_callback;
    int32_t log_level;
    int32_t width;   // luma width
    int32_t height;  // luma height
};

struct WBParam {
    XRect roi;
    XMat *img_y;  // read only
    XMat *img_u;  // changed in place
    XMat *img_v;  // changed in place
    XMem *dynamic_mem;
    const WBKernels *kernels;  // the instance's white-balance kernels
    XOwnMode own;              // the own mode of the call (own.on 0: the documented behaviour)
    XCallReport *report;       // what the call did, filled by the own mode
};

struct WBHandle {
    uint32_t handle_key;
    int32_t frame_count;
    WBConfig config;
    uint32_t out_area[3];
    WBSteadyState steady;  // the steady mode's state (own.on), untouched otherwise
};

constexpr uint32_t kWBHandleKey = 0xDE453FDB;

XMemSize WB_MemSize(const WBConfig &config);
XAPI WB_CreateModule(const WBConfig *config, XMem *fix_buf);

// The algorithm (wb_maincall.cpp).
uint32_t WBProcess(WBParam *param);
