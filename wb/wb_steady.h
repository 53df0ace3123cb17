// White balance's own steady mode: the illuminant is estimated by shades of
// grey (the 6-norm of each of R, G and B) over samples neither clipped, nor
// dark, nor strongly coloured, in RGB terms of the stream's matrix and range;
// averaged over the last frames of the scene; gated by its confidence (no
// correction when it lies within a small distance of neutral, when it lies so
// far from neutral that one colour dominates the scene, or when few samples
// qualify); and removed as gains on R, G and B, normalised so that grey
// keeps its luma. The luma plane is not changed: the chroma of each 2 x 2
// block becomes that of the block's RGB under the gains.
#pragma once

#include <cstdint>

#include "filter/frame_stats.h"
#include "wb/wb_kernels.h"
#include "xmode.h"

struct WBParam;

// Frames of a scene the estimates are averaged over: the mode's state
// depends on at most this many past frames.
constexpr int32_t kWBSteadyWindow = 16;

struct WBSteadyState {
    XSceneWindow<kWBSteadyWindow, 4> window;  // per frame: illuminant R, G, B (mean 1), confidence 0..1
    XFrameStats prev;                         // statistics of the frame before, for the cut test
    int32_t has_prev;                         // 1: prev holds a frame of this stream
    int32_t reserved;
};

// One frame's illuminant estimate.
struct WBIlluminant {
    double rgb[3];      // the 6-norms of R, G and B over the samples taken, scaled to mean 1 (1, 1, 1 when none)
    double taken;       // share of the samples read that were taken, 0..1
    double confidence;  // 0: no correction .. 1: the full correction
};

void WBSteadyRestart(WBSteadyState *state);

// The estimate over the region's chroma samples (one in step x step, step
// the smallest that reads at most 65536), each with the mean luma of its
// 2 x 2 block.
WBIlluminant WBEstimateIlluminant(const XMat *y, const XMat *u, const XMat *v, const XRect &roi, const XOwnMode &own);

// The correction of illuminant rgb (mean 1) applied in full times amount
// (0..1), as the fixed-point rows of WBGainCoeffs; false when it changes
// nothing.
bool WBGainCoeffsOf(const double rgb[3], double amount, const XOwnMode &own, WBGainCoeffs *c);

// The own pipeline for one frame that passed the run checks; always XERROR_NONE.
uint32_t WBSteadyProcess(WBSteadyState *state, WBParam *param);
