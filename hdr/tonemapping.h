// Scaled Reinhard tone mapping of the luma: frame statistics, key and white
// point estimation on a 50-frame schedule with a smoothed key, and the
// per-pixel operator.
#pragma once

#include <cstdint>

#include "filter/filter_kernels.h"
#include "xapi.h"

// ln(i / 255 + 0.000001) to six significant digits for i = 0..254; entry 255
// is -0.0000999.
extern const double log_lum_table[256];

// Log-average luminance of every fifth sample of each row of the whole plane
// (columns 0, 5, 10, ...), with the largest and smallest sampled value.
double LogAverageLuminance(const XMat *img, uint8_t *max, uint8_t *min);

// Reinhard's automatic key and white point from the log-average and the
// sampled extremes. Returns 1 when both are written, 0 (writing nothing)
// when min equals max.
int32_t EstimateToneParams(double *key, double *white, double lav, uint8_t min, uint8_t max);

// The whole step for one frame: statistics of img_y, re-estimation when
// frame_count is 0 or a multiple of 50, mapping of the region in place (its
// curve looked up with the level lookup of the filter kernels k).
uint32_t ToneMapFrame(const FilterKernels *k, const XRect *roi, XMem *dynamic_mem, const XMat *img_y, int32_t scale,
                      double *tone_key, double *tone_white, int32_t frame_count);

// Maps lum_img in place; enhanced_img only has its size compared with it.
void Fixed_ScaledReinhardToneMapping(const FilterKernels *k, XMat *lum_img, const XMat *enhanced_img, int32_t scale,
                                     double white, double key, double lav);

// The mapped value of an 8-bit luma v for the clamped gain a' (at most 10)
// and white point W (at least 100): trunc(255 * Ld), limited to 0..255.
uint8_t HdrReinhardValue(int32_t v, double gain, double white);
