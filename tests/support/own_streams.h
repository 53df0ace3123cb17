// Streams of real footage for the tests of the own modes' bounded state: a
// slow pan across a picture of tests/data with its level scaled per frame,
// and a stream run through one instance from a chosen frame on.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/norb_test.h"

namespace norbtest {

// count frames of w x h cropped from frame 0 of `clip` at (x0 + step * i, y0),
// with R, G and B scaled by gain(i) about black: luma over black and chroma
// over 128 scaled alike (the BT.601 planes of scaled RGB), then the chroma
// moved by (du, dv) (a cast, 0 for none).
template <class Gain>
std::vector<Frame> PanFrames(const std::string &clip, int32_t count, int32_t w, int32_t h, int32_t x0, int32_t y0,
                             int32_t step, Gain gain, int32_t du = 0, int32_t dv = 0) {
    const Clip c = ReadY4m(clip);
    const Frame &src = c.frames.at(0);
    std::vector<Frame> out;
    for (int32_t i = 0; i < count; ++i) {
        Frame f(w, h);
        const double g = gain(i);
        for (int p = 0; p < 3; ++p) {
            const int32_t shift = p == 0 ? 0 : 1;
            for (int32_t r = 0; r < f.Height(p); ++r)
                for (int32_t col = 0; col < f.Width(p); ++col) {
                    const int32_t v = src.At(p, r + (y0 >> shift), col + ((x0 + step * i) >> shift));
                    const double base = p == 0 ? 16.0 : 128.0;
                    double s = base + (v - base) * g + (p == 1 ? du : (p == 2 ? dv : 0));
                    s = s < 0.0 ? 0.0 : (s > 255.0 ? 255.0 : s);
                    f.At(p, r, col) = static_cast<uint8_t>(s + 0.5);
                }
        }
        out.push_back(f);
    }
    return out;
}

// frames[first..] through one fresh instance as one stream (video_mode 1),
// each call with `param` (its roi, strength and option); the outputs in order.
inline std::vector<Frame> RunStream(ProcessParam param, const std::vector<Frame> &frames, size_t first = 0) {
    std::vector<Frame> out;
    Instance in(frames.at(0).Config());
    EXPECT_EQ(in.init_result(), XERROR_NONE);
    param.video_mode = 1;
    for (size_t i = first; i < frames.size(); ++i) {
        Frame f = frames[i];
        EXPECT_EQ(in.Process(param, f), XERROR_NONE) << "frame " << i;
        out.push_back(f);
    }
    return out;
}

// An own mode's bounded state over a window of `window` frames: a stream
// entered `late` frames after the start gives the same bytes as the whole
// from frame late + window - 1 on, and other bytes on the frame after it
// enters (the window really smooths).
inline void ExpectEnteredLateAgrees(const ProcessParam &param, const std::vector<Frame> &frames, size_t late,
                                    int32_t window) {
    const std::vector<Frame> whole = RunStream(param, frames);
    const std::vector<Frame> entered = RunStream(param, frames, late);
    for (size_t i = late + static_cast<size_t>(window) - 1; i < frames.size(); ++i)
        EXPECT_TRUE(whole[i] == entered[i - late]) << "frame " << i;
    EXPECT_FALSE(whole[late + 1] == frames[late + 1]) << "the mode acts on the stream";
    EXPECT_FALSE(whole[late + 1] == entered[1]) << "the window smooths";
}

// The state restarts at a cut: a stream split at frame `cut` (the first of
// a new scene) gives the same bytes from there on as the whole.
inline void ExpectSplitAtCutAgrees(const ProcessParam &param, const std::vector<Frame> &frames, size_t cut) {
    const std::vector<Frame> whole = RunStream(param, frames);
    const std::vector<Frame> second = RunStream(param, frames, cut);
    for (size_t i = cut; i < frames.size(); ++i) EXPECT_TRUE(whole[i] == second[i - cut]) << "frame " << i;
}

}  // namespace norbtest
