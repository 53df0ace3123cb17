#include "tools/frame_aligner.h"

#include <cstring>
#include <utility>

namespace norbtool {

FrameAligner::FrameAligner(size_t frame_bytes)
    : bytes_(frame_bytes), next_raw_(frame_bytes), prev_raw_(frame_bytes), prev_out_(frame_bytes) {}

void FrameAligner::Submit(const uint8_t *buf) {
    std::memcpy(next_raw_.data(), buf, bytes_);
    ++submitted_;
}

bool FrameAligner::EmitFrame(const uint8_t *frame, const Emit &emit) {
    ++emitted_;
    return emit(frame);
}

bool FrameAligner::Returned(const uint8_t *buf, bool returned_previous, const Emit &emit) {
    // A first frame has no previous one to hand back: whatever the flag
    // says, the planes hold this frame.
    const bool previous = returned_previous && has_prev_;
    if (has_prev_) {
        const uint8_t *final_frame = previous ? buf : (prev_out_valid_ ? prev_out_.data() : prev_raw_.data());
        if (!EmitFrame(final_frame, emit)) return false;
    }
    if (flushing_) {
        // The flush call's own frame is a copy of the last input, not a frame of
        // the stream.
        flushing_ = false;
        has_prev_ = false;
        prev_out_valid_ = false;
        return true;
    }
    prev_out_valid_ = !previous;
    if (prev_out_valid_) std::memcpy(prev_out_.data(), buf, bytes_);
    std::swap(prev_raw_, next_raw_);
    has_prev_ = true;
    return true;
}

bool FrameAligner::PrepareFlush(uint8_t *buf) {
    if (!has_prev_) return false;
    std::memcpy(buf, prev_raw_.data(), bytes_);
    flushing_ = true;
    return true;
}

DelayAligner::DelayAligner(size_t frame_bytes) : bytes_(frame_bytes), last_raw_(frame_bytes) {}

void DelayAligner::Submit(const uint8_t *buf) {
    std::memcpy(last_raw_.data(), buf, bytes_);
    ++submitted_;
    ++calls_;
}

bool DelayAligner::Returned(const uint8_t *buf, int32_t delay, const Emit &emit) {
    // The call hands back the frame submitted `delay` calls before it: a
    // frame of the stream when that lies inside it and is the next one due.
    const int64_t index = calls_ - 1 - delay;
    if (index < 0 || index >= submitted_ || index != emitted_) return true;
    ++emitted_;
    return emit(buf);
}

bool DelayAligner::PrepareFlush(uint8_t *buf) {
    if (emitted_ >= submitted_ || calls_ - submitted_ > 64) return false;
    std::memcpy(buf, last_raw_.data(), bytes_);
    ++calls_;
    return true;
}

}  // namespace norbtool
