/*
 * Runs frames of one format through a single library instance, in place in a work frame larger
 * than or equal to the picture. Open must succeed first: it fixes geometry, buffers, call
 * parameters and, for temporal denoise, an aligner that puts late output back in order. Process
 * and Finish wrap ProcessWork and FinishWork for callers with file-layout frames, loading into
 * work_ and cropping into out_. Finish comes after the last frame, since an aligner may still owe
 * output. A false return with an empty message means that the receiver stopped.
 */
#include "tools/enhancer.h"

#include "api/api_stream.h"
#include "tools/library_log.h"

namespace norbtool {

bool PlanWork(const RunRequest &request, const VideoFormat &format, WorkGeometry *geometry, std::string *error) {
    const FunctionInfo &function = *request.function;
    if (format.chroma == Chroma::kMono && !function.takes_mono) {
        *error = std::string("unsupported format: ") + function.name +
                 " (white balance) needs colour, and the input is luma-only (Cmono); give it 4:2:0 video";
        return false;
    }
    const bool whole_frame = IsWholeFrame(request.has_roi, request.roi, format.width, format.height);
    return PlanGeometry(function, format.width, format.height, request.pad, whole_frame, geometry, error);
}

void CompleteWork(const VideoFormat &format, WorkFrame *frame) {
    // Luma-only input: HDR takes it as such; the other functions get neutral
    // chroma, written before every call.
    for (int i = 0; i < 3; ++i) {
        // Planes the format has are stretched from picture size to work size by repeating their
        // edge; a missing plane gets 128, the neutral value of 8-bit chroma. The library works in
        // place, so a fill made for an earlier frame may have been overwritten.
        if (i < format.PlaneCount())
            frame->Extend(i, format.PlaneWidth(i), format.PlaneHeight(i));
        else
            frame->Fill(i, 128);
    }
}

Enhancer::~Enhancer() {
    if (hd_ != nullptr) NORB_Release(&hd_);
}

bool Enhancer::Open(const RunRequest &request, const VideoFormat &format, std::string *error) {
    function_ = request.function;
    format_ = format;
    if (!PlanWork(request, format, &geometry_, error)) return false;
    notes_.clear();
    const std::string extension = ExtensionNote(*function_, format.width, format.height, geometry_);
    if (!extension.empty()) notes_.push_back(extension);
    NORB_Rect region;
    if (!PlanRegion(*function_, request.has_roi, request.roi, format.width, format.height, geometry_, &region,
                    &notes_, error))
        return false;

    // The work frame and the instance share one configuration, so the planes handed over have the
    // sizes the instance was opened with.
    const InstanceConfig config = geometry_.Config();
    work_.Allocate(config);
    out_.reset(new uint8_t[format.FrameBytes()]);

    // Both conditions must hold for the luma-only colour space. Mono input to another function is
    // described as 4:2:0 and relies on the chroma that CompleteWork fills in.
    color_ = format.chroma == Chroma::kMono && function_->type == NORB_FUNC_TYPE_HDR ? NORB_COLOR_SPACE_Y
                                                                                     : NORB_COLOR_SPACE_YUV420P;
    param_.type = function_->type;
    param_.roi = region;
    param_.video_mode = VideoModeFor(request, geometry_.width, geometry_.height);
    // A function with a single possible strength, or with no named option, gets 0 whatever the
    // request holds.
    param_.strength = function_->strength_max > function_->strength_min ? request.strength : 0;
    param_.option = function_->option_name != nullptr ? request.option : 0;

    const uint32_t code = NORB_Init(&hd_, &config);
    if (code != XERROR_NONE) {
        hd_ = nullptr;
        *error = DescribeRefusalAndKeepLog("cannot open a library instance for " + std::to_string(geometry_.width) +
                                               "x" + std::to_string(geometry_.height),
                                           code, log_);
        return false;
    }
    // At most one aligner exists. With neither, ProcessWork emits the result of a call at once.
    if (function_->type == NORB_FUNC_TYPE_DENOISE && param_.video_mode != 0) {
        if ((param_.option & NORB_MODE_OWN) != 0)
            delay_aligner_.reset(new DelayAligner(work_.bytes()));
        else
            aligner_.reset(new FrameAligner(work_.bytes()));
    }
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

void Enhancer::Store(const uint8_t *work, uint8_t *frame) const {
    uint8_t *dst = frame;
    // The sizes are the input's own, which crops the extension off, and the loop covers just the
    // planes the input has, so filled-in chroma is not written out.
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

bool Enhancer::Stopped(std::string *error) {
    error->clear();  // the receiver stopped and has said why
    return false;
}

bool Enhancer::ProcessWork(WorkFrame *frame, const EmitWork &emit, std::string *error) {
    const int64_t index = submitted_++;
    // The raw copy must be taken before Call, which overwrites the frame; the aligners need it for
    // the flush, and FrameAligner sometimes as the output itself.
    if (aligner_ != nullptr) aligner_->Submit(frame->data());
    if (delay_aligner_ != nullptr) delay_aligner_->Submit(frame->data());
    if (!Call(frame, "frame " + std::to_string(index), error)) return false;
    // The delay describes the latest call on hd_, so it is read before another call is made.
    if (delay_aligner_ != nullptr) return delay_aligner_->Returned(frame->data(), ApiLastCallDelay(hd_), emit) || Stopped(error);
    const bool go_on = aligner_ != nullptr ? aligner_->Returned(frame->data(), ApiDenoiseReturnedPrevious(hd_), emit)
                                           : emit(frame->data());
    return go_on || Stopped(error);
}

bool Enhancer::FinishWork(const EmitWork &emit, std::string *error) {
    // With a steady delay of 2 and 5 frames submitted, frames 0 to 2 are out; the sixth call
    // returns frame 6 - 1 - 2 = 3, the seventh frame 4, and the loop ends. PrepareFlush also gives
    // up after 65 repeats, which bounds the loop.
    while (delay_aligner_ != nullptr && delay_aligner_->PrepareFlush(work_.data())) {
        if (!Call(&work_, "a repeat of the last frame (frame " + std::to_string(submitted_ - 1) + ")", error))
            return false;
        if (!delay_aligner_->Returned(work_.data(), ApiLastCallDelay(hd_), emit)) return Stopped(error);
    }
    // FrameAligner holds at most one frame, so a single repeat settles it. An empty stream holds
    // none and needs no call.
    if (aligner_ == nullptr || !aligner_->PrepareFlush(work_.data())) return true;
    if (!Call(&work_, "the repeat of the last frame (frame " + std::to_string(submitted_ - 1) + ")", error))
        return false;
    return aligner_->Returned(work_.data(), ApiDenoiseReturnedPrevious(hd_), emit) || Stopped(error);
}

bool Enhancer::Process(const uint8_t *frame, const Emit &emit, std::string *error) {
    Load(frame);
    // The receiver runs at most once per call, and not at all while an aligner holds the frame
    // back. out_ is reused, so its content lasts until the next output frame.
    return ProcessWork(&work_, [&](const uint8_t *work) {
        Store(work, out_.get());
        return emit(out_.get());
    }, error);
}

bool Enhancer::Finish(const Emit &emit, std::string *error) {
    return FinishWork([&](const uint8_t *work) {
        Store(work, out_.get());
        return emit(out_.get());
    }, error);
}

}  // namespace norbtool
