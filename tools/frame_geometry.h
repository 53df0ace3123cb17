// The geometry the tool gives the library for a stream: the library's size
// limits per function, with a one-line explanation and the nearest accepted
// size when a frame does not fit, and the padded width of --pad.
#pragma once

#include <cstdint>
#include <string>

#include "norb.h"

namespace norbtool {

struct FunctionInfo;

// Limits of every instance (the modules are created for every geometry).
constexpr int32_t kMinWidth = 176;
constexpr int32_t kMinHeight = 144;

// Planes as the library sees them: no row padding, chroma half the padded
// luma width and (height + 1) / 2 rows.
struct WorkGeometry {
    int32_t width = 0;   // luma width handed to the library (padded)
    int32_t height = 0;
    int32_t chroma_width = 0;
    int32_t chroma_height = 0;
    InstanceConfig Config() const;
};

// Checks a width x height frame for the function. With pad, a width the
// library cannot take is extended to the next accepted one when that lies
// within the limits. False with a one-line message otherwise.
bool PlanGeometry(const FunctionInfo &function, int32_t width, int32_t height, bool pad, WorkGeometry *geometry,
                  std::string *error);

// For a region that is the whole frame: dehaze works in blocks of 16 rows and
// would leave the rows below the last whole block unenhanced, so its frame is
// extended to the next multiple of 16 rows.
void ExtendRowsForWholeFrame(const FunctionInfo &function, WorkGeometry *geometry);

}  // namespace norbtool
