// The stream's colour facts as the own modes use them: the matrix between
// Y'CbCr and R'G'B' (BT.601 or BT.709) and the range's levels, so that a
// mode can judge and change colours in R'G'B' terms while it works on the
// YUV planes.
#pragma once

#include <cstdint>

#include "xmode.h"

// R'G'B' from the planes' samples, every value in luma levels above black:
//   Y = y - black,  Cb = (u - 128) * luma_span / chroma_span,  Cr likewise
//   R = Y + cr_r * Cr,  G = Y + cb_g * Cb + cr_g * Cr,  B = Y + cb_b * Cb
// and back: y = black + kr R + kg G + kb B, u = 128 + (B - Y) / cb_b scaled
// back to the chroma span, v = 128 + (R - Y) / cr_r likewise.
struct XColour {
    XRangeLevels range;
    double luma_span;    // white - black: 219 or 255
    double chroma_span;  // c_high - c_low: 224 or 255
    double kr, kg, kb;   // luma weights of R', G', B'
    double cr_r, cb_g, cr_g, cb_b;
};

inline XColour xColourOf(const XOwnMode &own) {
    XColour c{};
    c.range = xRangeLevels(own.full_range);
    c.luma_span = c.range.white - c.range.black;
    c.chroma_span = c.range.c_high - c.range.c_low;
    c.kr = own.bt709 ? 0.2126 : 0.299;
    c.kb = own.bt709 ? 0.0722 : 0.114;
    c.kg = 1.0 - c.kr - c.kb;
    c.cr_r = 2.0 * (1.0 - c.kr);
    c.cb_b = 2.0 * (1.0 - c.kb);
    c.cb_g = -c.kb * c.cb_b / c.kg;
    c.cr_g = -c.kr * c.cr_r / c.kg;
    return c;
}

// A chroma sample as a colour difference in luma levels (Cb or Cr above).
inline double xChromaLevels(const XColour &c, double sample) { return (sample - 128.0) * c.luma_span / c.chroma_span; }

// The colour difference each channel takes from a chroma sample, in 1/16
// luma levels, for every sample value: R = Y + r_v[v], G = Y + g_u[u] +
// g_v[v], B = Y + b_u[u].
struct XChannelOffsets {
    int32_t r_v[256], g_u[256], g_v[256], b_u[256];
};

inline void xChannelOffsetsOf(const XColour &c, XChannelOffsets *o) {
    auto rounded = [](double x) { return static_cast<int32_t>(x < 0 ? x - 0.5 : x + 0.5); };
    for (int32_t s = 0; s < 256; ++s) {
        const double d = xChromaLevels(c, s) * 16.0;
        o->r_v[s] = rounded(c.cr_r * d);
        o->g_u[s] = rounded(c.cb_g * d);
        o->g_v[s] = rounded(c.cr_g * d);
        o->b_u[s] = rounded(c.cb_b * d);
    }
}
