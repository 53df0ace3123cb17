// The HDR frame pipeline: style choice with the debounced dark-scene test,
// tone mapping, chroma saturation, the temporal linear stretch and the
// frame counter.
#pragma once

#include <cstdint>

#include "hdr/hdr_api.h"

// Frame counts wrap from the largest multiple of 50 below 2^31 back to 50,
// so the 50-frame schedule holds and no later frame reads as a first one.
constexpr int32_t kHdrFrameCountWrap = (INT32_MAX / 50) * 50;
constexpr int32_t kHdrFrameCountRestart = 50;

// Processes one frame that passed the run checks; always XERROR_NONE.
uint32_t HdrProcess(HdrHandle *handle, HdrParam *param);

// Average of every tenth sample of each row of the whole luma plane; 1 (dark)
// below 100.0. Debounced over 52 disagreeing frames unless n is 0. Returns
// the decision and updates both fields.
int32_t DarkSceneDetect(const XMat *img, int32_t *dark_switch_count, int32_t *dark_scene, int32_t n);

// The 5 % level from below and the 10 % level from above of the histogram
// of every pixel of img.
void StretchLevels(const XMat *img, uint8_t *low, uint8_t *high);

// Brightening linear stretch of img in place between levels smoothed over
// the stream (its curve looked up with the level lookup of k); updates both
// levels. Always XERROR_NONE.
uint32_t TempLinearStrenth(const FilterKernels *k, uint8_t *stretch_low, uint8_t *stretch_high, XMat *img, int32_t n);
