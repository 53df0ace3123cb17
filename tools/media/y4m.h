// YUV4MPEG2 and raw planar yuv420p streams: the tool's file formats.
//
// A y4m stream keeps its header line verbatim, so that size, frame rate,
// interlacing, aspect, colour tag and X parameters go back out unchanged, and
// each frame keeps the parameters of its own FRAME line. Frames are handed
// around in file layout: the luma plane, then U and V (absent for luma-only
// streams), rows packed without padding.
#pragma once

#include "host/text.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "norb.h"

namespace norbtool {

enum class Chroma {
    k420,  // full-size luma, U and V of (w + 1) / 2 x (h + 1) / 2
    kMono  // luma only
};

struct VideoFormat {
    int32_t width = 0;
    int32_t height = 0;
    Chroma chroma = Chroma::k420;
    bool full_range = false;  // XCOLORRANGE=FULL
    bool bt709 = false;       // the BT.709 matrix (a container says so; y4m does not carry it)
    bool y4m = true;          // false: raw planar yuv420p
    // The y4m header line as read, without its line feed ("YUV4MPEG2 W.. H.. ...").
    std::string header;

    int32_t ChromaWidth() const { return (width + 1) / 2; }
    int32_t ChromaHeight() const { return (height + 1) / 2; }
    int PlaneCount() const { return chroma == Chroma::kMono ? 1 : 3; }
    int32_t PlaneWidth(int i) const { return i == 0 ? width : ChromaWidth(); }
    int32_t PlaneHeight(int i) const { return i == 0 ? height : ChromaHeight(); }
    size_t PlaneBytes(int i) const { return static_cast<size_t>(PlaneWidth(i)) * PlaneHeight(i); }
    size_t FrameBytes() const;
};

// The planes of a frame of format in file layout at frame.
FrameBuffer FilePlanes(const VideoFormat &format, uint8_t *frame);
// Copies the frame of format at the top left of planes into *out, in file
// layout.
void PackFrame(const FrameBuffer &planes, const VideoFormat &format, std::vector<uint8_t> *out);

// Bytes of the input as shown in a message (host/text.h).
using norbhost::Shown;
// A message line as it goes to a terminal: control characters (C0 with the
// line feed, DEL, and C1 written in UTF-8) as \xNN, so that a name the tool
// echoes can neither break the line nor steer the terminal; other text,
// UTF-8 names included, as it is.
std::string TerminalSafe(const std::string &text);

// Parses a y4m header line (without its line feed). On failure returns false
// and says why in *error.
bool ParseY4mHeader(const std::string &line, VideoFormat *format, std::string *error);
// The header written for a stream that had none (raw input to y4m output).
std::string DefaultY4mHeader(int32_t width, int32_t height, Chroma chroma);

// Reads "WxH" (for --size). False when the text is not two positive integers.
bool ParseSize(const std::string &text, int32_t *width, int32_t *height);
// The _WxH size hint of a raw file name ("clip_1280x720.yuv"), if any.
bool SizeFromFileName(const std::string &path, int32_t *width, int32_t *height);
// True for names ending in .yuv, the raw planar format.
bool IsRawName(const std::string &path);
bool IsY4mName(const std::string &path);

class VideoReader {
public:
    VideoReader() = default;
    ~VideoReader();
    VideoReader(const VideoReader &) = delete;
    VideoReader &operator=(const VideoReader &) = delete;

    // Opens path ("-" is standard input). The stream is raw yuv420p when
    // raw_width > 0 (its size) or, without a size, when the name ends in .yuv
    // (the size then comes from the name); otherwise it must be y4m.
    bool Open(const std::string &path, int32_t raw_width, int32_t raw_height, std::string *error);
    // The same on a stream already open, which stays the caller's: path
    // tells raw from y4m as above, name is the input in messages, size its
    // bytes when known (a regular file), otherwise -1.
    bool Open(std::FILE *file, const std::string &path, const std::string &name, int64_t size, int32_t raw_width,
              int32_t raw_height, std::string *error);

    const VideoFormat &format() const { return format_; }
    // Number of frames when the input is a regular file, otherwise -1.
    int64_t TotalFrames() const { return total_frames_; }

    // kTruncated: the input ends inside a frame (its FRAME line or its
    // bytes), which is left out; *error says where. The stream ends there.
    enum class Result { kFrame, kEnd, kTruncated, kError };
    // Reads the next frame into *frame (resized to FrameBytes()); *params gets
    // the text after "FRAME" on its line (empty or starting with a blank).
    Result Read(std::vector<uint8_t> *frame, std::string *params, std::string *error);
    // The same into the top left of planes (at least the format's plane
    // sizes; only the luma plane for a luma-only stream).
    Result Read(const FrameBuffer &planes, std::string *params, std::string *error);
    int64_t frames_read() const { return frames_read_; }

private:
    std::FILE *file_ = nullptr;
    bool owns_file_ = false;
    std::string name_;
    VideoFormat format_;
    int64_t total_frames_ = -1;
    int64_t frames_read_ = 0;
};

// Writes frames to a FILE the caller owns. Write errors are reported, not
// hidden: every call says whether the bytes went out.
class VideoWriter {
public:
    // header is written as given (plus a line feed) when the format is y4m.
    VideoWriter(std::FILE *file, bool y4m, const std::string &header) : file_(file), y4m_(y4m), header_(header) {}
    bool WriteHeader(std::string *error);
    bool WriteFrame(const uint8_t *frame, size_t bytes, const std::string &params, std::string *error);
    // Writes the frame of format at the top left of planes.
    bool WriteFrame(const FrameBuffer &planes, const VideoFormat &format, const std::string &params,
                    std::string *error);
    // errno of the failed write (EPIPE: the reader stopped), 0 otherwise.
    int error_number() const { return error_number_; }

private:
    bool Write(const void *bytes, size_t size, std::string *error);

    std::FILE *file_;
    int error_number_ = 0;
    bool y4m_;
    std::string header_;
};

}  // namespace norbtool
