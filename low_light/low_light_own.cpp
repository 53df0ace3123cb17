// Low light's own mode: brightening by exposure.
//
// The scene's exposure is the mean level of the middle half of its luma
// (ExposureOf, the estimate HDR judges scenes by too: a median that moves
// smoothly with the picture, which deep shadows do not pull down as they do
// the log-average key), averaged in log terms over the scene's last frames,
// called its key below. A scene whose key reaches kExposedKey is
// exposed as intended and
// left as it is, byte for byte, however low its mean; a darker one gets the
// power curve c(x) = x^g that takes its key toward the target,
//   g = 1 - s (1 - log(target) / log(key)), limited to kLeastPower..1,
// s rising from 0 at kExposedKey to 1 at kDarkKey,
// in levels of the stream's range (black 0, white 1), so white stays white
// and the darker the scene the more the shadows rise. A scene whose
// highlights fall short of white is first given the exposure gain e that
// brings them there (if its key is below kExposedKey), c(x) = (e x)^g (the
// key then read after the gain): a scene whose highlights reach white is
// exposed as intended as far as its highlights go, even at night. The curve's slope is
// held to kToeGain in the darkest band (c(x) = min(x^g, kToeGain x)),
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
// Highlights (the 99.5th percentile) below kWhiteReached of the range get
// an exposure gain toward kWhiteTarget, in full from kWhiteShort down, at
// most kMaxGain.
constexpr double kWhiteReached = 0.92;
constexpr double kWhiteShort = 0.85;
constexpr double kWhiteTarget = 0.94;
constexpr double kMaxGain = 4.0;
constexpr double kGainKey = 0.36;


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
    const double now[2] = {xLog(mid), exposure.white};
    own.scene.Push(now);
    const double shift = param->strength * (xLog(2.0) / 8.0);
    const double target = xLog(kTargetKey) + shift;
    const double exposed = xLog(kExposedKey) + shift;
    const double dark = xLog(kDarkKey) + shift;
    // How dark the scene is: 0 at the exposed key and above, 1 from the dark
    // key down.
    auto darkness = [&](double key) {
        return key >= exposed ? 0.0 : (key <= dark ? 1.0 : (exposed - key) / (exposed - dark));
    };
    // Highlights short of white in a scene darker than exposed: the
    // exposure gain that brings them there (in full from kGainKey down).
    const double white = own.scene.Mean(1) > 0.01 ? own.scene.Mean(1) : 0.01;
    const double key = own.scene.Mean(0);
    const double gain_key = xLog(kGainKey) + shift;
    double reach = (kWhiteReached - white) / (kWhiteReached - kWhiteShort);
    reach = (reach < 0.0 ? 0.0 : (reach > 1.0 ? 1.0 : reach)) *
            (key >= exposed ? 0.0 : (key <= gain_key ? 1.0 : (exposed - key) / (exposed - gain_key)));
    const double white_target = kWhiteTarget * xExp(shift);
    const double full_gain = white_target / white < kMaxGain ? white_target / white : kMaxGain;
    const double gain = 1.0 + reach * (full_gain > 1.0 ? full_gain - 1.0 : 0.0);
    double log_key = key + xLog(gain);
    log_key = log_key < 0.0 ? log_key : 0.0;
    double power = 1.0;
    if (log_key < exposed && target > log_key) {
        const double full = target < 0.0 ? target / log_key : 0.0;
        power = 1.0 - darkness(log_key) * (1.0 - full);
    }
    power = power < kLeastPower ? kLeastPower : power;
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
