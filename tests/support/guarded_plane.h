// Planes that sit right against an inaccessible page, so a read or write one
// byte outside the plane faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norb.h"

namespace norbtest {

enum class Guard { kAfter, kBefore };

// One plane of exactly `bytes` bytes whose last byte is followed by (kAfter)
// or whose first byte is preceded by (kBefore) a page nobody may touch.
// With kAfter the plane start is aligned only as far as `bytes` allows, so
// the start address is also given a chosen alignment by padding in front
// (the padding stays readable).
class GuardedPlane {
public:
    GuardedPlane(size_t bytes, Guard guard);
    ~GuardedPlane();
    GuardedPlane(const GuardedPlane &) = delete;
    GuardedPlane &operator=(const GuardedPlane &) = delete;
    uint8_t *data() const { return data_; }
    size_t size() const { return bytes_; }

private:
    uint8_t *base_ = nullptr;
    size_t mapped_ = 0;
    uint8_t *data_ = nullptr;
    size_t bytes_ = 0;
};

// A whole frame of guarded planes for a geometry.
class GuardedFrame {
public:
    GuardedFrame(const InstanceConfig &config, Guard guard);
    ~GuardedFrame();
    FrameBuffer Buffer(int32_t color) const;
    void Fill(uint32_t seed);

private:
    InstanceConfig config_;
    GuardedPlane *planes_[3];
};

// Whether guard pages can be made on this system.
bool GuardPagesAvailable();

}  // namespace norbtest
