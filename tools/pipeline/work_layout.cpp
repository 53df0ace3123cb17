/*
 * Decides whether a stream can be enhanced and how its work frames are laid out, then fills what
 * reading a frame leaves unwritten.
 */
#include "tools/pipeline/work_layout.h"

namespace norbtool {

// The luma-only refusal returns before geometry is touched.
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
        // With luma-only input PlaneCount is 1: plane 0 is extended from its visible size, and
        // planes 1 and 2 are filled whole.
        if (i < format.PlaneCount())
            frame->Extend(i, format.PlaneWidth(i), format.PlaneHeight(i));
        else
            frame->Fill(i, 128);
    }
}

}  // namespace norbtool
