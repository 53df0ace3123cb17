/*
 * Puts frames through one library instance, in place in work frames, and hands the results to a
 * callback. Open has to succeed first; ProcessWork then takes each frame in turn, and FinishWork
 * gets out what is still held at the end. Process and Finish wrap these two for packed frames,
 * copying through work_ and out_. Where the settings allow a delay, aligner_ stands between the
 * library and the callback.
 */
#include "tools/pipeline/enhancer.h"

#include "host/call_report.h"
#include "host/library_log.h"
#include "host/stream_facts.h"

namespace norbtool {

Enhancer::~Enhancer() {
    // Open sets hd_ back to null when NORB_Init fails, so only an instance that opened is
    // released.
    if (hd_ != nullptr) NORB_Release(&hd_);
}

bool Enhancer::Open(const RunRequest &request, const VideoFormat &format, std::string *error) {
    function_ = request.function;
    format_ = format;
    // Comes first: the notes, the region and the instance configuration are all taken from the
    // geometry planned here.
    if (!PlanWork(request, format, &geometry_, error)) return false;
    notes_.clear();
    const std::string extension = ExtensionNote(*function_, format.width, format.height, geometry_);
    if (!extension.empty()) notes_.push_back(extension);
    NORB_Rect region;
    if (!PlanRegion(*function_, request.has_roi, request.roi, format.width, format.height, geometry_, &region, &notes_,
                    error))
        return false;

    const InstanceConfig config = geometry_.Config();
    work_.Allocate(config);
    // One packed frame, overwritten at each emission, so a callback of Process or Finish must use
    // or copy it before returning.
    out_.reset(new uint8_t[format.FrameBytes()]);

    color_ = ColorSpaceFor(*function_, format.chroma == Chroma::kMono);
    param_.type = function_->type;
    param_.roi = region;
    param_.video_mode = VideoModeFor(request, geometry_.width, geometry_.height);
    // A function whose strength range is a single value gets 0, whatever was requested.
    param_.strength = function_->strength_max() > function_->strength_min() ? request.strength : 0;
    // An own mode hears the stream's range and matrix; documented values stay as they are.
    StreamFacts facts;
    facts.full_range = format.full_range;
    facts.bt709 = format.bt709;
    param_.option = OptionWithFacts(function_->option_name() != nullptr ? request.option : 0, facts);

    const uint32_t code = NORB_Init(&hd_, &config);
    if (code != XERROR_NONE) {
        hd_ = nullptr;
        *error = DescribeRefusalAndKeepLog("cannot open a library instance for " + std::to_string(geometry_.width) +
                                               "x" + std::to_string(geometry_.height),
                                           code, log_);
        return false;
    }
    // Needs the completed param_. With no delay possible, aligner_ stays null and results go
    // straight to the callback.
    const int32_t max_delay = MaxDelay(param_);
    if (max_delay > 0) aligner_.reset(new FrameAligner(work_.bytes(), max_delay));
    return true;
}

void Enhancer::Load(const uint8_t *frame) {
    const uint8_t *src = frame;
    for (int i = 0; i < format_.PlaneCount(); ++i) {
        work_.Copy(i, src, format_.PlaneWidth(i), format_.PlaneWidth(i), format_.PlaneHeight(i));
        src += format_.PlaneBytes(i);
    }
    CompleteWork(format_, &work_);  // extends the planes and writes the missing chroma
}

// Takes the frame as a pointer because it may be one other than work_'s own; work_ supplies only
// the layout, which both must share.
void Enhancer::Store(const uint8_t *work, uint8_t *frame) const {
    uint8_t *dst = frame;
    for (int i = 0; i < format_.PlaneCount(); ++i) {
        work_.Store(work, i, dst, format_.PlaneWidth(i), format_.PlaneWidth(i), format_.PlaneHeight(i));
        dst += format_.PlaneBytes(i);
    }
}

bool Enhancer::Call(WorkFrame *frame, const std::string &what, std::string *error) {
    const FrameBuffer buffer = frame->Buffer(color_);
    const uint32_t code = NORB_Process(hd_, &param_, &buffer);
    if (code == XERROR_NONE) return true;
    *error = DescribeRefusalAndKeepLog(std::string(function_->name) + " refused " + what, code, log_);
    return false;
}

// False with an empty message tells the caller that the callback ended the run, not a refusal by
// the library.
bool Enhancer::Stopped(std::string *error) {
    error->clear();  // the receiver stopped and has said why
    return false;
}

bool Enhancer::ProcessWork(WorkFrame *frame, const EmitWork &emit, std::string *error) {
    const int64_t index = submitted_++;
    // The library overwrites the frame in place, so the aligner must see the input before the
    // call.
    if (aligner_ != nullptr) aligner_->Submit(frame->data());
    if (!Call(frame, "frame " + std::to_string(index), error)) return false;
    const bool go_on = aligner_ != nullptr ? aligner_->Returned(frame->data(), LastCall(hd_).delay, emit)
                                           : emit(frame->data(), true);
    return go_on || Stopped(error);
}

bool Enhancer::FinishWork(const EmitWork &emit, std::string *error) {
    while (aligner_ != nullptr && aligner_->PrepareFlush(work_.data())) {
        // Repeats do not raise submitted_: after 10 frames the message names frame 9.
        if (!Call(&work_, "the repeat of the last frame (frame " + std::to_string(submitted_ - 1) + ")", error))
            return false;
        // The repeat runs in the enhancer's own frame: nothing emitted is the given one.
        const auto held = [&](const uint8_t *work, bool) { return emit(work, false); };
        if (!aligner_->Returned(work_.data(), LastCall(hd_).delay, held)) return Stopped(error);
    }
    return true;
}

bool Enhancer::Process(const uint8_t *frame, const Emit &emit, std::string *error) {
    Load(frame);
    return ProcessWork(
        &work_,
        [&](const uint8_t *work, bool) {
            Store(work, out_.get());
            return emit(out_.get());
        },
        error);
}

bool Enhancer::Finish(const Emit &emit, std::string *error) {
    return FinishWork(
        [&](const uint8_t *work, bool) {
            Store(work, out_.get());
            return emit(out_.get());
        },
        error);
}

}  // namespace norbtool
