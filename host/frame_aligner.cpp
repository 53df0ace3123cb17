#include "host/frame_aligner.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace norbhost {

FrameAligner::FrameAligner(size_t frame_bytes, int32_t max_delay)
    : bytes_(frame_bytes), max_delay_(std::max<int32_t>(max_delay, 0)) {}

void FrameAligner::Push(const uint8_t *buf, bool real) {
    Slot slot;
    if (!spare_.empty()) {
        slot = std::move(spare_.back());
        spare_.pop_back();
    } else {
        slot.raw.resize(bytes_);
        slot.out.resize(bytes_);
    }
    std::memcpy(slot.raw.data(), buf, bytes_);
    slot.has_out = false;
    slot.real = real;
    pending_.push_back(std::move(slot));
}

void FrameAligner::Submit(const uint8_t *buf) {
    Push(buf, true);
    ++submitted_;
}

bool FrameAligner::HoldsRealFrame() const {
    return std::any_of(pending_.begin(), pending_.end(), [](const Slot &s) { return s.real; });
}

bool FrameAligner::Returned(const uint8_t *buf, int32_t delay, const Emit &emit) {
    if (pending_.empty()) return true;
    // The slot of the frame the planes hold: delay calls back from this
    // call's own, and never before the oldest held frame (a stream's first
    // frame has no previous one to hand back, whatever the delay says).
    const int64_t last = static_cast<int64_t>(pending_.size()) - 1;
    const int64_t returned = std::max<int64_t>(last - std::clamp<int32_t>(delay, 0, max_delay_), 0);
    // Frames at or before this position are final: no later call can hand
    // them back.
    const int64_t final_up_to = last - max_delay_;
    if (returned > final_up_to) {
        Slot &slot = pending_[static_cast<size_t>(returned)];
        std::memcpy(slot.out.data(), buf, bytes_);
        slot.has_out = true;
    }
    for (int64_t i = 0; i <= final_up_to; ++i) {
        Slot &slot = pending_.front();
        if (slot.real) {
            const uint8_t *frame = i == returned ? buf : slot.has_out ? slot.out.data() : slot.raw.data();
            ++emitted_;
            if (!emit(frame, i == returned)) {
                spare_.push_back(std::move(slot));
                pending_.pop_front();
                return false;
            }
        }
        spare_.push_back(std::move(slot));
        pending_.pop_front();
    }
    // After the last flush call the stream starts over.
    if (!HoldsRealFrame()) {
        for (Slot &slot : pending_) spare_.push_back(std::move(slot));
        pending_.clear();
    }
    return true;
}

bool FrameAligner::PrepareFlush(uint8_t *buf) {
    const Slot *last_real = nullptr;
    for (const Slot &slot : pending_)
        if (slot.real) last_real = &slot;
    if (last_real == nullptr) return false;
    std::memcpy(buf, last_real->raw.data(), bytes_);
    Push(buf, false);
    return true;
}

}  // namespace norbhost
