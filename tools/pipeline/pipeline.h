// A run's frames from source to sink on three threads: one reads ahead,
// straight into the aligned planes the library takes; the calling thread
// enhances (the only thread that calls the library instance); one writes
// behind, from those same planes. Frames travel between them through queues
// bounded by a few frames each. Whatever stops the run (a read error, a
// refusal, a failed write) reaches the writing thread in stream order, so a
// run ends as it would one frame at a time: the frames before the failure
// written, the first failure in stream order reported.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/cli_options.h"
#include "tools/media/media.h"
#include "host/library_log.h"
#include "tools/media/y4m.h"

namespace norbtool {

class Enhancer;
class Progress;

struct StreamSetup {
    const RunRequest *request = nullptr;
    const LibraryLog *log = nullptr;
    FrameSource *source = nullptr;
    FrameSink *sink = nullptr;
    Progress *progress = nullptr;  // updated by the writing thread
    int64_t preview_index = -1;    // the frame kept before and after, or -1
};

// The mean of frames' visible luma samples.
struct LumaMean {
    uint64_t sum = 0;
    uint64_t samples = 0;
    void Add(const FrameBuffer &frame, const VideoFormat &format);
    double Mean() const { return samples > 0 ? static_cast<double>(sum) / static_cast<double>(samples) : 0.0; }
};

struct StreamOutcome {
    bool ok = false;
    std::string error;       // why the run stopped, when !ok
    int64_t written = 0;     // frames the sink took
    std::string truncation;  // where the input ended inside a frame, or empty
    // The preview frame as read and as written, in file layout of preview_format.
    VideoFormat preview_format;
    std::vector<uint8_t> preview_before;
    std::vector<uint8_t> preview_after;
    // Of the frames read and written, for the functions made for dark footage.
    LumaMean luma_in;
    LumaMean luma_out;
};

// The enhancer's notes for the user (unless quiet), one line each.
void PrintNotes(const Enhancer &enhancer, bool quiet);

// Runs the stream through enhancer (open for the source's first format),
// reopening it for a new frame size in mid-stream. Returns when every thread
// has ended; the sink is not finished.
StreamOutcome RunStream(const StreamSetup &setup, std::unique_ptr<Enhancer> enhancer);

}  // namespace norbtool
