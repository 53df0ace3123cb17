// The five module configurations the front end fills for an instance's
// geometry: the memory plan and module creation both start from them.
#pragma once

#include <cstdint>

#include "dehaze/dehaze_api.h"
#include "denoise/denoise_api.h"
#include "hdr/hdr_api.h"
#include "low_light/low_light_api.h"
#include "wb/wb_api.h"

struct ModuleConfigs {
    DehazeConfig dehaze;
    LowLightConfig low_light;
    WBConfig wb;
    DenoiseConfig denoise;
    HdrConfig hdr;
};

// Log settings of level 1 into the log file, the geometry, radius 16 and
// eps 0.01 for both guided filters, inverted luma for low light, the full
// non-local means for denoise, saturation without the stretch for HDR.
ModuleConfigs FillConfigs(const int32_t stride[3], const int32_t width[3], const int32_t height[3]);
