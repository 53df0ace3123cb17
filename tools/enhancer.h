// One library instance driven over a stream: frames go in, enhanced frames
// come out, exactly one per input and in order, either in file layout or in
// the instance's own layout (work frames a reader fills directly). It gives the library 16-byte-aligned planes without row padding,
// extends widths the library cannot take and, for dehaze over the whole
// frame, rows below its last multiple of 16 (unless --no-pad), repeating the
// last column and row, and crops them back, supplies
// neutral chroma for luma-only input where the function needs chroma, and
// realigns the temporal denoise output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norb.h"
#include "tools/cli_options.h"
#include "tools/frame_aligner.h"
#include "tools/frame_geometry.h"
#include "tools/work_frame.h"
#include "tools/y4m.h"

namespace norbtool {

class LibraryLog;

// The layout of the frames the library takes for a stream of format under
// the request (Enhancer::Open's); false with Open's message when the stream
// cannot be enhanced.
bool PlanWork(const RunRequest &request, const VideoFormat &format, WorkGeometry *geometry, std::string *error);
// Completes a work frame whose planes' top left hold a frame of format (read
// there directly): repeats its last column and row (PlanWork's extension)
// and gives a luma-only frame neutral chroma.
void CompleteWork(const VideoFormat &format, WorkFrame *frame);

class Enhancer {
public:
    // Receives each output frame (file layout, FrameBytes() of the input
    // format). Returns false to stop: Process or Finish then return false
    // with an empty message, the receiver having kept its own reason.
    using Emit = std::function<bool(const uint8_t *frame)>;
    // Receives each output frame in the instance's layout (a block of
    // work_bytes()): the frame given to ProcessWork itself, which is then
    // no longer read, or one the enhancer holds, valid during the call.
    // Returns false to stop, as Emit does.
    using EmitWork = std::function<bool(const uint8_t *work)>;

    explicit Enhancer(const LibraryLog &log) : log_(log) {}
    ~Enhancer();
    Enhancer(const Enhancer &) = delete;
    Enhancer &operator=(const Enhancer &) = delete;

    // Checks the stream and the region against the function and the
    // library's limits and opens the instance. NORB_LOG_FILE must already
    // point at the log. A refusal by the library keeps the log and names it.
    bool Open(const RunRequest &request, const VideoFormat &format, std::string *error);
    // Lines for the user about how the frames are processed (an extended
    // width, a rounded region), set by Open.
    const std::vector<std::string> &notes() const { return notes_; }
    // Enhances one input frame; emits the frames that are now final.
    bool Process(const uint8_t *frame, const Emit &emit, std::string *error);
    // End of stream: emits the frames still held.
    bool Finish(const Emit &emit, std::string *error);

    // The same on work frames: frame has config()'s layout and holds a
    // completed input frame (CompleteWork), enhanced in place.
    bool ProcessWork(WorkFrame *frame, const EmitWork &emit, std::string *error);
    bool FinishWork(const EmitWork &emit, std::string *error);
    const InstanceConfig &config() const { return work_.config(); }
    size_t work_bytes() const { return work_.bytes(); }

    const WorkGeometry &geometry() const { return geometry_; }
    const ProcessParam &param() const { return param_; }
    bool temporal() const { return aligner_ != nullptr || delay_aligner_ != nullptr; }

private:
    void Load(const uint8_t *frame);
    void Store(const uint8_t *work, uint8_t *frame) const;
    bool Call(WorkFrame *frame, const std::string &what, std::string *error);
    // The receiver stopped: no message of the enhancer's own.
    static bool Stopped(std::string *error);

    const LibraryLog &log_;
    std::vector<std::string> notes_;
    const FunctionInfo *function_ = nullptr;
    VideoFormat format_;
    WorkGeometry geometry_;
    InstanceHandle *hd_ = nullptr;
    ProcessParam param_ = {};
    int32_t color_ = NORB_COLOR_SPACE_YUV420P;  // as the planes are handed over
    WorkFrame work_;
    std::unique_ptr<FrameAligner> aligner_;
    std::unique_ptr<DelayAligner> delay_aligner_;  // the own denoise mode's, by its delay count
    std::unique_ptr<uint8_t[]> out_;
    int64_t submitted_ = 0;
};

}  // namespace norbtool
