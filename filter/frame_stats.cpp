// Luma statistics of a frame, the scene-cut test and the exposure estimate.
#include "filter/frame_stats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "xcore/xmath.h"

namespace {

// Sample step in one direction: every second pixel of spans of 64 and more.
int32_t StatsStep(int32_t span) { return span >= 64 ? 2 : 1; }

// First sample at or after `from` on the grid start + k * step.
int32_t FirstSample(int32_t from, int32_t start, int32_t step) {
    const int32_t off = from - start;
    return start + (off + step - 1) / step * step;
}

// Mean level of the samples between the lo and hi shares of the sorted
// samples: each level's samples weighed by how many of them lie in the band.
template <typename Level>
double BandMean(const XFrameStats &s, const Level &level, double lo_share, double hi_share) {
    const double lo = lo_share * s.samples, hi = hi_share * s.samples;
    double below = 0.0, band_sum = 0.0, band_n = 0.0;
    for (int32_t v = 0; v < 256; ++v) {
        const double c = s.hist[v];
        const double from = below > lo ? below : lo;
        const double to = below + c < hi ? below + c : hi;
        if (to > from) {
            band_sum += (to - from) * level(v);
            band_n += to - from;
        }
        below += c;
    }
    return band_n > 0.0 ? band_sum / band_n : 0.0;
}

}  // namespace

void FrameStatsOf(const XMat *y, const XRect &roi, XFrameStats *s) {
    std::memset(s, 0, sizeof(*s));
    for (int32_t i = 0; i < kStatsCells; ++i) s->thumb[i] = -1;
    const int32_t x0 = std::max(roi.x, 0);
    const int32_t y0 = std::max(roi.y, 0);
    const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(roi.x) + roi.width, y->cols));
    const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(roi.y) + roi.height, y->rows));
    if (x1 <= x0 || y1 <= y0 || y->data.ptr == nullptr) return;
    const int32_t w = x1 - x0;
    const int32_t h = y1 - y0;
    const int32_t sx = StatsStep(w);
    const int32_t sy = StatsStep(h);
    int64_t cell_sum[kStatsCells] = {};
    int32_t cell_count[kStatsCells] = {};
    int64_t total = 0;
    for (int32_t cy = 0; cy < kStatsGrid; ++cy) {
        const int32_t r_begin = FirstSample(y0 + static_cast<int32_t>(static_cast<int64_t>(cy) * h / kStatsGrid), y0,
                                            sy);
        const int32_t r_end = y0 + static_cast<int32_t>(static_cast<int64_t>(cy + 1) * h / kStatsGrid);
        for (int32_t r = r_begin; r < r_end; r += sy) {
            const uint8_t *row = xMatRow(y, r);
            for (int32_t cx = 0; cx < kStatsGrid; ++cx) {
                const int32_t c_begin = FirstSample(
                    x0 + static_cast<int32_t>(static_cast<int64_t>(cx) * w / kStatsGrid), x0, sx);
                const int32_t c_end = x0 + static_cast<int32_t>(static_cast<int64_t>(cx + 1) * w / kStatsGrid);
                uint32_t sum = 0;
                int32_t n = 0;
                for (int32_t c = c_begin; c < c_end; c += sx) {
                    const uint8_t v = row[c];
                    ++s->hist[v];
                    sum += v;
                    ++n;
                }
                cell_sum[cy * kStatsGrid + cx] += sum;
                cell_count[cy * kStatsGrid + cx] += n;
            }
        }
    }
    for (int32_t i = 0; i < kStatsCells; ++i) {
        total += cell_sum[i];
        s->samples += cell_count[i];
        if (cell_count[i] > 0) s->thumb[i] = static_cast<int32_t>(cell_sum[i] * 16 / cell_count[i]);
    }
    if (s->samples > 0) s->mean = static_cast<int32_t>(total * 16 / s->samples);
}

bool SceneCut(const XFrameStats &prev, const XFrameStats &cur) {
    if (prev.samples == 0 || cur.samples == 0) return false;
    // Histogram distance: half the L1 distance of the two distributions in
    // bins of 8 levels, 0 (equal) .. 1 (disjoint).
    double moved = 0.0;
    for (int32_t b = 0; b < 32; ++b) {
        uint32_t a = 0, c = 0;
        for (int32_t v = b * 8; v < b * 8 + 8; ++v) {
            a += prev.hist[v];
            c += cur.hist[v];
        }
        moved += std::fabs(static_cast<double>(a) / prev.samples - static_cast<double>(c) / cur.samples);
    }
    if (moved * 0.5 <= 0.3) return false;
    // Thumbnail correlation over the cells both frames hold.
    double sa = 0.0, sc = 0.0;
    int32_t n = 0;
    for (int32_t i = 0; i < kStatsCells; ++i) {
        if (prev.thumb[i] < 0 || cur.thumb[i] < 0) continue;
        sa += prev.thumb[i];
        sc += cur.thumb[i];
        ++n;
    }
    if (n == 0) return false;
    const double ma = sa / n;
    const double mc = sc / n;
    double vaa = 0.0, vcc = 0.0, vac = 0.0;
    for (int32_t i = 0; i < kStatsCells; ++i) {
        if (prev.thumb[i] < 0 || cur.thumb[i] < 0) continue;
        const double da = prev.thumb[i] - ma;
        const double dc = cur.thumb[i] - mc;
        vaa += da * da;
        vcc += dc * dc;
        vac += da * dc;
    }
    // A near-flat thumbnail (standard deviation under 2 levels, in 1/16
    // levels squared) has no shape to follow: the means decide.
    const double flat = 32.0 * 32.0 * n;
    if (vaa < flat || vcc < flat) return std::fabs(ma - mc) > 16.0 * 16;
    return vac / std::sqrt(vaa * vcc) < 0.7;
}

XExposure ExposureOf(const XFrameStats &s, const XRangeLevels &range) {
    XExposure e{};
    if (s.samples == 0) return e;
    const double span = range.white - range.black;
    auto level = [&](int32_t v) {
        const double l = (v - range.black) / span;
        return l < 0.0 ? 0.0 : (l > 1.0 ? 1.0 : l);
    };
    // Percentile p: the lowest level whose cumulative count reaches p of the samples.
    auto percentile = [&](double p) {
        const double want = p * s.samples;
        double cum = 0.0;
        for (int32_t v = 0; v < 256; ++v) {
            cum += s.hist[v];
            if (cum >= want) return level(v);
        }
        return 1.0;
    };
    double sum = 0.0, log_sum = 0.0;
    for (int32_t v = 0; v < 256; ++v) {
        if (s.hist[v] == 0) continue;
        const double l = level(v);
        sum += l * s.hist[v];
        log_sum += xLog(0.001 + l) * s.hist[v];
    }
    e.mid = BandMean(s, level, 0.25, 0.75);
    e.top = BandMean(s, level, 0.99, 0.999);
    e.upper = BandMean(s, level, 0.95, 0.99);
    e.black = percentile(0.005);
    e.median = percentile(0.5);
    e.white = percentile(0.995);
    e.mean = sum / s.samples;
    e.log_key = xExp(log_sum / s.samples);
    return e;
}
