// The HDR frame pipeline.
#include "hdr/hdr_maincall.h"

#include <cmath>
#include <cstddef>

#include "filter/filter.h"
#include "hdr/tonemapping.h"

namespace {
constexpr const char *kXFile = "hdr/hdr_maincall.cpp";

// Saturation factors: overall gain, gain at mid-grey, gain at black and white.
constexpr float kSatGain = 1.0f;
constexpr float kSatMid = 3.0f;
constexpr float kSatEnds = 1.0f;

// An average luma below this makes a dark scene.
constexpr double kDarkLuma = 100.0;
// Disagreeing frames tolerated before the decision follows them.
constexpr int32_t kDarkSwitchFrames = 50;

// The stretched value of v between the levels low and low + delta: brighter
// values are taken (at most 255); a value the stretch would darken keeps it
// unless the drop reaches 255, when the quartic term takes it to 0.
uint8_t StretchValue(int32_t v, int32_t low, int32_t delta) {
    const int32_t s = ((v - low) * 255) / delta;
    if (s >= v) return static_cast<uint8_t>(s > 255 ? 255 : s);
    // q is 0 unless s <= v - 255; |q| reaches 256, so q^4 is taken in double.
    const double q = static_cast<double>((s - v) / 255);
    const double out = static_cast<double>(v) - 255.0 * (q * q * q * q);
    if (out <= 0.0) return 0;
    if (out >= 255.0) return 255;
    return static_cast<uint8_t>(static_cast<int32_t>(out));
}

// The level used on a later frame: follows the new level P with weight
// g = (1 - |s - P| / 255)^0.5, so a small move is followed almost at once.
int32_t FollowLevel(int32_t stored, int32_t level) {
    const int32_t diff = stored > level ? stored - level : level - stored;
    const double g = std::sqrt(1.0 - static_cast<double>(diff) / 255.0);
    return static_cast<int32_t>((1.0 - g) * stored + g * level);
}

// The stored level: a fixed 0.8 / 0.2 average.
uint8_t SmoothLevel(int32_t stored, int32_t level) {
    return static_cast<uint8_t>(static_cast<int32_t>(0.8 * stored + 0.2 * level));
}
}  // namespace

int32_t DarkSceneDetect(const XMat *img, int32_t *dark_switch_count, int32_t *dark_scene, int32_t n) {
    int64_t sum = 0;
    int64_t count = 0;
    for (int32_t r = 0; r < img->rows; ++r) {
        const uint8_t *row = xMatRow(img, r);
        for (int32_t c = 0; c < img->cols; c += 10) {
            sum += row[c];
            ++count;
        }
    }
    // A plane without samples counts as bright.
    const int32_t result = count > 0 && static_cast<double>(sum) / static_cast<double>(count) < kDarkLuma ? 1 : 0;
    if (n == 0) {
        *dark_scene = result;
        *dark_switch_count = 0;
        return result;
    }
    if (result == *dark_scene) {
        *dark_switch_count = 0;
        return *dark_scene;
    }
    if (*dark_switch_count > kDarkSwitchFrames) {
        *dark_scene = result;
        *dark_switch_count = 0;
        return result;
    }
    *dark_switch_count += 1;
    return *dark_scene;
}

void StretchLevels(const XMat *img, uint8_t *low, uint8_t *high) {
    uint32_t hist[256];
    RegionHistogram(img, hist);
    const int64_t t = static_cast<int64_t>(static_cast<double>(img->cols) * static_cast<double>(0.05f) *
                                           static_cast<double>(img->rows));
    int64_t sum = 0;
    int32_t i = 0;
    for (; i < 255; ++i) {
        sum += hist[i];
        if (sum >= t) break;
    }
    sum = 0;
    int32_t j = 255;
    for (; j > 0; --j) {
        sum += hist[j];
        if (sum >= 2 * t) break;
    }
    *low = static_cast<uint8_t>(i);
    *high = static_cast<uint8_t>(j);
}

uint32_t TempLinearStrenth(const FilterKernels *k, uint8_t *stretch_low, uint8_t *stretch_high, XMat *img, int32_t n) {
    uint8_t p = 0;
    uint8_t q = 0;
    StretchLevels(img, &p, &q);
    int32_t low = p;
    int32_t high = q;
    if (n == 0) {
        *stretch_low = p;
        *stretch_high = q;
    } else {
        const int32_t s_low = *stretch_low;
        const int32_t s_high = *stretch_high;
        low = FollowLevel(s_low, p);
        high = FollowLevel(s_high, q);
        *stretch_high = SmoothLevel(s_high, q);
        *stretch_low = SmoothLevel(s_low, p);
    }
    const int32_t delta = static_cast<uint8_t>(high - low);
    if (delta == 0) {
        X_DETAIL("delta <= 0");
        return XERROR_NONE;
    }
    // The result depends only on the 8-bit value once the levels are fixed.
    uint8_t curve[256];
    for (int32_t v = 0; v < 256; ++v) curve[v] = StretchValue(v, low, delta);
    RegionLookup(k, img, img->data.ptr, img->step, curve);
    return XERROR_NONE;
}

uint32_t HdrProcess(HdrHandle *handle, HdrParam *param) {
    if (param->own.on != 0) return HdrSteadyProcess(&handle->steady, param);
    const XRect *roi = &param->roi;
    XMat lum;
    xSubMat(param->img_y, roi->x, roi->y, roi->width, roi->height, &lum);
    if (param->video_mode == 0) handle->frame_count = 0;
    const int32_t n = handle->frame_count;

    bool map = param->user_style == 1;
    if (param->user_style >= 2)
        map = DarkSceneDetect(param->img_y, &handle->dark_switch_count, &handle->dark_scene, n) != 0;
    if (map) {
        ToneMapFrame(param->filter_kernels, roi, param->dynamic_mem, param->img_y, param->scale, &handle->tone_key,
                     &handle->tone_white, n);
        if (handle->config.enable_saturation != 0 && param->img_u != nullptr && param->img_v != nullptr) {
            XMat u;
            XMat v;
            xSubMat(param->img_u, roi->x >> 1, roi->y >> 1, roi->width >> 1, roi->height >> 1, &u);
            xSubMat(param->img_v, roi->x >> 1, roi->y >> 1, roi->width >> 1, roi->height >> 1, &v);
            SaturationEnhacne(param->filter_kernels, &u, &lum, &v, kSatGain, kSatMid, kSatEnds);
        }
        if (handle->config.enable_temp_linear != 0)
            TempLinearStrenth(param->filter_kernels, &handle->stretch_low, &handle->stretch_high, &lum, n);
    }

    handle->frame_count = n >= kHdrFrameCountWrap - 1 ? kHdrFrameCountRestart : n + 1;
    return XERROR_NONE;
}
