// A synthetic test clip on which every function visibly does something: a
// hazy bright upper half over a dark textured lower half, a disc and a square
// moving across it, neutral grey bars under a warm colour cast, and added
// noise that changes from frame to frame. Deterministic for given arguments.
#pragma once

#include <cstdint>
#include <vector>

namespace norbtool {

// Frame `index` of a width x height clip, in file layout (Y, then U and V of
// (width + 1) / 2 x (height + 1) / 2). noise is the standard deviation of the
// luma noise (chroma gets half of it); 0 gives a clean frame.
std::vector<uint8_t> SampleFrame(int32_t width, int32_t height, int32_t index, int32_t frames, int32_t noise);

}  // namespace norbtool
