// HDR's own steady mode.
#include "hdr/hdr_steady.h"

#include <cmath>

#include "filter/filter.h"
#include "hdr/hdr_api.h"
#include "xcore/xmath.h"

namespace {
// The gate on the smoothed white point (the 99.5th percentile): at or
// below kWhiteLifted a scene is under-exposed and lifted in full; at or above
// kWhiteIntended its highlights reach white, it is exposed as intended and
// left alone; in between the lift fades smoothly.
constexpr double kWhiteLifted = 0.60;
constexpr double kWhiteIntended = 0.85;
// The second gate, on the smoothed log-average key: a scene whose key lies
// at kKeyIntended or above is bright enough whatever its white point (a
// well-lit scene without highlights) and left alone; at kKeyLifted or below
// the white point's gate alone decides.
constexpr double kKeyLifted = 0.26;
constexpr double kKeyIntended = 0.32;
// The level the white point is taken to, and the largest gain that does it.
constexpr double kTargetWhite = 0.97;
constexpr double kMaxGain = 6.0;
// Target middle grey (log-average key after the white point's gain) at
// strength 5, and its factor per step of strength.
constexpr double kKeyMid = 0.47;
constexpr double kKeyStep = 1.12;
// How far the key is pulled to the target (0: the gain alone, 1: all the
// way), and the limits of the power that does it.
constexpr double kKeyPull = 0.5;
constexpr double kPowerMin = 0.4;
constexpr double kPowerMax = 2.0;
// The chroma's gain (the lift at the key) is at most this.
constexpr double kMaxChromaGain = 3.0;

// The lift of relative level l: l + t * max(0, (g * l)^p - l).
double Lifted(double l, double gain, double power, double t) {
    const double x = gain * l;
    const double up = x >= 1.0 ? 1.0 : (x > 0.0 ? xPow(x, power) : 0.0);
    return up > l ? l + t * (up - l) : l;
}

int32_t Clamp(double x, int32_t lo, int32_t hi) {
    const double f = std::floor(x + 0.5);
    return f < lo ? lo : (f > hi ? hi : static_cast<int32_t>(f));
}
}  // namespace

void HdrSteadyRestart(HdrSteadyState *state) {
    state->window.Restart();
    state->has_prev = 0;
}

void HdrSteadyCurvesOf(double white, double key, int32_t strength, const XRangeLevels &range, HdrSteadyCurves *curves) {
    // The gate: 0 where the highlights reach white or the key is bright, 1
    // where both sit well below.
    const double t = xSmoothStep(white, kWhiteIntended, kWhiteLifted) * xSmoothStep(key, kKeyIntended, kKeyLifted);
    double gain = white > 0.0 ? kTargetWhite / white : kMaxGain;
    gain = gain < 1.0 ? 1.0 : (gain > kMaxGain ? kMaxGain : gain);
    // The key after the gain, pulled towards the target grey by a power.
    double power = 1.0;
    const double key_gained = key * gain;
    if (key_gained > 0.0 && key_gained < 1.0) {
        const double target = kKeyMid * xPow(kKeyStep, strength - 5);
        const double p = xLog(target < 0.99 ? target : 0.99) / xLog(key_gained);
        power = 1.0 + kKeyPull * (p - 1.0);
        power = power < kPowerMin ? kPowerMin : (power > kPowerMax ? kPowerMax : power);
    }
    const double span = range.white - range.black;
    curves->acted = 0;
    for (int32_t v = 0; v < 256; ++v) {
        int32_t out = v;
        if (t > 0.0 && v >= range.black && v <= range.white)
            out = Clamp(range.black + span * Lifted((v - range.black) / span, gain, power, t), range.black,
                        range.white);
        curves->luma[v] = static_cast<uint8_t>(out);
        if (out != v) curves->acted = 1;
    }
    // One gain for the chroma, the lift at the scene's key: hues stay, the
    // colours keep their strength beside the lifted luma.
    double chroma_gain = 1.0;
    if (t > 0.0 && key > 0.0) {
        chroma_gain = Lifted(key, gain, power, t) / key;
        chroma_gain = chroma_gain > kMaxChromaGain ? kMaxChromaGain : chroma_gain;
    }
    for (int32_t c = 0; c < 256; ++c) {
        int32_t out = c;
        if (chroma_gain != 1.0 && c >= range.c_low && c <= range.c_high)
            out = Clamp(128.0 + (c - 128) * chroma_gain, range.c_low, range.c_high);
        curves->chroma[c] = static_cast<uint8_t>(out);
        if (out != c) curves->acted = 1;
    }
}

uint32_t HdrSteadyProcess(HdrSteadyState *state, HdrParam *param) {
    const XRect &roi = param->roi;
    const XRangeLevels range = xRangeLevels(param->own.full_range);
    XFrameStats stats;
    FrameStatsOf(param->img_y, roi, &stats);
    if (stats.samples == 0) return XERROR_NONE;  // an empty region: nothing to look at or change
    if (param->own.video_mode == 0 || state->has_prev == 0 || SceneCut(state->prev, stats)) state->window.Restart();
    const XExposure e = ExposureOf(stats, range);
    const double estimate[2] = {e.white, xLog(e.log_key)};
    state->window.Push(estimate);
    state->prev = stats;
    state->has_prev = param->own.video_mode != 0 ? 1 : 0;

    HdrSteadyCurves curves;
    HdrSteadyCurvesOf(state->window.Mean(0), xExp(state->window.Mean(1)), param->scale, range, &curves);
    if (curves.acted != 0) {
        const FilterKernels *k = param->filter_kernels;
        XMat lum;
        xSubMat(param->img_y, roi.x, roi.y, roi.width, roi.height, &lum);
        RegionLookup(k, &lum, lum.data.ptr, lum.step, curves.luma);
        if (param->img_u != nullptr && param->img_v != nullptr) {
            XMat u, v;
            xSubMat(param->img_u, roi.x >> 1, roi.y >> 1, roi.width >> 1, roi.height >> 1, &u);
            xSubMat(param->img_v, roi.x >> 1, roi.y >> 1, roi.width >> 1, roi.height >> 1, &v);
            RegionLookup(k, &u, u.data.ptr, u.step, curves.chroma);
            RegionLookup(k, &v, v.data.ptr, v.step, curves.chroma);
        }
    }
    if (param->report != nullptr) {
        int64_t after = 0;
        for (int32_t v = 0; v < 256; ++v) after += static_cast<int64_t>(stats.hist[v]) * curves.luma[v];
        param->report->acted = curves.acted;
        param->report->mean_before = stats.mean;
        param->report->mean_after = static_cast<int32_t>(after * 16 / stats.samples);
    }
    return XERROR_NONE;
}
