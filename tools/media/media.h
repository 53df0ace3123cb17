// Where a run's frames come from and where they go: y4m and raw streams
// (files and pipes) and, when the tool is built with FFmpeg's libraries, any
// container those open or write. A source reads 8-bit frames straight into
// the planes it is given, with their timestamps; a sink takes the enhanced
// frames from planes, with the same timestamps, in the same order. A run
// reads, enhances and writes on threads of their own (see pipeline.h): a
// source is used by one thread, its sink by another.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "norb.h"
#include "tools/cli/cli_options.h"
#include "tools/media/y4m.h"

namespace norbtool {

class OutputFile;

// What travels with a frame from the source to the sink.
struct FrameInfo {
    std::string params;    // y4m: the text after "FRAME" on its line
    int64_t pts = 0;       // in the source's time base
    int64_t duration = 0;  // in the source's time base (0: unknown)
};

// What a source passes to its sink untouched, met while reading a frame: the
// packets of a container's other streams. The pipeline carries it, as data,
// from the reading stage to the writing stage, which hands it to the sink
// (FrameSink::Pass) in its place in the stream, before the frame read with it.
class PassThrough {
public:
    virtual ~PassThrough() = default;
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
    // Where the next frame goes, asked once its format is known (format()
    // is then that frame's): planes whose widths and heights hold it. The
    // frame fills their top left; plane 1 and 2 of a luma-only frame are
    // left alone.
    using PlanesFor = std::function<FrameBuffer(const VideoFormat &format)>;
    // Reads the next frame of the range into planes_for(format()).
    virtual Result Read(const PlanesFor &planes_for, FrameInfo *info, std::string *error) = 0;
    // What the reads since the last call met for the sink (null when
    // nothing).
    virtual std::unique_ptr<PassThrough> TakePassThrough() { return nullptr; }
    // Frames of the range handed out so far.
    virtual int64_t frames_read() const = 0;
};

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // The top left of frame's planes holds a frame of format, which is the
    // source's format when the frame was read; the sink does not change it.
    virtual bool WriteFrame(const FrameBuffer &frame, const VideoFormat &format, const FrameInfo &info,
                            std::string *error) = 0;
    // Writes what the source passed through (a container's other streams'
    // packets). False stops the run with its message.
    virtual bool Pass(PassThrough &data, std::string *error) {
        (void)data;
        (void)error;
        return true;
    }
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

// Scales the planes of a frame of one size into a packed frame of another
// (a size change in mid-stream, written into an output of the first size).
// False with a message without FFmpeg's libraries.
bool ScaleFrame(const FrameBuffer &frame, const VideoFormat &from, const VideoFormat &to, std::vector<uint8_t> *out,
                std::string *error);
// The planes of frame (of format) at size's dimensions: the frame itself when
// the sizes agree, otherwise its scaled copy in *scaled.
bool FrameAtSize(const FrameBuffer &frame, const VideoFormat &format, const VideoFormat &size,
                 std::vector<uint8_t> *scaled, FrameBuffer *planes, std::string *error);

}  // namespace norbtool
