// Low-light module interface: brightens dark frames by treating the inverted
// luma as a hazy image and removing its haze with a guided-filter-smoothed
// transmission estimate, then strengthens the chroma.
#pragma once

#include "filter/filter_kernels.h"
#include "filter/colour.h"
#include "filter/frame_stats.h"
#include "low_light/low_light_kernels.h"
#include "xapi.h"
#include "xmode.h"

struct LowLightConfig {
    XLogCallback log_callback;
    int32_t log_level;
    int32_t stride[3];
    int32_t width[3];
    int32_t height[3];
    int32_t invert;  // nonzero: the luma region is inverted before the enhancement and back after it
    int32_t r;       // guided-filter window radius, 8..256
    float eps;       // must be > 0; kept, read by no stage (the filter has its own fixed regularisation)
};

// Run parameters of one frame (filled by ProcessLowLight).
struct LowLightParam {
    XRect roi;                            // luma region, used as given (not rounded); chroma uses the integer halves
    float scale;                          // strength of the haze removal, (0, 1.0]
    XMat *img_y;                          // whole luma plane (step stride[0], height[0] rows), changed in place
    XMat *img_u;                          // whole U plane, changed in place
    XMat *img_v;                          // whole V plane, changed in place
    XMem *dynamic_mem;                    // the instance's dynamic block, scratch for the run
    const FilterKernels *filter_kernels;  // the instance's shared image kernels
    const LowLightKernels *kernels;       // the instance's low-light stages
    XOwnMode own;                         // the own mode of the call (own.on 0: the documented behaviour)
    XCallReport *report;                  // what the call did, filled by the own mode (may be null)
    int32_t strength;                     // the host's strength as given, -44..5: the own mode's target exposure shift
};

// Frames of a scene the own mode's exposure is averaged over.
constexpr int32_t kLowLightOwnHistory = 8;

// The own mode's state, kept in the handle: the exposure of the scene's
// last frames (the log of the key, the top and the upper level) and the
// last frame's luma statistics for the cut test.
struct LowLightOwnState {
    XSceneWindow<kLowLightOwnHistory, 3> scene;
    XFrameStats prev;
    int32_t has_prev;  // prev holds the stream's last frame
    int32_t unused;    // keeps the record a multiple of 8 bytes on every platform
};

struct LowLightHandle {
    uint32_t handle_key;
    int32_t frame_count;  // runs that reached the pipeline (stops at INT32_MAX)
    LowLightConfig config;
    uint32_t out_area[3];
    int32_t *coef;   // stride[0] x height[0] window-count map, filled on the first run
    int32_t *itg;    // integral-image buffer of the filter, zeroed on the first run
    int32_t unused;  // puts the own state on an 8-byte boundary on every platform
    LowLightOwnState own;
};

// On 32-bit builds (the published figures) the record is 2352 bytes: its
// own-mode state takes the fixed block 2268 bytes past the 84 it counts.
static_assert(sizeof(void *) != 4 || sizeof(LowLightHandle) == 2352, "the memory figures' low-light handle");

constexpr uint32_t kLowLightHandleKey = 0x0A4FCDAB;

XMemSize LowLight_MemSize(const LowLightConfig &config);
XAPI LowLight_CreateModule(const LowLightConfig *config, XMem *fix_buf);

// The frame pipeline (low_light_maincall.cpp); the run checks have passed.
uint32_t LowLightProcess(LowLightHandle *handle, LowLightParam *param);
// The own mode's pipeline (low_light_own.cpp): brightening by exposure.
uint32_t LowLightOwnProcess(LowLightHandle *handle, LowLightParam *param);
// The chroma rebuild's record for a stream's colour facts and a curve table
// of kLowLightCurveSteps + 1 values (kept by the caller).
LowLightChromaCurve LowLightChromaCurveOf(const XColour &colour, const int32_t *chan);
