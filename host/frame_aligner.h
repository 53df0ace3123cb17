// One output frame per input frame, in order, from a stage that hands some
// frames back late: each call reports its delay, the number of calls from the
// submission of the frame its planes now hold to this call (0: the frame just
// submitted). The library reports it after every call (NORBX_LastCall in
// norb_ext.h); the most a running mode can delay is known before its first
// call (NORBX_MaxDelay).
//
// The documented temporal denoise path works one call late while it filters:
// a call then hands back the previous frame, filtered (delay 1). At the
// switch into filtering the previous frame comes back a second time (now
// filtered); at the switch out of it the previous frame never comes back at
// all. norb's own denoise mode hands every frame back two calls late (delay
// 2); its first two calls hand back nothing (their planes keep their input).
//
// The aligner turns that into a plain stream. With a most delay of D, frame i
// is final after the call that submitted frame i + D (no later call can hand
// it back); its output is what the last call that handed it back gave, or,
// when no call handed it back, the input frame i unchanged (the stage passes
// the frames it leaves unfiltered through unchanged). At the end of the
// stream the last input is submitted again (Flush) until every frame is
// final; what those extra calls hand back for themselves is discarded.
//
// Frames are opaque byte blocks of one size (all planes of a frame); the host
// processes them in place in its own buffer. Usage per frame:
//     aligner.Submit(buf);            // before the call: keeps the raw input
//     process(buf);
//     aligner.Returned(buf, delay, emit);
// and at the end:
//     while (aligner.PrepareFlush(buf)) { process(buf); aligner.Returned(buf, delay, emit); }
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace norbhost {

class FrameAligner {
public:
    // Receives each output frame once, in input order; in_buf says whether
    // frame is the buf just passed to Returned (the caller's own planes) or
    // a copy the aligner holds, valid during the call.
    using Emit = std::function<bool(const uint8_t *frame, bool in_buf)>;

    // max_delay: the most delay a call of the running mode reports.
    explicit FrameAligner(size_t frame_bytes, int32_t max_delay = 1);

    // Before the call: keeps a copy of the input frame in buf.
    void Submit(const uint8_t *buf);
    // After the call: buf holds what the call handed back, delay says which
    // frame it is. Emits the frames that became final, if any. Returns false
    // as soon as emit does.
    bool Returned(const uint8_t *buf, int32_t delay, const Emit &emit);
    // End of stream: while a frame is not final yet, copies the last input
    // into buf for a flush call and returns true; the caller then processes
    // buf and passes it to Returned. Returns false when nothing is held.
    bool PrepareFlush(uint8_t *buf);

    int64_t submitted() const { return submitted_; }
    int64_t emitted() const { return emitted_; }
    int32_t max_delay() const { return max_delay_; }

private:
    // A frame not final yet.
    struct Slot {
        std::vector<uint8_t> raw;  // its input
        std::vector<uint8_t> out;  // what the last call that handed it back gave
        bool has_out = false;
        bool real = true;  // false: a flush call's copy of the last input
    };
    void Push(const uint8_t *buf, bool real);
    bool HoldsRealFrame() const;

    size_t bytes_;
    int32_t max_delay_;
    std::deque<Slot> pending_;  // oldest first
    std::vector<Slot> spare_;   // slots to reuse
    int64_t submitted_ = 0;
    int64_t emitted_ = 0;
};

}  // namespace norbhost
