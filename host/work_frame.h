// The frame the library works on: the three planes of an instance's layout
// in one zeroed block, each plane starting on a 16-byte boundary. The tool
// reads its frames straight into it and writes them from it; the GStreamer
// element copies its frames into it and back. A frame
// smaller than the layout (a width or height the library cannot take) is
// extended by repeating each plane's last column and last row, and stored
// back cropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "norb.h"

namespace norbhost {

// Where the library wants every plane to start: on a multiple of 16 bytes.
constexpr size_t kPlaneAlignment = 16;

class WorkFrame {
public:
    // Allocates zeroed planes of config's strides and heights.
    void Allocate(const InstanceConfig &config);
    // Allocates unless the frame already has config's layout.
    void Reshape(const InstanceConfig &config);

    const InstanceConfig &config() const { return config_; }
    // All planes as one block of bytes() bytes: a frame in this layout.
    uint8_t *data() { return data_; }
    const uint8_t *data() const { return data_; }
    size_t bytes() const { return bytes_; }
    // The planes as NORB_Process takes them (NORB_COLOR_SPACE_Y: luma only).
    FrameBuffer Buffer(int32_t color) const;

    // Copies a width x rows plane whose rows lie stride bytes apart to the
    // top left of plane i, as it is.
    void Copy(int i, const uint8_t *src, ptrdiff_t stride, int32_t width, int32_t rows);
    // Copy, then Extend: the plane's last column and last row repeated up to
    // plane i's width and height.
    void Load(int i, const uint8_t *src, ptrdiff_t stride, int32_t width, int32_t rows);
    // The same for a width x rows plane already at the top left of plane i
    // (read there directly): repeats its last column and last row.
    void Extend(int i, int32_t width, int32_t rows);
    // Sets every byte of plane i to value.
    void Fill(int i, uint8_t value);
    // Copies the top-left width x rows of plane i of frame (a frame in this
    // layout: data() or a copy of it) to dst, rows stride bytes apart.
    void Store(const uint8_t *frame, int i, uint8_t *dst, ptrdiff_t stride, int32_t width, int32_t rows) const;

private:
    InstanceConfig config_ = {};
    std::unique_ptr<uint8_t[]> block_;
    uint8_t *data_ = nullptr;
    size_t bytes_ = 0;
    size_t offset_[3] = {0, 0, 0};
};

}  // namespace norbhost
