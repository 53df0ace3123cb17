#include "tools/output/av_join.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <queue>
#include <vector>

#include "tools/input/av_input.h"
#include "tools/output/av_file_io.h"
#include "tools/output/av_output.h"

namespace norbtool {
namespace {

// The encoders whose separate runs with the same settings follow each other
// as one stream: each run starts on a keyframe that resets the decoder, no
// frame refers to one outside its run (closed groups of pictures), and the
// stream's headers follow from the settings and the frame size alone.
const char *const kJoinableEncoders[] = {"ffv1", "libx264", "libx265", "libvpx-vp9", "mpeg2video", "mpeg4"};

// The containers whose parts give back every frame's time as written, which
// the join copies (AVI counts frames instead, a transport stream moves its
// clock on by its mux delay).
const char *const kJoinableContainers[][2] = {
    {"matroska", ".mkv"}, {"webm", ".webm"}, {"mp4", ".mp4"}, {"mov", ".mov"}};

template <typename Row, size_t n, typename Name>
std::string Listed(const Row (&rows)[n], Name name) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += std::string(i == 0 ? "" : i + 1 == n ? " and " : ", ") + name(rows[i]);
    return text;
}

struct Input {
    AVFormatContext *context = nullptr;
    ~Input() { avformat_close_input(&context); }
    bool Open(const std::string &path, std::string *error) {
        const int code = avformat_open_input(&context, path.c_str(), nullptr, nullptr);
        if (code < 0 || avformat_find_stream_info(context, nullptr) < 0) {
            *error = "cannot read " + path + ": " + AvErrorText(code);
            return false;
        }
        return true;
    }
    int FirstVideo() const {
        for (unsigned i = 0; i < context->nb_streams; ++i)
            if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !(context->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
                return static_cast<int>(i);
        return -1;
    }
};

struct Output {
    AvFileWriter writer;
    AVFormatContext *context = nullptr;
    ~Output() {
        if (context != nullptr) context->pb = nullptr;
        avformat_free_context(context);
    }
};

// The packets of the parts' video in order, on the whole's clock.
class PartReader {
public:
    PartReader(const std::vector<std::string> &parts, AVRational time_base) : parts_(parts), time_base_(time_base) {}
    // The next packet (in time_base), false at the end or on an error.
    bool Next(AVPacket *packet, std::string *error) {
        for (;;) {
            if (input_ == nullptr) {
                if (index_ >= parts_.size()) return false;
                input_.reset(new Input);
                if (!input_->Open(parts_[index_], error) || (video_ = input_->FirstVideo()) < 0) {
                    if (error->empty()) *error = "no video in segment " + parts_[index_];
                    failed_ = true;
                    return false;
                }
                if (!SameStream(error)) {
                    failed_ = true;
                    return false;
                }
                shift_ = AV_NOPTS_VALUE;
                packets_ = 0;
                shown_ = {};
            }
            if (av_read_frame(input_->context, packet) < 0) {
                input_.reset();
                ++index_;
                continue;
            }
            if (packet->stream_index != video_) {
                av_packet_unref(packet);
                continue;
            }
            av_packet_rescale_ts(packet, input_->context->streams[video_]->time_base, time_base_);
            const int64_t ts = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            // A part starts on its keyframe, the earliest frame it shows.
            // Its frames keep their times in the whole; where its container
            // started its clock at zero (AVI) it follows on where the part
            // before ended, the decoding clock (earlier by the encoder's
            // reordering, the same in every part) with it.
            if (shift_ == AV_NOPTS_VALUE) {
                const int64_t first = packet->pts != AV_NOPTS_VALUE ? packet->pts : ts;
                shift_ = end_ == AV_NOPTS_VALUE || first > latest_ ? 0 : end_ - first;
            }
            if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift_;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift_;
            if (packets_ == 0) rebuild_dts_ = packet->dts == AV_NOPTS_VALUE && packet->pts != AV_NOPTS_VALUE;
            if (rebuild_dts_) RebuildDts(packet);
            ++packets_;
            const int64_t shown = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            // A frame whose container states no duration lasts one frame of the stream's rate.
            const AVRational rate = input_->context->streams[video_]->avg_frame_rate;
            const int64_t duration = packet->duration > 0 || rate.num <= 0 || rate.den <= 0
                                         ? packet->duration
                                         : av_rescale_q(1, av_inv_q(rate), time_base_);
            if (end_ == AV_NOPTS_VALUE || shown + duration > end_) end_ = shown + duration;
            if (latest_ == AV_NOPTS_VALUE || shown > latest_) latest_ = shown;
            return true;
        }
    }
    bool failed() const { return failed_; }
    ~PartReader() { avcodec_parameters_free(&first_); }

private:
    // The decoding time of a part's packet where its container keeps only
    // the times frames are shown (Matroska): the time of the frame shown
    // kMaxReorder places earlier, which no frame reordered by at most that
    // many places shows before; ticks before the first frame for the first
    // kMaxReorder packets.
    static constexpr int64_t kMaxReorder = 16;
    void RebuildDts(AVPacket *packet) {
        if (packets_ == 0) first_pts_ = packet->pts;
        shown_.push(packet->pts);
        if (packets_ < kMaxReorder) {
            packet->dts = first_pts_ - (kMaxReorder - packets_);
        } else {
            packet->dts = shown_.top();
            shown_.pop();
        }
    }

    // Whether the part just opened carries its video in the first part's
    // form: codec, size, pixels and stream headers (the encoder's settings).
    bool SameStream(std::string *error) {
        const AVCodecParameters *par = input_->context->streams[video_]->codecpar;
        if (first_ == nullptr) {
            first_ = avcodec_parameters_alloc();
            if (first_ != nullptr && avcodec_parameters_copy(first_, par) >= 0) return true;
            *error = "out of memory";
            return false;
        }
        const bool same = par->codec_id == first_->codec_id && par->width == first_->width &&
                          par->height == first_->height && par->format == first_->format &&
                          par->extradata_size == first_->extradata_size &&
                          (par->extradata_size == 0 || std::memcmp(par->extradata, first_->extradata,
                                                                   static_cast<size_t>(par->extradata_size)) == 0);
        if (!same)
            *error = "cannot join segment " + parts_[index_] + ": its video is not encoded as " + parts_[0] +
                     "'s (another codec, size or encoder setting)";
        return same;
    }

    const std::vector<std::string> &parts_;
    AVRational time_base_;
    size_t index_ = 0;
    std::unique_ptr<Input> input_;
    int video_ = -1;
    int64_t shift_ = AV_NOPTS_VALUE;
    int64_t end_ = AV_NOPTS_VALUE;     // of the frames so far, each its time and duration
    int64_t latest_ = AV_NOPTS_VALUE;  // the latest frame's time so far
    bool failed_ = false;
    AVCodecParameters *first_ = nullptr;  // of the first part's video
    int64_t packets_ = 0;                 // of the part so far
    bool rebuild_dts_ = false;
    int64_t first_pts_ = 0;
    std::priority_queue<int64_t, std::vector<int64_t>, std::greater<int64_t>> shown_;  // times not yet taken
};

}  // namespace

std::string WhyContainerStaysWhole(const RunRequest &request) {
    const AVOutputFormat *muxer = av_guess_format(nullptr, request.output.c_str(), nullptr);
    bool joinable = false;
    for (const auto &row : kJoinableContainers)
        joinable = joinable || (muxer != nullptr && muxer->name == std::string(row[0]));
    if (!joinable)
        return "segments of a container are joined in " +
               Listed(kJoinableContainers, [](const auto &row) { return row[1]; }) + " files";
    std::string error;
    const AVCodec *codec = EncoderFor(request, muxer, &error);
    if (codec == nullptr) return "no encoder is known for the output";
    for (const char *name : kJoinableEncoders)
        if (std::strcmp(codec->name, name) == 0) return std::string();
    return "segments of a container are joined for video encoded by " +
           Listed(kJoinableEncoders, [](const char *name) { return name; }) + " (" + codec->name +
           "'s separate runs may not follow each other)";
}

bool JoinContainerParts(const std::string &input, int stream, const std::vector<std::string> &parts,
                        const std::string &output_name, std::FILE *output, int64_t *frames, std::string *error) {
    Input source;
    Input first;
    if (parts.empty() || !source.Open(input, error) || !first.Open(parts[0], error)) return false;
    const int source_video = stream >= 0 ? stream : source.FirstVideo();
    const int part_video = first.FirstVideo();
    if (source_video < 0 || part_video < 0) {
        *error = "no video stream to join";
        return false;
    }
    Output out;
    if (avformat_alloc_output_context2(&out.context, nullptr, nullptr, output_name.c_str()) < 0) {
        *error = "cannot tell which container to write to " + output_name;
        return false;
    }
    // The streams as the run writes them: the video, as the first part
    // describes it, then INPUT's other streams in their order (a part's
    // container may leave out a stream without packets, MP4, or add one of
    // its own for the chapters).
    std::vector<int> map(source.context->nb_streams, -1);
    const auto add = [&](const AVStream *is) {
        AVStream *os = avformat_new_stream(out.context, nullptr);
        if (os == nullptr || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0) return -1;
        os->codecpar->codec_tag = 0;
        CopyStreamDescription(is, os);
        return os->index;
    };
    const int out_video = add(first.context->streams[part_video]);
    bool added = out_video >= 0;
    for (unsigned i = 0; i < source.context->nb_streams && added; ++i) {
        if (static_cast<int>(i) == source_video ||
            source.context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN)
            continue;
        added = (map[i] = add(source.context->streams[i])) >= 0;
    }
    if (!added) {
        *error = "out of memory";
        return false;
    }
    // The chapters, as the run of the whole file copies them.
    CopyChapters(source.context, 0, INT64_MAX, out.context);
    av_dict_copy(&out.context->metadata, first.context->metadata, 0);
    av_dict_copy(&out.context->metadata, source.context->metadata, AV_DICT_DONT_OVERWRITE);

    AVIOContext *avio = out.writer.Open(output);
    if (avio == nullptr) {
        *error = "out of memory";
        return false;
    }
    out.context->pb = avio;
    out.context->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *options = nullptr;
    // As the run in one piece writes them: AVI's streams start at 0,
    // Matroska keeps each stream's default flag.
    if (std::string(out.context->oformat->name) == "avi") out.context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;
    if (std::string(out.context->oformat->name) == "matroska") av_dict_set(&options, "default_mode", "passthrough", 0);
    int code = avformat_write_header(out.context, &options);
    av_dict_free(&options);
    if (code < 0) {
        *error = "cannot write " + output_name + ": " + AvErrorText(code);
        return false;
    }

    const AVRational video_base = out.context->streams[out_video]->time_base;
    PartReader video(parts, video_base);
    *frames = 0;
    AVPacket *v = av_packet_alloc();
    AVPacket *o = av_packet_alloc();
    bool have_v = v != nullptr && video.Next(v, error);
    const auto next_other = [&]() {
        while (av_read_frame(source.context, o) >= 0) {
            const int to = map[static_cast<size_t>(o->stream_index)];
            if (to >= 0) {
                av_packet_rescale_ts(o, source.context->streams[o->stream_index]->time_base,
                                     out.context->streams[to]->time_base);
                o->stream_index = to;
                o->pos = -1;
                return true;
            }
            av_packet_unref(o);
        }
        return false;
    };
    bool have_o = o != nullptr && next_other();
    const auto ts = [](const AVPacket *p) { return p->dts != AV_NOPTS_VALUE ? p->dts : p->pts; };
    while ((have_v || have_o) && code >= 0) {
        const bool take_video = have_v &&
                                (!have_o || av_compare_ts(ts(v), video_base, ts(o),
                                                          out.context->streams[o->stream_index]->time_base) <= 0);
        if (take_video) {
            v->stream_index = out_video;
            v->pos = -1;
            code = av_interleaved_write_frame(out.context, v);
            ++*frames;
            have_v = video.Next(v, error);
        } else {
            code = av_interleaved_write_frame(out.context, o);
            have_o = next_other();
        }
    }
    av_packet_free(&v);
    av_packet_free(&o);
    if (video.failed()) return false;
    if (code >= 0) code = av_write_trailer(out.context);
    if (code >= 0) avio_flush(avio);
    const int error_number = out.writer.error_number();
    if (code < 0 || avio->error < 0 || error_number != 0) {
        *error = "cannot write " + output_name + ": " +
                 (error_number != 0 ? std::string(std::strerror(error_number))
                                    : AvErrorText(code < 0 ? code : avio->error));
        return false;
    }
    return true;
}

}  // namespace norbtool
