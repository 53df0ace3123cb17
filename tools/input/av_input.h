// Container input through FFmpeg's libraries: the video stream enhanced is
// demuxed, decoded (with the codec's own threads) and handed out as 8-bit
// 4:2:0 frames, converted by libswscale where the stream is another format;
// the packets of every other stream pass to a handler untouched (the sink that
// copies them). A frame range seeks to the keyframe before its start, drops
// the frames before it and cuts the other streams to the same times.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/input/input_file.h"
#include "tools/media/media.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace norbtool {

// "Invalid data found when processing input" for an AVERROR code.
std::string AvErrorText(int code);

// A container's packets of its other streams, passed from an AvSource to
// the sink; freed with it.
struct AvPackets : PassThrough {
    std::vector<AVPacket *> packets;
    ~AvPackets() override;
};

class AvSource : public FrameSource {
public:
    AvSource();
    ~AvSource() override;
    AvSource(const AvSource &) = delete;
    AvSource &operator=(const AvSource &) = delete;

    // Reads input (opened by OpenSource) through FFmpeg's demuxers; a
    // demuxer that would open other files (a concat list, a playlist) is
    // refused.
    bool Open(const RunRequest &request, std::unique_ptr<InputFile> input, std::string *error);

    const VideoFormat &format() const override { return format_; }
    int64_t TotalFrames() const override { return -1; }
    int64_t ExpectedFrames() const override { return expected_; }
    Rational TimeBase() const override { return time_base_; }
    Rational FrameRate() const override { return rate_; }
    Result Read(const PlanesFor &planes_for, FrameInfo *info, std::string *error) override;
    // The packets met since the last call, for the sink (AvPackets).
    std::unique_ptr<PassThrough> TakePassThrough() override;
    int64_t frames_read() const override { return handed_; }

    AVFormatContext *context() const { return in_; }
    int video_index() const { return video_index_; }
    const AVCodecContext *decoder() const { return dec_; }
    const std::string &name() const { return name_; }
    // The range in microseconds of the input's clock: its start (what every
    // timestamp of the output is shifted back by, 0 for the whole input) and
    // its end when a duration gives it (INT64_MAX otherwise).
    int64_t range_start() const { return start_us_; }
    int64_t range_end() const { return duration_end_us_; }

    // Keeps the packets of the other streams that fall in the range, their
    // timestamps shifted by the range's start, for the sink (TakePassThrough,
    // in the order they were read); without it they are dropped. Set by a
    // container sink that copies them.
    void PassOtherStreams() { pass_others_ = true; }

private:
    enum class Verdict { kKeep, kDrop, kStop };
    bool FeedDecoder(std::string *error);
    Verdict Judge(int64_t ts_us);
    bool Convert(const AVFrame *frame, const PlanesFor &planes_for, std::string *error);
    // The packet's time in microseconds, or INT64_MIN when it has none.
    int64_t PacketTime(const AVPacket *packet) const;
    bool Forward(AVPacket *packet, std::string *error);
    bool Pass(AVPacket *packet, std::string *error);
    // Keeps the packet (its reference moved) for the next TakePassThrough.
    bool Defer(AVPacket *packet, std::string *error);
    // Passes the held packets before limit_us, drops the others once final.
    bool Release(int64_t limit_us, bool final, std::string *error);
    // After the range's last frame: passes what the other streams carry up to its end.
    bool Drain(std::string *error);
    bool Dense(int index) const;
    // Keeps each stream's timestamps going forwards: where a packet's go
    // back (files joined with cat), it and the rest of its stream are
    // shifted to follow on from the packet before, with one warning.
    void FollowOn(AVPacket *packet);
    // At the end of the input: the warning when the video ended well before
    // the end its container states (a file cut short), "" otherwise.
    std::string EndedEarly() const;

    std::string name_;
    bool quiet_ = false;
    std::unique_ptr<InputFile> input_;
    AVIOContext *avio_ = nullptr;  // reads input_
    bool opened_other_ = false;    // a demuxer asked to open another file
    AVFormatContext *in_ = nullptr;
    AVCodecContext *dec_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    SwsContext *sws_ = nullptr;
    int video_index_ = -1;
    VideoFormat format_;
    Rational time_base_;
    Rational rate_;
    int64_t expected_ = -1;
    bool pass_others_ = false;
    std::vector<AVPacket *> deferred_;  // for the next TakePassThrough
    std::set<int> pictures_sent_;       // attached pictures go out once
    std::set<int> noted_formats_;       // pixel formats whose conversion was announced

    // The range.
    bool ranged_ = false;  // a start, a frame count or a duration
    bool has_start_ = false;
    bool rebase_ = false;  // the output's clock starts at the first frame kept
    int64_t start_us_ = 0;  // the first frame's time (once kept) or the requested start
    int64_t duration_end_us_ = INT64_MAX;
    int64_t end_us_ = INT64_MAX;  // known end of the range
    int64_t max_frames_ = -1;
    bool started_ = false;         // a frame of the range was kept
    std::deque<AVPacket *> held_;  // other streams' packets waiting for the video to pass them
    bool eof_ = false;             // the demuxer is at its end
    bool done_ = false;

    int64_t handed_ = 0;
    int64_t last_ts_ = INT64_MIN;  // stream time base
    int64_t last_duration_ = 0;
    int64_t last_end_us_ = INT64_MIN;  // where the last frame handed out ends
    std::vector<int64_t> last_dts_;    // per stream, after the shift
    std::vector<int64_t> shift_;       // per stream, in its time base
    bool warned_backwards_ = false;
};

}  // namespace norbtool
