// norb's own denoise mode: a motion-compensated temporal filter over the
// kDenoiseOwnBefore frames before and the kDenoiseOwnDelay after each frame,
// weighted by the match error against a noise model read from the footage
// (noise level per range of luma levels, and one for chroma), then non-local
// means at the level each pixel's average left. Pipeline in denoise_own.cpp, noise model in
// denoise_own_noise.cpp, motion search in denoise_own_motion.cpp.
#pragma once

#include "denoise/denoise_api.h"
#include "denoise/denoise_kernels.h"
#include "filter/frame_stats.h"
#include "xapi.h"
#include "xmode.h"

// Frames each call hands back late on a stream: the frames matched to each
// frame are the kDenoiseOwnBefore before it and the kDenoiseOwnDelay after it.
constexpr int32_t kDenoiseOwnDelay = 2;
constexpr int32_t kDenoiseOwnBefore = 6;
// Frames held: the frame being filtered and its neighbours.
constexpr int32_t kDenoiseOwnRing = kDenoiseOwnBefore + 1 + kDenoiseOwnDelay;
// Ranges of luma levels of the noise model, cut evenly over black..white.
constexpr int32_t kDenoiseOwnBands = 8;
// Frames whose noise estimates are averaged into a frame's model: the frame
// and the kDenoiseOwnWindow - 1 before it in its scene (and the frames
// after it that are held).
constexpr int32_t kDenoiseOwnWindow = 8;
// The frames before a frame that its output depends on at most: a stream
// entered this many frames early gives the same bytes from there on.
constexpr int32_t kDenoiseOwnHistory = kDenoiseOwnWindow - 1;
// Fields of one frame's noise estimate: per band the sum of the flat blocks'
// variances and their count, then the same for chroma.
constexpr int32_t kDenoiseOwnNoiseFields = 2 * kDenoiseOwnBands + 2;
// Side of the motion blocks (luma pixels) and of the noise estimate's tiles.
constexpr int32_t kDenoiseOwnBlock = 8;
constexpr int32_t kDenoiseOwnTile = 16;
// Floor of the own mode's fixed-block record (its size on 32-bit builds at
// most): the memory formula counts this many bytes for it.
constexpr int32_t kDenoiseOwnRecordBytes = 8192;

// The own mode's dynamic requirement beyond the classic one (three luma
// pixel counts): this many bytes per luma column and the spare bytes.
constexpr int32_t kDenoiseOwnRowBytes = 368;
constexpr int32_t kDenoiseOwnSpareBytes = 8192;

// A motion vector in half luma pixels.
struct DenoiseOwnVector {
    int16_t x;
    int16_t y;
};

// One held frame: its planes and luma pyramid, and what was read off it.
struct DenoiseOwnFrame {
    int32_t scene;   // scene number: frames of one scene share it
    int32_t copy;    // 1: byte for byte the frame before it (a repeat; counts as that frame)
    int32_t linked;  // 1: the frame before it is of its scene, and back and fwd hold the motion between them
    double noise[kDenoiseOwnNoiseFields];
};

// The own mode's state, carved from the fixed block beside the handle.
struct DenoiseOwnState {
    int32_t frames;     // frames taken in since the stream started (stops at INT32_MAX)
    int32_t newest;     // slot of the newest frame
    int32_t scene;      // scene number of the newest frame
    int32_t has_stats;  // 1: stats holds the newest frame's statistics
    XFrameStats stats;  // luma statistics of the newest frame (the scene-cut test's)
    DenoiseOwnFrame held[kDenoiseOwnRing];
    XSceneWindow<kDenoiseOwnWindow, kDenoiseOwnNoiseFields> window;  // estimates of the last frames filtered
    int32_t window_scene;                                            // scene of the estimates in window (-1: none)
    XMat *plane[kDenoiseOwnRing][3];                                 // held frames' Y, U, V
    XMat *pyramid[kDenoiseOwnRing][2];                               // held frames' luma at half and quarter size
    // Per held frame (where linked): the motion of its blocks into the frame
    // before it, and of the frame before it into it. Every frame is searched
    // against its neighbour once, as it comes in; the motion to the farther
    // neighbours is chained from these and refined.
    DenoiseOwnVector *back[kDenoiseOwnRing];
    DenoiseOwnVector *fwd[kDenoiseOwnRing];
};

// The noise model of one frame: variance per luma level (in the stream's
// levels) and of chroma, each already scaled by the strength.
struct DenoiseOwnModel {
    double luma_var[256];
    double chroma_var;
    double sigma;  // the model's typical luma level (mid bands), for the motion search
};

// Strength 1..5 scales the noise model's level by strength / 2: 2 is 1x.
double DenoiseOwnScale(int32_t strength);

// Bytes of the fixed block the own mode takes (its record, the held frames
// beyond the two the handle holds, the pyramid of every held frame).
int64_t DenoiseOwnFixedBytes(const int32_t width[3], const int32_t height[3]);
// Carves the state and its matrices (reusing the handle's cur and prior
// frames as two of the held ones).
DenoiseOwnState *DenoiseOwnCreate(XMem *fix_buf, const int32_t width[3], const int32_t height[3], XMat *const cur[3],
                                  XMat *const prior[3]);
void DenoiseOwnRestart(DenoiseOwnState *s);

// The own mode's frame procedure: video_mode 0 filters the frame alone
// (spatially, no state), nonzero takes it into the stream and hands back the
// frame kDenoiseOwnDelay calls old.
uint32_t DenoiseOwnProcess(DenoiseOwnState *s, const DenoiseParam *param);

// ---------------------------------------------------------------------------
// Noise model (denoise_own_noise.cpp).

// One frame's estimate: luma variance on the flattest kDenoiseOwnTile tiles
// of each band (a low percentile of the tiles' Laplacian energy, corrected
// for the percentile), chroma likewise on U and V.
void DenoiseOwnEstimate(const DenoiseKernels *k, XMat *const planes[3], const XRangeLevels &range,
                        double out[kDenoiseOwnNoiseFields]);
// The model from a sum of estimates, scaled by `scale` (strength).
void DenoiseOwnModelOf(const double sum[kDenoiseOwnNoiseFields], const XRangeLevels &range, double scale,
                       DenoiseOwnModel *m);

// ---------------------------------------------------------------------------
// Motion search (denoise_own_motion.cpp).

// Blocks of a motion field across and down for a luma plane of w x h.
inline int32_t DenoiseOwnFieldCols(int32_t w) { return (w + kDenoiseOwnBlock - 1) / kDenoiseOwnBlock; }
inline int32_t DenoiseOwnFieldRows(int32_t h) { return (h + kDenoiseOwnBlock - 1) / kDenoiseOwnBlock; }
// The motion of every kDenoiseOwnBlock block of `cur` into `ref` (blocks
// across, down: (w0 + 7) / 8, (h0 + 7) / 8), coarse to fine over the two
// pyramids, half-pixel at the end. Scratch comes from dynamic_mem and goes back.
void DenoiseOwnSearch(const DenoiseKernels *k, const XMat *cur, XMat *const cur_pyr[2], const XMat *ref,
                      XMat *const ref_pyr[2], double sigma, DenoiseOwnVector *field, XMem *dynamic_mem);
// The motion two steps away from the motion one step away: with `a` the
// motion of a frame's blocks into frame m and `p` that of m's blocks into
// frame m', out[b] = a[b] + p[the block of m that block b's centre moves to]
// (held inside the field). Fields of w0 x h0 luma pixels.
void DenoiseOwnChain(const DenoiseOwnVector *a, const DenoiseOwnVector *p, int32_t w0, int32_t h0,
                     DenoiseOwnVector *out);
// Refines a chained field in place against ref: a block whose predicted
// match costs at most the noise a true match leaves keeps it; the others are
// searched around it in whole pixels, then in half pixels.
void DenoiseOwnRefine(const DenoiseKernels *k, const XMat *cur, const XMat *ref, double sigma, DenoiseOwnVector *field);
