#include "tools/pipeline/pipeline.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tools/pipeline/enhancer.h"
#include "tools/pipeline/work_layout.h"
#include "tools/cli/progress.h"
#include "host/work_frame.h"

namespace norbtool {
namespace {

// Frames read ahead of the one being enhanced, and work frames the temporal
// denoise's realigned output is copied into: a few of each.
constexpr int kReadFrames = 4;
constexpr int kCopyFrames = 3;

// A queue between two threads. Close() ends it for both sides at once:
// waiting and later calls return false, whatever it still holds.
template <typename T>
class Channel {
public:
    bool Push(T item) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(item));
        }
        ready_.notify_one();
        return true;
    }
    bool Pop(T *item) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return closed_ || !items_.empty(); });
        if (closed_) return false;
        *item = std::move(items_.front());
        items_.pop_front();
        return true;
    }
    void Close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<T> items_;
    bool closed_ = false;
};

// A work frame and the pool it goes back to once written.
struct Slot {
    WorkFrame frame;
    Channel<Slot *> *home = nullptr;
};

struct Item {
    enum class Kind {
        kFrame,      // slot holds a frame of format
        kPass,       // only what the source passes through to the sink
        kTruncated,  // the input ended inside a frame (message says where); frames still follow
        kError,      // the run stops with message
        kEnd
    };
    Kind kind = Kind::kEnd;
    Slot *slot = nullptr;
    VideoFormat format;
    FrameInfo info;
    int64_t index = 0;                    // of an input frame
    std::unique_ptr<PassThrough> passed;  // written before the frame
    std::string message;
};

class Stream {
public:
    Stream(const StreamSetup &setup, std::unique_ptr<Enhancer> enhancer)
        : setup_(setup),
          request_(*setup.request),
          first_format_(setup.source->format()),
          enhancer_(std::move(enhancer)),
          format_(first_format_) {
        for (int i = 0; i < kReadFrames + kCopyFrames; ++i) {
            slots_.emplace_back(new Slot);
            slots_.back()->home = i < kReadFrames ? &free_read_ : &free_copy_;
            slots_.back()->home->Push(slots_.back().get());
        }
    }

    StreamOutcome Run() {
        std::thread reader([this] { Read(); });
        std::thread writer([this] { Write(); });
        Enhance();
        reader.join();
        writer.join();
        return std::move(outcome_);
    }

private:
    // The reading thread.
    void Read() {
        FrameSource &source = *setup_.source;
        for (;;) {
            Slot *slot = nullptr;
            if (!free_read_.Pop(&slot)) return;
            Item item;
            std::string error;
            const auto planes_for = [&](const VideoFormat &format) {
                slot->frame.Reshape(LayoutFor(format));
                return slot->frame.Buffer(NORB_COLOR_SPACE_YUV420P);
            };
            const FrameSource::Result result = source.Read(planes_for, &item.info, &error);
            item.passed = source.TakePassThrough();
            if (result == FrameSource::Result::kFrame) {
                item.kind = Item::Kind::kFrame;
                item.slot = slot;
                item.format = source.format();
                item.index = source.frames_read() - 1;
                CompleteWork(item.format, &slot->frame);
                // The summary's mean luma, counted here and on the writing
                // thread so that the enhancing thread only enhances.
                if (request_.function->for_dark)
                    outcome_.luma_in.Add(slot->frame.Buffer(NORB_COLOR_SPACE_YUV420P), item.format);
                if (!to_enhance_.Push(std::move(item))) return;
                continue;
            }
            slot->home->Push(slot);
            item.kind = result == FrameSource::Result::kEnd         ? Item::Kind::kEnd
                        : result == FrameSource::Result::kTruncated ? Item::Kind::kTruncated
                                                                    : Item::Kind::kError;
            item.message = error;
            to_enhance_.Push(std::move(item));
            return;
        }
    }

    // The layout the enhancer takes frames of format in (PlanWork's), or
    // planes of the frame's own size when it cannot take them (the enhancer
    // then says why, in turn).
    const InstanceConfig &LayoutFor(const VideoFormat &format) {
        if (format.width == layout_width_ && format.height == layout_height_ && format.chroma == layout_chroma_)
            return layout_;
        WorkGeometry geometry;
        std::string unused;
        if (PlanWork(request_, format, &geometry, &unused)) {
            layout_ = geometry.Config();
        } else {
            for (int i = 0; i < 3; ++i) {
                layout_.stride[i] = layout_.width[i] = format.PlaneWidth(i);
                layout_.height[i] = format.PlaneHeight(i);
            }
        }
        layout_width_ = format.width;
        layout_height_ = format.height;
        layout_chroma_ = format.chroma;
        return layout_;
    }

    // The calling thread: the library instance's only thread.
    void Enhance() {
        const Enhancer::EmitWork emit = [this](const uint8_t *work, bool given) { return Emit(work, given); };
        for (;;) {
            Item item;
            if (!to_enhance_.Pop(&item)) return;  // the writing thread stopped the run
            if (item.passed != nullptr) {
                Item pass;
                pass.kind = Item::Kind::kPass;
                pass.passed = std::move(item.passed);
                if (!to_write_.Push(std::move(pass))) return;
            }
            std::string error;
            switch (item.kind) {
            case Item::Kind::kFrame:
                if (!EnhanceFrame(&item, emit, &error)) return StopWith(error);
                break;
            case Item::Kind::kTruncated: {
                Item note;
                note.kind = Item::Kind::kTruncated;
                note.message = item.message;
                if (!to_write_.Push(std::move(note))) return;
            }
                [[fallthrough]];  // the stream ends there
            case Item::Kind::kEnd: {
                if (!enhancer_->FinishWork(emit, &error)) return StopWith(error);
                Item end;
                to_write_.Push(std::move(end));
                return;
            }
            case Item::Kind::kError:
            case Item::Kind::kPass:
            default: return StopWith(item.message);
            }
        }
    }

    bool EnhanceFrame(Item *item, const Enhancer::EmitWork &emit, std::string *error) {
        const VideoFormat &now = item->format;
        if (now.width != format_.width || now.height != format_.height) {
            // A new size in mid-stream: the frames so far leave the old
            // instance, a new one takes the new size.
            if (!enhancer_->FinishWork(emit, error)) return Release(item->slot, false);
            if (!request_.quiet)
                std::fprintf(stderr, "norb: frame %lld is %s (was %s): enhanced at that size, written scaled to %s\n",
                             static_cast<long long>(item->index), SizeText(now).c_str(), SizeText(format_).c_str(),
                             SizeText(first_format_).c_str());
            enhancer_.reset(new Enhancer(*setup_.log));
            format_ = now;
            if (!enhancer_->Open(request_, format_, error)) return Release(item->slot, false);
            PrintNotes(*enhancer_, request_.quiet);
        }
        if (item->index == setup_.preview_index) {
            PackFrame(item->slot->frame.Buffer(NORB_COLOR_SPACE_YUV420P), now, &outcome_.preview_before);
            outcome_.preview_format = now;
        }
        infos_.push_back(item->info);
        current_ = item->slot;
        const bool ok = enhancer_->ProcessWork(&item->slot->frame, emit, error);
        // Not handed to the writer: the enhancer has what it keeps of it.
        if (current_ != nullptr) Release(current_, true);
        current_ = nullptr;
        return ok;
    }

    static bool Release(Slot *slot, bool result) {
        slot->home->Push(slot);
        return result;
    }

    // An output frame of the enhancer, in its layout: the frame being
    // enhanced itself (given) goes to the writer; a frame the enhancer holds
    // is copied into a frame of the copy pool.
    bool Emit(const uint8_t *work, bool given) {
        Item out;
        out.kind = Item::Kind::kFrame;
        out.format = format_;
        out.index = emitted_++;
        if (!infos_.empty()) {
            out.info = std::move(infos_.front());
            infos_.pop_front();
        }
        if (given) {
            out.slot = current_;
            current_ = nullptr;
        } else {
            if (!free_copy_.Pop(&out.slot)) return false;
            out.slot->frame.Reshape(enhancer_->config());
            std::memcpy(out.slot->frame.data(), work, enhancer_->work_bytes());
        }
        if (out.index == setup_.preview_index)
            PackFrame(out.slot->frame.Buffer(NORB_COLOR_SPACE_YUV420P), format_, &outcome_.preview_after);
        return to_write_.Push(std::move(out));
    }

    // The run stops at what the enhancing thread met, which the writing
    // thread reports in turn (when the writing thread stopped the run
    // itself, it has closed its queue and said why).
    void StopWith(const std::string &message) {
        to_enhance_.Close();
        free_read_.Close();
        Item stop;
        stop.kind = Item::Kind::kError;
        stop.message = message;
        to_write_.Push(std::move(stop));
    }

    // The writing thread: the one place the run's outcome is decided.
    void Write() {
        FrameSink &sink = *setup_.sink;
        for (;;) {
            Item item;
            if (!to_write_.Pop(&item)) return;
            std::string error;
            if (item.passed != nullptr && !sink.Pass(*item.passed, &error)) return Fail(error);
            switch (item.kind) {
            case Item::Kind::kFrame: {
                if (request_.function->for_dark)
                    outcome_.luma_out.Add(item.slot->frame.Buffer(NORB_COLOR_SPACE_YUV420P), item.format);
                const bool ok = sink.WriteFrame(item.slot->frame.Buffer(NORB_COLOR_SPACE_YUV420P), item.format,
                                                item.info, &error);
                item.slot->home->Push(item.slot);
                if (!ok) return Fail(error);
                setup_.progress->Update(++outcome_.written);
                break;
            }
            case Item::Kind::kPass: break;
            case Item::Kind::kTruncated: outcome_.truncation = item.message; break;
            case Item::Kind::kError: return Fail(item.message);
            case Item::Kind::kEnd:
            default: outcome_.ok = true; return;
            }
        }
    }

    void Fail(const std::string &message) {
        outcome_.error = message;
        for (auto *channel : {&free_read_, &free_copy_}) channel->Close();
        to_enhance_.Close();
        to_write_.Close();
    }

    static std::string SizeText(const VideoFormat &format) {
        return std::to_string(format.width) + "x" + std::to_string(format.height);
    }

    const StreamSetup &setup_;
    const RunRequest &request_;
    const VideoFormat first_format_;  // of the output, which keeps the first size
    std::vector<std::unique_ptr<Slot>> slots_;
    Channel<Slot *> free_read_;
    Channel<Slot *> free_copy_;
    Channel<Item> to_enhance_;
    Channel<Item> to_write_;

    // The reading thread's.
    InstanceConfig layout_ = {};
    int32_t layout_width_ = 0;
    int32_t layout_height_ = 0;
    Chroma layout_chroma_ = Chroma::k420;

    // The enhancing thread's.
    std::unique_ptr<Enhancer> enhancer_;
    VideoFormat format_;           // of the frames the enhancer takes now
    std::deque<FrameInfo> infos_;  // what travels with each frame, in input order
    Slot *current_ = nullptr;      // the frame being enhanced
    int64_t emitted_ = 0;

    // Written by the writing thread (the previews by the enhancing one, the
    // input's mean luma by the reading one), read once both have ended.
    StreamOutcome outcome_;
};

}  // namespace

namespace {

// The sum of n bytes: sixteen at a time by sums of absolute differences
// against zero where SSE2 is there, then byte by byte.
uint64_t ByteSum(const uint8_t *p, int32_t n) {
    uint64_t total = 0;
    int32_t c = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;  // two 64-bit lanes
    for (; c + 16 <= n; c += 16)
        acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + c)), zero));
    uint64_t lanes[2];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), acc);
    total = lanes[0] + lanes[1];
#endif
    for (; c < n; ++c) total += p[c];
    return total;
}

}  // namespace

void LumaMean::Add(const FrameBuffer &frame, const VideoFormat &format) {
    for (int32_t r = 0; r < format.height; ++r)
        sum += ByteSum(frame.ptr[0] + static_cast<size_t>(r) * static_cast<size_t>(frame.stride[0]), format.width);
    samples += static_cast<uint64_t>(format.width) * static_cast<uint64_t>(format.height);
}

void PrintNotes(const Enhancer &enhancer, bool quiet) {
    if (quiet) return;
    for (const std::string &note : enhancer.notes()) std::fprintf(stderr, "norb: %s\n", note.c_str());
}

StreamOutcome RunStream(const StreamSetup &setup, std::unique_ptr<Enhancer> enhancer) {
    Stream stream(setup, std::move(enhancer));
    return stream.Run();
}

}  // namespace norbtool
