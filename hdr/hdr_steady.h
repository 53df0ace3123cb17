// HDR's own steady mode: the scene's white point and log-average key are
// estimated on every frame, averaged over the last frames of the scene, and
// turn into one luma curve (and one chroma gain) per frame. An under-exposed
// scene (its highlights well below white) is lifted: its white point is
// taken to the target white and its key towards the target middle grey of
// the strength; a scene whose highlights reach white is exposed as intended
// and left alone, whatever its mean; in between the change is continuous.
#pragma once

#include <cstdint>

#include "filter/frame_stats.h"
#include "xmode.h"

struct HdrParam;

// Frames of a scene the estimates are averaged over: the mode's state
// depends on at most this many past frames.
constexpr int32_t kHdrSteadyWindow = 24;
// The steady mode's strength: the target middle grey, 1 (darkest) to 10.
constexpr int32_t kHdrSteadyStrengthMin = 1;
constexpr int32_t kHdrSteadyStrengthMax = 10;

// The state kept between the frames of a stream.
struct HdrSteadyState {
    XSceneWindow<kHdrSteadyWindow, 2> window;  // per frame: white point, ln(log-average key)
    XFrameStats prev;                          // statistics of the frame before, for the cut test
    int32_t has_prev;                          // 1: prev holds a frame of this stream
    int32_t reserved;
};

// The curves of one frame from its scene's smoothed estimates.
struct HdrSteadyCurves {
    uint8_t luma[256];
    uint8_t chroma[256];
    int32_t acted;  // 1: some entry differs from its own level
};

// Restarts the state (a stream's first frame).
void HdrSteadyRestart(HdrSteadyState *state);

// The curves for a scene of smoothed white point `white` and key `key`
// (levels relative to the range, 0..1) at a strength of 1..10.
void HdrSteadyCurvesOf(double white, double key, int32_t strength, const XRangeLevels &range, HdrSteadyCurves *curves);

// The own pipeline for one frame that passed the run checks; always XERROR_NONE.
uint32_t HdrSteadyProcess(HdrSteadyState *state, HdrParam *param);
