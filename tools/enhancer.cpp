#include "tools/enhancer.h"

#include "api/api_stream.h"
#include "tools/library_log.h"

namespace norbtool {
Enhancer::~Enhancer() {
    if (hd_ != nullptr) NORB_Release(&hd_);
}

bool Enhancer::Open(const RunRequest &request, const VideoFormat &format, std::string *error) {
    function_ = request.function;
    format_ = format;
    if (format.chroma == Chroma::kMono && !function_->takes_mono) {
        *error = std::string("unsupported format: ") + function_->name +
                 " (white balance) needs colour, and the input is luma-only (Cmono); give it 4:2:0 video";
        return false;
    }
    const bool whole_frame = IsWholeFrame(request.has_roi, request.roi, format.width, format.height);
    if (!PlanGeometry(*function_, format.width, format.height, request.pad, whole_frame, &geometry_, error))
        return false;
    notes_.clear();
    const std::string extension = ExtensionNote(*function_, format.width, format.height, geometry_);
    if (!extension.empty()) notes_.push_back(extension);
    NORB_Rect region;
    if (!PlanRegion(*function_, request.has_roi, request.roi, format.width, format.height, geometry_, &region,
                    &notes_, error))
        return false;

    const InstanceConfig config = geometry_.Config();
    work_.Allocate(config);
    out_.reset(new uint8_t[format.FrameBytes()]);

    // Luma-only input: HDR takes it as such; the other functions get neutral
    // chroma, which Load writes before every call.
    buffer_ = work_.Buffer(format.chroma == Chroma::kMono && function_->type == NORB_FUNC_TYPE_HDR
                               ? NORB_COLOR_SPACE_Y
                               : NORB_COLOR_SPACE_YUV420P);
    param_.type = function_->type;
    param_.roi = region;
    param_.video_mode = VideoModeFor(request, geometry_.width, geometry_.height);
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
    if (function_->type == NORB_FUNC_TYPE_DENOISE && param_.video_mode != 0)
        aligner_.reset(new FrameAligner(work_.bytes()));
    return true;
}

void Enhancer::Load(const uint8_t *frame) {
    const uint8_t *src = frame;
    for (int i = 0; i < 3; ++i) {
        if (i >= format_.PlaneCount()) {
            work_.Fill(i, 128);
            continue;
        }
        work_.Load(i, src, format_.PlaneWidth(i), format_.PlaneWidth(i), format_.PlaneHeight(i));
        src += format_.PlaneBytes(i);
    }
}

void Enhancer::Store(const uint8_t *work, uint8_t *frame) const {
    uint8_t *dst = frame;
    for (int i = 0; i < format_.PlaneCount(); ++i) {
        work_.Store(work, i, dst, format_.PlaneWidth(i), format_.PlaneWidth(i), format_.PlaneHeight(i));
        dst += format_.PlaneBytes(i);
    }
}

bool Enhancer::EmitWork(const uint8_t *work, const Emit &emit) {
    Store(work, out_.get());
    return emit(out_.get());
}

bool Enhancer::Call(const std::string &what, std::string *error) {
    const uint32_t code = NORB_Process(hd_, &param_, &buffer_);
    if (code == XERROR_NONE) return true;
    *error = DescribeRefusalAndKeepLog(std::string(function_->name) + " refused " + what, code, log_);
    return false;
}

bool Enhancer::Process(const uint8_t *frame, const Emit &emit, std::string *error) {
    const int64_t index = submitted_++;
    Load(frame);
    if (aligner_ != nullptr) aligner_->Submit(work_.data());
    if (!Call("frame " + std::to_string(index), error)) return false;
    const auto emit_work = [&](const uint8_t *work) { return EmitWork(work, emit); };
    if (aligner_ != nullptr) {
        if (aligner_->Returned(work_.data(), ApiDenoiseReturnedPrevious(hd_), emit_work)) return true;
    } else if (emit_work(work_.data())) {
        return true;
    }
    error->clear();  // the receiver stopped and has said why
    return false;
}

bool Enhancer::Finish(const Emit &emit, std::string *error) {
    if (aligner_ == nullptr || !aligner_->PrepareFlush(work_.data())) return true;
    if (!Call("the repeat of the last frame (frame " + std::to_string(submitted_ - 1) + ")", error)) return false;
    const auto emit_work = [&](const uint8_t *work) { return EmitWork(work, emit); };
    if (aligner_->Returned(work_.data(), ApiDenoiseReturnedPrevious(hd_), emit_work)) return true;
    error->clear();
    return false;
}

}  // namespace norbtool
