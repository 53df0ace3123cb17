// The own mode's noise model: the noise variance per range of luma levels and
// of chroma, read off each frame's flattest tiles.
#include <cmath>

#include "denoise/denoise_own.h"

namespace {
constexpr int32_t T = kDenoiseOwnTile;
// Tiles sorted by their noise level in bins of a quarter level.
constexpr int32_t kBins = 256;
constexpr double kBinWidth = 0.25;
// The percentile of each band's tiles that is taken for its noise level, and
// the factor that turns that percentile of tiles of pure noise into the
// noise's level (the tiles' estimates spread around it).
constexpr int32_t kPercent = 20;
constexpr double kPercentileGain = 1.06;
// Fewer tiles than this in a band: the band borrows its neighbours' level.
constexpr int32_t kMinTiles = 4;

// The Laplacian's energy over the interior of a T x T tile, as a variance
// of the noise (the kernel's squared weights sum to 36).
double TileVariance(const DenoiseKernels *k, const XMat *m, int32_t y, int32_t x) {
    uint64_t sum = 0;
    for (int32_t r = 1; r < T - 1; ++r)
        sum += k->noise_row(xMatRow(m, y + r - 1) + x, xMatRow(m, y + r) + x, xMatRow(m, y + r + 1) + x, T);
    return static_cast<double>(sum) / (36.0 * (T - 2) * (T - 2));
}

double TileMean(const XMat *m, int32_t y, int32_t x) {
    uint32_t sum = 0;
    for (int32_t r = 0; r < T; ++r) {
        const uint8_t *p = xMatRow(m, y + r) + x;
        for (int32_t c = 0; c < T; ++c) sum += p[c];
    }
    return sum / static_cast<double>(T * T);
}

int32_t BinOf(double var) {
    const int32_t b = static_cast<int32_t>(std::sqrt(var) / kBinWidth);
    return b < kBins - 1 ? b : kBins - 1;
}

// The level of the kPercent-th percentile of a histogram of n tiles, as a
// variance; 0 when empty.
double PercentileVariance(const uint32_t *hist, uint32_t n) {
    if (n == 0) return 0.0;
    const uint32_t want = (n * kPercent + 99) / 100;
    uint32_t seen = 0;
    int32_t b = 0;
    for (; b < kBins; ++b) {
        seen += hist[b];
        if (seen >= want) break;
    }
    const double sigma = (b + 0.5) * kBinWidth * kPercentileGain;
    return sigma * sigma;
}

int32_t BandOf(double mean, const XRangeLevels &range) {
    const double span = range.white - range.black + 1;
    const int32_t b = static_cast<int32_t>((mean - range.black) * kDenoiseOwnBands / span);
    return b < 0 ? 0 : b >= kDenoiseOwnBands ? kDenoiseOwnBands - 1 : b;
}
}  // namespace

void DenoiseOwnEstimate(const DenoiseKernels *k, XMat *const planes[3], const XRangeLevels &range,
                        double out[kDenoiseOwnNoiseFields]) {
    uint32_t hist[kDenoiseOwnBands][kBins] = {};
    uint32_t count[kDenoiseOwnBands] = {};
    const XMat *y = planes[0];
    for (int32_t ty = 0; ty + T <= y->rows; ty += T)
        for (int32_t tx = 0; tx + T <= y->cols; tx += T) {
            const int32_t band = BandOf(TileMean(y, ty, tx), range);
            ++hist[band][BinOf(TileVariance(k, y, ty, tx))];
            ++count[band];
        }
    for (int32_t b = 0; b < kDenoiseOwnBands; ++b) {
        const double var = count[b] >= kMinTiles ? PercentileVariance(hist[b], count[b]) : 0.0;
        const double n = count[b] >= kMinTiles ? count[b] : 0.0;
        out[2 * b] = var * n;
        out[2 * b + 1] = n;
    }
    uint32_t chist[kBins] = {};
    uint32_t cn = 0;
    for (int32_t p = 1; p < 3; ++p) {
        const XMat *c = planes[p];
        for (int32_t ty = 0; ty + T <= c->rows; ty += T)
            for (int32_t tx = 0; tx + T <= c->cols; tx += T) {
                ++chist[BinOf(TileVariance(k, c, ty, tx))];
                ++cn;
            }
    }
    out[2 * kDenoiseOwnBands] = PercentileVariance(chist, cn) * cn;
    out[2 * kDenoiseOwnBands + 1] = cn;
}

void DenoiseOwnModelOf(const double sum[kDenoiseOwnNoiseFields], const XRangeLevels &range, double scale,
                       DenoiseOwnModel *m) {
    // Each band's variance; bands without tiles take the nearest band's with
    // tiles (no band has any: the floor).
    constexpr double kFloor = 0.25;
    double var[kDenoiseOwnBands];
    bool has[kDenoiseOwnBands];
    bool any = false;
    for (int32_t b = 0; b < kDenoiseOwnBands; ++b) {
        has[b] = sum[2 * b + 1] > 0.0;
        var[b] = has[b] ? sum[2 * b] / sum[2 * b + 1] : 0.0;
        any = any || has[b];
    }
    for (int32_t b = 0; b < kDenoiseOwnBands; ++b) {
        if (has[b]) continue;
        double v = kFloor;
        if (any) {
            for (int32_t d = 1; d < kDenoiseOwnBands; ++d) {
                if (b - d >= 0 && has[b - d]) {
                    v = var[b - d];
                    break;
                }
                if (b + d < kDenoiseOwnBands && has[b + d]) {
                    v = var[b + d];
                    break;
                }
            }
        }
        var[b] = v;
    }
    // Levels between band centres interpolate linearly; beyond the outer
    // centres the outer band's variance holds.
    const double span = range.white - range.black + 1;
    const double width = span / kDenoiseOwnBands;
    const double s2 = scale * scale;
    for (int32_t level = 0; level < 256; ++level) {
        const double pos = (level - range.black + 0.5) / width - 0.5;
        double v;
        if (pos <= 0.0) {
            v = var[0];
        } else if (pos >= kDenoiseOwnBands - 1) {
            v = var[kDenoiseOwnBands - 1];
        } else {
            const int32_t b = static_cast<int32_t>(pos);
            const double f = pos - b;
            v = var[b] * (1.0 - f) + var[b + 1] * f;
        }
        m->luma_var[level] = (v > kFloor ? v : kFloor) * s2;
    }
    const double cn = sum[2 * kDenoiseOwnBands + 1];
    const double cv = cn > 0.0 ? sum[2 * kDenoiseOwnBands] / cn : kFloor;
    m->chroma_var = (cv > kFloor ? cv : kFloor) * s2;
    // The motion search's level: the mean of the bands' variances, as a level.
    double mean = 0.0;
    for (int32_t b = 0; b < kDenoiseOwnBands; ++b) mean += var[b];
    m->sigma = std::sqrt(mean / kDenoiseOwnBands);
}
