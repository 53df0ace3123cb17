// One frame's luma statistics for the own modes: a histogram and a coarse
// thumbnail of the region, read on a sparse grid. From them come the one
// scene-cut test every own mode restarts its state on, and the one exposure
// estimate that low light and HDR judge a scene by.
#pragma once

#include <cstdint>

#include "xapi.h"
#include "xmode.h"

// Thumbnail cells per side: the region is cut into kStatsGrid x kStatsGrid
// cells of equal share (rounded down) whatever its size.
constexpr int32_t kStatsGrid = 16;
constexpr int32_t kStatsCells = kStatsGrid * kStatsGrid;

struct XFrameStats {
    uint32_t hist[256];          // luma histogram of the samples
    int32_t samples;             // samples read (0 for an empty region)
    int32_t thumb[kStatsCells];  // mean luma of each cell in 1/16 levels; -1: the cell holds no sample
    int32_t mean;                // mean luma of the samples in 1/16 levels (0 when none)
};

// Statistics of the luma inside `roi` (clipped to the plane). Samples are
// every second column of every second row, from the region's top-left pixel;
// regions narrower or lower than 64 pixels are read whole in that direction.
void FrameStatsOf(const XMat *y, const XRect &roi, XFrameStats *s);

// The scene-cut test. True when `cur` shows another scene than `prev`: the
// luma histograms differ (more than 30 % of the samples' mass moved, in bins
// of 8 levels) and the thumbnails do not follow one another (their
// correlation across cells is below 0.7; two near-flat thumbnails follow
// one another when their means lie within 16 levels). A pan or slow motion
// moves the thumbnail little and the histogram less; a fade or an exposure
// change keeps the thumbnail's shape; noise averages out in both. False
// when either frame has no sample.
bool SceneCut(const XFrameStats &prev, const XFrameStats &cur);

// How a frame is exposed, read off its histogram in the stream's range
// (levels relative to black, 0..1 of the range's span, clamped).
struct XExposure {
    double black;    // 0.5th percentile
    double median;   // 50th percentile
    double white;    // 99.5th percentile: near 1 when the highlights reach white
    double log_key;  // log-average luminance, exp(mean(log(0.001 + level)))
    double mean;     // mean level
    double mid;      // mean level of the middle half (25th to 75th percentile): a median
                     // that moves smoothly with the picture rather than a level at a time
    double top;      // mean level of the brightest 1 % but the last 0.1 %: how far the
                     // highlights reach, moving as smoothly as mid
    double upper;    // mean level of the 95th to 99th percentile: the highlights' body, which
                     // noise widens far less than it does the top
};
XExposure ExposureOf(const XFrameStats &s, const XRangeLevels &range);
