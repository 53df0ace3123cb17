// Scaled Reinhard tone mapping: statistics, parameter estimation and the
// mapping of the region.
#include "hdr/tonemapping.h"

#include <cstddef>

#include "filter/filter.h"
#include "xcore/xmath.h"

namespace {
constexpr const char *kXFile = "hdr/tonemapping.cpp";

// Parameters are re-estimated on frames whose count is a multiple of this.
constexpr uint32_t kEstimatePeriod = 50;

// Lower bounds of the operator's inputs, and the upper bound of its gain.
constexpr double kMinLav = 0.01;
// The estimated key runs from 0.18 / 4 = 0.045 to 0.18 * 4 = 0.72 as the log-average moves from
// the darkest to the brightest sample, so this floor only matters for frames whose average sits
// almost at their minimum.
constexpr double kMinKey = 0.05;
// Works together with kMaxGain: the curve stays below 1 as long as the scaled luminance is below
// the white point, and 10 is far below 100. The estimate exceeds this floor only when the sampled
// minimum is 0. Samples from 1 to 255 give about 12, which is raised to 100.
constexpr double kMinWhite = 100.0;
// At this gain and white point 100, luma 255 maps to 255 * 10 * 1.001 / 11, truncated to 232.
constexpr double kMaxGain = 10.0;
}  // namespace

// clang-format off
const double log_lum_table[256] = {
    -13.8155, -5.54101, -4.84799, -4.44257, -4.15491, -3.93177,
    -3.74946, -3.59532, -3.46179, -3.34401, -3.23865, -3.14335,
    -3.05634, -2.97629, -2.90219, -2.8332, -2.76866, -2.70804,
    -2.65088, -2.59681, -2.54552, -2.49673, -2.45021, -2.40576,
    -2.3632, -2.32238, -2.28316, -2.24542, -2.20905, -2.17396,
    -2.14006, -2.10727, -2.07552, -2.04475, -2.0149, -1.98591,
    -1.95774, -1.93034, -1.90367, -1.8777, -1.85238, -1.82769,
    -1.80359, -1.78006, -1.75707, -1.7346, -1.71262, -1.69111,
    -1.67006, -1.64944, -1.62924, -1.60943, -1.59001, -1.57097,
    -1.55227, -1.53393, -1.51591, -1.49821, -1.48082, -1.46372,
    -1.44691, -1.43039, -1.41413, -1.39812, -1.38238, -1.36687,
    -1.3516, -1.33657, -1.32175, -1.30715, -1.29276, -1.27858,
    -1.26459, -1.2508, -1.2372, -1.22377, -1.21053, -1.19745,
    -1.18455, -1.17181, -1.15923, -1.14681, -1.13454, -1.12242,
    -1.11044, -1.09861, -1.08691, -1.07535, -1.06392, -1.05262,
    -1.04145, -1.0304, -1.01947, -1.00866, -0.997966, -0.987384,
    -0.976913, -0.96655, -0.956293, -0.946141, -0.936091, -0.926141,
    -0.916288, -0.906532, -0.89687, -0.887301, -0.877822, -0.868432,
    -0.85913, -0.849913, -0.840781, -0.831731, -0.822762, -0.813873,
    -0.805063, -0.796329, -0.787671, -0.779087, -0.770577, -0.762138,
    -0.75377, -0.745471, -0.73724, -0.729077, -0.72098, -0.712948,
    -0.70498, -0.697074, -0.689231, -0.681449, -0.673727, -0.666064,
    -0.65846, -0.650912, -0.643422, -0.635987, -0.628607, -0.621281,
    -0.614008, -0.606788, -0.599619, -0.592502, -0.585435, -0.578417,
    -0.571448, -0.564528, -0.557655, -0.550829, -0.54405, -0.537316,
    -0.530627, -0.523982, -0.517381, -0.510824, -0.504309, -0.497837,
    -0.491406, -0.485016, -0.478667, -0.472358, -0.466088, -0.459858,
    -0.453666, -0.447512, -0.441396, -0.435317, -0.429274, -0.423268,
    -0.417298, -0.411363, -0.405464, -0.399598, -0.393768, -0.38797,
    -0.382207, -0.376476, -0.370778, -0.365112, -0.359479, -0.353876,
    -0.348305, -0.342765, -0.337255, -0.331776, -0.326326, -0.320906,
    -0.315516, -0.310154, -0.30482, -0.299515, -0.294238, -0.288989,
    -0.283767, -0.278572, -0.273404, -0.268263, -0.263148, -0.258059,
    -0.252995, -0.247957, -0.242945, -0.237957, -0.232995, -0.228056,
    -0.223142, -0.218252, -0.213386, -0.208544, -0.203724, -0.198928,
    -0.194155, -0.189404, -0.184676, -0.17997, -0.175286, -0.170624,
    -0.165984, -0.161365, -0.156767, -0.152191, -0.147635, -0.1431,
    -0.138585, -0.134091, -0.129616, -0.125162, -0.120727, -0.116312,
    -0.111917, -0.10754, -0.103183, -0.0988447, -0.0945251, -0.090224,
    -0.0859413, -0.0816769, -0.0774307, -0.0732023, -0.0689918, -0.0647989,
    -0.0606236, -0.0564656, -0.0523248, -0.0482011, -0.0440943, -0.0400043,
    -0.035931, -0.0318742, -0.0278338, -0.0238096, -0.0198016, -0.0158096,
    -0.0118334, -0.00787305, -0.00392827, -0.0000999,
};
// clang-format on

double LogAverageLuminance(const XMat *img, uint8_t *max, uint8_t *min) {
    double sum = 0.0;
    int64_t count = 0;
    // The extremes start crossed over so that the first sample replaces both. The two tests in the
    // loop are independent for the same reason.
    int32_t lo = 255;
    int32_t hi = 0;
    for (int32_t r = 0; r < img->rows; ++r) {
        const uint8_t *row = xMatRow(img, r);
        for (int32_t c = 0; c < img->cols; c += 5) {
            const int32_t v = row[c];
            if (v > hi) hi = v;
            if (v < lo) lo = v;
            sum += log_lum_table[v];
            ++count;
        }
    }
    if (count == 0) {
        // A plane without samples reads like a black one (flat, so no
        // estimation is taken from it).
        *max = 0;
        *min = 0;
        return xExp(log_lum_table[0]);
    }
    *max = static_cast<uint8_t>(hi);
    *min = static_cast<uint8_t>(lo);
    return xExp(sum / static_cast<double>(count));
}

// The key exponent places lav between the extremes on a log scale: midway gives 4^0 and a key of
// 0.18. Dividing d by ln 2 turns the range into doublings, so the white point is 1.5 at five
// doublings and doubles with each further one. Neither result is clamped here; the mapping step
// does that.
int32_t EstimateToneParams(double *key, double *white, double lav, uint8_t min, uint8_t max) {
    // Equal extremes make d zero, and both formulas divide by it.
    if (min == max) return 0;
    const double t_min = log_lum_table[min];
    const double t_max = log_lum_table[max];
    const double d = t_max - t_min;
    *key = 0.18 * xPow(4.0, (2.0 * xLog(lav) - t_max - t_min) / d);
    *white = 1.5 * xPow(2.0, d / 0.693147 - 5.0);
    return 1;
}

// For example, v = 128 with gain 2 and white 100 gives l = 1.0039, ld = 0.5010 and out = 127.76,
// which truncates to 127.
uint8_t HdrReinhardValue(int32_t v, double gain, double white) {
    const double l = gain * (static_cast<double>(v) / 255.0);
    const double ld = l * (1.0 + l / (white * white)) / (1.0 + l);
    const double out = 255.0 * ld;
    // Ld lies in [0, 1) for the clamped inputs; the limits keep the
    // conversion defined whatever reaches here.
    if (!(out > 0.0)) return 0;
    // Infinity also ends here, while NaN has already returned 0 through the negated test above.
    if (out >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(out));
}

void Fixed_ScaledReinhardToneMapping(const FilterKernels *k, XMat *lum_img, const XMat *enhanced_img, int32_t scale,
                                     double white, double key, double lav) {
    X_CHECK(lum_img->rows == enhanced_img->rows, "lum_img->rows == enhanced_img->rows", void());
    X_CHECK(lum_img->cols == enhanced_img->cols, "lum_img->cols == enhanced_img->cols", void());
    // A NaN input fails each comparison and takes the bound.
    const double lav_c = lav > kMinLav ? lav : kMinLav;
    const double key_c = key > kMinKey ? key : kMinKey;
    const double white_c = white > kMinWhite ? white : kMinWhite;
    // The floor on lav keeps this division finite. With key 0.18, scale 1 and lav 0.01 the
    // quotient is 18, which the next line cuts to 10.
    const double a = key_c * static_cast<double>(scale) / lav_c;
    const double gain = a < kMaxGain ? a : kMaxGain;
    // With the gain and white point fixed for the frame, the result depends
    // only on the 8-bit value: one table entry per value, each from the
    // formula itself.
    uint8_t curve[256];
    for (int32_t v = 0; v < 256; ++v) curve[v] = HdrReinhardValue(v, gain, white_c);
    // Source and destination are the same pixels, so the curve must be applied exactly once per
    // frame.
    RegionLookup(k, lum_img, lum_img->data.ptr, lum_img->step, curve);
}

// The log-average is measured afresh on every frame, while key and white point persist in the
// caller's variables between estimations. Statistics come from the whole plane although only the
// region is changed, and they must be taken before the mapping overwrites it.
uint32_t ToneMapFrame(const FilterKernels *k, const XRect *roi, XMem *dynamic_mem, const XMat *img_y, int32_t scale,
                      double *tone_key, double *tone_white, int32_t frame_count) {
    uint8_t max = 0;
    uint8_t min = 0;
    const double lav = LogAverageLuminance(img_y, &max, &min);
    XMat lum_img;
    xSubMat(img_y, roi->x, roi->y, roi->width, roi->height, &lum_img);
    // Work image of the region's size; only its size is ever looked at.
    XMat *enhanced_img = xMatCarve(dynamic_mem, roi->height, roi->width);
    // Frames 0, 50, 100 and so on estimate; the others reuse the stored pair. Only frame 0 takes
    // the new key outright. Later a stored 0.20 and a new 0.30 blend to 0.24, which softens
    // brightness jumps, while the white point is replaced unsmoothed.
    if (static_cast<uint32_t>(frame_count) % kEstimatePeriod == 0) {
        double key = 0.0;
        double white = 0.0;
        // A flat frame on the schedule is left unmapped and keeps the stored pair. A flat frame
        // between estimations is still mapped with that pair.
        if (EstimateToneParams(&key, &white, lav, min, max) == 0) {
            // The early return has to give the carved image back itself, as the normal path does
            // at its end.
            xMatGiveBack(dynamic_mem, enhanced_img);
            return XERROR_NONE;
        }
        *tone_key = frame_count == 0 ? key : 0.6 * *tone_key + 0.4 * key;
        *tone_white = white;
    }
    Fixed_ScaledReinhardToneMapping(k, &lum_img, enhanced_img, scale, *tone_white, *tone_key, lav);
    xMatGiveBack(dynamic_mem, enhanced_img);
    return XERROR_NONE;
}
