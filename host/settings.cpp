/*
 * Holds the table of functions and the table of their settings, and answers lookups by scanning
 * them in row order. A host gets a FunctionInfo by name or type, and its accessors find the
 * matching setting rows through NumberOf. Rows are handed out as pointers into constant tables, so
 * nobody frees them, and a failed lookup is null. ColorSpaceFor and VideoModeFor then turn the
 * chosen function, option and frame size into values for the call.
 */
#include "host/settings.h"

#include <climits>
#include <cstring>

namespace norbhost {
namespace {

constexpr SettingField kStrength = SettingField::kStrength;
constexpr SettingField kOption = SettingField::kOption;
constexpr SettingKind kNumber = SettingKind::kNumber;
constexpr SettingKind kConstant = SettingKind::kConstant;
constexpr SettingSwitch kValue = SettingSwitch::kValue;
constexpr SettingSwitch kNamed = SettingSwitch::kNamed;
constexpr SettingSwitch kFlag = SettingSwitch::kFlag;
constexpr SettingSwitch kNone = SettingSwitch::kNone;

// name, type, title, width multiple, takes mono, mono native, region multiple, for dark
const FunctionInfo kFunctions[] = {
    {"dehaze", NORB_FUNC_TYPE_DEHAZE, "remove haze: restore local contrast, levels and colour of hazy footage", 16,
     true, false, 16, false},
    {"denoise", NORB_FUNC_TYPE_DENOISE,
     "reduce noise (motion-compensated temporal filter of luma and chroma, or --spatial)", 4, true, false, 1, false},
    {"wb", NORB_FUNC_TYPE_WB, "white balance: remove the colour cast of near-grey areas", 4, false, false, 1, false},
    {"lowlight", NORB_FUNC_TYPE_LOW_LIGHT, "brighten underexposed footage: lift shadows and mid-tones", 16, true, false,
     1, true},
    {"hdr", NORB_FUNC_TYPE_HDR, "tone-map dark scenes to lift them (scaled Reinhard operator)", 4, true, true, 1, true},
};

// name, help, function, field, kind, tool switch, default (constant: value), min, max
const Setting kSettings[] = {
    {"strength", "own mode: the share of the estimated haze removed, 0.19 x N; documented: local-contrast gain",
     NORB_FUNC_TYPE_DEHAZE, kStrength, kNumber, kValue, 4, 1, 5},
    {"documented-strength", "the documented mode's default strength", NORB_FUNC_TYPE_DEHAZE, kStrength, kConstant,
     kNone, 2, 2, 2},
    {"mode",
     "the library's option number: 65536 norb's own mode (its low 16 bits the saturation, 0 its default), 1 to 5 "
     "the documented mode's saturation",
     NORB_FUNC_TYPE_DEHAZE, kOption, kNumber, kNone, NORB_MODE_OWN, 0,
     NORB_MODE_OWN | NORB_RANGE_FULL | NORB_MATRIX_BT709 | 0xFFFF},
    {"saturation", "own mode: the recovered chroma x 0.7 + 0.1 N; documented: chroma gain 0.4 x N, most at mid-grey",
     NORB_FUNC_TYPE_DEHAZE, kOption, kNumber, kValue, 1, 1, 5},
    {"documented", "the documented dehaze: local contrast, a levels stretch and a chroma gain", NORB_FUNC_TYPE_DEHAZE,
     kOption, kConstant, kFlag, 1, 1, 1},
    {"strength",
     "own mode: the noise level filtered for, in halves of the measured one; documented modes: the weight of the "
     "previous frame in still areas",
     NORB_FUNC_TYPE_DENOISE, kStrength, kNumber, kValue, 2, 1, 5},
    {"mode",
     "temporal mode: 65536 norb's own (motion-compensated, chroma too), 1 ghost-free (motion against both "
     "neighbours), 0 classic",
     NORB_FUNC_TYPE_DENOISE, kOption, kNumber, kNone, NORB_MODE_OWN, 0,
     NORB_MODE_OWN | NORB_RANGE_FULL | NORB_MATRIX_BT709 | 0xFFFF},
    {"documented", "the documented ghost-free temporal filter (motion against both neighbours)", NORB_FUNC_TYPE_DENOISE,
     kOption, kConstant, kFlag, 1, 1, 1},
    {"classic", "the original temporal filter (motion from the next frame only)", NORB_FUNC_TYPE_DENOISE, kOption,
     kConstant, kFlag, 0, 0, 0},
    {"mode", "the library's option number: 65536 is the steady mode (shades-of-grey gains, kept across a scene)",
     NORB_FUNC_TYPE_WB, kOption, kNumber, kNone, NORB_MODE_OWN, 0, INT32_MAX},
    {"documented", "the documented white balance: the mean chroma of near-grey samples taken out", NORB_FUNC_TYPE_WB,
     kOption, kConstant, kFlag, 0, 0, 0},
    {"strength",
     "own mode: the target exposure x 2^(N/8); documented: shadow lift, the negative image dehazed with a haze "
     "amount of 0.89 + N/50",
     NORB_FUNC_TYPE_LOW_LIGHT, kStrength, kNumber, kValue, 0, -44, 5},
    {"documented-strength", "the documented mode's default strength", NORB_FUNC_TYPE_LOW_LIGHT, kStrength, kConstant,
     kNone, -6, -6, -6},
    {"mode", "the library's option number: 65536 is norb's own mode (brightened by exposure), 0 the documented one",
     NORB_FUNC_TYPE_LOW_LIGHT, kOption, kNumber, kNone, NORB_MODE_OWN, 0,
     NORB_MODE_OWN | NORB_RANGE_FULL | NORB_MATRIX_BT709},
    {"documented", "the documented low light: the negative image dehazed", NORB_FUNC_TYPE_LOW_LIGHT, kOption, kConstant,
     kFlag, 0, 0, 0},
    {"strength", "brightness of the tone curve: scales the Reinhard operator's key", NORB_FUNC_TYPE_HDR, kStrength,
     kNumber, kValue, 5, 1, INT32_MAX},
    {"style", "which scenes are tone-mapped: 0 never, 1 always, 2 or more only scenes judged dark; 65536 steady",
     NORB_FUNC_TYPE_HDR, kOption, kNumber, kNamed, NORB_MODE_OWN, 0, INT32_MAX},
    {"never", "no scene is tone-mapped", NORB_FUNC_TYPE_HDR, kOption, kConstant, kNone, 0, 0, 0},
    {"always", "every scene is tone-mapped", NORB_FUNC_TYPE_HDR, kOption, kConstant, kNone, 1, 1, 1},
    {"dark", "only scenes whose mean luma is below 100", NORB_FUNC_TYPE_HDR, kOption, kConstant, kNone, 2, 2, 2},
    {"steady", "under-exposed scenes lifted by their exposure, smoothed over a scene", NORB_FUNC_TYPE_HDR, kOption,
     kConstant, kNone, NORB_MODE_OWN, NORB_MODE_OWN, NORB_MODE_OWN},
    {"documented", "the documented style: only scenes whose mean luma is below 100 (style dark)", NORB_FUNC_TYPE_HDR,
     kOption, kConstant, kFlag, 2, 2, 2},
};

// Taken from the array sizes, so a row added to a table is counted below without another edit.
constexpr int32_t kFunctionCount = static_cast<int32_t>(sizeof(kFunctions) / sizeof(kFunctions[0]));
constexpr int32_t kSettingCount = static_cast<int32_t>(sizeof(kSettings) / sizeof(kSettings[0]));

// Gives the first number row in table order. Dehaze has two for kOption, mode and then saturation:
// with mode first, its option default is NORB_MODE_OWN and its range starts at 0; with saturation
// first, they would become 1 and 1 to 5.
const Setting *NumberOf(int32_t function, SettingField field) {
    for (const Setting &s : kSettings)
        if (s.function == function && s.field == field && s.kind == kNumber) return &s;
    return nullptr;
}

}  // namespace

// Writes count unconditionally, so it must point to an int32_t; the rows stay valid for the whole
// run.
const Setting *Settings(int32_t *count) {
    *count = kSettingCount;
    return kSettings;
}

const FunctionInfo *FunctionTable(int32_t *count) {
    *count = kFunctionCount;
    return kFunctions;
}

FunctionRange Functions() { return {kFunctions, kFunctions + kFunctionCount}; }

// Searches kSettings by type on each call. White balance has no strength row, so it gets null
// here.
const Setting *FunctionInfo::strength() const { return NumberOf(type, kStrength); }
const Setting *FunctionInfo::option() const { return NumberOf(type, kOption); }
// The has_strength() test keeps a null row from being read: for wb the default, min and max all
// come out 0. A host that must tell this from a real 0, such as lowlight's default strength, has
// to ask has_strength().
int32_t FunctionInfo::strength_default() const { return has_strength() ? strength()->default_value : 0; }
int32_t FunctionInfo::strength_min() const { return has_strength() ? strength()->min : 0; }
int32_t FunctionInfo::strength_max() const { return has_strength() ? strength()->max : 0; }
int32_t FunctionInfo::option_default() const { return option() != nullptr ? option()->default_value : 0; }
int32_t FunctionInfo::option_min() const { return option() != nullptr ? option()->min : 0; }
int32_t FunctionInfo::option_max() const { return option() != nullptr ? option()->max : 0; }
const char *FunctionInfo::option_name() const { return option() != nullptr ? option()->name : nullptr; }

const FunctionInfo *FindFunction(const char *name) {
    for (const FunctionInfo &f : kFunctions)
        if (std::strcmp(name, f.name) == 0) return &f;
    return nullptr;
}

const FunctionInfo *FunctionOfType(int32_t type) {
    for (const FunctionInfo &f : kFunctions)
        if (f.type == type) return &f;
    return nullptr;
}

// Names repeat between functions (strength, mode, documented), so the function is part of the key.
// Within one function they must stay distinct, or the later row could not be reached by name.
const Setting *FindSetting(int32_t function, const char *name) {
    for (const Setting &s : kSettings)
        if (s.function == function && std::strcmp(s.name, name) == 0) return &s;
    return nullptr;
}

// Narrower than FindSetting: for dehaze, documented-strength is found under kStrength but not
// under kOption, and the number row mode is not found at all.
const Setting *FindConstant(int32_t function, SettingField field, const char *name) {
    for (const Setting &s : kSettings)
        if (s.function == function && s.field == field && s.kind == kConstant && std::strcmp(s.name, name) == 0)
            return &s;
    return nullptr;
}

// One pass keeps two candidates: best, the largest constant not above value, and lowest, the
// fallback when value lies below them all. For hdr's option, 5 gives dark (2), 65537 gives steady
// (65536) and -1 gives never (0).
const char *ConstantName(int32_t function, SettingField field, int32_t value) {
    const Setting *best = nullptr;
    const Setting *lowest = nullptr;
    for (const Setting &s : kSettings) {
        if (s.function != function || s.field != field || s.kind != kConstant) continue;
        if (lowest == nullptr || s.default_value < lowest->default_value) lowest = &s;
        // The strict > keeps the earlier row among equal values: hdr's 2 is named dark, because
        // documented, also 2, comes later in the table.
        if (s.default_value <= value && (best == nullptr || s.default_value > best->default_value)) best = &s;
    }
    // Null only when the field has no constant rows, as with denoise's strength.
    return best != nullptr ? best->name : lowest != nullptr ? lowest->name : nullptr;
}

// Both conditions count: among the present rows only hdr has mono_native, so a luma-only dehaze
// frame is still declared 4:2:0.
int32_t ColorSpaceFor(const FunctionInfo &function, bool luma_only) {
    return luma_only && function.mono_native ? NORB_COLOR_SPACE_Y : NORB_COLOR_SPACE_YUV420P;
}

// White balance shows the effect of option: with 0 it gets mode 0 even when temporal is set, with
// NORB_MODE_OWN it streams. Denoise and hdr stream by type alone, whatever the option.
// SegmentRuleFor lets a stream of mode 0 split anywhere.
int32_t VideoModeFor(int32_t type, bool temporal, int32_t option, int32_t width, int32_t height) {
    // Every own mode keeps state along a stream; of the documented ones only
    // denoise and HDR do.
    const bool stateful = type == NORB_FUNC_TYPE_DENOISE || type == NORB_FUNC_TYPE_HDR || (option & NORB_MODE_OWN) != 0;
    const bool streaming = temporal && stateful;
    // Size matters only for streaming calls. Both dimensions must fit the limit, so a frame that
    // is narrow enough but too tall gets 2.
    if (!streaming) return 0;
    // 1 carries the library's video size limit; 2 streams the same way without it.
    return width <= NORB_MAX_VIDEO_WIDTH && height <= NORB_MAX_VIDEO_HEIGHT ? 1 : 2;
}

}  // namespace norbhost
