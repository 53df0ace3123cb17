// Denoise module: a spatial bilateral path (video_mode 0) and a temporal path
// against the previous and next frames with noise estimate, motion mask and
// non-local-means smoothing of the moving areas. Interface in denoise_api.cpp,
// frame procedure and stages in denoise_maincall.cpp and denoise_smooth.cpp.
#pragma once

#include "denoise/denoise_kernels.h"
#include "xapi.h"
#include "xmode.h"

struct DenoiseConfig {
    XLogCallback log_callback;
    int32_t log_level;
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
    float alpha;         // kept, read by no stage; must lie in [0, 1]
    int32_t nlm_enable;  // nonzero: non-local means on the moving pixels of filtered frames
};

// Run parameters of one frame.
struct DenoiseParam {
    XRect roi;           // luma region; the chroma planes use every field halved
    int32_t lamda;       // temporal strength 1..5 (prior-frame weight 0.6..1.0)
    int32_t video_mode;  // 0: spatial path, history restarts; nonzero: temporal path
    int32_t option;      // kDenoiseGhostFree: the temporal path also compares with the prior frame
    XMat *img_yuv[3];    // whole Y, U, V planes, changed in place
    XMem *dynamic_mem;
    const DenoiseKernels *kernels;  // the instance's denoise kernels
    XOwnMode own;                   // the own mode of the call (own.on 0: the documented behaviour)
    XCallReport *report;            // what the call did, filled by the own mode
};

struct DenoiseOwnState;

struct DenoiseHandle {
    uint32_t handle_key;
    int32_t frame_count;  // temporal runs since creation or the last spatial run (stops at INT32_MAX)
    DenoiseConfig config;
    uint32_t out_area[5];
    XMat *cur[3];    // last input of the temporal path: the frame the next temporal run outputs
    XMat *prior[3];  // the frame before cur: filtered where the last run filtered
    XMat *out;       // luma work image of the temporal filter
    // Noise level the last run measured on cur[0] before it moved the
    // history on; -1 when the last run measured none (spatial path, or the
    // first two frames of a stream).
    int32_t noise;
    DenoiseOwnState *own;  // norb's own mode (denoise_own.h)
};

constexpr uint32_t kDenoiseHandleKey = 0x12E5CDAB;
// The temporal path filters, with one frame of delay, while the noise level
// of the frame about to be output is above this.
constexpr int32_t kDenoiseNoiseFloor = 3;
// The option value of the ghost-free temporal mode: motion is decided
// against the prior frame as well as the next one, and a scene cut is
// filtered without the prior. Every other value keeps the classic mode.
constexpr int32_t kDenoiseGhostFree = 1;

XMemSize Denoise_MemSize(const DenoiseConfig &config);
XAPI Denoise_CreateModule(const DenoiseConfig *config, XMem *fix_buf);
// Carves the handle and its seven matrices from the fixed block.
uint32_t Denoise_CreateHandle(const DenoiseConfig *config, XMem *fix_buf, DenoiseHandle **handle);

// After a successful run on `api`: true when the planes now hold the previous
// input frame of the stream (filtered), false when they hold the frame of that
// run. Reads the history the run left in the handle; false for a record
// without a denoise handle.
bool Denoise_ReturnedPrevious(const XAPI *api);

// The frame procedure (denoise_maincall.cpp), after the run checks.
uint32_t DenoiseProcess(DenoiseHandle *handle, DenoiseParam *param);
