// Dehaze's own mode: the haze model I = J t + A (1 - t).
//
// Everything is judged at the chroma samples' sites (each 2 x 2 block of
// luma with its U and V sample), in R'G'B' terms of the stream's matrix and
// range:
//   1. the dark channel of each site, the least of R', G', B' over its four
//      luma samples, and its least over a patch of sites;
//   2. the airlight A: the mean colour of the sites whose patch dark channel
//      is highest (the haziest bright region: a patch, not a pixel, so a
//      white shirt does not count), averaged over the scene's last frames;
//   3. the dark channel again, each channel divided by the airlight's (a
//      tinted airlight counts as haze), opened (least over the patch, then
//      largest over it, which keeps bright areas to their own outline) and
//      its low percentile, the scene's haze level, averaged like the airlight;
//   4. the transmission t = 1 - w d', w the share of the haze removed (the
//      strength, scaled down where the haze level says the scene is clear),
//      smoothed by the guided filter and bounded below by kTransFloor; d'
//      keeps the haze floor of the opened dark channel (its low level in
//      coarse blocks, spread smoothly between them) and half of what a site
//      shows above it: haze changes slowly across a picture, with distance,
//      while a surface's own colour (foliage, say, whose dark channel is not
//      black) changes quickly, and taking all of it for haze over-darkens;
//   5. J = A + (I - A) / t in Y, U and V alike (the model is affine, so in
//      the planes as in R'G'B'), with the airlight's own chroma (a clearly
//      tinted estimate grown toward what a grey surface under the mean
//      transmission would have shown of it: see UndiluteAirlight); the
//      saturation setting scales the recovered chroma, 1.0 by default.
// A scene judged clear is left as it is, byte for byte.
#include <cmath>
#include <cstring>

#include "dehaze/dehaze_api.h"
#include "filter/colour.h"
#include "filter/filter.h"

namespace {
// Patch radius in sites (a patch of 9 x 9 sites is 18 x 18 luma pixels).
constexpr int32_t kPatch = 4;
// Share of the sites the airlight is read from.
constexpr double kAirShare = 0.002;
// Share of the haze removed per strength step (5: 0.95).
constexpr double kOmegaStep = 0.19;
// Lower bound of the transmission, in 1/255.
constexpr int32_t kTransFloor = 26;
// The haze level of a frame: the opened dark channel (0..1) that this share
// of the sites stays below, the haze even the clearest part of the scene
// shows. Below kClearHaze the scene counts as clear; from kHazyHaze on the
// whole strength applies.
constexpr double kHazeShare = 0.01;
constexpr double kClearHaze = 0.12;
constexpr double kHazyHaze = 0.15;
// The dark channel against the airlight: each channel (at most 2^14 in
// 1/16 levels) times 255 / airlight in 1/2^12 (at most 2^13 for an airlight
// channel of 8 levels or more) stays inside int32.
constexpr int32_t kInvShift = 12;
// Gains of the recovery in 1/4096.
constexpr int32_t kGainShift = 12;
// The haze floor: the opened dark channel's kFloorShare level in each of
// kFloorGrid x kFloorGrid blocks of sites, spread between the blocks'
// centres. Haze changes slowly across a picture (with distance), a surface's
// own colour quickly: of a site's dark channel above the floor only the
// share kAboveFloor (in 1/256) is taken for haze.
constexpr int32_t kFloorGrid = 8;
constexpr double kFloorShare = 0.05;
constexpr int32_t kAboveFloor = 128;

// The per-frame planes of cw x ch sites.
struct Work {
    uint8_t *ymin;      // least luma of each site
    uint8_t *dark;      // dark channel of each site
    uint8_t *tmp;       // first pass of the patch filters
    uint8_t *patch;     // patch result
    uint8_t *trans;     // transmission, 0..255
    uint8_t *filtered;  // transmission smoothed by the guided filter
    uint8_t *row;       // one padded row of the patch filters
    void *scratch;      // the guided filter's scratch area
};


// Least (kMax false) or largest value over the (2 kPatch + 1)^2 patch of
// each site, clipped to the plane.
template <bool kMax>
void PatchFilter(const uint8_t *src, uint8_t *dst, uint8_t *tmp, uint8_t *row, int32_t w, int32_t h) {
    auto pick = [](uint8_t a, uint8_t b) -> uint8_t { return kMax ? (a > b ? a : b) : (a < b ? a : b); };
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *in = src + static_cast<ptrdiff_t>(y) * w;
        for (int32_t k = 0; k < kPatch; ++k) {
            row[k] = in[0];
            row[kPatch + w + k] = in[w - 1];
        }
        std::memcpy(row + kPatch, in, static_cast<size_t>(w));
        uint8_t *out = tmp + static_cast<ptrdiff_t>(y) * w;
        std::memcpy(out, row, static_cast<size_t>(w));
        for (int32_t k = 1; k <= 2 * kPatch; ++k)
            for (int32_t x = 0; x < w; ++x) out[x] = pick(out[x], row[x + k]);
    }
    for (int32_t y = 0; y < h; ++y) {
        uint8_t *out = dst + static_cast<ptrdiff_t>(y) * w;
        const int32_t y0 = y - kPatch < 0 ? 0 : y - kPatch;
        const int32_t y1 = y + kPatch > h - 1 ? h - 1 : y + kPatch;
        std::memcpy(out, tmp + static_cast<ptrdiff_t>(y0) * w, static_cast<size_t>(w));
        for (int32_t yy = y0 + 1; yy <= y1; ++yy) {
            const uint8_t *in = tmp + static_cast<ptrdiff_t>(yy) * w;
            for (int32_t x = 0; x < w; ++x) out[x] = pick(out[x], in[x]);
        }
    }
}

// Level reached from the top by `share` of the n values counted in hist.
int32_t LevelFromTop(const uint32_t hist[256], int32_t n, double share) {
    const double want = share * n < 1.0 ? 1.0 : share * n;
    double cum = 0.0;
    for (int32_t v = 255; v > 0; --v) {
        cum += hist[v];
        if (cum >= want) return v;
    }
    return 0;
}

// Level reached from the bottom by `share` of the n values counted in hist.
int32_t LevelFromBottom(const uint32_t hist[256], int32_t n, double share) {
    const double want = share * n < 1.0 ? 1.0 : share * n;
    double cum = 0.0;
    for (int32_t v = 0; v < 255; ++v) {
        cum += hist[v];
        if (cum >= want) return v;
    }
    return 255;
}

// Walks the sites 0, 1, ... of a row or column of n between the centres of
// kFloorGrid cells: the position (2 i + 1) kFloorGrid 256 / (2 n) - 128 in
// 1/256 of a cell, kept as quotient and remainder so that no step divides.
struct FloorWalk {
    int32_t den, q, r;
    explicit FloorWalk(int32_t n) : den(2 * n), q(kFloorGrid * 256 / (2 * n)), r(kFloorGrid * 256 % (2 * n)) {}
    void Next() {
        r += 2 * kFloorGrid * 256;
        while (r >= den) {
            r -= den;
            ++q;
        }
    }
    // The cell before (0..kFloorGrid - 2) and the weight of the next, 0..256.
    void Place(int32_t *cell, int32_t *weight) const {
        int32_t p = q - 128;
        p = p < 0 ? 0 : (p > (kFloorGrid - 1) * 256 ? (kFloorGrid - 1) * 256 : p);
        *cell = p >> 8 < kFloorGrid - 2 ? p >> 8 : kFloorGrid - 2;
        *weight = p - *cell * 256;
    }
};

// Takes the haze floor out of the dark channel of w x h sites (in place):
// d' = f + kAboveFloor (d - f) / 256, f the floor (at most d).
void AboveFloor(uint8_t *dark, int32_t w, int32_t h) {
    int32_t floor_level[kFloorGrid][kFloorGrid];
    // The floor from every second site of every second row.
    for (int32_t by = 0; by < kFloorGrid; ++by) {
        uint32_t hist[kFloorGrid][256] = {};
        int32_t count[kFloorGrid] = {};
        for (int32_t y = by * h / kFloorGrid; y < (by + 1) * h / kFloorGrid; y += 2) {
            const uint8_t *row = dark + static_cast<ptrdiff_t>(y) * w;
            for (int32_t bx = 0; bx < kFloorGrid; ++bx) {
                const int32_t x1 = (bx + 1) * w / kFloorGrid;
                for (int32_t x = bx * w / kFloorGrid; x < x1; x += 2) ++hist[bx][row[x]];
                count[bx] += (x1 - bx * w / kFloorGrid + 1) / 2;
            }
        }
        for (int32_t bx = 0; bx < kFloorGrid; ++bx)
            floor_level[by][bx] = LevelFromBottom(hist[bx], count[bx], kFloorShare);
    }
    // Each column's weight of the next cell, and where each cell's span of
    // columns ends, walked once.
    uint16_t weight_of[NORB_MAX_WIDTH / 2];
    int32_t span_end[kFloorGrid - 1] = {};
    FloorWalk across(w);
    for (int32_t x = 0; x < w; ++x, across.Next()) {
        int32_t cx, wx;
        across.Place(&cx, &wx);
        weight_of[x] = static_cast<uint16_t>(wx);
        span_end[cx] = x + 1;
    }
    for (int32_t k = 1; k < kFloorGrid - 1; ++k)
        span_end[k] = span_end[k] > span_end[k - 1] ? span_end[k] : span_end[k - 1];
    FloorWalk down(h);
    for (int32_t y = 0; y < h; ++y, down.Next()) {
        int32_t cy, wy;
        down.Place(&cy, &wy);
        // The floor between this row's two rows of cells, then along the row.
        int32_t column[kFloorGrid];
        for (int32_t bx = 0; bx < kFloorGrid; ++bx)
            column[bx] = (256 - wy) * floor_level[cy][bx] + wy * floor_level[cy + 1][bx];
        uint8_t *row = dark + static_cast<ptrdiff_t>(y) * w;
        int32_t x = 0;
        for (int32_t k = 0; k < kFloorGrid - 1; ++k) {
            const int32_t base = column[k] * 256 + 32768, step = column[k + 1] - column[k];
            for (; x < span_end[k]; ++x) {
                int32_t f = (base + weight_of[x] * step) >> 16;
                f = f < row[x] ? f : row[x];
                row[x] = static_cast<uint8_t>(f + ((kAboveFloor * (row[x] - f) + 128) >> 8));
            }
        }
    }
}

// Prepares the handle's filter buffers for a plane of w x h sites.
void PrepareFilter(DehazeHandle *handle, int32_t w, int32_t h) {
    DehazeOwnState &own = handle->own;
    if (own.filter_w == w && own.filter_h == h) return;
    const int32_t r = handle->config.r;
    std::memset(handle->itg, 0, static_cast<size_t>(FilterItgElements(w, h, r)) * sizeof(int32_t));
    BoxCountMap(r, handle->coef, w, h);
    own.filter_w = w;
    own.filter_h = h;
}

// The airlight's chroma, taken out of a bright surface's. The airlight is
// read from the haziest bright region; under haze that is even across the
// picture, that region is as often a bright surface seen through the haze
// as the haze itself, I = J t + A (1 - t), and a surface near grey dilutes
// the airlight's colour to (1 - t) of it. An offset from grey larger than a
// bright surface's own colour shows (from kTintFrom levels, wholly from
// kTintFull) is taken for a tinted airlight: the estimate's offset grows
// toward its value for a grey surface, 1 / (1 - t) times it with t the mean
// transmission, by the share kTintShare (the surface's own colour may carry
// some of it). A nearly neutral estimate, and one under thin haze, is kept
// as it is. The chroma, in
// 1/16 levels, stays inside the stream's chroma range [low16, high16].
constexpr double kTintFrom = 6.0;
constexpr double kTintFull = 10.0;
constexpr double kTintShare = 0.5;
// Thin haze (a mean transmission from kThinFrom, wholly from kThinTo): the
// bright region is mostly the surface, its colour the surface's own, and the
// estimate is kept.
constexpr double kThinFrom = 0.7;
constexpr double kThinTo = 0.85;
void UndiluteAirlight(const uint8_t *trans, int32_t w, int32_t h, int32_t low16, int32_t high16, int32_t a16[2]) {
    const double du = (a16[0] - 2048) / 16.0, dv = (a16[1] - 2048) / 16.0;
    double gate = xLinearStep(std::sqrt(du * du + dv * dv), kTintFrom, kTintFull);
    if (gate <= 0.0) return;
    // The mean transmission, bounded as the recovery bounds it, from every
    // second site of every second row.
    int64_t sum = 0, n = 0;
    for (int32_t i = 0; i < h; i += 2) {
        const uint8_t *row = trans + static_cast<ptrdiff_t>(i) * w;
        for (int32_t j = 0; j < w; j += 2) {
            sum += row[j] < kTransFloor ? kTransFloor : row[j];
            ++n;
        }
    }
    const double t = static_cast<double>(sum) / (255.0 * static_cast<double>(n));
    if (t >= kThinTo) return;
    gate *= xLinearStep(t, kThinTo, kThinFrom);
    const double grow = 1.0 + kTintShare * gate * (1.0 / (1.0 - t) - 1.0);
    for (int32_t c = 0; c < 2; ++c) {
        const double grown = 2048.0 + (a16[c] - 2048) * grow;
        a16[c] = grown < low16 ? low16 : (grown > high16 ? high16 : static_cast<int32_t>(std::floor(grown + 0.5)));
    }
}

// Mean of a luma sum over n pixels in 1/16 levels (-1 for none).
int32_t Mean16(int64_t sum, int64_t n) { return n > 0 ? static_cast<int32_t>(sum * 16 / n) : -1; }
}  // namespace

uint32_t DehazeOwnProcess(DehazeHandle *handle, DehazeParam *param) {
    DehazeOwnState &own = handle->own;
    const XRect roi = param->roi;
    XMat luma, u, v;
    xSubMat(param->img_y, roi.x, roi.y, roi.width, roi.height, &luma);
    const int64_t n_luma = static_cast<int64_t>(roi.width) * roi.height;
    if (roi.width == 0 || roi.height == 0) {
        xCallReportActed(param->report, 0, -1, -1);
        return XERROR_NONE;
    }
    xSubMat(param->img_u, roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2, &u);
    xSubMat(param->img_v, roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2, &v);
    const int32_t cw = roi.width / 2, ch = roi.height / 2;
    const int32_t n_sites = cw * ch;

    // The scene: a single picture, a stream's first frame and a cut restart it.
    XFrameStats stats;
    FrameStatsOf(param->img_y, roi, &stats);
    if (param->own.video_mode == 0 || !own.has_prev || SceneCut(own.prev, stats)) own.scene.Restart();
    own.prev = stats;
    own.has_prev = param->own.video_mode != 0 ? 1 : 0;

    const XColour colour = xColourOf(param->own);
    const XRangeLevels range = colour.range;

    XMem *mem = param->dynamic_mem;
    const int32_t plane = n_sites;
    const int32_t scratch_bytes = static_cast<int32_t>(FilterScratchBytes(cw, ch));
    const int32_t total = 6 * plane + (cw + 2 * kPatch) + scratch_bytes;
    uint8_t *block = static_cast<uint8_t *>(xMemCarve(mem, total));
    Work wk{block,
            block + plane,
            block + 2 * plane,
            block + 3 * plane,
            block + 4 * plane,
            block + 5 * plane,
            block + 6 * plane,
            block + 6 * plane + cw + 2 * kPatch};

    // 1. Dark channel of every site, in 1/255 of the luma span.
    const XChannelGains cg = xChannelGainsOf(colour);
    DehazeSiteColour sites{range.black * 16, cg.r_v,
                           cg.g_u,           cg.g_v,
                           cg.b_u,           static_cast<int32_t>(255.0 * 65536.0 / (colour.luma_span * 16.0) + 0.5),
                           {0, 0, 0}};
    const DehazeKernels &k = *param->kernels;
    int64_t luma_before = 0;
    for (int32_t i = 0; i < ch; ++i) {
        luma_before += k.dark(wk.ymin + static_cast<ptrdiff_t>(i) * cw, wk.dark + static_cast<ptrdiff_t>(i) * cw,
                              xMatRow(&luma, 2 * i), xMatRow(&luma, 2 * i + 1), xMatRow(&u, i), xMatRow(&v, i), cw,
                              &sites);
    }
    PatchFilter<false>(wk.dark, wk.patch, wk.tmp, wk.row, cw, ch);

    // 2. The airlight of this frame: the mean colour of the haziest sites.
    uint32_t hist[256] = {};
    for (int32_t s = 0; s < plane; ++s) ++hist[wk.patch[s]];
    const int32_t top = LevelFromTop(hist, plane, kAirShare);
    double air_y = 0.0, air_u = 0.0, air_v = 0.0;
    int32_t air_n = 0;
    for (int32_t i = 0; i < ch; ++i) {
        const uint8_t *pr = wk.patch + static_cast<ptrdiff_t>(i) * cw;
        const uint8_t *y0 = xMatRow(&luma, 2 * i);
        const uint8_t *y1 = xMatRow(&luma, 2 * i + 1);
        for (int32_t j = 0; j < cw; ++j) {
            if (pr[j] < top) continue;
            air_y += (y0[2 * j] + y0[2 * j + 1] + y1[2 * j] + y1[2 * j + 1]) * 0.25;
            air_u += xMatRow(&u, i)[j];
            air_v += xMatRow(&v, i)[j];
            ++air_n;
        }
    }
    // 3. The scene's airlight, then the dark channel against it.
    const double air_now[4] = {air_y / air_n, air_u / air_n, air_v / air_n, 0.0};
    double pushed[4] = {air_now[0], air_now[1], air_now[2], 0.0};
    // The haze level of this frame enters the window with the airlight it
    // was measured against: measure it with the window's airlight first.
    XSceneWindow<kDehazeOwnHistory, 4> probe = own.scene;
    probe.Push(pushed);
    const double a_y = probe.Mean(0), a_u = probe.Mean(1), a_v = probe.Mean(2);
    const double acb = xChromaLevels(colour, a_u), acr = xChromaLevels(colour, a_v);
    const double a_luma = a_y - range.black;
    const double a_rgb[3] = {a_luma + colour.cr_r * acr, a_luma + colour.cb_g * acb + colour.cr_g * acr,
                             a_luma + colour.cb_b * acb};
    for (int32_t c = 0; c < 3; ++c) {
        const double level = a_rgb[c] < 8.0 ? 8.0 : a_rgb[c];
        sites.inv[c] = static_cast<int32_t>(255.0 * (1 << kInvShift) / (level * 16.0) + 0.5);
    }
    for (int32_t i = 0; i < ch; ++i)
        k.against(wk.dark + static_cast<ptrdiff_t>(i) * cw, wk.ymin + static_cast<ptrdiff_t>(i) * cw, xMatRow(&u, i),
                  xMatRow(&v, i), cw, &sites);
    PatchFilter<false>(wk.dark, wk.patch, wk.tmp, wk.row, cw, ch);
    PatchFilter<true>(wk.patch, wk.dark, wk.tmp, wk.row, cw, ch);
    std::memset(hist, 0, sizeof hist);
    for (int32_t s = 0; s < plane; ++s) ++hist[wk.dark[s]];
    pushed[3] = LevelFromBottom(hist, plane, kHazeShare) / 255.0;
    own.scene.Push(pushed);
    const double haze = own.scene.Mean(3);

    const int32_t strength = param->strength > 0 ? param->strength : kDehazeOwnDefaultStrength;
    double share = (haze - kClearHaze) / (kHazyHaze - kClearHaze);
    share = share < 0.0 ? 0.0 : (share > 1.0 ? 1.0 : share);
    const int32_t omega = static_cast<int32_t>(kOmegaStep * strength * share * 256.0 + 0.5);
    if (omega == 0) {
        // A clear scene: left as it is.
        xMemGiveBack(mem, total);
        xCallReportActed(param->report, 0, Mean16(luma_before, n_luma), Mean16(luma_before, n_luma));
        return XERROR_NONE;
    }

    // 4. Transmission, from the haze above the floor in part, smoothed and bounded.
    AboveFloor(wk.dark, cw, ch);
    for (int32_t s = 0; s < plane; ++s) wk.trans[s] = static_cast<uint8_t>(255 - ((omega * wk.dark[s] + 128) >> 8));
    PrepareFilter(handle, cw, ch);
    guide_filter_fixed(param->filter_kernels, wk.scratch, wk.trans, wk.filtered, handle->coef, handle->itg, cw, ch,
                       handle->config.r);

    // 5. The airlight's chroma, then the recovery with it.
    int32_t air_c[2] = {static_cast<int32_t>(a_u * 16.0 + 0.5), static_cast<int32_t>(a_v * 16.0 + 0.5)};
    UndiluteAirlight(wk.filtered, cw, ch, range.c_low * 16, range.c_high * 16, air_c);
    const int32_t level = param->own.level > 0 ? param->own.level : kDehazeOwnDefaultSaturation;
    const int32_t satu = static_cast<int32_t>((0.8 + 0.1 * (level - 1)) * 4096.0 + 0.5);
    int32_t gain[256], gain_c[256];
    for (int32_t t = 0; t < 256; ++t) {
        const int32_t tt = t < kTransFloor ? kTransFloor : t;
        gain[t] = (255 * (1 << kGainShift) + tt / 2) / tt;
        gain_c[t] = static_cast<int32_t>((static_cast<int64_t>(gain[t]) * satu + 2048) >> kGainShift);
    }
    const DehazeRecovery recovery{gain,
                                  gain_c,
                                  {static_cast<int32_t>(a_y * 16.0 + 0.5), air_c[0], air_c[1]},
                                  range.black,
                                  range.white,
                                  range.c_low,
                                  range.c_high};
    int64_t luma_after = 0;
    for (int32_t i = 0; i < ch; ++i)
        luma_after += k.recover(xMatRow(&luma, 2 * i), xMatRow(&luma, 2 * i + 1), xMatRow(&u, i), xMatRow(&v, i),
                                wk.filtered + static_cast<ptrdiff_t>(i) * cw, cw, &recovery);
    // Odd leftovers cannot occur: the rounded region is a multiple of 16.
    xMemGiveBack(mem, total);
    xCallReportActed(param->report, 1, Mean16(luma_before, n_luma), Mean16(luma_after, n_luma));
    return XERROR_NONE;
}
