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
// luma levels: R = Y + off(r_v, v), G = Y + off(g_u, u) + off(g_v, v),
// B = Y + off(b_u, u), each gain the channel's 1/16 levels per chroma step
// in 1/4096 and off(gain, s) = round((s - 128) * gain / 4096) (halves up).
// Integer only, so that a loop over samples vectorises.
struct XChannelGains {
    int32_t r_v, g_u, g_v, b_u;
};

inline XChannelGains xChannelGainsOf(const XColour &c) {
    const double unit = 16.0 * 4096.0 * c.luma_span / c.chroma_span;
    auto rounded = [](double x) { return static_cast<int32_t>(x < 0 ? x - 0.5 : x + 0.5); };
    return XChannelGains{rounded(c.cr_r * unit), rounded(c.cb_g * unit), rounded(c.cr_g * unit),
                         rounded(c.cb_b * unit)};
}

// |(s - 128) * gain| < 2^25 for every sample and gain above; the bias keeps
// the shifted value positive.
inline int32_t xChannelOffset(int32_t gain, int32_t sample) {
    return (((sample - 128) * gain + (1 << 25) + 2048) >> 12) - (1 << 13);
}
