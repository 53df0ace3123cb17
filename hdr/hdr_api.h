// HDR module: scaled Reinhard tone mapping of the luma inside the region,
// with key and white point estimated from the frame, applied always or only
// while the scene is judged dark; then the chroma saturation and, when
// configured, a temporally smoothed linear stretch of the luma.
#pragma once

#include "filter/filter_kernels.h"
#include "hdr/hdr_steady.h"
#include "xapi.h"
#include "xmode.h"

struct HdrConfig {
    XLogCallback log_callback;
    int32_t log_level;
    int32_t width;               // luma width of the instance's frames
    int32_t height;              // luma height
    int32_t enable_temp_linear;  // nonzero: TempLinearStrenth after tone mapping
    int32_t enable_saturation;   // nonzero: chroma saturation after tone mapping
};

// Run parameters of one frame.
struct HdrParam {
    XMat *img_y;  // whole luma plane, changed in place inside roi
    XMat *img_u;  // U plane, or null for a luma-only frame
    XMat *img_v;  // V plane, or null for a luma-only frame
    XMem *dynamic_mem;
    int32_t video_mode;  // 0: the frame restarts the stream's temporal state
    XRect roi;
    int32_t scale;                        // strength multiplier of the key, > 0 (the steady mode: 1..10)
    int32_t user_style;                   // 0 never, 1 always, 2 or more while the scene is dark
    const FilterKernels *filter_kernels;  // the instance's shared image kernels
    XOwnMode own;                         // the own mode of the call (own.on 0: the documented behaviour)
    XCallReport *report;                  // what the call did, filled by the own mode
};

// The handle, carved from the fixed block, with the state kept between frames.
struct HdrHandle {
    uint32_t handle_key;
    int32_t frame_count;        // runs since creation or the last restart
    double tone_key;            // smoothed key of the tone mapping
    double tone_white;          // white point of the tone mapping
    int32_t dark_scene;         // debounced dark-scene decision, 0 or 1
    int32_t dark_switch_count;  // consecutive frames disagreeing with dark_scene
    uint8_t stretch_low;        // smoothed levels of the linear stretch
    uint8_t stretch_high;
    HdrConfig config;
    uint32_t out_area[3];
    uint8_t *reserved_plane;  // 4 * width * height bytes, never read or written
    HdrSteadyState steady;    // the steady mode's state (own.on), untouched otherwise
};

constexpr uint32_t kHdrHandleKey = 0x1245CDAD;

XMemSize Hdr_MemSize(const HdrConfig &config);
XAPI Hdr_CreateModule(const HdrConfig *config, XMem *fix_buf);
