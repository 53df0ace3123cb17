#include "tools/output/av_output.h"
#include "tools/output/av_file_io.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "tools/input/av_input.h"
#include "tools/output/output_file.h"
#include "host/frame_geometry.h"

namespace norbtool {
namespace {

constexpr AVRational kMicros = {1, AV_TIME_BASE};

std::string Ext(const std::string &path) { return "." + Extension(path); }

// A container that can carry a stream of this codec, for messages: ".mkv", or "".
std::string CarrierOf(AVCodecID id, AVMediaType type) {
    static const char *const kContainers[][2] = {
        {"matroska", ".mkv"}, {"mp4", ".mp4"}, {"mov", ".mov"}, {"webm", ".webm"}, {"avi", ".avi"}};
    for (const auto &c : kContainers) {
        const AVOutputFormat *f = av_guess_format(c[0], nullptr, nullptr);
        if (f == nullptr) continue;
        if (type == AVMEDIA_TYPE_ATTACHMENT ? std::strcmp(c[0], "matroska") == 0
                                            : avformat_query_codec(f, id, FF_COMPLIANCE_NORMAL) == 1)
            return c[1];
    }
    return std::string();
}

// Whether a container can hold a stream: attachments only in Matroska; an
// unknown answer (the muxer does not say) counts as yes and is left to it.
bool Holds(const AVOutputFormat *format, AVCodecID id, AVMediaType type) {
    if (type == AVMEDIA_TYPE_ATTACHMENT) return std::strcmp(format->name, "matroska") == 0;
    return avformat_query_codec(format, id, FF_COMPLIANCE_NORMAL) != 0;
}

std::string Refusal(const std::string &what, AVCodecID id, AVMediaType type, const std::string &output) {
    const std::string carrier = CarrierOf(id, type);
    return what + " cannot go into a " + Ext(output) + " file (" + output + "); " +
           (carrier.empty() ? std::string("no container norb writes can carry it")
                            : "a " + carrier + " file can carry it");
}

std::string StreamText(const AVStream *st, unsigned index) {
    const char *type = av_get_media_type_string(st->codecpar->codec_type);
    std::string text = "stream " + std::to_string(index) + " (" + (type != nullptr ? type : "data") + ", " +
                       avcodec_get_name(st->codecpar->codec_id);
    const AVDictionaryEntry *language = av_dict_get(st->metadata, "language", nullptr, 0);
    if (language != nullptr && std::strcmp(language->value, "und") != 0) text += ", " + Shown(language->value);
    return text + ")";
}

void CopySideData(const AVStream *from, AVStream *to) {
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVCodecParameters *in = from->codecpar;
    for (int i = 0; i < in->nb_coded_side_data; ++i) {
        const AVPacketSideData &sd = in->coded_side_data[i];
        if (av_packet_side_data_get(to->codecpar->coded_side_data, to->codecpar->nb_coded_side_data, sd.type) !=
            nullptr)
            continue;
        AVPacketSideData *copy = av_packet_side_data_new(&to->codecpar->coded_side_data,
                                                         &to->codecpar->nb_coded_side_data, sd.type, sd.size, 0);
        if (copy != nullptr) std::memcpy(copy->data, sd.data, sd.size);
    }
#else
    for (int i = 0; i < from->nb_side_data; ++i) {
        const AVPacketSideData &sd = from->side_data[i];
        uint8_t *copy = av_stream_new_side_data(to, sd.type, sd.size);
        if (copy != nullptr) std::memcpy(copy, sd.data, sd.size);
    }
#endif
}

// The stream's metadata without what described its old encoding.
void CopyMetadata(const AVDictionary *from, AVDictionary **to, bool reencoded) {
    av_dict_copy(to, from, 0);
    if (reencoded) {
        av_dict_set(to, "encoder", nullptr, 0);
        av_dict_set(to, "ENCODER", nullptr, 0);
    }
    // Matroska's per-stream DURATION tags describe the input's length.
    av_dict_set(to, "DURATION", nullptr, 0);
}

// The frame rate nearest to rate that MPEG-1 or MPEG-2 video can code: one
// of their table, for MPEG-2 also times n/d (n up to 4, d up to 32); {0, 0}
// when none lies within 0.1 %.
AVRational CodedMpegRate(AVCodecID id, AVRational rate) {
    static const AVRational kTable[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                        {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    const int steps = id == AV_CODEC_ID_MPEG2VIDEO ? 1 : 0;
    const double want = av_q2d(rate);
    AVRational best = {0, 0};
    double best_error = 1e-3;
    for (const AVRational &base : kTable) {
        for (int n = 1; n <= 1 + 3 * steps; ++n) {
            for (int d = 1; d <= 1 + 31 * steps; ++d) {
                const AVRational q = av_mul_q(base, AVRational{n, d});
                const double e = std::fabs(av_q2d(q) / want - 1);
                if (e < best_error) {
                    best_error = e;
                    best = q;
                }
            }
        }
    }
    return best;
}

// The frame rate and time base the encoder works in: the frames' own,
// except where the codec cannot hold them. MPEG-1 and MPEG-2 video code the
// frame rate itself (their time base is one frame); MPEG-4 part 2 holds a
// 16-bit time base. False when the codec can code no rate near the frames'.
bool EncoderClock(const AVCodec *codec, AVRational frames, AVRational *rate, AVRational *time_base) {
    *time_base = frames;
    if (codec->id == AV_CODEC_ID_MPEG1VIDEO || codec->id == AV_CODEC_ID_MPEG2VIDEO) {
        *rate = CodedMpegRate(codec->id, *rate);
        if (rate->num == 0) return false;
        *time_base = av_inv_q(*rate);
    } else if (codec->id == AV_CODEC_ID_MPEG4 && frames.den > 65535) {
        av_reduce(&rate->num, &rate->den, rate->num, rate->den, 65535);
        *time_base = av_inv_q(*rate);
    }
    return true;
}

bool ParseY4mAspect(const std::string &header, AVRational *sar) {
    const size_t at = header.find(" A");
    if (at == std::string::npos) return false;
    int n = 0, d = 0;
    if (std::sscanf(header.c_str() + at + 2, "%d:%d", &n, &d) != 2 || n <= 0 || d <= 0) return false;
    *sar = AVRational{n, d};
    return true;
}

class AvSink : public FrameSink {
public:
    ~AvSink() override {
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        av_frame_free(&staging_);
        sws_freeContext(deepen_);
        avcodec_free_context(&enc_);
        if (out_ != nullptr) out_->pb = nullptr;
        avformat_free_context(out_);
    }

    bool Open(const RunRequest &request, FrameSource *source, AvSource *input, OutputFile *output, std::string *error);
    bool WriteFrame(const FrameBuffer &frame, const VideoFormat &format, const FrameInfo &info,
                    std::string *error) override;
    bool Pass(PassThrough &data, std::string *error) override;
    bool Finish(std::string *error) override;
    int error_number() const override { return writer_.error_number(); }

private:
    bool ChooseEncoder(const RunRequest &request, const AVCodec **codec, std::string *error) const;
    bool OpenEncoder(const RunRequest &request, const AVCodec *codec, FrameSource *source, AvSource *input,
                     std::string *error);
    std::string OddSizeRefusal(const std::string &codec) const;
    static AVPixelFormat DeeperFormat(const AVCodec *codec, const AvSource *input);
    bool AddCopies(AvSource *input, std::string *error);
    void AddChapters(AvSource *input);
    bool Encode(const AVFrame *frame, std::string *error);
    bool Copy(AVPacket *packet, std::string *error);
    std::string WriteError(int code) const;


    std::string name_;
    const AVOutputFormat *muxer_ = nullptr;
    AVFormatContext *out_ = nullptr;
    AvFileWriter writer_;
    AVIOContext *avio_ = nullptr;  // writer_'s
    AVCodecContext *enc_ = nullptr;
    AVStream *video_ = nullptr;
    std::vector<int> map_;  // input stream -> output stream, -1 when not copied
    // The input streams' time bases, kept at Open: packets are copied on the
    // writing thread while the input is read on another.
    std::vector<AVRational> in_time_base_;
    AVRational frames_time_base_ = {1, 1};  // of the frames' timestamps, rescaled to the encoder's
    AVFrame *frame_ = nullptr;
    AVFrame *staging_ = nullptr;  // the 8-bit frame, widened into frame_ for a deeper output
    SwsContext *deepen_ = nullptr;
    AVPixelFormat eight_bit_ = AV_PIX_FMT_YUV420P;
    AVPacket *packet_ = nullptr;
    VideoFormat format_;  // of the encoded frames
    std::vector<uint8_t> scaled_;
    std::map<int64_t, int64_t> durations_;  // of the frames in the encoder, by timestamp
};

std::string AvSink::WriteError(int code) const {
    return "cannot write output " + name_ + ": " +
           (writer_.error_number() != 0 ? std::string(std::strerror(writer_.error_number())) : AvErrorText(code));
}

bool AvSink::ChooseEncoder(const RunRequest &request, const AVCodec **codec, std::string *error) const {
    const AVCodec *c = EncoderFor(request, muxer_, error);
    if (c == nullptr && error->empty())
        *error = "cannot write " + name_ + ": FFmpeg's libraries here have no encoder for it (give --codec NAME)";
    if (c == nullptr) return false;
    if (!Holds(muxer_, c->id, AVMEDIA_TYPE_VIDEO)) {
        *error = Refusal(std::string("video encoded by ") + c->name, c->id, AVMEDIA_TYPE_VIDEO, name_);
        return false;
    }
    *codec = c;
    return true;
}

// An encoder that refused an odd size (libx264, libx265: 4:2:0 H.264 and
// HEVC code even sizes only): the nearest even size, one row or column less
// where the library still takes it, to crop or pad to.
std::string AvSink::OddSizeRefusal(const std::string &codec) const {
    const auto even = [](int32_t v, int32_t least) { return (v & 1) == 0 ? v : v - 1 >= least ? v - 1 : v + 1; };
    const int32_t w = even(format_.width, kMinWidth);
    const int32_t h = even(format_.height, kMinHeight);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const bool larger = w > format_.width || h > format_.height;
    const bool smaller = w < format_.width || h < format_.height;
    const char *how = larger && smaller ? "scale" : larger ? "pad" : "crop";
    return "cannot encode " + std::to_string(format_.width) + "x" + std::to_string(format_.height) + " with " + codec +
           ", which takes even sizes only: " + how + " it to " + size + " first (ffmpeg -vf " + how + "=" +
           std::to_string(w) + ":" + std::to_string(h) + "), or write .webm, or .mkv with --lossless";
}

// A 4:2:0 format of the input video's bit depth (above 8) that codec
// takes, or AV_PIX_FMT_NONE.
AVPixelFormat AvSink::DeeperFormat(const AVCodec *codec, const AvSource *input) {
    const AVCodecParameters *par = input->context()->streams[input->video_index()]->codecpar;
    const AVPixFmtDescriptor *in = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
    if (in == nullptr || in->comp[0].depth <= 8 || (in->flags & AV_PIX_FMT_FLAG_RGB)) return AV_PIX_FMT_NONE;
    for (const AVPixelFormat *p = codec->pix_fmts; p != nullptr && *p != AV_PIX_FMT_NONE; ++p) {
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(*p);
        if (d != nullptr && d->nb_components == 3 && d->log2_chroma_w == 1 && d->log2_chroma_h == 1 &&
            !(d->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_BE | AV_PIX_FMT_FLAG_ALPHA)) &&
            d->comp[0].depth == in->comp[0].depth && (d->flags & AV_PIX_FMT_FLAG_PLANAR))
            return *p;
    }
    return AV_PIX_FMT_NONE;
}

bool AvSink::OpenEncoder(const RunRequest &request, const AVCodec *codec, FrameSource *source, AvSource *input,
                         std::string *error) {
    AVPixelFormat pixel = AV_PIX_FMT_NONE;
    const bool full_range = source->format().full_range;
    for (const AVPixelFormat *p = codec->pix_fmts; p != nullptr && *p != AV_PIX_FMT_NONE; ++p)
        if (*p == AV_PIX_FMT_YUV420P || (*p == AV_PIX_FMT_YUVJ420P && pixel == AV_PIX_FMT_NONE)) pixel = *p;
    if (codec->pix_fmts == nullptr) pixel = AV_PIX_FMT_YUV420P;
    if (pixel == AV_PIX_FMT_NONE) {
        *error = std::string("invalid option: --codec ") + codec->name + " does not take 8-bit 4:2:0 video";
        return false;
    }
    // The input's bit depth where the codec holds it in 4:2:0: the enhanced
    // 8-bit frames are widened on the way out.
    const AVPixelFormat deep = input != nullptr ? DeeperFormat(codec, input) : AV_PIX_FMT_NONE;
    enc_ = avcodec_alloc_context3(codec);
    video_ = avformat_new_stream(out_, nullptr);
    staging_ = deep != AV_PIX_FMT_NONE ? av_frame_alloc() : nullptr;
    if (enc_ == nullptr || video_ == nullptr || (deep != AV_PIX_FMT_NONE && staging_ == nullptr)) {
        *error = "out of memory";
        return false;
    }
    format_ = source->format();
    enc_->width = format_.width;
    enc_->height = format_.height;
    enc_->pix_fmt = deep != AV_PIX_FMT_NONE ? deep : pixel;
    eight_bit_ = pixel;
    if (deep != AV_PIX_FMT_NONE) {
        deepen_ = sws_getContext(format_.width, format_.height, AV_PIX_FMT_YUV420P, format_.width, format_.height, deep,
                                 SWS_POINT | SWS_ACCURATE_RND | SWS_BITEXACT, nullptr, nullptr, nullptr);
        if (deepen_ == nullptr) {
            *error = std::string("cannot widen the frames to ") + av_get_pix_fmt_name(deep);
            return false;
        }
        // Same matrix and range on both sides: only the depth changes.
        const int *coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
        const int full = full_range ? 1 : 0;
        sws_setColorspaceDetails(deepen_, coefficients, full, coefficients, full, 0, 1 << 16, 1 << 16);
        if (!request.quiet)
            std::fprintf(stderr, "norb: %s is written as %s, the input's bit depth (the enhancement is 8-bit)\n",
                         Shown(name_).c_str(), av_get_pix_fmt_name(deep));
    }
    const Rational tb = source->TimeBase();
    const Rational rate = source->FrameRate();
    frames_time_base_ = AVRational{static_cast<int>(tb.num), static_cast<int>(tb.den)};
    enc_->framerate = AVRational{static_cast<int>(rate.num), static_cast<int>(rate.den)};
    if (!EncoderClock(codec, frames_time_base_, &enc_->framerate, &enc_->time_base)) {
        char fps[32];
        std::snprintf(fps, sizeof(fps), "%.3g", static_cast<double>(rate.num) / static_cast<double>(rate.den));
        *error = "cannot write " + name_ + ": " + codec->name + " cannot code " + fps +
                 " frames a second (give --codec libx264, or write .mkv or .mp4)";
        return false;
    }
    enc_->color_range = full_range ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    enc_->thread_count = 0;  // the codec's own choice of threads
    AVRational sar = {0, 1};
    AVFieldOrder field_order = AV_FIELD_UNKNOWN;
    if (input != nullptr) {
        const AVStream *in = input->context()->streams[input->video_index()];
        const AVCodecParameters *par = in->codecpar;
        sar = in->sample_aspect_ratio.num > 0 ? in->sample_aspect_ratio : par->sample_aspect_ratio;
        field_order = par->field_order;
        if (par->color_range != AVCOL_RANGE_UNSPECIFIED || !full_range) enc_->color_range = par->color_range;
        enc_->color_primaries = par->color_primaries;
        enc_->color_trc = par->color_trc;
        enc_->colorspace = par->color_space;
        enc_->chroma_sample_location = par->chroma_location;
        const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(par->format));
        if (d != nullptr && (d->flags & AV_PIX_FMT_FLAG_RGB)) {
            // Converted from RGB with libswscale's BT.601 matrix, limited range.
            enc_->colorspace = AVCOL_SPC_BT470BG;
            enc_->color_range = AVCOL_RANGE_MPEG;
        }
    } else {
        ParseY4mAspect(source->format().header, &sar);
        if (!full_range && source->format().header.find(" XCOLORRANGE=LIMITED") == std::string::npos)
            enc_->color_range = AVCOL_RANGE_UNSPECIFIED;  // the stream does not say
    }
    enc_->sample_aspect_ratio = sar;
    enc_->field_order = field_order;
    if (out_->oformat->flags & AVFMT_GLOBALHEADER) enc_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary *options = nullptr;
    const std::string name = codec->name;
    // Without --crf, the level each encoder's own documentation calls
    // visually lossless, so that a run loses no visible quality.
    static const char *const kVisuallyLossless[][2] = {{"libx264", "18"}, {"libx265", "18"}, {"libvpx-vp9", "24"}};
    for (const auto &row : kVisuallyLossless)
        if (request.crf < 0 && name == row[0]) av_dict_set(&options, "crf", row[1], 0);
    if (request.crf >= 0) av_dict_set(&options, "crf", std::to_string(request.crf).c_str(), 0);
    if (name == "libvpx-vp9") {
        // Constant quality, as libx264's default is.
        av_dict_set(&options, "b", "0", 0);
        av_dict_set(&options, "row-mt", "1", 0);
        av_dict_set(&options, "deadline", "good", 0);
        av_dict_set(&options, "cpu-used", "4", 0);
    }
    if (name == "ffv1") {
        av_dict_set(&options, "level", "3", 0);  // sliced, so that it encodes on several threads
        av_dict_set(&options, "slicecrc", "1", 0);
    }
    if (!request.preset.empty()) av_dict_set(&options, "preset", request.preset.c_str(), 0);
    const int code = avcodec_open2(enc_, codec, &options);
    std::string unused;
    for (const char *key : {"crf", "preset"})
        if (av_dict_get(options, key, nullptr, 0) != nullptr) unused = key;
    av_dict_free(&options);
    if (!unused.empty()) {
        *error = "invalid option: --" + unused + ": the " + name + " encoder has no " + unused + " setting";
        return false;
    }
    if (code < 0 && ((format_.width | format_.height) & 1)) {
        *error = OddSizeRefusal(name);
        return false;
    }
    if (code < 0) {
        *error = "cannot open the " + name + " encoder for " + std::to_string(format_.width) + "x" +
                 std::to_string(format_.height) + (request.preset.empty() ? "" : " with --preset " + request.preset) +
                 ": " + AvErrorText(code);
        return false;
    }
    if (avcodec_parameters_from_context(video_->codecpar, enc_) < 0) {
        *error = "out of memory";
        return false;
    }
    video_->codecpar->field_order = field_order;
    video_->time_base = enc_->time_base;
    video_->avg_frame_rate = enc_->framerate;
    video_->r_frame_rate = enc_->framerate;
    video_->sample_aspect_ratio = sar;
    if (input != nullptr) {
        const AVStream *in = input->context()->streams[input->video_index()];
        CopyMetadata(in->metadata, &video_->metadata, true);
        video_->disposition = in->disposition;
        CopySideData(in, video_);
        map_.assign(input->context()->nb_streams, -1);
    }
    return true;
}

bool AvSink::AddCopies(AvSource *input, std::string *error) {
    const AVFormatContext *in = input->context();
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        const AVStream *is = in->streams[i];
        const AVCodecParameters *par = is->codecpar;
        if (static_cast<int>(i) == input->video_index() || par->codec_type == AVMEDIA_TYPE_UNKNOWN) continue;
        if (!Holds(muxer_, par->codec_id, par->codec_type)) {
            *error = Refusal(StreamText(is, i), par->codec_id, par->codec_type, name_);
            return false;
        }
        AVStream *os = avformat_new_stream(out_, nullptr);
        if (os == nullptr || avcodec_parameters_copy(os->codecpar, par) < 0) {
            *error = "out of memory";
            return false;
        }
        // The input's codec tag where the output container knows it for this codec.
        unsigned int tag = 0;
        if (muxer_->codec_tag != nullptr && av_codec_get_id(muxer_->codec_tag, par->codec_tag) != par->codec_id &&
            av_codec_get_tag2(muxer_->codec_tag, par->codec_id, &tag))
            os->codecpar->codec_tag = 0;
        CopyStreamDescription(is, os);
        map_[i] = os->index;
    }
    return true;
}

void AvSink::AddChapters(AvSource *input) {
    CopyChapters(input->context(), input->range_start(), input->range_end(), out_);
}

bool AvSink::Open(const RunRequest &request, FrameSource *source, AvSource *input, OutputFile *output,
                  std::string *error) {
    name_ = request.output;
    av_log_set_level(AV_LOG_QUIET);  // errors reach the user as the tool's own messages
    bool named = false;
    if (!CheckContainerName(name_, &named, error)) return false;
    if (named) {
        muxer_ = av_guess_format(nullptr, name_.c_str(), nullptr);
    } else if (input != nullptr) {
        // No extension FFmpeg knows: the container of the input.
        const std::string names = input->context()->iformat->name;
        muxer_ = av_guess_format(names.substr(0, names.find(',')).c_str(), nullptr, nullptr);
    }
    if (muxer_ == nullptr) {
        *error = "cannot tell which container to write to " + name_ + ": name it .mp4, .mkv, .mov, .webm or .avi";
        return false;
    }
    if (avformat_alloc_output_context2(&out_, muxer_, nullptr, nullptr) < 0 || out_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    const AVCodec *codec = nullptr;
    if (!ChooseEncoder(request, &codec, error)) return false;
    if (input != nullptr) {
        // The other streams are checked before the encoder is opened: a
        // refusal should not wait for it.
        const AVFormatContext *in = input->context();
        for (unsigned i = 0; i < in->nb_streams; ++i) {
            const AVCodecParameters *par = in->streams[i]->codecpar;
            if (static_cast<int>(i) == input->video_index() || par->codec_type == AVMEDIA_TYPE_UNKNOWN) continue;
            if (!Holds(muxer_, par->codec_id, par->codec_type)) {
                *error = Refusal(StreamText(in->streams[i], i), par->codec_id, par->codec_type, name_);
                return false;
            }
        }
    }
    if (!OpenEncoder(request, codec, source, input, error)) return false;
    if (input != nullptr) {
        const AVFormatContext *in = input->context();
        if (!AddCopies(input, error)) return false;
        av_dict_copy(&out_->metadata, in->metadata, 0);
        AddChapters(input);
        for (unsigned i = 0; i < in->nb_streams; ++i) in_time_base_.push_back(in->streams[i]->time_base);
    }
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (frame_ == nullptr || packet_ == nullptr) {
        *error = "out of memory";
        return false;
    }

    if (!output->Open(request.output, error)) return false;
    avio_ = writer_.Open(output->file());
    if (avio_ == nullptr) {
        *error = "out of memory";
        return false;
    }
    const bool seekable = writer_.seekable();
    out_->pb = avio_;
    out_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary *options = nullptr;
    // An MP4 or MOV file that cannot be rewound (a FIFO) is written in fragments.
    if (!seekable && (std::strcmp(muxer_->name, "mp4") == 0 || std::strcmp(muxer_->name, "mov") == 0))
        av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
    // AVI has no start time: a clock that starts late (a transport stream's
    // 1.4 s) would show the first frame that long. Its streams start at 0.
    if (std::strcmp(muxer_->name, "avi") == 0) out_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_MAKE_ZERO;
    // Matroska keeps each stream's default flag as it was.
    if (std::strcmp(muxer_->name, "matroska") == 0 || std::strcmp(muxer_->name, "webm") == 0)
        av_dict_set(&options, "default_mode", "passthrough", 0);
    const int code = avformat_write_header(out_, &options);
    av_dict_free(&options);
    if (code < 0 && writer_.error_number() == 0) {
        // The muxer refused the stream itself (MXF takes a few frame rates).
        char fps[32];
        std::snprintf(fps, sizeof(fps), "%.3g", av_q2d(enc_->framerate));
        *error = "cannot write " + name_ + ": a " + Ext(name_) + " file (" + muxer_->long_name +
                 ") does not take this video (" + std::to_string(format_.width) + "x" + std::to_string(format_.height) +
                 " at " + fps + " fps, " + enc_->codec->name + "): " + AvErrorText(code) + "; write .mkv or .mp4";
        return false;
    }
    if (code < 0) {
        *error = WriteError(code);
        return false;
    }
    if (input != nullptr) input->PassOtherStreams();
    return true;
}

bool AvSink::Pass(PassThrough &data, std::string *error) {
    // Only an AvSource passes data through, and only to the sink that asked
    // it to (PassOtherStreams).
    for (AVPacket *packet : static_cast<AvPackets &>(data).packets)
        if (!Copy(packet, error)) return false;
    return true;
}

bool AvSink::Copy(AVPacket *packet, std::string *error) {
    const int index = packet->stream_index;
    if (index < 0 || static_cast<size_t>(index) >= map_.size() || map_[index] < 0) return true;
    AVStream *os = out_->streams[map_[index]];
    av_packet_rescale_ts(packet, in_time_base_[index], os->time_base);
    packet->stream_index = os->index;
    packet->pos = -1;
    const int code = av_interleaved_write_frame(out_, packet);
    if (code < 0) {
        *error = WriteError(code);
        return false;
    }
    return true;
}

bool AvSink::Encode(const AVFrame *frame, std::string *error) {
    int code = avcodec_send_frame(enc_, frame);
    if (code < 0) {
        *error = std::string("cannot encode the video with ") + enc_->codec->name + ": " + AvErrorText(code);
        return false;
    }
    for (;;) {
        code = avcodec_receive_packet(enc_, packet_);
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) return true;
        if (code < 0) {
            *error = std::string("cannot encode the video with ") + enc_->codec->name + ": " + AvErrorText(code);
            return false;
        }
        if (packet_->duration == 0) {
            const auto found = durations_.find(packet_->pts);
            if (found != durations_.end()) packet_->duration = found->second;
        }
        durations_.erase(packet_->pts);
        av_packet_rescale_ts(packet_, enc_->time_base, video_->time_base);
        packet_->stream_index = video_->index;
        code = av_interleaved_write_frame(out_, packet_);
        if (code < 0) {
            *error = WriteError(code);
            return false;
        }
    }
}

bool AvSink::WriteFrame(const FrameBuffer &frame, const VideoFormat &format, const FrameInfo &info,
                        std::string *error) {
    FrameBuffer planes;
    if (!FrameAtSize(frame, format, format_, &scaled_, &planes, error)) return false;
    AVFrame *eight = staging_ != nullptr ? staging_ : frame_;
    for (AVFrame *f : {eight, frame_}) {
        av_frame_unref(f);
        f->width = format_.width;
        f->height = format_.height;
        f->format = f == eight ? eight_bit_ : enc_->pix_fmt;
        if (av_frame_get_buffer(f, 0) < 0) {
            *error = "out of memory";
            return false;
        }
        if (f == frame_) break;
    }
    for (int i = 0; i < 3; ++i) {
        const int32_t w = format_.PlaneWidth(i);
        const int32_t h = format_.PlaneHeight(i);
        for (int32_t r = 0; r < h; ++r) {
            uint8_t *dst = eight->data[i] + static_cast<ptrdiff_t>(r) * eight->linesize[i];
            if (i < format_.PlaneCount())
                std::memcpy(dst, planes.ptr[i] + static_cast<ptrdiff_t>(r) * planes.stride[i], static_cast<size_t>(w));
            else
                std::memset(dst, 128, static_cast<size_t>(w));  // luma-only input: neutral chroma
        }
    }
    if (staging_ != nullptr)
        sws_scale(deepen_, staging_->data, staging_->linesize, 0, format_.height, frame_->data, frame_->linesize);
    frame_->pts = av_rescale_q(info.pts, frames_time_base_, enc_->time_base);
    if (info.duration > 0) durations_[frame_->pts] = av_rescale_q(info.duration, frames_time_base_, enc_->time_base);
    frame_->sample_aspect_ratio = enc_->sample_aspect_ratio;
    frame_->color_range = enc_->color_range;
    frame_->color_primaries = enc_->color_primaries;
    frame_->color_trc = enc_->color_trc;
    frame_->colorspace = enc_->colorspace;
    frame_->chroma_location = enc_->chroma_sample_location;
    return Encode(frame_, error);
}

bool AvSink::Finish(std::string *error) {
    if (!Encode(nullptr, error)) return false;
    int code = av_write_trailer(out_);
    if (code < 0) {
        *error = WriteError(code);
        return false;
    }
    avio_flush(avio_);
    if (avio_->error < 0 || writer_.error_number() != 0) {
        *error = WriteError(avio_->error);
        return false;
    }
    return true;
}

}  // namespace

const AVCodec *EncoderFor(const RunRequest &request, const AVOutputFormat *muxer, std::string *error) {
    error->clear();
    if (request.lossless) return avcodec_find_encoder(AV_CODEC_ID_FFV1);
    if (!request.codec.empty()) {
        const AVCodec *c = avcodec_find_encoder_by_name(request.codec.c_str());
        if (c == nullptr) {
            const AVCodecDescriptor *d = avcodec_descriptor_get_by_name(request.codec.c_str());
            if (d != nullptr) c = avcodec_find_encoder(d->id);
        }
        if (c != nullptr && c->type == AVMEDIA_TYPE_VIDEO) return c;
        *error = "invalid option: --codec " + request.codec +
                 ": no video encoder of that name in FFmpeg's libraries here";
        return nullptr;
    }
    const AVCodec *c = nullptr;
    const std::string m = muxer->name;
    if (m == "mp4" || m == "mov" || m == "matroska") c = avcodec_find_encoder_by_name("libx264");
    if (m == "webm") c = avcodec_find_encoder_by_name("libvpx-vp9");
    // MPEG-1 video codes only a few frame rates; MPEG-2, which the same
    // program streams carry, codes the others too.
    if (c == nullptr && muxer->video_codec == AV_CODEC_ID_MPEG1VIDEO) c = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    if (c == nullptr) c = avcodec_find_encoder(muxer->video_codec);
    return c;
}

void CopyChapters(const AVFormatContext *in, int64_t from, int64_t to, AVFormatContext *out) {
    for (unsigned i = 0; i < in->nb_chapters; ++i) {
        const AVChapter *c = in->chapters[i];
        int64_t start = av_rescale_q(c->start, c->time_base, kMicros);
        int64_t end = av_rescale_q(c->end, c->time_base, kMicros);
        if (end <= from || start >= to) continue;
        start = std::max(start, from) - from;
        end = std::min(end, to) - from;
        AVChapter *copy = static_cast<AVChapter *>(av_mallocz(sizeof(AVChapter)));
        AVChapter **list = static_cast<AVChapter **>(
            av_realloc_array(out->chapters, out->nb_chapters + 1, sizeof(*out->chapters)));
        if (copy == nullptr || list == nullptr) {
            av_free(copy);
            if (list != nullptr) out->chapters = list;
            return;
        }
        out->chapters = list;
        copy->id = c->id;
        copy->time_base = kMicros;
        copy->start = start;
        copy->end = end;
        av_dict_copy(&copy->metadata, c->metadata, 0);
        out->chapters[out->nb_chapters++] = copy;
    }
}

void CopyStreamDescription(const AVStream *from, AVStream *to) {
    to->time_base = from->time_base;
    to->avg_frame_rate = from->avg_frame_rate;
    to->r_frame_rate = from->r_frame_rate;
    to->sample_aspect_ratio = from->sample_aspect_ratio;
    to->disposition = from->disposition;
    CopyMetadata(from->metadata, &to->metadata, false);
    CopySideData(from, to);
}

bool CheckContainerName(const std::string &path, bool *named, std::string *error) {
    *named = false;
    const AVOutputFormat *format = av_guess_format(nullptr, path.c_str(), nullptr);
    if (format == nullptr) return true;
    const std::string name = format->name;
    if (name == "image2" || name == "image2pipe" || name == "apng" || name == "webp") {
        *error = "cannot write " + path + ": " + Ext(path) +
                 " names a picture, not a video (for a before/after picture give --preview FILE.png)";
        return false;
    }
    // Playlists and segmenters write files of their own beside OUTPUT.
    if (format->flags & AVFMT_NOFILE) {
        *error = "cannot write " + path + ": a " + Ext(path) + " file (" + format->long_name +
                 ") is written as several files (a playlist and its segments); norb writes one file: name OUTPUT "
                 ".mp4 or .mkv (and segment that with ffmpeg)";
        return false;
    }
    if (format->video_codec == AV_CODEC_ID_NONE) {
        *error = "cannot write " + path + ": a " + Ext(path) + " file (" + format->long_name + ") cannot carry video";
        return false;
    }
    *named = true;
    return true;
}

std::unique_ptr<FrameSink> OpenAvSink(const RunRequest &request, FrameSource *source, AvSource *input,
                                      OutputFile *output, std::string *error) {
    std::unique_ptr<AvSink> sink(new AvSink);
    if (!sink->Open(request, source, input, output, error)) return nullptr;
    return sink;
}

bool ScaleFrame(const FrameBuffer &frame, const VideoFormat &from, const VideoFormat &to, std::vector<uint8_t> *out,
                std::string *error) {
    const AVPixelFormat pixel = from.chroma == Chroma::kMono ? AV_PIX_FMT_GRAY8 : AV_PIX_FMT_YUV420P;
    SwsContext *sws = sws_getContext(from.width, from.height, pixel, to.width, to.height, pixel, SWS_BICUBIC, nullptr,
                                     nullptr, nullptr);
    if (sws == nullptr) {
        *error = "cannot scale a frame of " + std::to_string(from.width) + "x" + std::to_string(from.height);
        return false;
    }
    out->resize(to.FrameBytes());
    const uint8_t *src[3] = {frame.ptr[0], nullptr, nullptr};
    int src_stride[3] = {frame.stride[0], 0, 0};
    uint8_t *dst[3] = {out->data(), nullptr, nullptr};
    int dst_stride[3] = {to.width, 0, 0};
    for (int i = 1; i < from.PlaneCount(); ++i) {
        src[i] = frame.ptr[i];
        src_stride[i] = frame.stride[i];
        dst[i] = dst[i - 1] + to.PlaneBytes(i - 1);
        dst_stride[i] = to.PlaneWidth(i);
    }
    sws_scale(sws, src, src_stride, 0, from.height, dst, dst_stride);
    sws_freeContext(sws);
    return true;
}

}  // namespace norbtool
