// Scalar forms of the dehaze own mode's rows of sites (dehaze_kernels.h).
#include "dehaze/dehaze_kernels.h"
#include "filter/colour.h"

namespace {
inline int32_t Min3(int32_t a, int32_t b, int32_t c) {
    const int32_t m = a < b ? a : b;
    return m < c ? m : c;
}
inline int32_t Limit(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// a + (x - a) g / 4096 for values in 1/16 levels, rounded, in whole levels.
// |x - a| < 2^12 and g <= 2^16: the sum stays inside int32, and the bias
// keeps it positive so the shift rounds the same way for all.
inline int32_t Recover(int32_t x16, int32_t a16, int32_t gain) {
    // The bias is 4096 whole levels, taken off again after the shift. Results may be negative: a16
    // = 3200, x16 = 1280 and gain 8192 give -40, which the caller's limits must catch.
    constexpr int32_t kBias = 1 << 28;
    return ((a16 * 4096 + (x16 - a16) * gain + kBias + (1 << 15)) >> 16) - (kBias >> 16);
}
}  // namespace

int32_t DehazeDarkScalar(uint8_t *ymin, uint8_t *dark, const uint8_t *y0, const uint8_t *y1, const uint8_t *u,
                         const uint8_t *v, int32_t n, const DehazeSiteColour *c) {
    int32_t sum = 0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t a = y0[2 * j], b = y0[2 * j + 1], e = y1[2 * j], d = y1[2 * j + 1];
        sum += a + b + e + d;
        // The least luma is enough for the dark channel, since the site's one U and V shift all
        // four pixels alike.
        const int32_t m = Min3(a, b, e < d ? e : d);
        ymin[j] = static_cast<uint8_t>(m);
        const int32_t su = u[j], sv = v[j];
        const int32_t least = m * 16 - c->black16 +
                              Min3(xChannelOffset(c->r_v, sv), xChannelOffset(c->g_u, su) + xChannelOffset(c->g_v, sv),
                                   xChannelOffset(c->b_u, su));
        // The inner limit bounds the product before the multiplication; the outer one holds values
        // beyond the luma span at 255, where the cast to a byte would wrap.
        dark[j] = static_cast<uint8_t>(Limit((Limit(least, 0, 1 << 14) * c->to_255) >> 16, 0, 255));
    }
    return sum;
}

void DehazeAgainstScalar(uint8_t *dark, const uint8_t *ymin, const uint8_t *u, const uint8_t *v, int32_t n,
                         const DehazeSiteColour *c) {
    for (int32_t j = 0; j < n; ++j) {
        const int32_t base = ymin[j] * 16 - c->black16;
        const int32_t su = u[j], sv = v[j];
        const int32_t r = Limit(base + xChannelOffset(c->r_v, sv), 0, 1 << 14);
        const int32_t g = Limit(base + xChannelOffset(c->g_u, su) + xChannelOffset(c->g_v, sv), 0, 1 << 14);
        const int32_t b = Limit(base + xChannelOffset(c->b_u, su), 0, 1 << 14);
        // Each channel is scaled by its own inverse before the comparison, so a channel equal to
        // its airlight comes out near 255 whatever the tint. The shift by 12 undoes the scale of
        // inv.
        dark[j] = static_cast<uint8_t>(Limit(Min3(r * c->inv[0], g * c->inv[1], b * c->inv[2]) >> 12, 0, 255));
    }
}

int32_t DehazeRecoverScalar(uint8_t *y0, uint8_t *y1, uint8_t *u, uint8_t *v, const uint8_t *t, int32_t n,
                            const DehazeRecovery *r) {
    int32_t sum = 0;
    for (int32_t j = 0; j < n; ++j) {
        const int32_t g = r->gain[t[j]];
        const int32_t gc = r->gain_c[t[j]];
        uint8_t *const pixels[4] = {y0 + 2 * j, y0 + 2 * j + 1, y1 + 2 * j, y1 + 2 * j + 1};
        for (uint8_t *p : pixels) {
            // All four pixels take the site's one luma gain, read before any plane is written.
            // Limiting comes before both the sum and the store, so the total matches the bytes
            // written.
            const int32_t out = Limit(Recover(*p * 16, r->a16[0], g), r->luma_low, r->luma_high);
            sum += out;
            *p = static_cast<uint8_t>(out);
        }
        // Chroma moves away from the airlight's own chroma, not from 128, and uses the separate
        // gain that carries the saturation setting.
        u[j] = static_cast<uint8_t>(Limit(Recover(u[j] * 16, r->a16[1], gc), r->chroma_low, r->chroma_high));
        v[j] = static_cast<uint8_t>(Limit(Recover(v[j] * 16, r->a16[2], gc), r->chroma_low, r->chroma_high));
    }
    return sum;
}
