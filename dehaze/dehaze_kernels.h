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

struct DehazeKernels {
    // Replaces every pixel v of the region by table[v], where table is
    // DehazeStretchTable(low, delta).
    void (*remap)(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);
};

void DehazeRemapScalar(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);
void DehazeRemapSsse3(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);
void DehazeRemapAvx2(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);
void DehazeRemapAvx512Vbmi(const XMat *region, int32_t low, int32_t delta, const uint8_t table[kDehazeLevels]);

// Fills every entry with its best form at or below `max` (xcpu.h). A form
// the processor lacks must not be asked for (SimdFormSupported).
void DehazeInitKernels(DehazeKernels *k, SimdForm max);
