/*
 * Keeps a frame's three planes end to end in one aligned block. Allocate or Reshape must come
 * first, as they set the offsets and strides that the other methods use; Load and Fill then write
 * planes, Buffer describes them as a FrameBuffer, and Store copies a plane out.
 */
#include "host/work_frame.h"

#include <cstring>

namespace norbhost {
namespace {

constexpr size_t kAlign = kPlaneAlignment;

size_t RoundUp(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

}  // namespace

void WorkFrame::Allocate(const InstanceConfig &config) {
    config_ = config;
    size_t offset = 0;
    for (int i = 0; i < 3; ++i) {
        offset_[i] = offset;
        // Rounding each plane's size up keeps the next offset a multiple of kAlign.
        offset += RoundUp(static_cast<size_t>(config.stride[i]) * config.height[i]);
    }
    bytes_ = offset;
    // The extra kAlign bytes leave room to move the start up to an aligned address; the () zeroes
    // the block.
    block_.reset(new uint8_t[bytes_ + kAlign]());
    const uintptr_t base = reinterpret_cast<uintptr_t>(block_.get());
    // The outer % gives a shift of 0, not kAlign, when base is already aligned.
    data_ = block_.get() + (kAlign - base % kAlign) % kAlign;
}

void WorkFrame::Reshape(const InstanceConfig &config) {
    // An unchanged config keeps the block and its contents; otherwise pointers from an earlier
    // Buffer call are no longer valid.
    if (data_ != nullptr && std::memcmp(&config, &config_, sizeof(config)) == 0) return;
    Allocate(config);
}

FrameBuffer WorkFrame::Buffer(int32_t color) const {
    FrameBuffer fb = {};
    fb.color = color;
    for (int i = 0; i < 3; ++i) {
        fb.ptr[i] = data_ + offset_[i];
        fb.stride[i] = config_.stride[i];
        fb.width[i] = config_.width[i];
        fb.height[i] = config_.height[i];
    }
    return fb;
}

void WorkFrame::Copy(int i, const uint8_t *src, ptrdiff_t stride, int32_t width, int32_t rows) {
    const ptrdiff_t dst_stride = config_.stride[i];
    uint8_t *dst = data_ + offset_[i];
    for (int32_t r = 0; r < rows; ++r) std::memcpy(dst + r * dst_stride, src + r * stride, static_cast<size_t>(width));
}

void WorkFrame::Load(int i, const uint8_t *src, ptrdiff_t stride, int32_t width, int32_t rows) {
    Copy(i, src, stride, width, rows);
    Extend(i, width, rows);
}

// Needs width and rows of at least 1, since it reads the last pixel and the last row. With width 6
// of 8, columns 6 and 7 repeat column 5.
void WorkFrame::Extend(int i, int32_t width, int32_t rows) {
    const ptrdiff_t stride = config_.stride[i];
    const int32_t full_width = config_.width[i];
    uint8_t *plane = data_ + offset_[i];
    if (full_width > width)
        for (int32_t r = 0; r < rows; ++r) {
            uint8_t *d = plane + r * stride;
            std::memset(d + width, d[width - 1], static_cast<size_t>(full_width - width));
        }
    // Comes after the widening above, so the copied row is already filled to full_width.
    const uint8_t *last = plane + (rows - 1) * stride;
    for (int32_t r = rows; r < config_.height[i]; ++r)
        std::memcpy(plane + r * stride, last, static_cast<size_t>(full_width));
}

void WorkFrame::Fill(int i, uint8_t value) {
    std::memset(data_ + offset_[i], value, static_cast<size_t>(config_.stride[i]) * config_.height[i]);
}

// frame is the start of a buffer with this object's plane layout, and need not be data_.
void WorkFrame::Store(const uint8_t *frame, int i, uint8_t *dst, ptrdiff_t stride, int32_t width, int32_t rows) const {
    const uint8_t *src = frame + offset_[i];
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(dst + r * stride, src + r * static_cast<ptrdiff_t>(config_.stride[i]), static_cast<size_t>(width));
}

}  // namespace norbhost
