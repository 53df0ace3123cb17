// White balance's own steady mode.
#include "wb/wb_steady.h"

#include <algorithm>
#include <cmath>

#include "filter/colour.h"
#include "wb/wb_api.h"
#include "xcore/xmath.h"

namespace {
// Samples taken: every channel within [kDarkest, kBrightest] of the range
// (not clipped, not lost in noise), and (max - min) / max of the three at
// most 0.55 (a grey under any plausible cast passes).
constexpr double kDarkest = 0.04;
constexpr double kBrightest = 0.95;
constexpr int32_t kColourNum = 11;  // (max - min) / max at most 11/20
constexpr int32_t kColourDen = 20;
// The estimate reads the chroma samples on a grid of one in step x step,
// step the smallest that reads at most kMostSamples of them: small frames
// whole, so that a pan's shift of a sample or two moves the estimate little.
constexpr int64_t kMostSamples = 65536;
// Levels of R, G and B in the estimate: 1/kRgbOne of the range.
constexpr int32_t kRgbOne = 1024;
// The confidence: the estimate's distance from neutral (the RMS of its
// channels' deviation from 1) from kNeutralBelow (nothing) to kNeutralAbove
// (in full, smoothly between: a scene of one dominant hue reads as a mild
// cast, and is corrected only part of the way); beyond kCastAbove it falls,
// to nothing at kCastLimit, where one colour rather than a light dominates;
// and the share of samples taken from kTakenBelow (nothing) to kTakenAbove
// (in full).
constexpr double kNeutralBelow = 0.03;
constexpr double kNeutralAbove = 0.15;
constexpr double kCastAbove = 0.45;
constexpr double kCastLimit = 0.65;
constexpr double kTakenBelow = 0.10;
constexpr double kTakenAbove = 0.25;
// Gains on R, G and B are kept within these.
constexpr double kGainMin = 0.5;
constexpr double kGainMax = 2.0;

// Normalised Y, U, V (Y 0..1 over the range, U and V -0.5..0.5) to R, G, B and back.
void ToRgb(const XColour &m, double y, double u, double v, double rgb[3]) {
    rgb[0] = y + 2.0 * (1.0 - m.kr) * v;
    rgb[2] = y + 2.0 * (1.0 - m.kb) * u;
    rgb[1] = (y - m.kr * rgb[0] - m.kb * rgb[2]) / (1.0 - m.kr - m.kb);
}
void ToYuv(const XColour &m, const double rgb[3], double yuv[3]) {
    yuv[0] = m.kr * rgb[0] + (1.0 - m.kr - m.kb) * rgb[1] + m.kb * rgb[2];
    yuv[1] = (rgb[2] - yuv[0]) / (2.0 * (1.0 - m.kb));
    yuv[2] = (rgb[0] - yuv[0]) / (2.0 * (1.0 - m.kr));
}

int32_t Fixed16(double x) { return static_cast<int32_t>(std::floor(x * 65536.0 + 0.5)); }
// x in 1/16384, within the kernels' -32767..32767.
int32_t Fixed14(double x) {
    const double f = std::floor(x * 16384.0 + 0.5);
    return f < -32767.0 ? -32767 : (f > 32767.0 ? 32767 : static_cast<int32_t>(f));
}

// The chroma region of the luma region roi.
void ChromaRegion(const XMat *plane, const XRect &roi, XMat *out) {
    xSubMat(plane, roi.x >> 1, roi.y >> 1, roi.width >> 1, roi.height >> 1, out);
}
}  // namespace

void WBSteadyRestart(WBSteadyState *state) {
    state->window.Restart();
    state->has_prev = 0;
}

WBIlluminant WBEstimateIlluminant(const XMat *y, const XMat *u, const XMat *v, const XRect &roi, const XOwnMode &own) {
    const XColour m = xColourOf(own);
    const XRangeLevels range = xRangeLevels(own.full_range);
    // R, G and B of a sample in 1/kRgbOne of the range, from Y, U and V in
    // fixed point (1/65536): each a weighted sum of the three.
    const double y_scale = kRgbOne / static_cast<double>(range.white - range.black);
    const double c_scale = kRgbOne / static_cast<double>(range.c_high - range.c_low);
    const double kg = 1.0 - m.kr - m.kb;
    const int32_t w_y = Fixed16(y_scale);
    const int32_t r_v = Fixed16(2.0 * (1.0 - m.kr) * c_scale);
    const int32_t b_u = Fixed16(2.0 * (1.0 - m.kb) * c_scale);
    const int32_t g_u = Fixed16(-m.kb * 2.0 * (1.0 - m.kb) / kg * c_scale);
    const int32_t g_v = Fixed16(-m.kr * 2.0 * (1.0 - m.kr) / kg * c_scale);
    const int32_t darkest = static_cast<int32_t>(kDarkest * kRgbOne);
    const int32_t brightest = static_cast<int32_t>(kBrightest * kRgbOne);
    // The sixth power of every level a sample can take.
    double power6[kRgbOne + 1];
    for (int32_t i = 0; i <= kRgbOne; ++i) {
        const double x = static_cast<double>(i) / kRgbOne;
        const double sq = x * x;
        power6[i] = sq * sq * sq;
    }
    XMat cu, cv;
    ChromaRegion(u, roi, &cu);
    ChromaRegion(v, roi, &cv);
    const int32_t x0 = roi.x >> 1, y0 = roi.y >> 1;
    int32_t step = 1;
    while (static_cast<int64_t>((cu.rows + step - 1) / step) * ((cu.cols + step - 1) / step) > kMostSamples) ++step;
    double sum[3] = {0.0, 0.0, 0.0};
    int64_t taken = 0, read = 0;
    for (int32_t r = 0; r < cu.rows; r += step) {
        const uint8_t *l0 = xMatRow(y, 2 * (y0 + r)) + 2 * x0;
        const uint8_t *l1 = xMatRow(y, 2 * (y0 + r) + 1) + 2 * x0;
        const uint8_t *ru = xMatRow(&cu, r);
        const uint8_t *rv = xMatRow(&cv, r);
        for (int32_t c = 0; c < cu.cols; c += step) {
            ++read;
            const int32_t luma = ((l0[2 * c] + l0[2 * c + 1] + l1[2 * c] + l1[2 * c + 1] + 2) >> 2) - range.black;
            const int32_t du = ru[c] - 128, dv = rv[c] - 128;
            const int32_t base = w_y * luma + 32768;
            const int32_t rgb[3] = {(base + r_v * dv) >> 16, (base + g_u * du + g_v * dv) >> 16,
                                    (base + b_u * du) >> 16};
            const int32_t hi = std::max(rgb[0], std::max(rgb[1], rgb[2]));
            const int32_t lo = std::min(rgb[0], std::min(rgb[1], rgb[2]));
            if (lo < darkest || hi > brightest || (hi - lo) * kColourDen > kColourNum * hi) continue;
            ++taken;
            for (int32_t k = 0; k < 3; ++k) sum[k] += power6[rgb[k]];
        }
    }
    WBIlluminant e{{1.0, 1.0, 1.0}, 0.0, 0.0};
    if (taken == 0) return e;
    double mean = 0.0;
    for (int32_t k = 0; k < 3; ++k) {
        e.rgb[k] = xPow(sum[k] / static_cast<double>(taken), 1.0 / 6.0);
        mean += e.rgb[k] / 3.0;
    }
    double dev = 0.0;
    for (int32_t k = 0; k < 3; ++k) {
        e.rgb[k] /= mean;
        dev += (e.rgb[k] - 1.0) * (e.rgb[k] - 1.0) / 3.0;
    }
    dev = std::sqrt(dev);
    e.taken = static_cast<double>(taken) / static_cast<double>(read);
    e.confidence = xSmoothStep(dev, kNeutralBelow, kNeutralAbove) * xSmoothStep(dev, kCastLimit, kCastAbove) *
                   xSmoothStep(e.taken, kTakenBelow, kTakenAbove);
    return e;
}

bool WBGainCoeffsOf(const double rgb[3], double amount, const XOwnMode &own, WBGainCoeffs *c) {
    if (!(amount > 0.0)) return false;
    const XColour m = xColourOf(own);
    const XRangeLevels range = xRangeLevels(own.full_range);
    // Gains 1 / illuminant, raised to the amount, scaled so that grey keeps its luma.
    double g[3];
    for (int32_t k = 0; k < 3; ++k) g[k] = xPow(rgb[k] > 0.0 ? 1.0 / rgb[k] : 1.0, amount);
    const double grey = m.kr * g[0] + (1.0 - m.kr - m.kb) * g[1] + m.kb * g[2];
    for (int32_t k = 0; k < 3; ++k) {
        g[k] /= grey;
        g[k] = g[k] < kGainMin ? kGainMin : (g[k] > kGainMax ? kGainMax : g[k]);
    }
    // Columns of the map of normalised (Y, U, V): each unit vector through RGB, the gains and back.
    double col[3][3];
    for (int32_t j = 0; j < 3; ++j) {
        double rgb_j[3];
        ToRgb(m, j == 0 ? 1.0 : 0.0, j == 1 ? 1.0 : 0.0, j == 2 ? 1.0 : 0.0, rgb_j);
        for (int32_t k = 0; k < 3; ++k) rgb_j[k] *= g[k];
        ToYuv(m, rgb_j, col[j]);
    }
    // In code values: Y over the luma span, U and V over the chroma span.
    const double ratio = static_cast<double>(range.c_high - range.c_low) / (range.white - range.black);
    c->u_y = Fixed14(col[0][1] * ratio);
    c->u_u = Fixed14(col[1][1]);
    c->u_v = Fixed14(col[2][1]);
    c->v_y = Fixed14(col[0][2] * ratio);
    c->v_u = Fixed14(col[1][2]);
    c->v_v = Fixed14(col[2][2]);
    c->black = range.black;
    c->low = range.c_low;
    c->high = range.c_high;
    return !(c->u_y == 0 && c->u_u == 16384 && c->u_v == 0 && c->v_y == 0 && c->v_u == 0 && c->v_v == 16384);
}

uint32_t WBSteadyProcess(WBSteadyState *state, WBParam *param) {
    const XRect &roi = param->roi;
    XFrameStats stats;
    FrameStatsOf(param->img_y, roi, &stats);
    XMat u, v;
    ChromaRegion(param->img_u, roi, &u);
    ChromaRegion(param->img_v, roi, &v);
    if (stats.samples == 0 || u.rows == 0 || u.cols == 0) return XERROR_NONE;  // nothing to look at or change
    if (param->own.video_mode == 0 || state->has_prev == 0 || SceneCut(state->prev, stats)) state->window.Restart();
    const WBIlluminant e = WBEstimateIlluminant(param->img_y, param->img_u, param->img_v, roi, param->own);
    const double estimate[4] = {e.rgb[0], e.rgb[1], e.rgb[2], e.confidence};
    state->window.Push(estimate);
    state->prev = stats;
    state->has_prev = param->own.video_mode != 0 ? 1 : 0;

    const double rgb[3] = {state->window.Mean(0), state->window.Mean(1), state->window.Mean(2)};
    WBGainCoeffs c{};
    const bool acts = WBGainCoeffsOf(rgb, state->window.Mean(3), param->own, &c);
    xMessage(4, "illuminant %.4f %.4f %.4f, confidence %.3f", rgb[0], rgb[1], rgb[2], state->window.Mean(3));
    if (acts) {
        const int32_t x0 = roi.x >> 1, y0 = roi.y >> 1;
        for (int32_t r = 0; r < u.rows; ++r) {
            const uint8_t *l0 = xMatRow(param->img_y, 2 * (y0 + r)) + 2 * x0;
            const uint8_t *l1 = xMatRow(param->img_y, 2 * (y0 + r) + 1) + 2 * x0;
            param->kernels->gain_row(l0, l1, xMatRow(&u, r), xMatRow(&v, r), u.cols, c);
        }
    }
    if (param->report != nullptr) {
        param->report->acted = acts ? 1 : 0;
        param->report->mean_before = stats.mean;
        param->report->mean_after = stats.mean;
    }
    return XERROR_NONE;
}
