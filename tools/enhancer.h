// One library instance driven over a stream: frames in file layout go in,
// enhanced frames in file layout come out, exactly one per input and in
// order. It gives the library 16-byte-aligned planes without row padding,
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

class Enhancer {
public:
    // Receives each output frame (file layout, FrameBytes() of the input
    // format). Returns false to stop: Process or Finish then return false
    // with an empty message, the receiver having kept its own reason.
    using Emit = std::function<bool(const uint8_t *frame)>;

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

    const WorkGeometry &geometry() const { return geometry_; }
    const ProcessParam &param() const { return param_; }
    bool temporal() const { return aligner_ != nullptr; }

private:
    void Load(const uint8_t *frame);
    void Store(const uint8_t *work, uint8_t *frame) const;
    bool Call(const std::string &what, std::string *error);
    bool EmitWork(const uint8_t *work, const Emit &emit);

    const LibraryLog &log_;
    std::vector<std::string> notes_;
    const FunctionInfo *function_ = nullptr;
    VideoFormat format_;
    WorkGeometry geometry_;
    InstanceHandle *hd_ = nullptr;
    ProcessParam param_ = {};
    FrameBuffer buffer_ = {};
    WorkFrame work_;
    std::unique_ptr<FrameAligner> aligner_;
    std::unique_ptr<uint8_t[]> out_;
    int64_t submitted_ = 0;
};

}  // namespace norbtool
