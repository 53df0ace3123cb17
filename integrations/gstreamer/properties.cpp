// The element's properties. Names, ranges and defaults come from the tool's
// table of functions, so the element follows the tool's defaults.
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "integrations/gstreamer/element.h"
#include "host/frame_geometry.h"

namespace norbgst {
namespace {

// Exposes the element's settings as GObject properties and builds their descriptions from the host
// layer's function table at run time. InstallProperties registers them once for the class, and
// InitSettings gives each instance matching start values. SetProperty and GetProperty then work on
// the shared Settings under the object lock, while Snapshot hands the streaming code a copy taken
// under the same lock. A change reaches the stream with the next snapshot; a different caps offer
// or number of held frames is announced as well, after the lock is released. The ids start after
// PROP_0 because GObject reserves id 0.
enum {
    PROP_0,
    PROP_FUNCTION,
    PROP_STRENGTH,
    PROP_OPTION,
    PROP_ROI_X,
    PROP_ROI_Y,
    PROP_ROI_WIDTH,
    PROP_ROI_HEIGHT,
    PROP_TEMPORAL,
};

// Both the default in the property spec and the start value from InitSettings come from this
// constant, so what GObject reports as default is what a new element runs.
constexpr int32_t kDefaultFunction = NORB_FUNC_TYPE_DEHAZE;

// Dereferences the lookup unchecked, so the table must hold an entry for kDefaultFunction.
const norbhost::FunctionInfo &DefaultFunction() { return *norbhost::FunctionOfType(kDefaultFunction); }

// The table's texts name the tool's options; the element says its properties.
std::string InElementTerms(std::string text) {
    // A replacement must not contain any of the search terms: the loop below resumes at the
    // position it just replaced, so such a text would be found again without end.
    static const std::pair<const char *, const char *> kTerms[] = {{"--spatial", "temporal=false"},
                                                                   {"--per-frame", "temporal=false"}};
    for (const auto &term : kTerms)
        for (size_t at = text.find(term.first); at != std::string::npos; at = text.find(term.first, at))
            text.replace(at, std::strlen(term.first), term.second);
    return text;
}

// Names of the functions for which pick(f) holds: "dehaze and lowlight".
template <typename Pick>
std::string NamesWhere(Pick pick) {
    // Counts the matches first, because the separator depends on knowing which match is the last.
    // With three matches the names join as "a, b and c", with two as "a and b"; a single one
    // stands alone, since seen == 1 is tested before seen == count. No match gives an empty
    // string.
    std::string names;
    const auto &functions = norbhost::Functions();
    size_t count = 0;
    for (const norbhost::FunctionInfo &f : functions) count += pick(f) ? 1 : 0;
    size_t seen = 0;
    for (const norbhost::FunctionInfo &f : functions) {
        if (!pick(f)) continue;
        ++seen;
        names += (seen == 1 ? "" : seen == count ? " and " : ", ") + std::string(f.name);
    }
    return names;
}

// Texts built once, kept for the life of the process (G_PARAM_STATIC_STRINGS).
const char *Keep(const std::string &text) { return g_intern_string(text.c_str()); }

// The lists of names and the limits are computed from the predicates and constants the element
// itself uses, so a changed table entry changes the text too. The wording around them is fixed: it
// says multiples of 4 for every function that fails the test for 16, so an entry with another
// multiple needs a new sentence.
std::string FunctionBlurb() {
    const auto sixteen = [](const norbhost::FunctionInfo &f) { return f.width_multiple == 16; };
    return "Enhancement function, named as in the norb command-line tool. " +
           NamesWhere([](const norbhost::FunctionInfo &f) { return !f.takes_mono; }) +
           " takes only I420; the other functions also take GRAY8 (hdr as luma-only frames, the others with "
           "neutral chroma). Frames of " +
           std::to_string(norbhost::kMinHeight) + " to " + std::to_string(NORB_MAX_HEIGHT) + " rows and up to " +
           std::to_string(NORB_MAX_WIDTH) + " columns; " +
           NamesWhere([](const norbhost::FunctionInfo &f) { return NeedsEvenHeight(f); }) +
           " take even heights only. The library takes widths of at least " + std::to_string(norbhost::kMinWidth) +
           " that are multiples of 16 for " + NamesWhere(sixteen) +
           " and of 4 for the others; other widths are "
           "processed on a copy extended by repeating the last column, then cropped back. With the region the "
           "whole frame, dehaze extends heights to a multiple of 16 rows the same way, so that its bottom rows are "
           "enhanced too. A frame size outside these limits stops the stream with an element error naming the "
           "limit. A change while playing applies from the next frame and makes upstream renegotiate when the "
           "accepted formats or heights change";
}

std::string StrengthBlurb() {
    std::string text = "Strength of the function:";
    for (const norbhost::FunctionInfo &f : norbhost::Functions()) {
        // An empty range marks a function without a strength. The same test picks the names for
        // the "takes none" part at the end, so each function lands in exactly one of the two
        // lists.
        if (f.strength_max() <= f.strength_min()) continue;
        // The text ends in a colon only before the first entry, which therefore gets a space;
        // later ones follow a closing parenthesis and get a comma. The parenthesis opened here
        // stays open for the additions below and is closed after them.
        text += std::string(text.back() == ':' ? " " : ", ") + f.name + " " +
                norbhost::RangeText(f.strength_min(), f.strength_max()) + " (default " +
                std::to_string(f.strength_default());
        if (f.type == NORB_FUNC_TYPE_LOW_LIGHT) text += "; haze-removal scale strength/50 + 0.89";
        if (f.type == NORB_FUNC_TYPE_HDR) text += "; tone-mapping scale";
        text += ")";
    }
    return text + "; " +
           NamesWhere([](const norbhost::FunctionInfo &f) { return f.strength_max() <= f.strength_min(); }) +
           " takes none. Until set, the function's own default. A value the library refuses stops the stream with "
           "an element error naming the failed check";
}

std::string OptionBlurb() {
    std::string text = "Second setting:";
    for (const norbhost::FunctionInfo &f : norbhost::Functions()) {
        // A null option name means the function has no second setting; it must be skipped before
        // the name is appended here or compared by strcmp below.
        if (f.option_name() == nullptr) continue;
        text += std::string(text.back() == ':' ? " " : "; ") + f.name + " " + f.option_name() + " " +
                norbhost::RangeText(f.option_min(), f.option_max()) + " (default " + std::to_string(f.option_default());
        if (f.type == NORB_FUNC_TYPE_DENOISE)
            text += ": " + std::to_string(NORB_MODE_OWN) +
                    " norb's own (motion-compensated, chroma too, 2 frames "
                    "of delay), 1 ghost-free, 0 classic (1 frame of delay)";
        // The branch is chosen by the option's name but the constants are looked up for HDR, so
        // another function with an option called "style" would be described with HDR's names.
        if (std::strcmp(f.option_name(), "style") == 0)
            text += std::string(": 0 ") +
                    norbhost::ConstantName(NORB_FUNC_TYPE_HDR, norbhost::SettingField::kOption, 0) + ", 1 " +
                    norbhost::ConstantName(NORB_FUNC_TYPE_HDR, norbhost::SettingField::kOption, 1) + ", 2 or more " +
                    norbhost::ConstantName(NORB_FUNC_TYPE_HDR, norbhost::SettingField::kOption, 2) +
                    ", only scenes judged dark";
        text += ")";
    }
    return text + "; " + NamesWhere([](const norbhost::FunctionInfo &f) { return f.option_name() == nullptr; }) +
           " take none. Until set, the function's own default. A value the library refuses stops the stream with an "
           "element error";
}

// Registers the enum type on the first call and returns the same type afterwards. The once_flag
// matters because GLib refuses a second registration under the same name.
GType FunctionEnumType() {
    static GType type = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        const auto &functions = norbhost::Functions();
        // GObject keeps the pointer to this array instead of copying it, so it is allocated and
        // never freed. The extra zeroed entry is the terminator GLib looks for.
        GEnumValue *values = g_new0(GEnumValue, functions.size() + 1);
        for (size_t i = 0; i < functions.size(); ++i) {
            values[i].value = functions[i].type;
            // The rewritten title is a temporary string, so it has to be interned to outlive this
            // loop. The nick is the table's own pointer and relies on the table living as long as
            // the type.
            values[i].value_name = Keep(InElementTerms(functions[i].title));
            values[i].value_nick = functions[i].name;
        }
        type = g_enum_register_static("GstNorbEnhanceFunction", values);
    });
    return type;
}

}  // namespace

void InstallProperties(GObjectClass *klass) {
    // With G_PARAM_STATIC_STRINGS GObject stores the text pointers as given. A text built at run
    // time must therefore pass through Keep; literals can be handed over directly.
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
    const norbhost::FunctionInfo &f = DefaultFunction();
    g_object_class_install_property(
        klass, PROP_FUNCTION,
        g_param_spec_enum("function", "Function", Keep(FunctionBlurb()), FunctionEnumType(), kDefaultFunction, flags));
    // The full int range is accepted because the valid range depends on the function selected,
    // which a property spec cannot express. The default shown is that of the default function
    // only; reading the property gives the current function's.
    g_object_class_install_property(klass, PROP_STRENGTH,
                                    g_param_spec_int("strength", "Strength", Keep(StrengthBlurb()), G_MININT, G_MAXINT,
                                                     f.strength_default(), flags));
    g_object_class_install_property(
        klass, PROP_OPTION,
        g_param_spec_int("option", "Option", Keep(OptionBlurb()), G_MININT, G_MAXINT, f.option_default(), flags));
    g_object_class_install_property(
        klass, PROP_ROI_X,
        g_param_spec_int("roi-x", "Region left", "Left edge of the region to enhance, in luma pixels", 0, G_MAXINT, 0,
                         flags));
    g_object_class_install_property(
        klass, PROP_ROI_Y,
        g_param_spec_int("roi-y", "Region top", "Top edge of the region to enhance, in luma pixels", 0, G_MAXINT, 0,
                         flags));
    // The 0 is stored as it is and resolved against the frame size in MakeParam: with roi-x 100 on
    // a 1920-pixel-wide stream the region becomes 1820 wide. It thus keeps reaching the edge when
    // the caps change.
    g_object_class_install_property(
        klass, PROP_ROI_WIDTH,
        g_param_spec_int("roi-width", "Region width",
                         "Width of the region to enhance, in luma pixels; 0: from roi-x to the right edge of the "
                         "frame (with roi-x 0, the whole width). Pixels outside the region stay unchanged; a region "
                         "the library refuses stops the stream with an element error",
                         0, G_MAXINT, 0, flags));
    g_object_class_install_property(
        klass, PROP_ROI_HEIGHT,
        g_param_spec_int("roi-height", "Region height",
                         "Height of the region to enhance, in luma pixels; 0: from roi-y to the bottom edge of the "
                         "frame (with roi-y 0, the whole height)",
                         0, G_MAXINT, 0, flags));
    g_object_class_install_property(
        klass, PROP_TEMPORAL,
        g_param_spec_boolean("temporal", "Temporal",
                             "Denoise: filter against the frames before and after (the mode's delay: 2 frames for "
                             "norb's own mode, the default; 1 for the documented modes, option 1 and 0). The "
                             "element then holds that many frames back (reported as that many frames of latency) "
                             "so that every buffer keeps its timestamps with its own content, and pushes the held "
                             "frames at end of stream. FALSE: each frame filtered alone, no latency. HDR: smooth "
                             "the tone-mapping levels along the stream (FALSE: judge each frame alone)",
                             TRUE, flags));
}

// Must run before any other access to the settings, since their accessors dereference function.
// The set flags stay false, so Strength() and Option() follow whichever function is selected. The
// region and temporal keep their member initializers, which have to agree with the defaults in
// InstallProperties, because GObject does not apply those to an instance itself.
void InitSettings(Settings *settings) {
    settings->function = &DefaultFunction();
    settings->strength = settings->function->strength_default();
    settings->option = settings->function->option_default();
}

// Returning a copy lets a whole buffer be processed under one consistent set of values without
// holding the lock, even if the application changes a property meanwhile.
Settings Snapshot(GstNorbEnhance *self) {
    GST_OBJECT_LOCK(self);
    Settings s = *self->settings;
    GST_OBJECT_UNLOCK(self);
    return s;
}

void SetProperty(GObject *object, guint id, const GValue *value, GParamSpec *property) {
    GstNorbEnhance *self = Self(object);
    bool renegotiate = false;
    GST_OBJECT_LOCK(self);
    Settings &s = *self->settings;
    // Taken before the switch so that the effect of any property on the latency is caught by one
    // comparison. For example, temporal=false on denoise in norb's own mode takes the count from 2
    // to 0, while a new strength leaves it alone.
    const int32_t was_held = s.HeldFrames();
    switch (id) {
    case PROP_FUNCTION: {
        const norbhost::FunctionInfo *f = norbhost::FunctionOfType(g_value_get_enum(value));
        if (f != nullptr) {
            // Compared before the assignment, while s.function is still the old one. An unknown
            // value leaves the function unchanged, so the pointer never becomes null.
            renegotiate = !SameOffer(*f, *s.function);
            s.function = f;
        }
        break;
    }
    case PROP_STRENGTH:
        s.strength = g_value_get_int(value);
        // From here on the value holds for every function selected later, even if it equals the
        // current default; nothing in this file clears the flag.
        s.strength_set = true;
        break;
    case PROP_OPTION:
        s.option = g_value_get_int(value);
        s.option_set = true;
        break;
    case PROP_ROI_X: s.roi_x = g_value_get_int(value); break;
    case PROP_ROI_Y: s.roi_y = g_value_get_int(value); break;
    case PROP_ROI_WIDTH: s.roi_width = g_value_get_int(value); break;
    case PROP_ROI_HEIGHT: s.roi_height = g_value_get_int(value); break;
    case PROP_TEMPORAL: s.temporal = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property); break;
    }
    const bool latency_changed = was_held != s.HeldFrames();
    GST_OBJECT_UNLOCK(self);
    // Both calls wait until the lock is released: the object lock is not recursive, and an event
    // or message sent from here can lead to code that takes it.
    if (renegotiate) gst_base_transform_reconfigure_sink(GST_BASE_TRANSFORM(self));
    if (latency_changed) PostLatency(self);
}

void GetProperty(GObject *object, guint id, GValue *value, GParamSpec *property) {
    GstNorbEnhance *self = Self(object);
    GST_OBJECT_LOCK(self);
    const Settings &s = *self->settings;
    switch (id) {
    case PROP_FUNCTION: g_value_set_enum(value, s.function->type); break;
    // Reports the value in effect, not the stored one: until the property is set, this is the
    // current function's default and changes with the function. The option below works the same
    // way.
    case PROP_STRENGTH: g_value_set_int(value, s.Strength()); break;
    case PROP_OPTION: g_value_set_int(value, s.Option()); break;
    case PROP_ROI_X: g_value_set_int(value, s.roi_x); break;
    case PROP_ROI_Y: g_value_set_int(value, s.roi_y); break;
    case PROP_ROI_WIDTH: g_value_set_int(value, s.roi_width); break;
    case PROP_ROI_HEIGHT: g_value_set_int(value, s.roi_height); break;
    case PROP_TEMPORAL: g_value_set_boolean(value, s.temporal); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property); break;
    }
    GST_OBJECT_UNLOCK(self);
}

}  // namespace norbgst
