// Where a run's frames come from and where they go: y4m and raw streams
// (files and pipes) and, when the tool is built with FFmpeg's libraries, any
// container those open or write. A source hands out 8-bit frames in file
// layout (see y4m.h) with their timestamps; a sink takes the enhanced frames
// with the same timestamps, in the same order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli_options.h"
#include "tools/y4m.h"

namespace norbtool {

class OutputFile;

// What travels with a frame from the source to the sink.
struct FrameInfo {
    std::string params;    // y4m: the text after "FRAME" on its line
    int64_t pts = 0;       // in the source's time base
    int64_t duration = 0;  // in the source's time base (0: unknown)
};

struct Rational {
    int64_t num = 0;
    int64_t den = 1;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The format of the frame last read (of the first frame before any):
    // the size may change from one frame to the next in a container.
    virtual const VideoFormat &format() const = 0;
    // Frames the run processes when known exactly, otherwise -1.
    virtual int64_t TotalFrames() const = 0;
    // Frames the run processes as far as can be told (for progress), or -1.
    virtual int64_t ExpectedFrames() const { return TotalFrames(); }
    virtual Rational TimeBase() const = 0;
    virtual Rational FrameRate() const = 0;

    // kTruncated: the input ends inside a frame, which is left out; *error
    // says where. The stream ends there.
    enum class Result { kFrame, kEnd, kTruncated, kError };
    // The next frame of the range (resized to format().FrameBytes()).
    virtual Result Read(std::vector<uint8_t> *frame, FrameInfo *info, std::string *error) = 0;
    // Frames of the range handed out so far.
    virtual int64_t frames_read() const = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // frame is in file layout of format, which is the source's format when
    // the frame was read.
    virtual bool WriteFrame(const uint8_t *frame, const VideoFormat &format, const FrameInfo &info,
                            std::string *error) = 0;
    // After the last frame, before the output is committed.
    virtual bool Finish(std::string *error) = 0;
    // errno of a failed write (EPIPE: the reader stopped), 0 otherwise.
    virtual int error_number() const = 0;
};

// The lowercased extension of a path's last component ("mp4"), or "".
std::string Extension(const std::string &path);

// Opens INPUT for the request: y4m or raw, or a container.
std::unique_ptr<FrameSource> OpenSource(const RunRequest &request, std::string *error);

// Checks that OUTPUT can carry what the source gives, then opens it (through
// output, under a temporary name) and writes its header.
std::unique_ptr<FrameSink> OpenSink(const RunRequest &request, FrameSource *source, OutputFile *output,
                                    std::string *error);

// Scales a frame of one size to another (a size change in mid-stream, written
// into an output of the first size). False with a message without FFmpeg's
// libraries.
bool ScaleFrame(const VideoFormat &from, const uint8_t *frame, const VideoFormat &to, std::vector<uint8_t> *out,
                std::string *error);

}  // namespace norbtool
