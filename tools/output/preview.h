// Before/after pictures of one frame: YUV 4:2:0 (or luma only) to RGB with
// the BT.601 matrix, limited range unless the stream says full range, placed
// side by side and written as PNG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/media/y4m.h"

namespace norbtool {

// Packed 8-bit RGB, width x height x 3, of a frame in file layout. Chroma
// samples cover 2 x 2 luma pixels (nearest neighbour).
std::vector<uint8_t> FrameToRgb(const VideoFormat &format, const uint8_t *frame);

// before | gutter | after, each width x height.
std::vector<uint8_t> SideBySide(const std::vector<uint8_t> &before, const std::vector<uint8_t> &after, int32_t width,
                                int32_t height, int32_t *out_width);
constexpr int32_t kPreviewGutter = 8;

// Writes 8-bit RGB as PNG to path (under a temporary name beside it, renamed
// when complete).
bool WritePng(const std::string &path, const std::vector<uint8_t> &rgb, int32_t width, int32_t height,
              std::string *error);

}  // namespace norbtool
