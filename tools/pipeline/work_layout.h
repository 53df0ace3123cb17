// The layout of a stream's work frames, which the reading stage reads into
// and the enhancing stage hands to the library: planned from the request and
// the stream's format by the host layer's geometry, and completed after each
// read.
#pragma once

#include <string>

#include "host/frame_geometry.h"
#include "host/work_frame.h"
#include "tools/cli/cli_options.h"
#include "tools/media/y4m.h"

namespace norbtool {

// The layout of the frames the library takes for a stream of format under
// the request (Enhancer::Open's); false with Open's message when the stream
// cannot be enhanced.
bool PlanWork(const RunRequest &request, const VideoFormat &format, WorkGeometry *geometry, std::string *error);
// Completes a work frame whose planes' top left hold a frame of format (read
// there directly): repeats its last column and row (PlanWork's extension)
// and gives a luma-only frame neutral chroma.
void CompleteWork(const VideoFormat &format, WorkFrame *frame);

}  // namespace norbtool
