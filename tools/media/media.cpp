/*
 * Decides from names, options and first bytes whether input and output are y4m, raw yuv or a
 * container, and builds the matching source or sink. OpenSource opens the input once and moves it
 * into the source it picks; OpenSink must come after it, since the source's format and type settle
 * what a nameless output becomes. Y4mSource drops frames before the range while opening, then
 * numbers the rest from 0. Y4mSink fits each frame to the first frame's size through FrameAtSize
 * before writing. Container work goes to AvSource and OpenAvSink when NORB_HAVE_AV is defined;
 * without it, container names are refused.
 */
#include "tools/media/media.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <utility>

#include "tools/cli/frame_range.h"
#include "tools/input/input_file.h"
#include "tools/output/output_file.h"
#ifdef NORB_HAVE_AV
#include "tools/input/av_input.h"
#include "tools/output/av_output.h"
#endif

namespace norbtool {
namespace {

#ifndef NORB_HAVE_AV
// Extensions of the containers people most often name, refused (rather than
// written as y4m bytes) by a tool built without FFmpeg's libraries.
bool IsContainerExtension(const std::string &ext) {
    // Compared as they stand, so ext must come lowercased and without its dot, as Extension
    // returns it.
    static const char *const kNames[] = {"mp4", "m4v", "mkv", "mov",  "webm", "avi", "ts",  "m2ts", "mts",
                                         "flv", "ogv", "mpg", "mpeg", "wmv",  "3gp", "mxf", "nut"};
    for (const char *name : kNames)
        if (ext == name) return true;
    return false;
}

std::string WithoutContainers(const std::string &path) {
    return path + ": this norb was built without FFmpeg's libraries and reads and writes .y4m and .yuv only";
}
#endif

// A y4m or raw stream, cut to the request's range (counted in frames of its rate).
class Y4mSource : public FrameSource {
public:
    bool Open(const RunRequest &request, std::unique_ptr<InputFile> input, std::string *error) {
        input_ = std::move(input);
        // The stream keeps the InputFile's address as its cookie, so input_ has to live as long as
        // reader_ uses the stream.
        std::FILE *stream = input_->Stream();
        if (stream == nullptr) {
            *error = "out of memory";
            return false;
        }
        if (!reader_.Open(stream, request.input, input_->name(), input_->size(), request.raw_width, request.raw_height,
                          error))
            return false;
        Y4mRate(reader_.format().header, &rate_.num, &rate_.den);
        window_ = WindowOf(request.range, rate_.num, rate_.den);
        std::vector<uint8_t> frame;
        std::string params;
        const int64_t total = reader_.TotalFrames();
        // Reaches the start of the range by reading and dropping frames, which works on a pipe as
        // on a file. With first = 0 the loop does not run, so a stream without frames still opens.
        // With 100 counted frames and first = 100, the last index is 99 and the start is refused
        // without reading.
        for (int64_t i = 0; i < window_.first; ++i) {
            // A file's frames are counted: a start past them reads nothing.
            const VideoReader::Result result = total >= 0 && total <= window_.first
                                                   ? VideoReader::Result::kEnd
                                                   : reader_.Read(&frame, &params, error);
            if (result == VideoReader::Result::kError) return false;
            // An end or a cut-off frame before the start both mean that the range holds nothing;
            // this text replaces the reader's own.
            if (result != VideoReader::Result::kFrame) {
                *error = "invalid option: --start lies past the last frame of " + Shown(input_->name());
                return false;
            }
        }
        return true;
    }

    const VideoFormat &format() const override { return reader_.format(); }
    int64_t TotalFrames() const override {
        const int64_t total = reader_.TotalFrames();
        if (total < 0) return -1;
        // With 100 frames, first = 30 and count = 50, 70 are left and the answer is 50; a negative
        // count means no limit and gives 70.
        const int64_t left = std::max<int64_t>(0, total - window_.first);
        return window_.count >= 0 ? std::min(left, window_.count) : left;
    }
    // One tick lasts one frame, so the base is the rate turned over: 30000/1001 frames a second
    // gives 1001/30000. Read relies on this when it sets pts to a frame index and duration to 1.
    Rational TimeBase() const override { return Rational{rate_.den, rate_.num}; }
    Rational FrameRate() const override { return rate_; }

    Result Read(const PlanesFor &planes_for, FrameInfo *info, std::string *error) override {
        // Checked before the reader is touched, so a full range ends without consuming another
        // frame from a pipe.
        if (window_.count >= 0 && handed_ >= window_.count) return Result::kEnd;
        switch (reader_.Read(planes_for(reader_.format()), &info->params, error)) {
        case VideoReader::Result::kFrame:
            // Counted from the start of the range, not of the input: the first frame handed out
            // has pts 0 even when earlier ones were skipped.
            info->pts = handed_++;
            info->duration = 1;
            return Result::kFrame;
        case VideoReader::Result::kEnd: return Result::kEnd;
        case VideoReader::Result::kTruncated: return Result::kTruncated;
        case VideoReader::Result::kError:
        default: return Result::kError;
        }
    }
    int64_t frames_read() const override { return handed_; }

private:
    // Declared before reader_ and so destroyed after it; the stream the reader uses belongs to
    // this object.
    std::unique_ptr<InputFile> input_;
    VideoReader reader_;  // reads input_
    Rational rate_;
    FrameWindow window_;
    int64_t handed_ = 0;
};

// y4m (header and FRAME lines) or raw planar yuv420p.
class Y4mSink : public FrameSink {
public:
    // A source's own header text is reused whole, which keeps its rate and unknown tags; the
    // default one is built when that text is empty. The first format given here stays the output's
    // size for the whole run.
    Y4mSink(std::FILE *file, bool y4m, const VideoFormat &format)
        : writer_(
              file, y4m,
              !format.header.empty() ? format.header : DefaultY4mHeader(format.width, format.height, format.chroma)),
          format_(format),
          written_(format) {
        // Raw output is planar yuv420p: luma-only frames get neutral chroma there.
        if (!y4m && format.chroma == Chroma::kMono) {
            written_.chroma = Chroma::k420;
            // Sized after chroma is switched to 4:2:0, so that plane 1 has its subsampled size.
            // The value 128 is the zero point of 8-bit chroma, which shows as grey.
            neutral_chroma_.assign(written_.PlaneBytes(1), 128);
        }
    }
    bool WriteHeader(std::string *error) { return writer_.WriteHeader(error); }

    bool WriteFrame(const FrameBuffer &frame, const VideoFormat &format, const FrameInfo &info,
                    std::string *error) override {
        FrameBuffer planes;
        if (!FrameAtSize(frame, format, format_, &scaled_, &planes, error)) return false;
        // Runs just for luma-only frames going to raw output, where format_ has one plane and
        // written_ three. Planes 1 and 2 share the one grey buffer, as both chroma planes of 4:2:0
        // have the same size.
        for (int i = format_.PlaneCount(); i < written_.PlaneCount(); ++i) {
            planes.ptr[i] = neutral_chroma_.data();
            planes.stride[i] = written_.PlaneWidth(i);
        }
        return writer_.WriteFrame(planes, written_, info.params, error);
    }
    // Neither y4m nor raw yuv has a trailer, so there is nothing to add after the last frame.
    bool Finish(std::string *) override { return true; }
    int error_number() const override { return writer_.error_number(); }

private:
    VideoWriter writer_;
    VideoFormat format_;   // of the output's frames
    VideoFormat written_;  // as written: with chroma in raw output
    std::vector<uint8_t> neutral_chroma_;
    std::vector<uint8_t> scaled_;
};

// The order of the tests matters: "-" first, then .y4m and .yuv, then container names, and last
// the kind of file already at the path. Container input sent to standard output becomes y4m, as
// there is no name to pick a container by.
enum class OutputKind { kY4m, kRaw, kContainer };

// What OUTPUT is: by its name, otherwise what the input is.
bool ChooseOutput(const RunRequest &request, bool container_source, const VideoFormat &input, OutputKind *kind,
                  std::string *error) {
    const std::string &path = request.output;
    const OutputKind like_input = container_source ? OutputKind::kContainer
                                  : input.y4m      ? OutputKind::kY4m
                                                   : OutputKind::kRaw;
    if (path == "-") {
        *kind = like_input == OutputKind::kContainer ? OutputKind::kY4m : like_input;
        return true;
    }
    if (IsY4mName(path) || IsRawName(path)) {
        *kind = IsY4mName(path) ? OutputKind::kY4m : OutputKind::kRaw;
        return true;
    }
    const std::string ext = Extension(path);
#ifdef NORB_HAVE_AV
    bool named = false;
    if (!ext.empty() && !CheckContainerName(path, &named, error)) return false;
    if (named) {
        *kind = OutputKind::kContainer;
        return true;
    }
    const char *const formats = ".mp4, .mkv, .mov, .webm, .avi, .y4m or .yuv";
    const char *const known = "FFmpeg's libraries know";
#else
    if (IsContainerExtension(ext)) {
        *error = "cannot write " + WithoutContainers(path);
        return false;
    }
    const char *const formats = ".y4m or .yuv";
    const char *const known = "norb knows";
#endif
    // A device or FIFO (/dev/null) takes what the input is; a file's name
    // must say what it holds.
    struct stat st;
    // A path that does not exist yet fails stat and falls through to the message, as does an
    // existing regular file with an unknown name.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *kind = like_input;
        return true;
    }
    *error = "cannot tell which format to write to " + Shown(path) + ": " +
             (ext.empty() ? std::string("it has no extension")
                          : std::string(known) + " no ." + Shown(ext) + " format") +
             "; name it " + formats;
    return false;
}

}  // namespace

std::string Extension(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    // A leading dot starts a hidden file's name, not an extension: ".yuv" gives "", while
    // "dir.d/Clip.MP4" gives "mp4".
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string ext = name.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::unique_ptr<FrameSource> OpenSource(const RunRequest &request, std::string *error) {
    // Opened once; what it is, told from its name or its first bytes.
    std::unique_ptr<InputFile> input(new InputFile);
    if (!input->Open(request.input, error)) return nullptr;
    const bool stream_input = request.raw_width > 0 || IsY4mName(request.input) || IsRawName(request.input);
#ifdef NORB_HAVE_AV
    const std::string head = stream_input ? std::string() : input->Peek(10);
    // Compares as many bytes as came, so an input cut to "YUV4" still goes to the y4m reader,
    // which reports the bad header; an empty one goes there too.
    if (!stream_input && !head.empty() && head != std::string("YUV4MPEG2 ", 10).substr(0, head.size())) {
        std::unique_ptr<AvSource> source(new AvSource);
        if (!source->Open(request, std::move(input), error)) return nullptr;
        return source;
    }
#else
    if (!stream_input && IsContainerExtension(Extension(request.input))) {
        *error = "cannot read " + WithoutContainers(request.input);
        return nullptr;
    }
#endif
    if (request.stream >= 0) {
        *error = "invalid option: --stream picks a video stream of a container; " + request.input + " is y4m or raw";
        return nullptr;
    }
    std::unique_ptr<Y4mSource> source(new Y4mSource);
    if (!source->Open(request, std::move(input), error)) return nullptr;
    return source;
}

std::unique_ptr<FrameSink> OpenSink(const RunRequest &request, FrameSource *source, OutputFile *output,
                                    std::string *error) {
#ifdef NORB_HAVE_AV
    AvSource *av_source = dynamic_cast<AvSource *>(source);
#else
    void *av_source = nullptr;
#endif
    OutputKind kind = OutputKind::kY4m;
    if (!ChooseOutput(request, av_source != nullptr, source->format(), &kind, error)) return nullptr;
#ifdef NORB_HAVE_AV
    if (kind == OutputKind::kContainer) return OpenAvSink(request, source, av_source, output, error);
#endif
    // These checks stand before output->Open, so a refused option leaves the output unopened. The
    // first option set is the one named.
    for (const auto &[set, name] :
         {std::make_pair(!request.codec.empty(), "--codec"), std::make_pair(request.crf >= 0, "--crf"),
          std::make_pair(!request.preset.empty(), "--preset"), std::make_pair(request.lossless, "--lossless")}) {
        if (set) {
            *error = std::string("invalid option: ") + name + " is for container output (.mp4, .mkv, ...); " +
                     (request.output == "-" ? std::string("standard output") : request.output) + " is " +
                     (kind == OutputKind::kRaw ? "raw yuv" : "y4m");
            return nullptr;
        }
    }
    if (!output->Open(request.output, error)) return nullptr;
    // The sink writes to a FILE that output holds, so output must outlive it.
    std::unique_ptr<Y4mSink> sink(new Y4mSink(output->file(), kind == OutputKind::kY4m, source->format()));
    if (!sink->WriteHeader(error)) return nullptr;
    return sink;
}

bool FrameAtSize(const FrameBuffer &frame, const VideoFormat &format, const VideoFormat &size,
                 std::vector<uint8_t> *scaled, FrameBuffer *planes, std::string *error) {
    *planes = frame;
    // Compares width and height alone. When they agree, planes points at the caller's frame;
    // otherwise it points into *scaled and is good until that vector is next changed.
    if (format.width == size.width && format.height == size.height) return true;
    if (!ScaleFrame(frame, format, size, scaled, error)) return false;
    *planes = FilePlanes(size, scaled->data());
    return true;
}

#ifndef NORB_HAVE_AV
// Here to is the output's size and from the new frame's: an output begun at 1280x720 that meets a
// 640x480 frame reports a change "from 1280x720 to 640x480".
bool ScaleFrame(const FrameBuffer &, const VideoFormat &from, const VideoFormat &to, std::vector<uint8_t> *,
                std::string *error) {
    *error = "the frame size changed from " + std::to_string(to.width) + "x" + std::to_string(to.height) + " to " +
             std::to_string(from.width) + "x" + std::to_string(from.height);
    return false;
}
#endif

}  // namespace norbtool
