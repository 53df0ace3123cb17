// The functions a host of the library offers and their settings: one table
// for the tool, the GStreamer element, the benchmarks, the tests and (through
// the extension exports of norb_ext.h) the Python module.
//
// Settings are rows in the shape of libavfilter's AVOption: one row per
// setting, with its name, help, field, default and range; a constant row
// names one value of the number setting of its function and field (hdr's
// style "dark" is 2). Nothing here allocates: the library itself carries the
// table for its extension exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "norb.h"

namespace norbhost {

// Which ProcessParam field a setting gives (values as in norb_ext.h).
enum class SettingField : int32_t { kStrength = 0, kOption = 1 };
// kNumber: a number of [min, max]; kConstant: a name of one value of the
// number setting of the same function and field.
enum class SettingKind : int32_t { kNumber = 0, kConstant = 1 };
// How the tool spells the row on its command line: --NAME N, --NAME CONSTANT
// (a constant's name), --NAME alone (a constant row: sets its value), or not
// at all (reached through --option N).
enum class SettingSwitch : int32_t { kValue = 0, kNamed = 1, kFlag = 2, kNone = 3 };

struct Setting {
    const char *name;
    const char *help;  // one line
    int32_t function;  // NORB_FUNC_TYPE_*
    SettingField field;
    SettingKind kind;
    SettingSwitch tool_switch;
    int32_t default_value;  // kConstant: the value it names
    int32_t min;
    int32_t max;  // INT32_MAX: no upper bound
};

// Every setting of every function, functions in NORB_FUNC_TYPE_ order.
const Setting *Settings(int32_t *count);

// One row per library function: what a host needs to know of it besides
// its settings.
struct FunctionInfo {
    const char *name;         // the tool's, the element's and Python's name
    int32_t type;             // NORB_FUNC_TYPE_*
    const char *title;        // what it does, for help texts
    int32_t width_multiple;   // luma width the function's module needs a multiple of
    bool takes_mono;          // luma-only input accepted (natively or with neutral chroma)
    bool mono_native;         // luma-only input handed over as such (NORB_COLOR_SPACE_Y), not with neutral chroma
    int32_t region_multiple;  // the module rounds its region down to multiples of this (1: used as given)
    bool for_dark;            // made to brighten dark footage

    // The number setting of a field, or null when the function has none.
    const Setting *strength() const;
    const Setting *option() const;
    bool has_strength() const { return strength() != nullptr; }
    // Defaults and ranges of the two fields (0 where the function has none).
    int32_t strength_default() const;
    int32_t strength_min() const;
    int32_t strength_max() const;
    int32_t option_default() const;
    int32_t option_min() const;
    int32_t option_max() const;
    // The option's name ("saturation", "mode", "style"), or null.
    const char *option_name() const;
};

// The functions in NORB_FUNC_TYPE_ order.
const FunctionInfo *FunctionTable(int32_t *count);
// The same rows for a range-for.
struct FunctionRange {
    const FunctionInfo *first;
    const FunctionInfo *last;
    const FunctionInfo *begin() const { return first; }
    const FunctionInfo *end() const { return last; }
    size_t size() const { return static_cast<size_t>(last - first); }
    const FunctionInfo &operator[](size_t i) const { return first[i]; }
};
FunctionRange Functions();
// The row for a name, or null.
const FunctionInfo *FindFunction(const char *name);
// The row for a NORB_FUNC_TYPE_*, or null.
const FunctionInfo *FunctionOfType(int32_t type);
// The setting row of a function by name (number or constant), or null.
const Setting *FindSetting(int32_t function, const char *name);
// The constant of a function's field named name, or null.
const Setting *FindConstant(int32_t function, SettingField field, const char *name);
// The name of the first constant of a function's field whose value is value
// (the largest at or below it when none equals it), or null.
const char *ConstantName(int32_t function, SettingField field, int32_t value);

// "1 to 5", "1 or more" (hi INT32_MAX: no upper bound). Not in the library:
// host/settings_text.cpp.
std::string RangeText(int32_t lo, int32_t hi);

// FrameBuffer.color for a frame of the function, luma-only or not: the
// functions that take luma-only frames natively get NORB_COLOR_SPACE_Y, the
// others 4:2:0 (a host gives them neutral chroma, or the library refuses).
int32_t ColorSpaceFor(const FunctionInfo &function, bool luma_only);

// ProcessParam.video_mode a host uses for frames of this size under option:
// the functions that keep state along a stream (temporal denoise, HDR's
// smoothed levels, white balance in its own mode) stream when temporal is
// set, with the library's video size limit where the frames fit in it (1)
// and without it above (2); every other call is 0.
int32_t VideoModeFor(int32_t type, bool temporal, int32_t option, int32_t width, int32_t height);

}  // namespace norbhost
