// A slow, obvious model of the dehaze frame pipeline, written from the
// documented arithmetic and sharing no code with the library: window sums
// from 64-bit prefix sums (no padded integral image, no wrapping, no pixel
// groups), then the single-precision means and combination, the 1/16 blend,
// the clipped histogram stretch and the luma-dependent chroma gain. Tests
// compare the module against it byte for byte before they pin any hash.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/norb_test.h"

namespace dehazetest {

// The self-guided filter of an s x h plane (row step s), radius r.
inline std::vector<uint8_t> ReferenceGuidedFilter(const uint8_t *plane, int32_t s, int32_t h, int32_t r) {
    const size_t row = static_cast<size_t>(s) + 1;
    std::vector<int64_t> p1(row * (h + 1), 0), p2(row * (h + 1), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < s; ++x) {
            const int64_t v = plane[static_cast<size_t>(y) * s + x];
            const size_t k = (y + 1) * row + (x + 1);
            p1[k] = v + p1[k - 1] + p1[k - row] - p1[k - row - 1];
            p2[k] = v * v + p2[k - 1] + p2[k - row] - p2[k - row - 1];
        }
    const int32_t e = 655;  // trunc(0.01f * 65536.0)
    std::vector<uint8_t> out(static_cast<size_t>(s) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < s; ++x) {
            const int32_t y0 = std::max(0, y - r), y1 = std::min(h - 1, y + r);
            const int32_t x0 = std::max(0, x - r), x1 = std::min(s - 1, x + r);
            const int32_t count = (y1 - y0 + 1) * (x1 - x0 + 1);
            auto sum = [&](const std::vector<int64_t> &p) {
                return p[(y1 + 1) * row + (x1 + 1)] - p[y0 * row + (x1 + 1)] - p[(y1 + 1) * row + x0] +
                       p[y0 * row + x0];
            };
            const float fcount = static_cast<float>(count);
            const int32_t m = std::min(255, static_cast<int32_t>(static_cast<float>(sum(p1)) / fcount));
            const int32_t q = static_cast<int32_t>(static_cast<float>(sum(p2)) / fcount) & 0xFFFF;
            const int32_t v = static_cast<int16_t>(static_cast<uint16_t>(q - m * m));
            const int32_t in = plane[static_cast<size_t>(y) * s + x];
            const float g = static_cast<float>(in * v + m * e) / static_cast<float>(v + e);
            out[static_cast<size_t>(y) * s + x] = static_cast<uint8_t>(std::clamp(static_cast<int32_t>(g), 0, 255));
        }
    return out;
}

// The histogram stretch of the rectangle (x, y, w, h) of a plane.
inline void ReferenceStretch(uint8_t *plane, int32_t step, int32_t x, int32_t y, int32_t w, int32_t h) {
    int64_t hist[256] = {};
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) ++hist[plane[static_cast<size_t>(y + r) * step + x + c]];
    const int64_t thr = static_cast<int64_t>(static_cast<double>(w) * static_cast<double>(0.01f) * h);
    int32_t low = 0, high = 0;
    for (int64_t acc = 0; low < 256; ++low)
        if ((acc += hist[low]) >= thr) break;
    for (int64_t acc = 0, j = 255; j >= 0; --j)
        if ((acc += hist[j]) >= 2 * thr) {
            high = static_cast<int32_t>(j);
            break;
        }
    const int32_t delta = high - low;
    if (delta <= 0) return;
    for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c) {
            uint8_t &px = plane[static_cast<size_t>(y + r) * step + x + c];
            px = static_cast<uint8_t>(std::clamp((px - low) * 255 / delta, 0, 255));
        }
}

// Runs the pipeline on `f` in place: region (x, y, w, h) already rounded to
// multiples of 16, detail gain `scale`, chroma gain `g`, radius 16.
inline void ReferenceDehaze(norbtest::Frame &f, NORB_Rect roi, float scale, float g) {
    const int32_t s = f.Stride(0), h = f.Height(0);
    if (roi.width == 0 || roi.height == 0) return;
    const std::vector<uint8_t> base = ReferenceGuidedFilter(f.Plane(0), s, h, 16);

    const int32_t wb = static_cast<int32_t>(16.0 * static_cast<double>(scale));
    for (int32_t r = roi.y; r < roi.y + roi.height; ++r)
        for (int32_t c = roi.x; c < roi.x + roi.width; ++c) {
            uint8_t &px = f.At(0, r, c);
            const int32_t sum = static_cast<int16_t>(px * wb + base[static_cast<size_t>(r) * s + c] * (16 - wb));
            px = static_cast<uint8_t>(std::clamp(sum >> 4, 0, 255));
        }

    ReferenceStretch(f.Plane(0), s, roi.x, roi.y, roi.width, roi.height);

    const float fm = 5.0f, fe = 2.0f, d = fm - fe;
    for (int32_t i = 0; i < roi.height / 2; ++i)
        for (int32_t j = 0; j < roi.width / 2; ++j) {
            const int32_t l = f.At(0, roi.y + 2 * i, roi.x + 2 * j);
            const int32_t t = l < 128 ? l : 256 - l;
            const float k = static_cast<float>(static_cast<double>(g) *
                                               (static_cast<double>(fe) + static_cast<double>(d) * t * 0.0078125));
            for (int plane = 1; plane <= 2; ++plane) {
                uint8_t &c = f.At(plane, roi.y / 2 + i, roi.x / 2 + j);
                const float out = static_cast<float>((c - 128) * static_cast<double>(k) + 128);
                c = static_cast<uint8_t>(std::clamp(out, 0.0f, 255.0f));
            }
        }
}

}  // namespace dehazetest
