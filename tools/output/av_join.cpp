#include "tools/output/av_join.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/input/av_input.h"
#include "tools/output/av_file_io.h"
#include "tools/output/av_output.h"

namespace norbtool {
namespace {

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

// The packets of the parts' video in order, each part's clock moved on to
// where the one before ended.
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
                shift_ = AV_NOPTS_VALUE;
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
            if (shift_ == AV_NOPTS_VALUE) shift_ = index_ == 0 || end_ == AV_NOPTS_VALUE ? 0 : end_ - ts;
            if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift_;
            if (packet->dts != AV_NOPTS_VALUE) packet->dts += shift_;
            const int64_t last = (packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts) + packet->duration;
            if (end_ == AV_NOPTS_VALUE || last > end_) end_ = last;
            return true;
        }
    }
    bool failed() const { return failed_; }

private:
    const std::vector<std::string> &parts_;
    AVRational time_base_;
    size_t index_ = 0;
    std::unique_ptr<Input> input_;
    int video_ = -1;
    int64_t shift_ = AV_NOPTS_VALUE;
    int64_t end_ = AV_NOPTS_VALUE;
    bool failed_ = false;
};

}  // namespace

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
    // The first part's streams, as the run writes them: the video, then the
    // input's other streams in their order.
    std::vector<int> map(source.context->nb_streams, -1);
    unsigned next_copy = 0;
    for (unsigned i = 0; i < first.context->nb_streams; ++i) {
        const AVStream *is = first.context->streams[i];
        AVStream *os = avformat_new_stream(out.context, nullptr);
        if (os == nullptr || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0) {
            *error = "out of memory";
            return false;
        }
        os->codecpar->codec_tag = 0;
        CopyStreamDescription(is, os);
        if (static_cast<int>(i) == part_video) continue;
        while (next_copy < source.context->nb_streams &&
               (static_cast<int>(next_copy) == source_video ||
                source.context->streams[next_copy]->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN))
            ++next_copy;
        if (next_copy < source.context->nb_streams) map[next_copy++] = os->index;
    }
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

    const AVRational video_base = out.context->streams[part_video]->time_base;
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
            v->stream_index = part_video;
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
