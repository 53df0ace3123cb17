#include "tools/cli/sample_clip.h"

#include <algorithm>

namespace norbtool {
namespace {

// Small deterministic generator (xorshift32), seeded per frame.
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
        if (state_ == 0) state_ = 1;
    }
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // Roughly Gaussian with standard deviation sigma: the sum of four uniform
    // values in [-0.5, 0.5) has deviation 1/sqrt(3).
    int32_t Sample(int32_t sigma) {
        if (sigma == 0) return 0;
        int32_t sum = 0;
        for (int i = 0; i < 4; ++i) sum += static_cast<int32_t>(Next() >> 22) - 512;  // [-512, 512)
        // sum / 1024 has deviation 0.577; scale to sigma.
        return sum * sigma * 1774 / (1024 * 1024);
    }

private:
    uint32_t state_;
};

uint8_t Clamp8(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

struct Pixel {
    int32_t y, u, v;
};

// The clean scene at luma pixel (x, y) of frame t.
Pixel Scene(int32_t x, int32_t y, int32_t w, int32_t h, int32_t t, int32_t frames) {
    const int32_t horizon = h * 9 / 20;
    Pixel p;
    if (y < horizon) {
        // Bright sky, brighter to the right, faintly blue.
        p = {170 + 60 * x / std::max(w - 1, 1), 136, 124};
    } else {
        // Dark ground with a texture of 8 x 8 blocks.
        const int32_t texture = ((x / 8 + y / 8) & 1) ? 12 : -12;
        p = {25 + 45 * (y - horizon) / std::max(h - horizon, 1) + texture, 122, 130};
    }
    // Neutral grey bars, bottom right.
    const int32_t bar_w = std::max(w / 16, 2);
    const int32_t bars_x = w - 4 * bar_w - w / 20;
    if (y > h * 3 / 4 && y < h * 15 / 16 && x >= bars_x && x < bars_x + 4 * bar_w) {
        p = {50 + 45 * ((x - bars_x) / bar_w), 128, 128};
    }
    const int32_t span = std::max(frames - 1, 1);
    // A yellow disc moving left to right across the horizon.
    const int32_t r = std::max(h / 8, 2);
    const int32_t cx = r + (w - 2 * r) * t / span;
    const int32_t cy = horizon;
    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) p = {215, 80, 150};
    // A blue square moving top to bottom on the left.
    const int32_t side = std::max(h / 6, 2);
    const int32_t sx = w / 8;
    const int32_t sy = (h - side) * t / span;
    if (x >= sx && x < sx + side && y >= sy && y < sy + side) p = {95, 175, 110};
    // A red bar, still, on the right of the sky.
    if (x > w * 5 / 8 && x < w * 5 / 8 + w / 10 && y > h / 10 && y < h / 3) p = {110, 100, 200};
    return p;
}

}  // namespace

std::vector<uint8_t> SampleFrame(int32_t width, int32_t height, int32_t index, int32_t frames, int32_t noise) {
    const int32_t cw = (width + 1) / 2;
    const int32_t ch = (height + 1) / 2;
    const size_t luma = static_cast<size_t>(width) * height;
    const size_t chroma = static_cast<size_t>(cw) * ch;
    std::vector<uint8_t> frame(luma + 2 * chroma);
    uint8_t *yp = frame.data();
    uint8_t *up = yp + luma;
    uint8_t *vp = up + chroma;
    Noise rng(static_cast<uint32_t>(index) + 1);
    // Haze: a veil of luma 200 that lowers contrast and colour, strongest at the
    // top (weights in 1/256).
    const auto haze_at = [&](int32_t y) { return 128 - 88 * y / std::max(height - 1, 1); };
    const int32_t cast_u = -9;  // warm cast: less blue, more red
    const int32_t cast_v = 11;
    for (int32_t y = 0; y < height; ++y) {
        const int32_t haze = haze_at(y);
        for (int32_t x = 0; x < width; ++x) {
            const Pixel p = Scene(x, y, width, height, index, frames);
            const int32_t hazy = p.y + (200 - p.y) * haze / 256;
            yp[static_cast<size_t>(y) * width + x] = Clamp8(hazy + rng.Sample(noise));
        }
    }
    for (int32_t y = 0; y < ch; ++y) {
        const int32_t haze = haze_at(std::min(2 * y, height - 1));
        for (int32_t x = 0; x < cw; ++x) {
            const Pixel p = Scene(std::min(2 * x, width - 1), std::min(2 * y, height - 1), width, height, index,
                                  frames);
            const int32_t u = 128 + (p.u - 128) * (256 - haze) / 256 + cast_u;
            const int32_t v = 128 + (p.v - 128) * (256 - haze) / 256 + cast_v;
            up[static_cast<size_t>(y) * cw + x] = Clamp8(u + rng.Sample(noise / 2));
            vp[static_cast<size_t>(y) * cw + x] = Clamp8(v + rng.Sample(noise / 2));
        }
    }
    return frame;
}

}  // namespace norbtool
