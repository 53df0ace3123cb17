// Low light's own mode: brightening by exposure.
//
// Exposure decides, not mean luma. ExposureOf (the estimate HDR judges
// scenes by too) gives the levels the scene is read by: its key, the mean
// of the middle half of its luma (a median that moves smoothly with the
// picture, which deep shadows do not pull down as they do the log-average
// key); its top, the mean of the 99th to 99.9th percentile (how far the
// highlights reach); its upper level, the mean of the 95th to 99th (the
// highlights' body, which noise moves far less than the top).
//   1. A scene whose highlights stop short of white and whose key is low is
//      under-exposed: its upper level is taken to kUpperTarget, by the power
//      x^g where it falls a little short (a scene darkened by a gamma), by
//      the gain e where it falls far short (a scene darkened by a factor), by
//      both in between, c(x) = (e x)^g.
//   2. A key still below kExposedKey after that (read after step 1) gets a
//      further power taking it toward the target,
//        g' = 1 - s (1 - log(target) / log(key)), the power g g' at least
//      kLeastPower, s rising from 0 at kExposedKey to 1 at kDarkKey.
// A scene whose highlights reach white and whose key reaches kExposedKey is
// exposed as intended and left as it is, byte for byte, even a night scene.
// Every step is continuous in the levels, and the curve's e and g are
// averaged over the scene's last frames (each computed from one frame's
// levels), so the curve drifts as slowly as the scene does. In levels of the
// stream's range (black 0, white 1), white stays white. The curve's slope is
// held to kToeGain in the darkest band (c(x) = min((e x)^g, kToeGain x)),
// where a steeper one would mostly raise noise. Luma goes through the
// curve level by level; the chroma of each 2 x 2 block is rebuilt from its
// R'G'B' with the curve applied to each channel, so that hue stays and the
// saturation follows the brightening as it would in the scene. The strength
// shifts the keys and the highlights' target by 2^(strength / 8).
#include <cstring>

#include "filter/colour.h"
#include "filter/filter.h"
#include "low_light/low_light_api.h"
#include "xcore/xmath.h"

namespace {
// The key a dark scene is brightened to at strength 0; scenes whose key
// reaches kExposedKey count as exposed as intended, and from kDarkKey down
// the curve takes the key the whole way to the target (in between, part of
// the way).
constexpr double kTargetKey = 0.47;
constexpr double kExposedKey = 0.40;
constexpr double kDarkKey = 0.28;
// Limits of the curve's power and of its slope in the darkest band.
constexpr double kLeastPower = 0.25;
constexpr double kToeGain = 10.0;
// Under-exposure: highlights (ExposureOf's top) that stop short of white,
// in full from kTopShort down and not at all from kTopReached up, in a
// scene whose mid-tones are low (in full from kMidLow down, not at all from
// kMidBright up). Such a scene's highlights (their body, ExposureOf's
// upper, which noise moves little) are taken to kUpperTarget: by a power
// where they fall a little short (from kPowerOnly up), by a gain where they
// fall far short (from kGainOnly down), by both in between.
constexpr double kTopReached = 0.935;
constexpr double kTopShort = 0.915;
constexpr double kMidBright = 0.60;
constexpr double kMidLow = 0.52;
constexpr double kUpperTarget = 0.92;
constexpr double kUpperCeiling = 0.99;
constexpr double kGainOnly = 0.50;
constexpr double kPowerOnly = 0.72;
// The largest exposure gain (two stops).
constexpr double kMaxGain = 4.0;

// The curve c(x) = (e x)^g of one exposure estimate: log e and g.
struct CurveParams {
    double log_gain;
    double power;
};

// The curve a scene gets from one frame's estimate (the log of its mid
// level, its top and its upper level), for a strength's shift of the keys
// in log terms. Every step is continuous in the estimate, so a scene whose
// estimate drifts a little gets a curve that changes a little.
CurveParams CurveOf(const double *estimate, double shift) {
    const double log_mid = estimate[0], top = estimate[1];
    const double upper = estimate[2] > 0.01 ? estimate[2] : 0.01;
    CurveParams c{0.0, 1.0};
    // Highlights short of white with low mid-tones: under-exposed.
    const double scaled = kUpperTarget * xExp(shift);
    const double log_upper = xLog(upper);
    const double shortfall = xLog(scaled < kUpperCeiling ? scaled : kUpperCeiling) - log_upper;
    const double under = xSmoothStep(top, kTopReached, kTopShort) * xSmoothStep(xExp(log_mid), kMidBright, kMidLow);
    if (under > 0.0 && shortfall > 0.0) {
        const double by_power = xSmoothStep(upper, kGainOnly, kPowerOnly);
        c.log_gain = under * (1.0 - by_power) * shortfall;
        c.log_gain = c.log_gain < xLog(kMaxGain) ? c.log_gain : xLog(kMaxGain);
        c.power = (log_upper + under * shortfall) / (log_upper + c.log_gain);
    }
    // A key still below exposed after that: a power toward the target.
    const double target = xLog(kTargetKey) + shift;
    const double exposed = xLog(kExposedKey) + shift;
    const double dark = xLog(kDarkKey) + shift;
    double log_key = c.power * (log_mid + c.log_gain);
    log_key = log_key < 0.0 ? log_key : 0.0;
    if (log_key < exposed && target > log_key) {
        const double full = target < 0.0 ? target / log_key : 0.0;
        const double darkness = log_key <= dark ? 1.0 : (exposed - log_key) / (exposed - dark);
        c.power *= 1.0 - darkness * (1.0 - full);
    }
    return c;
}

double Curve(double x, double gain, double power) {
    if (x <= 0.0) return 0.0;
    const double exposed = gain * x;
    if (exposed >= 1.0) return 1.0;
    const double lifted = power < 1.0 ? xPow(exposed, power) : exposed;
    const double toe = kToeGain * x;
    return toe < lifted ? toe : lifted;
}


}  // namespace

LowLightChromaCurve LowLightChromaCurveOf(const XColour &colour, const int32_t *chan) {
    // Channels are at most span * 16 (3504 in 1/16 levels for limited range,
    // 4080 for full), so the weighted sum stays below 2^28 and a colour
    // difference times its scale (below 2^12) below 2^23.
    const XChannelGains cg = xChannelGainsOf(colour);
    const double span = colour.luma_span;
    LowLightChromaCurve curve{};
    curve.chan = chan;
    curve.span16 = static_cast<int32_t>(span) * 16;
    curve.to_step = static_cast<int32_t>(kLowLightCurveSteps * 65536.0 / curve.span16 + 0.5);
    curve.black16 = colour.range.black * 16;
    curve.r_v = cg.r_v;
    curve.g_u = cg.g_u;
    curve.g_v = cg.g_v;
    curve.b_u = cg.b_u;
    curve.w_r = static_cast<int32_t>(colour.kr * 65536.0 + 0.5);
    curve.w_b = static_cast<int32_t>(colour.kb * 65536.0 + 0.5);
    curve.w_g = 65536 - curve.w_r - curve.w_b;
    curve.to_u = static_cast<int32_t>(colour.chroma_span / (span * 16.0 * colour.cb_b) * 65536.0 + 0.5);
    curve.to_v = static_cast<int32_t>(colour.chroma_span / (span * 16.0 * colour.cr_r) * 65536.0 + 0.5);
    curve.c_low = colour.range.c_low;
    curve.c_high = colour.range.c_high;
    return curve;
}

uint32_t LowLightOwnProcess(LowLightHandle *handle, LowLightParam *param) {
    LowLightOwnState &own = handle->own;
    const XRect roi = param->roi;
    XFrameStats stats;
    FrameStatsOf(param->img_y, roi, &stats);
    if (stats.samples == 0) {
        xCallReportActed(param->report, 0, -1, -1);
        return XERROR_NONE;
    }
    if (param->own.video_mode == 0 || !own.has_prev || SceneCut(own.prev, stats)) own.scene.Restart();
    own.prev = stats;
    own.has_prev = param->own.video_mode != 0 ? 1 : 0;

    const XColour colour = xColourOf(param->own);
    const XRangeLevels range = colour.range;
    const XExposure exposure = ExposureOf(stats, range);
    const double mid = exposure.mid > 0.001 ? exposure.mid : 0.001;
    const double now[3] = {xLog(mid), exposure.top, exposure.upper};
    own.scene.Push(now);
    // The curve's parameters averaged over the scene's last frames, oldest first.
    const double shift = param->strength * (xLog(2.0) / 8.0);
    double log_gain = 0.0, power = 0.0;
    for (int32_t i = 0; i < own.scene.count; ++i) {
        const CurveParams c = CurveOf(own.scene.At(i), shift);
        log_gain += c.log_gain;
        power += c.power;
    }
    log_gain /= own.scene.count;
    power /= own.scene.count;
    power = power < kLeastPower ? kLeastPower : power;
    const double gain = xExp(log_gain);
    if (power >= 1.0 && gain == 1.0) {
        // Exposed as intended (or brighter): left as it is.
        xCallReportActed(param->report, 0, stats.mean, stats.mean);
        return XERROR_NONE;
    }

    // The curve in luma levels, and for the channels in 1/16 levels above black.
    const double span = colour.luma_span;
    uint8_t lut[256];
    for (int32_t v = 0; v < 256; ++v) {
        const double out = range.black + span * Curve((v - range.black) / span, gain, power);
        lut[v] = static_cast<uint8_t>(FilterClamp(static_cast<int32_t>(out + 0.5), range.black, range.white));
    }
    int32_t chan[kLowLightCurveSteps + 1];
    for (int32_t k = 0; k <= kLowLightCurveSteps; ++k)
        chan[k] = static_cast<int32_t>(span * 16.0 * Curve(static_cast<double>(k) / kLowLightCurveSteps, gain, power) +
                                       0.5);
    const LowLightChromaCurve curve = LowLightChromaCurveOf(colour, chan);

    // Chroma first, from each block's luma as it came.
    XMat luma, u, v;
    xSubMat(param->img_y, roi.x, roi.y, roi.width, roi.height, &luma);
    xSubMat(param->img_u, roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2, &u);
    xSubMat(param->img_v, roi.x / 2, roi.y / 2, roi.width / 2, roi.height / 2, &v);
    for (int32_t i = 0; i < u.rows; ++i)
        param->kernels->rebuild(xMatRow(&u, i), xMatRow(&v, i), xMatRow(&luma, 2 * i), xMatRow(&luma, 2 * i + 1),
                                u.cols, &curve);
    RegionLookup(param->filter_kernels, &luma, luma.data.ptr, luma.step, lut);

    int64_t after = 0;
    for (int32_t l = 0; l < 256; ++l) after += static_cast<int64_t>(stats.hist[l]) * lut[l];
    xCallReportActed(param->report, 1, stats.mean, static_cast<int32_t>(after * 16 / stats.samples));
    return XERROR_NONE;
}
