// Dehaze module: inside the region it boosts the luma detail against a
// guided-filter base layer, stretches the luma histogram and strengthens the
// chroma. Interface in dehaze_api.cpp, pipeline in dehaze_maincall.cpp.
#pragma once

#include "dehaze/dehaze_kernels.h"
#include "filter/filter_kernels.h"
#include "filter/frame_stats.h"
#include "xapi.h"
#include "xmode.h"

struct DehazeConfig {
    XLogCallback log_callback;
    int32_t log_level;
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
    int32_t r;  // guided-filter window radius, 8..32
    float eps;  // kept, read by no stage (the filter has its own constant)
};

// Run parameters of one frame. `run` rounds the four region fields down to
// multiples of 16 in this record before the pipeline starts.
struct DehazeParam {
    XRect roi;
    float scale;       // detail gain of the luma blend, (0, 5.0]
    float scale_satu;  // overall chroma gain, (0, 2.0]
    XMat *img_y;       // whole luma plane, step stride[0], height[0] rows; 16-byte aligned
    XMat *img_u;       // whole U plane
    XMat *img_v;       // whole V plane
    XMem *dynamic_mem;
    const FilterKernels *filter_kernels;  // the instance's shared image kernels
    const DehazeKernels *kernels;         // the instance's stretch kernels
    XOwnMode own;                         // the own mode of the call (own.on 0: the documented behaviour)
    XCallReport *report;                  // what the call did, filled by the own mode (may be null)
    int32_t strength;                     // the host's strength as given: the own mode's share of the haze removed
};

// Frames of a scene the own mode's airlight and haze level are averaged over.
constexpr int32_t kDehazeOwnHistory = 8;

// The own mode's state, kept in the handle: the airlight (Y, U, V levels)
// and the haze level of the scene's last frames, the last frame's luma
// statistics for the cut test, and which layout the handle's filter buffers
// were last prepared for (0 x 0: the documented pipeline's).
struct DehazeOwnState {
    XSceneWindow<kDehazeOwnHistory, 4> scene;
    XFrameStats prev;
    int32_t has_prev;  // prev holds the stream's last frame
    int32_t filter_w;  // the buffers hold the own mode's filter layout for this plane
    int32_t filter_h;
    int32_t unused;  // keeps the record a multiple of 8 bytes on every platform
};

struct DehazeHandle {
    uint32_t handle_key;
    int32_t frame_count;  // runs that reached the pipeline (stops at INT32_MAX)
    DehazeConfig config;
    uint32_t out_area[3];
    int32_t *coef;  // stride[0] x height[0] window counts, filled on the first run
    int32_t *itg;   // integral-image buffer, zeroed on the first run
    DehazeOwnState own;
};

// On 32-bit builds (the published figures) the record is 2416 bytes: its
// own-mode state takes the fixed block 2332 bytes past the 84 it counts.
static_assert(sizeof(void *) != 4 || sizeof(DehazeHandle) == 2416, "the memory figures' dehaze handle");

constexpr uint32_t kDehazeHandleKey = 0x1245CDAB;

// Elements of the handle's integral-image buffer: (S + 2p + 1)(H + 2p + 1),
// p the filter's pad for r.
int64_t Dehaze_ItgElements(const DehazeConfig &config);
XMemSize Dehaze_MemSize(const DehazeConfig &config);
XAPI Dehaze_CreateModule(const DehazeConfig *config, XMem *fix_buf);

// The frame pipeline (dehaze_maincall.cpp), on a region already rounded.
uint32_t DehazeProcess(DehazeHandle *handle, DehazeParam *param);
// The own mode's pipeline (dehaze_own.cpp): the haze model, on the rounded
// region. Its checks have passed.
uint32_t DehazeOwnProcess(DehazeHandle *handle, DehazeParam *param);
// Strength and saturation the own mode takes when the host gives 0.
constexpr int32_t kDehazeOwnDefaultStrength = 4;
constexpr int32_t kDehazeOwnDefaultSaturation = 3;
// Maps the region's histogram, clipped at 1 % from the bottom and 2 % from
// the top, linearly onto 0..255, in place.
uint32_t LinearStrenth(const DehazeKernels *k, const XMat *region);
