/*
 * Decodes one video stream of a container through FFmpeg's libraries into 8-bit 4:2:0 planes and
 * sets the other streams' packets aside for the sink. After Open, Read asks the decoder for a
 * frame and lets FeedDecoder supply packets on demand; packets of other streams go through
 * Forward. Judge places a frame against the requested range, and Release moves waiting packets
 * from held_ to deferred_ once kept frames settle where they belong. Drain finishes the other
 * streams at the end, and TakePassThrough hands deferred_ over.
 */
#include "tools/input/av_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace norbtool {
namespace {

// Streams have time bases of their own, so range limits and timestamps are compared in this common
// unit, microseconds.
constexpr AVRational kMicros = {1, AV_TIME_BASE};

const char *PixelFormatName(int format) {
    const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(format));
    return name != nullptr ? name : "an unknown pixel format";
}

// Frames whose planes are 8-bit 4:2:0 already (yuvj420p being full range).
bool Is420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

// The yuvj formats imply full range even when the frame's range tag is unset, so either sign is
// enough.
bool IsFullRange(const AVFrame *frame) {
    return frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P ||
           frame->format == AV_PIX_FMT_YUVJ422P || frame->format == AV_PIX_FMT_YUVJ444P;
}

// The y4m header of the decoded stream, for y4m output: the range as
// XCOLORRANGE when the stream states it (y4m has no tag for the rest of the
// colour description).
std::string Y4mHeaderOf(const VideoFormat &format, const AVStream *st, const AVCodecContext *dec, Rational rate) {
    // The container's pixel aspect comes before the decoder's. An unknown one is written as 0:0,
    // which is how y4m states that.
    AVRational sar = st->sample_aspect_ratio.num > 0 ? st->sample_aspect_ratio : dec->sample_aspect_ratio;
    if (sar.num <= 0 || sar.den <= 0) sar = AVRational{0, 0};
    const AVFieldOrder order = st->codecpar->field_order;
    // Mixed field orders go by the first letter of their name; progressive and unknown both give
    // 'p'.
    const char interlace = order == AV_FIELD_TT || order == AV_FIELD_TB   ? 't'
                           : order == AV_FIELD_BB || order == AV_FIELD_BT ? 'b'
                                                                          : 'p';
    const char *chroma = st->codecpar->chroma_location == AVCHROMA_LOC_LEFT      ? "420mpeg2"
                         : st->codecpar->chroma_location == AVCHROMA_LOC_TOPLEFT ? "420paldv"
                                                                                 : "420jpeg";
    char text[160];
    std::snprintf(text, sizeof(text), "YUV4MPEG2 W%d H%d F%lld:%lld I%c A%d:%d C%s%s", format.width, format.height,
                  static_cast<long long>(rate.num), static_cast<long long>(rate.den), interlace, sar.num, sar.den,
                  chroma,
                  format.full_range                               ? " XCOLORRANGE=FULL"
                  : st->codecpar->color_range == AVCOL_RANGE_MPEG ? " XCOLORRANGE=LIMITED"
                                                                  : "");
    return text;
}

// Copies a w x h plane of src into dst (each with its line size).
void CopyPlane(const uint8_t *src, int src_stride, uint8_t *dst, int dst_stride, int32_t width, int32_t height) {
    // Rows are copied singly because FFmpeg's line sizes often exceed the width. The signed offset
    // also serves a negative line size, where the picture is stored bottom up.
    for (int32_t r = 0; r < height; ++r)
        std::memcpy(dst + static_cast<ptrdiff_t>(r) * dst_stride, src + static_cast<ptrdiff_t>(r) * src_stride,
                    static_cast<size_t>(width));
}

// The demuxers read the input through its one descriptor.
int ReadInput(void *opaque, uint8_t *buffer, int size) {
    // FFmpeg expects the end of input as AVERROR_EOF, not as 0 bytes, and a failure as a negated
    // errno, so both results are translated.
    const ssize_t got = static_cast<InputFile *>(opaque)->Read(buffer, static_cast<size_t>(size));
    if (got < 0) return AVERROR(errno);
    return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

int64_t SeekInput(void *opaque, int64_t offset, int whence) {
    InputFile *input = static_cast<InputFile *>(opaque);
    // AVSEEK_SIZE asks for the length without moving. AVSEEK_FORCE is a mere hint and is masked
    // off to leave a plain seek origin.
    if (whence & AVSEEK_SIZE) return input->size();
    const int64_t at = input->Seek(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// A demuxer's request to open another file (a playlist's segments, a
// reference): refused, and noted for the message.
int RefuseOtherFile(AVFormatContext *s, AVIOContext **, const char *, int, AVDictionary **) {
    *static_cast<bool *>(s->opaque) = true;
    // The flag set above is AvSource's opened_other_. Open tests it to explain the refusal,
    // whatever error code the demuxer makes of this one.
    return AVERROR(EPERM);
}

// Errors the video decoders log (damage they conceal), counted over every
// decoding thread; the rest of FFmpeg's log stays quiet.
std::atomic<int> g_decoder_errors{0};

void CountDecoderErrors(void *avcl, int level, const char *, va_list) {
    // An object that logs begins with a pointer to its AVClass. The class name must match before
    // avcl is cast to a codec context, so the order of the tests matters; encoders share that
    // class and are left out by the last test.
    const AVClass *c = avcl != nullptr ? *static_cast<const AVClass *const *>(avcl) : nullptr;
    if (level <= AV_LOG_ERROR && c != nullptr && std::strcmp(c->class_name, "AVCodecContext") == 0 &&
        av_codec_is_decoder(static_cast<const AVCodecContext *>(avcl)->codec))
        ++g_decoder_errors;
}

// Packets handed to the sink's side, freed with the last copy of its work.

}  // namespace

std::string AvErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return text;
}

AvSource::AvSource() {
    // A failed allocation leaves null here and is reported by Open.
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
}

AvSource::~AvSource() {
    for (AVPacket *p : held_) av_packet_free(&p);
    for (AVPacket *p : deferred_) av_packet_free(&p);
    // These calls accept null, so a source whose Open failed halfway is torn down the same way.
    sws_freeContext(sws_);
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&dec_);
    avformat_close_input(&in_);
    // With custom I/O, closing in_ leaves the I/O context to its owner. FFmpeg may have replaced
    // the buffer since Open, so the context's current pointer is freed. input_ is still alive
    // here, as members go after this body.
    if (avio_ != nullptr) {
        av_freep(&avio_->buffer);
        avio_context_free(&avio_);
    }
}

bool AvSource::Open(const RunRequest &request, std::unique_ptr<InputFile> input, std::string *error) {
    // The I/O context keeps a bare pointer to this object, so it must live as long as avio_.
    input_ = std::move(input);
    name_ = input_->name();
    quiet_ = request.quiet;
    // Errors reach the user as the tool's own one-line messages; what a
    // decoder conceals is counted for one warning at the end.
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(&CountDecoderErrors);
    constexpr int kBufferBytes = 1 << 16;
    uint8_t *buffer = static_cast<uint8_t *>(av_malloc(kBufferBytes));
    // A null seek callback marks the input as unseekable, which is how a pipe is read.
    avio_ = buffer == nullptr ? nullptr
                              : avio_alloc_context(buffer, kBufferBytes, 0, input_.get(), &ReadInput, nullptr,
                                                   input_->seekable() ? &SeekInput : nullptr);
    // The buffer belongs to the context only once that exists; until then it is freed here.
    if (avio_ == nullptr) av_free(buffer);
    in_ = avformat_alloc_context();
    if (frame_ == nullptr || packet_ == nullptr || avio_ == nullptr || in_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    // Only this one file is read: no demuxer opens another (a concat list's
    // members, a playlist's segments), by any protocol.
    in_->pb = avio_;
    // Marks pb as the caller's, so that a failed open or a close does not free it.
    in_->flags |= AVFMT_FLAG_CUSTOM_IO;
    in_->opaque = &opened_other_;
    in_->io_open = &RefuseOtherFile;
    const AVInputFormat *probed = nullptr;
    // Probing apart from opening yields the demuxer's name for the concat test and the messages.
    // The bytes probed stay buffered for the demuxer, so this works on a pipe too.
    int code = av_probe_input_buffer2(avio_, &probed, request.input.c_str(), nullptr, 0, 0);
    if (code >= 0 && probed != nullptr) {
        const std::string demuxer = probed->name;
        if (demuxer == "concat") {
            *error = "cannot read " + Shown(name_) + ": it is a concat list, which names other files; norb reads one " +
                     "video file (join them first: ffmpeg -f concat -i " + Shown(name_) + " -c copy joined.mkv)";
            return false;
        }
    }
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "none", 0);
    // A failed probe skips the open and falls through to the messages below. When the open itself
    // fails, FFmpeg frees in_ and sets it to null, which suits the destructor.
    if (code >= 0) code = avformat_open_input(&in_, request.input.c_str(), probed, &options);
    av_dict_free(&options);
    if (code < 0 && opened_other_) {
        *error = "cannot read " + Shown(name_) + ": its " + (probed != nullptr ? probed->name : "format") +
                 " names other files, and norb reads one video file; give it that file";
        return false;
    }
    if (code < 0) {
        // Worded as for y4m input: a name that cannot be opened, or a file that cannot be read.
        *error = code == AVERROR_INVALIDDATA
                     ? "cannot read " + name_ + ": not a video file FFmpeg's libraries recognise"
                 : code == AVERROR(ENOENT) || code == AVERROR(EACCES)
                     ? "cannot open input " + name_ + ": " + AvErrorText(code)
                     : "cannot read " + name_ + ": " + AvErrorText(code);
        return false;
    }
    // Reads ahead to learn what the header leaves out, such as size or frame rate; av_read_frame
    // still returns those packets later.
    code = avformat_find_stream_info(in_, nullptr);
    if (code < 0) {
        *error = "cannot read " + name_ + ": " + AvErrorText(code);
        return false;
    }

    std::string video_streams;
    for (unsigned i = 0; i < in_->nb_streams; ++i) {
        const AVStream *st = in_->streams[i];
        // FFmpeg presents cover art as a video stream; it is neither chosen nor listed.
        if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        video_streams += (video_streams.empty() ? "" : ", ") + std::to_string(i);
        // The first match wins: the stream asked for, or the first real one when request.stream is
        // negative. The loop goes on so that the message can list the others.
        if (video_index_ < 0 && (request.stream < 0 || request.stream == static_cast<int32_t>(i)))
            video_index_ = static_cast<int>(i);
    }
    if (video_index_ < 0) {
        *error = request.stream >= 0 ? "invalid option: --stream " + std::to_string(request.stream) + ": " + name_ +
                                           " has no video stream " + std::to_string(request.stream) +
                                           (video_streams.empty() ? std::string(" (it has none)")
                                                                  : " (its video streams: " + video_streams + ")")
                                     : name_ + " has no video stream to enhance";
        return false;
    }
    AVStream *st = in_->streams[video_index_];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (codec == nullptr) {
        *error = "cannot decode " + name_ + ": no decoder for its video (" + avcodec_get_name(st->codecpar->codec_id) +
                 ")";
        return false;
    }
    dec_ = avcodec_alloc_context3(codec);
    if (dec_ == nullptr || avcodec_parameters_to_context(dec_, st->codecpar) < 0) {
        *error = "out of memory";
        return false;
    }
    // Lets the decoder interpret packet timestamps, from which Read takes its frame times.
    dec_->pkt_timebase = st->time_base;
    dec_->thread_count = 0;  // the codec's own choice of threads
    code = avcodec_open2(dec_, codec, nullptr);
    if (code < 0) {
        *error = "cannot decode " + name_ + ": " + AvErrorText(code);
        return false;
    }
    // Streams the run does not read are not demuxed at all.
    for (unsigned i = 0; i < in_->nb_streams; ++i)
        if (in_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN) in_->streams[i]->discard = AVDISCARD_ALL;

    time_base_ = Rational{st->time_base.num, st->time_base.den};
    // The rate the container states (what ffprobe shows as r_frame_rate), or a guess.
    const AVRational rate = st->r_frame_rate.num > 0 && st->r_frame_rate.den > 0
                                ? st->r_frame_rate
                                : av_guess_frame_rate(in_, st, nullptr);
    // Both terms must be positive, because the rate is used as a divisor below and in EndedEarly.
    // 25 frames per second is the last resort.
    rate_ = rate.num > 0 && rate.den > 0 ? Rational{rate.num, rate.den} : Rational{25, 1};
    format_.y4m = false;
    // These values come from the container and are provisional: Convert sets size, range and
    // matrix again from the decoded frame.
    format_.width = st->codecpar->width;
    format_.height = st->codecpar->height;
    format_.chroma = Chroma::k420;
    format_.full_range = st->codecpar->color_range == AVCOL_RANGE_JPEG || st->codecpar->format == AV_PIX_FMT_YUVJ420P;
    format_.bt709 = st->codecpar->color_space == AVCOL_SPC_BT709;
    format_.header = Y4mHeaderOf(format_, st, dec_, rate_);

    // The range, in microseconds of the input's clock.
    const FrameRange &range = request.range;
    ranged_ = !range.Whole();
    has_start_ = range.start > 0;
    // An ordinary range with a start has its output timestamps moved back by that start; a segment
    // keeps the input's.
    rebase_ = has_start_ && !range.segment;
    // A segment counts from the video stream's own start, other ranges from the container's. If
    // the container starts at 1.4 s and its video at 1.5 s, a start of 2 s means 3400000 for a
    // plain range and 3500000 for a segment.
    const int64_t origin = range.segment && st->start_time != AV_NOPTS_VALUE
                               ? av_rescale_q(st->start_time, st->time_base, kMicros)
                           : in_->start_time != AV_NOPTS_VALUE ? in_->start_time
                                                               : 0;
    if (has_start_) start_us_ = origin + static_cast<int64_t>(range.start * AV_TIME_BASE + 0.5);
    // The duration counts from the requested start: from origin 0, start 2 and duration 3 end at
    // 5000000. The end is exclusive, as Judge stops at a frame on it.
    if (range.duration >= 0)
        duration_end_us_ = (has_start_ ? start_us_ : origin) +
                           static_cast<int64_t>(range.duration * AV_TIME_BASE + 0.5);
    end_us_ = duration_end_us_;
    max_frames_ = range.frames;
    // Past the end the container states: refused before any work (one that
    // states none finds out at its end).
    if (has_start_ && in_->duration != AV_NOPTS_VALUE && in_->duration > 0 && start_us_ >= origin + in_->duration) {
        *error = "invalid option: --start lies past the last frame of " + Shown(name_);
        return false;
    }

    // Frames expected, for progress.
    const double fps = static_cast<double>(rate_.num) / static_cast<double>(rate_.den);
    double seconds = st->duration != AV_NOPTS_VALUE    ? st->duration * av_q2d(st->time_base)
                     : in_->duration != AV_NOPTS_VALUE ? static_cast<double>(in_->duration) / AV_TIME_BASE
                                                       : -1;
    if (seconds >= 0) {
        // A 10 s stream at 25 frames per second with start 2 and duration 3 leaves min(8, 3) = 3
        // s, so 75 frames are expected; a frame limit of 50 lowers that to 50.
        seconds = std::max(0.0, seconds - range.start);
        if (range.duration >= 0) seconds = std::min(seconds, range.duration);
        expected_ = static_cast<int64_t>(seconds * fps + 0.5);
    } else if (st->nb_frames > 0 && !ranged_) {
        // The container's frame count covers the whole stream, so it serves only when no range is
        // set.
        expected_ = st->nb_frames;
    }
    if (range.frames >= 0) expected_ = expected_ < 0 ? range.frames : std::min(expected_, range.frames);

    if (has_start_) {
        // To the keyframe at or before the start; the frames up to it are decoded and dropped.
        const int64_t target = av_rescale_q(start_us_, kMicros, st->time_base);
        // A failed seek is not an error: reading continues from where it is, and Judge drops
        // frames until the start. After a successful one the decoder is flushed so that nothing
        // from the old position remains.
        if (av_seek_frame(in_, video_index_, target, AVSEEK_FLAG_BACKWARD) >= 0) avcodec_flush_buffers(dec_);
    }
    return true;
}

int64_t AvSource::PacketTime(const AVPacket *packet) const {
    // Decode time stands in for a missing presentation time. With neither, INT64_MIN tells callers
    // that the packet has no place on the timeline.
    const int64_t ts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (ts == AV_NOPTS_VALUE) return INT64_MIN;
    return av_rescale_q(ts, in_->streams[packet->stream_index]->time_base, kMicros);
}

bool AvSource::Dense(int index) const {
    const AVStream *st = in_->streams[index];
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
    // Audio and video packets come steadily, so one past the end shows that the stream is
    // finished. Subtitles can pause for long, and waiting for one could mean reading far beyond
    // the range.
    return st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO || st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
}

bool AvSource::Pass(AVPacket *packet, std::string *error) {
    if (ranged_ && rebase_) {
        const AVRational tb = in_->streams[packet->stream_index]->time_base;
        // start_us_ is by now the time of the first frame kept, and Read shifts frames by the same
        // value, which keeps sound and picture together. A packet without timestamps passes
        // unshifted.
        const int64_t shift = av_rescale_q(start_us_, kMicros, tb);
        if (packet->pts != AV_NOPTS_VALUE) packet->pts -= shift;
        if (packet->dts != AV_NOPTS_VALUE) packet->dts -= shift;
    }
    return Defer(packet, error);
}

bool AvSource::Defer(AVPacket *packet, std::string *error) {
    AVPacket *kept = av_packet_alloc();
    if (kept == nullptr) {
        *error = "out of memory";
        return false;
    }
    // The move blanks the caller's packet, so its later unref does no harm. The copy joins
    // deferred_ before the reference check below, so that the destructor frees it even when that
    // check fails.
    av_packet_move_ref(kept, packet);
    deferred_.push_back(kept);
    // The demuxer may reuse a packet's bytes that it does not count references to.
    if (av_packet_make_refcounted(kept) < 0) {
        *error = "out of memory";
        return false;
    }
    return true;
}

AvPackets::~AvPackets() {
    for (AVPacket *p : packets) av_packet_free(&p);
}

std::unique_ptr<PassThrough> AvSource::TakePassThrough() {
    if (deferred_.empty()) return nullptr;
    std::unique_ptr<AvPackets> list(new AvPackets);
    // The swap empties deferred_, so a packet is handed over once and from then on is freed by the
    // list.
    list->packets.swap(deferred_);
    return list;
}

bool AvSource::Forward(AVPacket *packet, std::string *error) {
    if (!pass_others_) return true;
    const AVStream *st = in_->streams[packet->stream_index];
    if (st->disposition & AV_DISPOSITION_ATTACHED_PIC) {
        // A cover picture lies outside the timeline: it passes once per stream whatever the range,
        // and a repeat is dropped.
        if (!pictures_sent_.insert(packet->stream_index).second) return true;
        return Defer(packet, error);
    }
    if (!ranged_) return Defer(packet, error);
    const int64_t t = PacketTime(packet);
    // Without a time the packet cannot be placed inside or outside the range, so it is passed on.
    if (t == INT64_MIN) return Pass(packet, error);
    if (t >= end_us_) return true;
    // Once the first frame is kept, and the end is known (no frame count, or
    // its last frame passed), a packet's place in the range is plain; it
    // still waits behind the packets held before it, so that every stream
    // reaches the sink in the order it was read (a decoder's frame threads
    // read ahead of the frame kept).
    if (started_ && (max_frames_ < 0 || done_) && held_.empty())
        return !has_start_ || t >= start_us_ ? Pass(packet, error) : true;
    // The clone shares the data by reference and leaves the original for FeedDecoder or Drain to
    // release.
    AVPacket *held = av_packet_clone(packet);
    if (held == nullptr) {
        *error = "out of memory";
        return false;
    }
    held_.push_back(held);
    return true;
}

bool AvSource::Release(int64_t limit_us, bool final, std::string *error) {
    while (!held_.empty()) {
        AVPacket *p = held_.front();
        const int64_t t = PacketTime(p);
        // Stops at the first packet that cannot be settled, even if later ones could be, to keep
        // the reading order. Read passes the time of the frame just kept: what lies before it is
        // inside the range's end, while a frame count may still place that end anywhere after it.
        if (!final && (t >= limit_us || !started_)) break;
        held_.pop_front();
        // If a start was asked for and no frame was ever kept, the final pass treats the whole
        // list as lying before the start and drops it.
        const bool before_start = has_start_ && (!started_ || t < start_us_);
        bool ok = true;
        if (!before_start && t < limit_us && t < end_us_) ok = Pass(p, error);
        av_packet_free(&p);
        if (!ok) return false;
    }
    return true;
}

AvSource::Verdict AvSource::Judge(int64_t ts_us) {
    if (!ranged_) return Verdict::kKeep;
    // The start test applies until the first frame is kept; a later frame with a slightly smaller
    // timestamp is not dropped.
    if (has_start_ && !started_ && ts_us < start_us_) return Verdict::kDrop;
    if (ts_us >= end_us_) return Verdict::kStop;
    if (max_frames_ >= 0 && handed_ >= max_frames_) {
        // A frame count gives no end time in advance. This surplus frame supplies it, and Drain
        // uses it to cut the other streams at the same point.
        end_us_ = ts_us;  // the first frame past the range
        return Verdict::kStop;
    }
    // With a start of 3.400 s and frames at 3.367 and 3.403 s, the first is dropped and start_us_
    // becomes 3403000. Without this the output would open with a gap of 3 ms.
    if (has_start_ && !started_) start_us_ = ts_us;  // the output starts at the first frame kept
    started_ = true;
    return Verdict::kKeep;
}

void AvSource::FollowOn(AVPacket *packet) {
    const size_t index = static_cast<size_t>(packet->stream_index);
    // Grows on demand, as some demuxers find further streams while reading.
    if (last_dts_.size() <= index) {
        last_dts_.resize(in_->nb_streams, AV_NOPTS_VALUE);
        shift_.resize(in_->nb_streams, 0);
    }
    if (packet->dts == AV_NOPTS_VALUE) return;
    const int64_t dts = packet->dts + shift_[index];
    // Decode times must rise strictly within a stream, so an equal one is moved as well.
    if (last_dts_[index] != AV_NOPTS_VALUE && dts <= last_dts_[index]) {
        const AVStream *st = in_->streams[index];
        // The gap left after the last packet: its successor's own duration, else one frame at
        // rate_ for video, else a single tick.
        int64_t step = packet->duration > 0 ? packet->duration : 1;
        if (packet->duration <= 0 && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && rate_.num > 0)
            step = std::max<int64_t>(
                1,
                av_rescale_q(1, AVRational{static_cast<int>(rate_.den), static_cast<int>(rate_.num)}, st->time_base));
        if (!warned_backwards_) {
            std::fprintf(stderr,
                         "norb: warning: the timestamps of %s go back at %.2f s; what follows is shifted "
                         "to follow on\n",
                         Shown(name_).c_str(), av_q2d(st->time_base) * static_cast<double>(last_dts_[index]));
        }
        warned_backwards_ = true;
        // dts already contains the old shift, so just the difference is added, and it stays for
        // later packets. If the last time was 9000, the step is 3000 and dts falls to 0, the shift
        // becomes 12000; the next raw 3000 then comes out as 15000.
        shift_[index] += last_dts_[index] + step - dts;
    }
    if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift_[index];
    packet->dts += shift_[index];
    last_dts_[index] = packet->dts;
}

bool AvSource::FeedDecoder(std::string *error) {
    for (;;) {
        const int code = av_read_frame(in_, packet_);
        if (code < 0) {
            if (code != AVERROR_EOF) {
                *error = "cannot read " + name_ + ": " + AvErrorText(code);
                return false;
            }
            eof_ = true;
            // A null packet starts the decoder's drain: it gives out its buffered frames and then
            // AVERROR_EOF, which leads Read to its closing branch.
            avcodec_send_packet(dec_, nullptr);
            return true;
        }
        FollowOn(packet_);
        if (packet_->stream_index == video_index_) {
            // Read calls this function only after the decoder has asked for input, so there is
            // room for the packet.
            const int sent = avcodec_send_packet(dec_, packet_);
            av_packet_unref(packet_);
            // A damaged packet is skipped, as players do; other failures stop.
            if (sent < 0 && sent != AVERROR_INVALIDDATA) {
                *error = "cannot decode " + name_ + ": " + AvErrorText(sent);
                return false;
            }
            return true;
        }
        // The loop continues after another stream's packet, since the decoder still has nothing
        // new to work on.
        const bool ok = Forward(packet_, error);
        av_packet_unref(packet_);
        if (!ok) return false;
    }
}

bool AvSource::Drain(std::string *error) {
    // Set first, as it tells Forward that the end of the range is settled, and makes later Read
    // calls return the end at once.
    done_ = true;
    // This empties held_, so packets read below can pass directly without overtaking older ones.
    if (!Release(end_us_, true, error)) return false;
    // The other streams up to the end of the range: until every audio or
    // video stream copied has passed it (subtitles come in time order with them).
    std::set<int> open;
    for (unsigned i = 0; i < in_->nb_streams; ++i)
        if (static_cast<int>(i) != video_index_ && Dense(static_cast<int>(i))) open.insert(static_cast<int>(i));
    // Nothing is left to read when the decoder ran to the end of the file, as eof_ is set by then.
    // The loop serves a range that stopped earlier.
    while (!eof_ && !open.empty() && end_us_ != INT64_MAX) {
        const int code = av_read_frame(in_, packet_);
        // A failed read counts as the end here, because the video frames have been delivered
        // already.
        if (code < 0) break;
        FollowOn(packet_);
        const int index = packet_->stream_index;
        const int64_t t = PacketTime(packet_);
        bool ok = true;
        // Packets of the chosen video stream are discarded undecoded.
        if (index != video_index_) {
            if (t != INT64_MIN && t >= end_us_)
                open.erase(index);
            else
                ok = Forward(packet_, error);
        }
        av_packet_unref(packet_);
        if (!ok) return false;
    }
    return true;
}

std::string AvSource::EndedEarly() const {
    // The video's length as the container states it: the stream's duration,
    // Matroska's DURATION tag of the stream, else the file's (which may count
    // audio past the video's end, hence the margin). A length estimated from
    // the bit rate states nothing.
    const AVStream *st = in_->streams[video_index_];
    int64_t end = INT64_MIN;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        const int64_t first = st->start_time != AV_NOPTS_VALUE ? st->start_time : 0;
        end = av_rescale_q(first + st->duration, st->time_base, kMicros);
    } else if (const AVDictionaryEntry *tag = av_dict_get(st->metadata, "DURATION", nullptr, 0)) {
        int h = 0, m = 0;
        double sec = 0;
        // A tag of 00:01:30.5 gives (0 * 60 + 1) * 60 + 30.5 = 90.5 s, added to the container's
        // start because end is a point on the input's clock, not a length.
        if (std::sscanf(tag->value, "%d:%d:%lf", &h, &m, &sec) == 3)
            end = (in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0) +
                  static_cast<int64_t>(((h * 60.0 + m) * 60.0 + sec) * AV_TIME_BASE);
    } else if (in_->duration != AV_NOPTS_VALUE && in_->duration > 0 &&
               in_->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        end = (in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0) + in_->duration;
    }
    // A range that stops before the stated end is held to its own end.
    end = std::min(end, end_us_);
    // If no frame was delivered, the start of the range is how far the input got.
    const int64_t reached = last_end_us_ != INT64_MIN ? last_end_us_ : start_us_;
    // Three frames or half a second, whichever is longer: at 25 frames per second three frames are
    // 120000, so 500000 applies; at 5 they are 600000.
    const int64_t margin = std::max<int64_t>(AV_TIME_BASE / 2, 3 * av_rescale(AV_TIME_BASE, rate_.den, rate_.num));
    // The unknown end is tested first, since subtracting from INT64_MIN could overflow.
    if (end == INT64_MIN || end - reached <= margin) return std::string();
    const int64_t origin = has_start_ ? start_us_ : (in_->start_time != AV_NOPTS_VALUE ? in_->start_time : 0);
    char text[160];
    std::snprintf(text, sizeof(text), "input ended early, at %.2f s of the %.2f s its container states",
                  static_cast<double>(reached - origin) / AV_TIME_BASE,
                  static_cast<double>(end - origin) / AV_TIME_BASE);
    return text;
}

bool AvSource::Convert(const AVFrame *frame, const PlanesFor &planes_for, std::string *error) {
    // Taken from the frame itself because a stream may change size or colour partway. It must
    // precede planes_for, which is given this format.
    format_.width = frame->width;
    format_.height = frame->height;
    format_.full_range = IsFullRange(frame);
    format_.bt709 = frame->colorspace == AVCOL_SPC_BT709;
    const FrameBuffer out = planes_for(format_);
    uint8_t *planes[3];
    int strides[3];
    for (int i = 0; i < 3; ++i) {
        planes[i] = out.ptr[i];
        strides[i] = out.stride[i];
    }
    if (Is420(frame->format)) {
        for (int i = 0; i < 3; ++i)
            CopyPlane(frame->data[i], frame->linesize[i], planes[i], strides[i], format_.PlaneWidth(i),
                      format_.PlaneHeight(i));
        return true;
    }
    // The insertion succeeds the first time a pixel format appears, which limits the notice to
    // once per format.
    if (noted_formats_.insert(frame->format).second && !quiet_)
        std::fprintf(stderr, "norb: input is %s: processed as 8-bit 4:2:0\n", PixelFormatName(frame->format));
    const AVPixelFormat src = static_cast<AVPixelFormat>(frame->format);
    // Reuses the context while sizes and formats stay the same; otherwise it frees the old one and
    // makes another, so sws_ is the single context to free.
    sws_ = sws_getCachedContext(sws_, frame->width, frame->height, src, frame->width, frame->height, AV_PIX_FMT_YUV420P,
                                SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (sws_ == nullptr) {
        *error = std::string("unsupported format: cannot convert ") + PixelFormatName(frame->format) + " of " + name_ +
                 " to 8-bit 4:2:0";
        return false;
    }
    // Same matrix and range on both sides: only depth and subsampling change.
    const int *coefficients = sws_getCoefficients(frame->colorspace);
    const int full = format_.full_range ? 1 : 0;
    // Repeated for every converted frame, because the cached context is not matched by matrix or
    // range. The last three values are neutral: brightness 0, and contrast and saturation of 1.0
    // in 16.16 fixed point.
    sws_setColorspaceDetails(sws_, coefficients, full, coefficients, full, 0, 1 << 16, 1 << 16);
    sws_scale(sws_, frame->data, frame->linesize, 0, frame->height, planes, strides);
    return true;
}

FrameSource::Result AvSource::Read(const PlanesFor &planes_for, FrameInfo *info, std::string *error) {
    if (done_) return Result::kEnd;
    for (;;) {
        // The decoder is asked first and fed only on EAGAIN, since it may need several packets
        // before its first frame and can hold more than one frame at a time.
        const int code = avcodec_receive_frame(dec_, frame_);
        if (code == AVERROR(EAGAIN)) {
            if (!FeedDecoder(error)) return Result::kError;
            continue;
        }
        if (code == AVERROR_EOF) {
            if (!Drain(error)) return Result::kError;
            // Open can refuse a late start only when the container states its length; otherwise it
            // comes to light here.
            if (handed_ == 0 && has_start_) {
                *error = "invalid option: --start lies past the last frame of " + name_;
                return Result::kError;
            }
            // A file cut short says so; the damage at its cut is part of that.
            const int concealed = g_decoder_errors.exchange(0);
            *error = EndedEarly();
            if (!error->empty()) return Result::kTruncated;
            if (concealed > 0)
                std::fprintf(stderr,
                             "norb: warning: %s is damaged: its video decoder met %d error%s and concealed "
                             "them, as players do\n",
                             Shown(name_).c_str(), concealed, concealed == 1 ? "" : "s");
            return Result::kEnd;
        }
        // A damaged packet is skipped here too: frame threads report it late.
        if (code == AVERROR_INVALIDDATA) continue;
        if (code < 0) {
            *error = "cannot decode " + name_ + ": " + AvErrorText(code);
            return Result::kError;
        }
        int64_t ts = frame_->best_effort_timestamp;
        // A frame without a timestamp follows the last one kept by that frame's duration, or by
        // one tick if that is unknown, so time still advances. Before the first kept frame it
        // counts as 0.
        if (ts == AV_NOPTS_VALUE) ts = last_ts_ == INT64_MIN ? 0 : last_ts_ + std::max<int64_t>(last_duration_, 1);
        const AVRational tb = in_->streams[video_index_]->time_base;
        const int64_t ts_us = av_rescale_q(ts, tb, kMicros);
        const Verdict verdict = Judge(ts_us);
        if (verdict == Verdict::kDrop) {
            av_frame_unref(frame_);
            continue;
        }
        if (verdict == Verdict::kStop) {
            av_frame_unref(frame_);
            if (!Drain(error)) return Result::kError;
            return Result::kEnd;
        }
        last_ts_ = ts;
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
        // AVFrame has this field from libavutil 57.30.100 on; earlier ones carry the value in
        // pkt_duration.
        last_duration_ = frame_->duration;
#else
        last_duration_ = frame_->pkt_duration;
#endif
        const bool ok = Convert(frame_, planes_for, error);
        av_frame_unref(frame_);
        if (!ok) return Result::kError;
        // Must follow Judge, which may just have moved start_us_ to this frame; Release compares
        // packets with it, and Pass shifts them by it.
        if (ranged_ && !Release(ts_us, false, error)) return Result::kError;
        const int64_t frame_us = last_duration_ > 0 ? av_rescale_q(last_duration_, tb, kMicros)
                                                    : av_rescale(AV_TIME_BASE, rate_.den, rate_.num);
        last_end_us_ = ts_us + frame_us;
        info->params.clear();
        // The shift is converted to the stream's time base, so the first frame kept opens the
        // output's clock.
        info->pts = rebase_ ? ts - av_rescale_q(start_us_, kMicros, tb) : ts;
        info->duration = last_duration_;
        // Counted after a successful conversion; Judge compares this number with the frame limit
        // before it accepts the next frame.
        ++handed_;
        return Result::kFrame;
    }
}

}  // namespace norbtool
