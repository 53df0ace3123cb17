// The geometry the tool gives the library for a stream: the library's size
// limits per function, with a one-line explanation and the nearest accepted
// size when a frame does not fit, the extended frame the library is given
// instead of a width it refuses or rows its region would leave out, and the
// region it enhances.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "norb.h"

namespace norbhost {

struct FunctionInfo;

// Limits of every instance (the modules are created for every geometry).
constexpr int32_t kMinWidth = 176;
constexpr int32_t kMinHeight = 144;

// Planes as the library sees them: no row padding, chroma half the extended
// luma width and (height + 1) / 2 rows. The frame's own pixels sit at the
// top left; the columns and rows beyond them repeat its last column and row.
struct WorkGeometry {
    int32_t width = 0;   // luma width handed to the library (extended)
    int32_t height = 0;  // luma rows handed to the library (extended)
    int32_t chroma_width = 0;
    int32_t chroma_height = 0;
    InstanceConfig Config() const;
};

// True when the region is the whole width x height frame (no --roi, or one
// that covers exactly the frame).
bool IsWholeFrame(bool has_roi, const NORB_Rect &roi, int32_t width, int32_t height);

// Fits a width x height frame to the function. With extend, a width the
// library refuses is extended to the next accepted one, and when the region
// is the whole frame the rows are extended to the next multiple of the
// function's region multiple (dehaze: 16), so that no row is left out. False
// with a one-line message when the frame cannot be processed.
bool PlanGeometry(const FunctionInfo &function, int32_t width, int32_t height, bool extend, bool whole_frame,
                  WorkGeometry *geometry, std::string *error);

// One line saying that a refused width is processed extended, or empty when
// the width was not extended.
std::string ExtensionNote(const FunctionInfo &function, int32_t width, int32_t height, const WorkGeometry &geometry);

// The region handed to the library for a width x height frame fitted as
// geometry: the whole extended frame when the region is the whole frame,
// otherwise --roi, which must lie inside the frame and not be empty (false
// with a one-line message in the user's terms, before the library is called).
// *notes gets a line when the function rounds the region down (dehaze) and
// so enhances less than asked.
bool PlanRegion(const FunctionInfo &function, bool has_roi, const NORB_Rect &roi, int32_t width, int32_t height,
                const WorkGeometry &geometry, NORB_Rect *region, std::vector<std::string> *notes, std::string *error);

}  // namespace norbhost
