// Stages of the denoise module: the temporal path's noise estimate, motion
// mask and temporal filter (denoise_maincall.cpp) and the two smoothers
// (denoise_smooth.cpp). All images are 8-bit one-channel matrices, each
// addressed with its own step. None of the stages fails.
#pragma once

#include "denoise/denoise_api.h"

// ---------------------------------------------------------------------------
// History rule of the temporal path.

// True when a temporal run with this frame count (after its increment) and
// this noise level of cur[0] filters and hands back the previous input frame.
inline bool DenoiseOutputsPrevious(int32_t frame_count, int32_t noise) {
    return frame_count >= 3 && noise > kDenoiseNoiseFloor;
}

// Prior-frame weight of the temporal filter for lamda 1..5.
float DenoiseTemporalWeight(int32_t lamda);

// ---------------------------------------------------------------------------
// Noise estimation, motion detection and temporal filter.

// Noise level of the whole matrix: the standard deviation of its Laplacian
// over the pixels with a full 3x3 neighbourhood, truncated, times the size
// multiplier H / 288 + W / 352 + 1 when W >= 400 or H >= 300. A matrix with no
// such pixel (fewer than 3 rows or columns) gives 0.
int32_t EstimateNoise(const DenoiseKernels *k, const XMat *img);
// EstimateNoise's level and, beside it, the pixel noise level of the
// flattest parts of the matrix, which texture does not raise and which the
// size multiplier does not scale: the Laplacian's standard deviation over
// the whole kDenoiseFlatTile-pixel tiles from row and column 1 on, of the
// tile at the kDenoiseFlatPercent-th percentile of their sums, truncated, at
// most `noise` / the size multiplier. A matrix without a whole tile gives
// EstimateNoise's level and that level / the multiplier. Scratch of one
// 64-bit sum per tile comes from dynamic_mem and goes back.
constexpr int32_t kDenoiseFlatTile = 32;
constexpr int32_t kDenoiseFlatPercent = 10;
struct DenoiseNoiseLevels {
    int32_t noise;
    int32_t flat;
};
DenoiseNoiseLevels EstimateNoiseLevels(const DenoiseKernels *k, const XMat *img, XMem *dynamic_mem);
// Size multiplier of the noise level.
int32_t DenoiseNoiseMultiplier(int32_t rows, int32_t cols);

// Writes 255 (moving) or 0 (static) into every pixel of patchtable: the 4x4
// blocks off the outermost ring of the block grid by the energy of block-sum
// differences between cur and next around them, everything else 0 (static).
// patchtable has next's size; cur has at least that size.
void MoveDetect_Fixed(const DenoiseKernels *k, XMat *patchtable, const XMat *cur, const XMat *next, int32_t noise,
                      XMem *dynamic_mem);
// The ghost-free form of the same mask for a pixel noise level sigma, with
// the threshold of the level kDenoiseMotionSigmas * sigma: a block that is
// not moving against next but whose energy of block-sum differences between
// cur and prior exceeds the threshold is kDenoiseMaskNext (filtered with
// next instead of prior). When more than half of the inner blocks that do
// not move against next differ from prior (a scene cut; in a pan the blocks
// that differ from prior move against next too), every pixel of patchtable
// that is not 255 is kDenoiseMaskNext and the function returns true, so that
// the frame is filtered without the prior frame. prior has at least next's
// size.
constexpr int32_t kDenoiseMotionSigmas = 2;
bool MoveDetect_GhostFree(const DenoiseKernels *k, XMat *patchtable, const XMat *prior, const XMat *cur,
                          const XMat *next, int32_t sigma, XMem *dynamic_mem);
// Motion threshold of a noise level.
int32_t DenoiseMotionThreshold(int32_t noise);

// Pixel limits of the temporal filter (DenoiseTemporalRow): a pixel takes
// the mean with next only within `next` of it, and the prior only within
// `prior` of it. The classic mode's are {0, 255} (its mask holds no
// kDenoiseMaskNext, and every static pixel takes the prior).
struct DenoiseLimits {
    uint8_t next;
    uint8_t prior;
};
// The ghost-free mode's limits for a pixel noise level sigma: kDenoiseNextSigmas
// and kDenoisePriorSigmas times sigma, at most 255.
constexpr int32_t kDenoiseNextSigmas = 4;
constexpr int32_t kDenoisePriorSigmas = 5;
DenoiseLimits GhostFreeLimits(int32_t sigma);

// Filtered luma of the region's interior into out: static pixels blend prior
// and cur and subtract the correction, moving pixels take cur, pixels marked
// kDenoiseMaskNext take the mean of cur and next, each within its limit.
// Writes only the interior of out.
void TemporalDenoise(const DenoiseKernels *k, const XMat *patchtable, const XMat *prior, const XRect *roi,
                     const XMat *cur, const XMat *next, XMat *out, float w, DenoiseLimits limits);

// ---------------------------------------------------------------------------
// Non-local means and bilateral smoothing (denoise_smooth.cpp).

// Rows of the non-local-means weights: strengths 1..100.
constexpr int32_t kNlmStrengthMax = 100;
// Strength of a noise level: trunc(0.3 * noise) limited to 1..100.
int32_t NlmStrength(int32_t noise);
// nlm_weight[h - 1]: the 256 weights floor(100000 * exp(-d / h)) of strength h.
const int32_t *NlmWeightRow(int32_t h);
// bilateral_space[dy + 2][dx + 2] = floor(32 * exp(-(dx^2 + dy^2) / 40))
// (constant, so that vector forms can fold the weights of their taps; each
// file keeps its own copy) and
// bilateral_range[d].
constexpr uint16_t kBilateralSpace[5][5] = {
    {26, 28, 28, 28, 26}, {28, 30, 31, 30, 28}, {28, 31, 32, 31, 28}, {28, 30, 31, 30, 28}, {26, 28, 28, 28, 26},
};
extern const uint16_t kBilateralRange[256];
// The spatial weight of tap t of kDenoiseBilateralTaps and the tap's offset
// from the pixel in a matrix of row step `step` (static: the vector forms
// share no code, xcpu.h).
static constexpr int32_t DenoiseBilateralTapSpace(int32_t t) {
    return kBilateralSpace[kDenoiseBilateralTaps[t][0] + 2][kDenoiseBilateralTaps[t][1] + 2];
}
static constexpr ptrdiff_t DenoiseBilateralTapAt(int32_t t, ptrdiff_t step) {
    return kDenoiseBilateralTaps[t][0] * step + kDenoiseBilateralTaps[t][1];
}
// Builds the weight tables the stages read (once per process; later calls
// return at once, and calls from several threads are safe).
void DenoiseBuildTables();

// Smooths, in scan order and in place, the pixels of the region's interior
// that patchtable marks 255. Pixels closer than 3 to the image's edge, whose
// window would leave the image, are left as they are.
void NlmSmooth_Fixed(const DenoiseKernels *k, const XRect *roi, XMat *img, int32_t noise, const XMat *patchtable);
// The ghost-free mode's weights for a pixel noise level sigma:
// floor(kNlmGhostFreeWeight * exp(-d / h)) for d = 0 .. kNlmGhostFreeDistances
// - 1, with h = sigma / 2, at least 1.
void NlmGhostFreeTable(int32_t sigma, uint8_t table[kNlmGhostFreeDistances]);
// The ghost-free mode's smoothing of the same pixels: each from the
// unsmoothed image (nlm_ghost_free_row), so that every pixel of a row can be
// smoothed at once. Each row's result waits in a ring of 4 rows, carved from
// dynamic_mem and given back, until the last row that reads the row is done.
void NlmSmooth_GhostFree(const DenoiseKernels *k, const XRect *roi, XMat *img, int32_t sigma, const XMat *patchtable,
                         XMem *dynamic_mem);
// The same with the weights of any table (kNlmGhostFreeDistances entries of
// at most kNlmGhostFreeWeight).
void NlmSmooth_Table(const DenoiseKernels *k, const XRect *roi, XMat *img, const uint8_t *table, const XMat *patchtable,
                     XMem *dynamic_mem);
// 5x5 bilateral filter of the matrix in place; its 2-pixel border keeps its
// values. Scratch of the matrix's size comes from dynamic_mem.
void BilateralSmooth_Fixed(const DenoiseKernels *k, XMat *mat, XMem *dynamic_mem);
