// The per-pixel remap of the dehaze contrast stretch in every form.
//
// LinearStrenth maps level v of the luma region to
//   stretch(v) = clamp((v - low) * 255 / delta, 0, 255)   (division truncated)
// for the histogram's low level and delta = high - low in 1..255 (low + delta
// never exceeds 255). The scalar form looks every pixel up in the 256-entry
// table of stretch(v) (the shared level lookup, filter.h), and so does the
// AVX-512 VBMI form, 64 pixels per step. The SSSE3 and AVX2 forms compute it
// with an integer multiply-high instead of the division; before touching the
// region they run their own arithmetic over all 256 levels against the table
// and hand the region to the scalar form if a single level differs, so every
// form gives the table's bytes. The AVX-512 level has no form of its own and
// keeps the AVX2 one.
#pragma once

#include <cstdint>

#include "xcpu.h"
#include "xcore/xcore.h"

constexpr int32_t kDehazeLevels = 256;

// table[v] = stretch(v) for every level.
void DehazeStretchTable(int32_t low, int32_t delta, uint8_t table[kDehazeLevels]);

// The own mode's rows of sites (dehaze_own_rows.cpp): n chroma samples of
// a U and a V row, under the luma rows y0 and y1 (2n samples each). Channel
// colour differences in 1/16 levels: off(gain, s) = (((s - 128) gain + 2^25
// + 2048) >> 12) - 2^13, R = Y + off(r_v, v), G = Y + off(g_u, u) +
// off(g_v, v), B = Y + off(b_u, u), Y the block's least luma times 16 less
// black16.
struct DehazeSiteColour {
    int32_t black16;
    int32_t r_v, g_u, g_v, b_u;  // channel gains (XChannelGains, filter/colour.h)
    int32_t to_255;              // 1/16 levels (at most 2^14) to 1/255 of the span, in 1/65536
    int32_t inv[3];              // 255 / airlight channel (1/16 levels) in 1/4096, at most 2^13
};
// The recovery: a + (x - a) g / 4096 in 1/16 levels, rounded to whole
// levels and limited, with the gain of each site's transmission.
struct DehazeRecovery {
    const int32_t *gain;    // 256 gains of the luma, in 1/4096, at most 2^16
    const int32_t *gain_c;  // 256 gains of the chroma
    int32_t a16[3];         // airlight Y, U, V in 1/16 levels
    int32_t luma_low, luma_high, chroma_low, chroma_high;
};

struct DehazeKernels {
    // Replaces every pixel v of the region by table[v], where table is
    // DehazeStretchTable(low, delta).
    void (*remap)(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);
    // Each site's least luma into ymin and its dark channel, the least of
    // R, G, B limited to 0..2^14, times to_255 >> 16, limited to 0..255,
    // into dark; returns the sum of the 4n luma samples.
    int32_t (*dark)(uint8_t *ymin, uint8_t *dark, const uint8_t *y0, const uint8_t *y1, const uint8_t *u,
                    const uint8_t *v, int32_t n, const DehazeSiteColour *c);
    // The dark channel against the airlight: each channel (from ymin)
    // limited to 0..2^14 times its inv, the least >> 12, limited to 0..255.
    void (*against)(uint8_t *dark, const uint8_t *ymin, const uint8_t *u, const uint8_t *v, int32_t n,
                    const DehazeSiteColour *c);
    // The recovery of the four luma samples and the U and V of each site
    // from its transmission t; returns the sum of the 4n luma results.
    int32_t (*recover)(uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v, const uint8_t *t, int32_t n,
                       const DehazeRecovery *r);
};

int32_t DehazeDarkScalar(uint8_t *ymin, uint8_t *dark, const uint8_t *y0, const uint8_t *y1, const uint8_t *u,
                         const uint8_t *v, int32_t n, const DehazeSiteColour *c);
void DehazeAgainstScalar(uint8_t *dark, const uint8_t *ymin, const uint8_t *u, const uint8_t *v, int32_t n,
                         const DehazeSiteColour *c);
int32_t DehazeRecoverScalar(uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v, const uint8_t *t, int32_t n,
                            const DehazeRecovery *r);
int32_t DehazeDarkAvx2(uint8_t *ymin, uint8_t *dark, const uint8_t *y0, const uint8_t *y1, const uint8_t *u,
                       const uint8_t *v, int32_t n, const DehazeSiteColour *c);
void DehazeAgainstAvx2(uint8_t *dark, const uint8_t *ymin, const uint8_t *u, const uint8_t *v, int32_t n,
                       const DehazeSiteColour *c);
int32_t DehazeRecoverAvx2(uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v, const uint8_t *t, int32_t n,
                          const DehazeRecovery *r);

void DehazeRemapScalar(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);
void DehazeRemapSsse3(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);
void DehazeRemapAvx2(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);
void DehazeRemapAvx512Vbmi(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);

// Fills every entry with its best form at or below `max` (xcpu.h). A form
// the processor lacks must not be asked for (SimdFormSupported).
void DehazeInitKernels(DehazeKernels *k, SimdForm max);
