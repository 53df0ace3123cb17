// Container output through FFmpeg's libraries: the container follows
// OUTPUT's extension, the enhanced video is encoded (libx264 for .mp4, .mkv
// and .mov, VP9 for .webm, FFV1 with --lossless, or --codec), and every other
// stream of a container input is copied untouched, with the metadata, the
// chapters and the timestamps. Everything that can be checked is checked
// before the output is opened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/media/media.h"

struct AVCodec;
struct AVFormatContext;
struct AVOutputFormat;
struct AVStream;

namespace norbtool {

class AvSource;

// A copied stream's description as the tool writes it: from's time base,
// frame rates, aspect, disposition, metadata and side data.
void CopyStreamDescription(const AVStream *from, AVStream *to);

// Copies in's chapters that overlap [from, to) (microseconds of in's clock)
// to out, their times counted from from and cut to the range.
void CopyChapters(const AVFormatContext *in, int64_t from, int64_t to, AVFormatContext *out);

// Whether OUTPUT's extension names a container FFmpeg's libraries write
// (*named); false with the reason when that container cannot carry video
// (.wav) or is a picture format (.png).
bool CheckContainerName(const std::string &path, bool *named, std::string *error);

// The encoder a run of request writes muxer's video with: FFV1 for
// --lossless, --codec, or the container's usual one. Null when there is none,
// with a message for a --codec that names none (*error empty otherwise).
const AVCodec *EncoderFor(const RunRequest &request, const AVOutputFormat *muxer, std::string *error);

// input: the container the frames come from, or null for y4m and raw input.
std::unique_ptr<FrameSink> OpenAvSink(const RunRequest &request, FrameSource *source, AvSource *input,
                                      OutputFile *output, std::string *error);

}  // namespace norbtool
