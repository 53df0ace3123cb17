// One output frame per input frame, in order, from a stage that sometimes
// hands back the previous frame instead of the one just submitted.
//
// The temporal denoise path works one call late while it filters: a call
// then hands back the previous frame, filtered. At the switch into filtering
// the previous frame comes back a second time (now filtered); at the switch out
// of it the previous frame never comes back at all. ApiDenoiseReturnedPrevious
// says after each call which of the two frames the planes hold.
//
// The aligner turns that into a plain stream. Frame i is final after the call
// that submitted frame i + 1 (only that call can hand frame i back):
//   - that call handed back the previous frame: it is frame i's output;
//   - otherwise frame i's output is what its own call handed back, or, when
//     that call handed back frame i - 1 instead, the input frame i unchanged
//     (the stage passes unfiltered frames through unchanged).
// At the end of the stream the last input is submitted once more (Flush) so
// that its filtered form can come back; what that extra call hands back for
// itself is discarded.
//
// Frames are opaque byte blocks of one size (all planes of a frame); the host
// processes them in place in its own buffer. Usage per frame:
//     aligner.Submit(buf);            // before the call: keeps the raw input
//     process(buf);
//     aligner.Returned(buf, ApiDenoiseReturnedPrevious(hd), emit);
// and at the end:
//     if (aligner.PrepareFlush(buf)) { process(buf); aligner.Returned(buf, ..., emit); }
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace norbtool {

class FrameAligner {
public:
    // Receives each output frame once, in input order.
    using Emit = std::function<bool(const uint8_t *frame)>;

    explicit FrameAligner(size_t frame_bytes);

    // Before the call: keeps a copy of the input frame in buf.
    void Submit(const uint8_t *buf);
    // After the call: buf holds what the call handed back, returned_previous
    // says which frame it is. Emits the frame that became final, if any.
    // Returns false as soon as emit does.
    bool Returned(const uint8_t *buf, bool returned_previous, const Emit &emit);
    // End of stream: when a frame is still held, copies the last input into
    // buf for the flush call and returns true; the caller then processes buf
    // and passes it to Returned. Returns false when nothing is held.
    bool PrepareFlush(uint8_t *buf);

    int64_t submitted() const { return submitted_; }
    int64_t emitted() const { return emitted_; }

private:
    bool EmitFrame(const uint8_t *frame, const Emit &emit);

    size_t bytes_;
    std::vector<uint8_t> next_raw_;   // input of the call in flight
    std::vector<uint8_t> prev_raw_;   // input of the last finished call (frame i)
    std::vector<uint8_t> prev_out_;   // what frame i's own call handed back for it
    bool has_prev_ = false;           // frame i is waiting to become final
    bool prev_out_valid_ = false;     // frame i's call handed back frame i
    bool flushing_ = false;
    int64_t submitted_ = 0;
    int64_t emitted_ = 0;
};

// One output frame per input frame from a stage that hands each frame back a
// counted number of calls late (XCallReport.delay: norb's own denoise mode).
// A call whose delay is d hands back the frame submitted d calls before it;
// the first d calls of a stream hand back none. At the end of the stream the
// last input is submitted again until every frame has come back. Usage as
// FrameAligner's, with the call's delay in place of the yes/no.
class DelayAligner {
public:
    using Emit = FrameAligner::Emit;

    explicit DelayAligner(size_t frame_bytes);

    void Submit(const uint8_t *buf);
    bool Returned(const uint8_t *buf, int32_t delay, const Emit &emit);
    // True while frames are still owed: copies the last input into buf for
    // one more call.
    bool PrepareFlush(uint8_t *buf);

    int64_t submitted() const { return submitted_; }
    int64_t emitted() const { return emitted_; }

private:
    size_t bytes_;
    std::vector<uint8_t> last_raw_;
    int64_t calls_ = 0;      // calls made, repeats included
    int64_t submitted_ = 0;  // frames of the stream submitted
    int64_t emitted_ = 0;
};

}  // namespace norbtool
