/*
 * Turns the argument vector of norb into one Command: a run, a sample, a join, a plan, help text,
 * the version or an error with its message. ParseCommandLine picks the parser by the first word,
 * and that parser walks the rest through an ArgCursor. ParseRun starts from the function's
 * defaults, lets each switch change the RunRequest from left to right, then checks the rules
 * between switches once all are known. Parsers report a refusal by returning a Command and leave
 * printing to the caller. The help texts at the end take part of their content from the same
 * settings table that the parser reads.
 */
#include "tools/cli/cli_options.h"

#include <cctype>
#include <climits>
#include <cstring>
#include <sstream>

#include <sys/stat.h>

#include "tools/media/y4m.h"

#ifndef NORB_VERSION_STRING
// Stands in when the build defines no version, so that VersionText still compiles and prints "norb
// unknown".
#define NORB_VERSION_STRING "unknown"
#endif

namespace norbtool {
namespace {

// Reads a whole decimal number within [lo, hi], both ends included. Spaces, a trailing unit or an
// empty text make it fail, and *value is then left as it was, which callers that try two ranges in
// a row depend on.
bool ParseInt(const std::string &text, int64_t lo, int64_t hi, int64_t *value) {
    // Twelve characters, sign and leading zeros counted, keep v below 10^12, so the int64_t sum
    // below cannot overflow before the range is tested. 2147483648 against INT32_MAX is thus read
    // exactly and then refused.
    if (text.empty() || text.size() > 12) return false;
    size_t i = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        i = 1;
    }
    // A sign with no digit after it would otherwise pass as 0.
    if (i == text.size()) return false;
    int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
    }
    if (negative) v = -v;
    // The range is tested after the sign is applied: "-6" gives v = 6, then -6, which has to lie
    // in [lo, hi].
    if (v < lo || v > hi) return false;
    *value = v;
    return true;
}

// Takes exactly four numbers, such as "0,0,640,360". They are checked as int32_t values and no
// more, so a negative or zero width passes here. roi is written after all four have parsed, never
// in part.
bool ParseRoi(const std::string &text, NORB_Rect *roi) {
    int64_t v[4];
    std::string rest = text;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = rest.find(',');
        // The first three numbers end at a comma and the fourth is all that remains. With
        // "1,2,3,4,5" the fourth part is "4,5", which ParseInt refuses at the comma, so a fifth
        // number cannot slip by.
        const std::string part = i < 3 ? rest.substr(0, comma) : rest;
        if ((i < 3 && comma == std::string::npos) || !ParseInt(part, INT32_MIN, INT32_MAX, &v[i])) return false;
        if (i < 3) rest = rest.substr(comma + 1);
    }
    roi->x = static_cast<int32_t>(v[0]);
    roi->y = static_cast<int32_t>(v[1]);
    roi->width = static_cast<int32_t>(v[2]);
    roi->height = static_cast<int32_t>(v[3]);
    return true;
}

// A parser returns this straight away, so the first problem from the left is the one reported and
// whatever was parsed until then is dropped with the local Command.
Command Error(const std::string &text) {
    Command c;
    c.kind = Command::Kind::kError;
    c.text = text;
    return c;
}

// --preview or --log naming standard output, which carries the frames alone.
Command StdoutRefusal(const std::string &option, const std::string &value) {
    // The --preview and --log rows of the switch table report through a string, so they take just
    // the text of this Command.
    return Error("invalid option: " + option + " " + value + ": standard output carries only frames; name a file");
}

// Help travels the same way as an error, as a Command with text, but under its own kind, so the
// caller can tell a request for help from a refusal.
Command Help(const std::string &text) {
    Command c;
    c.kind = Command::Kind::kHelp;
    c.text = text;
    return c;
}

// Splits "--name=value" and fetches a separate value argument when needed.
class ArgCursor {
public:
    // start is the index of the first argument to read: 2 after a function name, 3 after "plan"
    // and its function. argv is kept as a pointer and has to outlive the cursor.
    ArgCursor(int argc, const char *const *argv, int start) : argc_(argc), argv_(argv), i_(start) {}
    bool Done() const { return i_ >= argc_; }
    // Advances to the next argument; returns it and splits an attached value.
    std::string Next() {
        // There is no bounds test here, so the caller has to see Done() return false first. An
        // attached value of the previous argument that nobody fetched is forgotten at this point.
        std::string arg = argv_[i_++];
        attached_.clear();
        has_attached_ = false;
        // The size test keeps a bare "--" whole. Single-dash arguments are not split either:
        // "-j=4" stays one word and matches no switch, while "--jobs=4" becomes "--jobs" with the
        // value "4".
        if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
            // The first = ends the name, so "--log=a=b" gives the value "a=b". "--log=" gives an
            // empty value that counts as attached, which differs from no value at all.
            const size_t eq = arg.find('=');
            if (eq != std::string::npos) {
                attached_ = arg.substr(eq + 1);
                has_attached_ = true;
                arg = arg.substr(0, eq);
            }
        }
        return arg;
    }
    // Prefers the attached value and otherwise takes the next argument as it stands, even one that
    // starts with a dash, so "--strength -6" works. False means that the command line ended before
    // a value came.
    bool Value(std::string *value) {
        if (has_attached_) {
            *value = attached_;
            // Cleared so that one attached value is handed out once; a second call would move on
            // to the next argument.
            has_attached_ = false;
            return true;
        }
        if (i_ >= argc_) return false;
        *value = argv_[i_++];
        return true;
    }
    // Lets ParseRun refuse "--quiet=1", where a switch without a value was given one.
    bool HasAttached() const { return has_attached_; }
    // After "--": the rest, each as it stands.
    void TakeRest(std::vector<std::string> *positional) {
        while (i_ < argc_) positional->push_back(argv_[i_++]);
    }

private:
    int argc_;
    const char *const *argv_;
    // Index of the next unread argument. Next, Value and TakeRest all move it forward, so the
    // order in which they are called decides which argument serves as name or value.
    int i_;
    std::string attached_;
    bool has_attached_ = false;
};

// A lone "-" is not an option: it is the name of standard input or output. Anything longer with a
// leading dash counts as one, so a file name of that form has to follow "--".
bool IsOption(const std::string &arg) { return arg.size() > 1 && arg[0] == '-'; }

// Just the characters of text are lowered, so tail has to be given in lower case: "OUT.PNG"
// matches ".png", but no text would match ".PNG".
bool EndsWithNoCase(const std::string &text, const std::string &tail) {
    if (text.size() < tail.size()) return false;
    // The cast to unsigned char matters for names with bytes above 127, since tolower is undefined
    // for negative values other than EOF. The size test above keeps the index from wrapping below
    // zero.
    for (size_t i = 0; i < tail.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - tail.size() + i])) != tail[i]) return false;
    return true;
}

// Switches write into c.sample as they come, and a field whose switch is absent keeps the initial
// value of SampleRequest. On a repeated switch the last one wins.
Command ParseSample(ArgCursor *args) {
    Command c;
    c.kind = Command::Kind::kSample;
    SampleRequest &s = c.sample;
    std::vector<std::string> positional;
    while (!args->Done()) {
        const std::string arg = args->Next();
        std::string value;
        int64_t n = 0;
        // Help ends the parsing at once: errors further right go unseen, while one further left
        // has already been returned.
        if (arg == "--help" || arg == "-h") return Help(SampleHelp());
        if (arg == "--") {
            args->TakeRest(&positional);
        } else if (arg == "--quiet" || arg == "-q") {
            s.quiet = true;
        } else if (arg == "--frames") {
            // Value has to run before ParseInt because it fills value; a missing value and a bad
            // one share the same message.
            if (!args->Value(&value) || !ParseInt(value, 1, 100000, &n))
                return Error("invalid option: --frames takes a number of frames from 1 to 100000");
            s.frames = static_cast<int32_t>(n);
        } else if (arg == "--size") {
            // ParseSize writes straight into the request and the bounds are tested on the result.
            // That is harmless on failure, because the Error returned replaces the whole Command.
            if (!args->Value(&value) || !ParseSize(value, &s.width, &s.height) || s.width < 16 || s.height < 16 ||
                s.width > NORB_MAX_WIDTH || s.height > NORB_MAX_HEIGHT)
                return Error("invalid option: --size takes WxH, from 16x16 to " + std::to_string(NORB_MAX_WIDTH) + "x" +
                             std::to_string(NORB_MAX_HEIGHT) + " (for example 320x240)");
        } else if (arg == "--noise") {
            if (!args->Value(&value) || !ParseInt(value, 0, 64, &n))
                return Error("invalid option: --noise takes a noise level from 0 to 64");
            s.noise = static_cast<int32_t>(n);
        } else if (IsOption(arg)) {
            return Error("invalid option: " + arg + " is not an option of sample (see norb sample --help)");
        } else {
            // Reached by "-" as well, since IsOption does not count it as an option.
            positional.push_back(arg);
        }
    }
    // Exactly one name is needed; two are refused rather than one of them being ignored.
    if (positional.size() != 1) return Error("usage: norb sample OUT.y4m [--frames N] [--size WxH] [--noise N]");
    s.output = positional[0];
    return c;
}

// norb join [--stream N] [-q] INPUT OUTPUT PART...
Command ParseJoin(ArgCursor *args) {
    // Shares RunRequest with the enhancing runs, but no function is set in it here, so code
    // handling a kJoin command must not count on run.function.
    Command c;
    c.kind = Command::Kind::kJoin;
    RunRequest &r = c.run;
    std::vector<std::string> positional;
    const std::string usage = "usage: norb join [--stream N] [-q] INPUT OUTPUT PART... (the parts in order)";
    while (!args->Done()) {
        const std::string arg = args->Next();
        std::string value;
        int64_t n = 0;
        if (arg == "--") {
            // TakeRest uses up the cursor, so the loop ends by its own condition after this.
            args->TakeRest(&positional);
        } else if (arg == "--quiet" || arg == "-q") {
            r.quiet = true;
        } else if (arg == "--stream") {
            if (!args->Value(&value) || !ParseInt(value, 0, INT32_MAX, &n))
                return Error("invalid option: --stream takes a stream number from 0");
            r.stream = static_cast<int32_t>(n);
        } else if (IsOption(arg)) {
            return Error("invalid option: " + arg + " is not an option of join; " + usage);
        } else {
            positional.push_back(arg);
        }
    }
    // INPUT, OUTPUT and at least one PART, hence three names.
    if (positional.size() < 3) return Error(usage);
    r.input = positional[0];
    r.output = positional[1];
    // The parts keep the order of the command line: "in.mkv out.mkv p1 p2" gives input in.mkv,
    // output out.mkv and inputs {p1, p2}. In a batch the same field holds the input files instead.
    r.inputs.assign(positional.begin() + 2, positional.end());
    return c;
}

// --start TIME or --duration TIME.
bool ParseRangeTime(const std::string &arg, const std::string &value, double *seconds, std::string *error) {
    // The message differs for text that is no time and for a time that is too long, so the two are
    // tested apart. *seconds may already hold the excessive value when false is returned.
    if (!ParseTime(value, seconds)) {
        *error = "invalid option: " + arg + " " + value + ": takes a time (12.5, 1:02.5 or 1:00:02.5)";
        return false;
    }
    if (*seconds > kMaxRangeSeconds) {
        *error = "invalid option: " + arg + " " + value + ": takes at most 1000000000 seconds (about 31 years)";
        return false;
    }
    return true;
}

// A switch's number of [lo, hi]; the message says what it takes.
template <typename T>
bool ParseNumber(const std::string &arg, const std::string &value, int64_t lo, int64_t hi, const char *takes, T *out,
                 std::string *error) {
    // The number is read as int64_t and narrowed after the range test, so the caller's lo and hi
    // have to fit T. *out keeps its value on failure.
    int64_t n = 0;
    if (!ParseInt(value, lo, hi, &n)) {
        *error = "invalid option: " + arg + " " + value + ": takes " + takes;
        return false;
    }
    *out = static_cast<T>(n);
    return true;
}

// --codec NAME or --preset NAME.
bool ParseName(const std::string &arg, const std::string &value, std::string *name, std::string *error) {
    // An empty name, as from "--codec=", is refused because an empty codec in the request stands
    // for "not given", as the --lossless check in ParseRun reads it. Whether an encoder of that
    // name exists is not tested here.
    if (value.empty()) {
        *error = "invalid option: " + arg + " takes a name";
        return false;
    }
    *name = value;
    return true;
}

// The run's switches that are not a function's settings, each named once:
// whether it takes a value, the function it belongs to (-1: every function)
// and what it does to the request (false with the message).
struct RunSwitch {
    // The long name also identifies the row: ParseRun compares it to tell which switches to
    // forward, whichever spelling the user typed.
    const char *name;
    const char *short_name;  // or null
    // ParseRun fetches the value before it calls apply, so a row with false here gets an empty
    // value.
    bool takes_value;
    int32_t only_type;
    // A plain function pointer, which is why the lambdas in the table capture nothing and get
    // everything through their parameters.
    bool (*apply)(const std::string &arg, const std::string &value, RunRequest *r, std::string *error);
};

// The rows without a value return their own assignment to save a line: "r->quiet = true" is true,
// and "!(r->pad = false)" is true too. A new row that clears a flag needs the same negation, or
// ParseRun would take it for a failure and return an Error with an empty message.
const RunSwitch kRunSwitches[] = {
    {"--roi", nullptr, true, -1,
     [](const std::string &, const std::string &value, RunRequest *r, std::string *error) {
         if (!ParseRoi(value, &r->roi)) {
             *error = "invalid option: --roi " + value + ": takes x,y,width,height in luma pixels";
             return false;
         }
         // Set apart from roi itself, so that a region that was given can be told from the
         // rectangle's initial content.
         r->has_roi = true;
         return true;
     }},
    {"--spatial", nullptr, false, NORB_FUNC_TYPE_DENOISE,
     [](const std::string &, const std::string &, RunRequest *r, std::string *) { return r->spatial = true; }},
    {"--per-frame", nullptr, false, NORB_FUNC_TYPE_HDR,
     [](const std::string &, const std::string &, RunRequest *r, std::string *) { return r->per_frame = true; }},
    {"--size", nullptr, true, -1,
     [](const std::string &, const std::string &value, RunRequest *r, std::string *error) {
         // ParseSize fills both fields in one go. ParseRun later takes raw_width > 0 as the sign
         // that --size was given.
         if (ParseSize(value, &r->raw_width, &r->raw_height)) return true;
         *error = "invalid option: --size " + value + ": takes WxH (for example 1280x720)";
         return false;
     }},
    // The default; kept for command lines written before it was.
    {"--pad", nullptr, false, -1,
     [](const std::string &, const std::string &, RunRequest *r, std::string *) { return r->pad = true; }},
    {"--no-pad", nullptr, false, -1,
     [](const std::string &, const std::string &, RunRequest *r, std::string *) { return !(r->pad = false); }},
    {"--preview", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         // An empty name would look like "no preview" to the later checks, which test
         // preview.empty(). The .png ending is checked at the end of ParseRun, not here.
         if (value.empty() || value == "-") {
             *error = "invalid option: --preview takes a file name (FILE.png)";
             return false;
         }
         // "-" was caught above with its own message; this catches the device paths that reach the
         // same stream.
         if (IsStdoutName(value)) {
             *error = StdoutRefusal(arg, value).text;
             return false;
         }
         r->preview = value;
         return true;
     }},
    {"--preview-frame", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         return ParseNumber(arg, value, 0, INT32_MAX, "a frame number from 0", &r->preview_frame, error);
     }},
    {"--quiet", "-q", false, -1,
     [](const std::string &, const std::string &, RunRequest *r, std::string *) { return r->quiet = true; }},
    {"--start", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         return ParseRangeTime(arg, value, &r->range.start, error);
     }},
    {"--duration", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         return ParseRangeTime(arg, value, &r->range.duration, error);
     }},
    {"--frames", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         // Zero is refused, so a count in the request that came from this switch is at least 1.
         return ParseNumber(arg, value, 1, INT32_MAX, "a number of frames from 1", &r->range.frames, error);
     }},
    {"--stream", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         return ParseNumber(arg, value, 0, INT32_MAX, "a stream number from 0", &r->stream, error);
     }},
    {"--codec", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         return ParseName(arg, value, &r->codec, error);
     }},
    {"--preset", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         return ParseName(arg, value, &r->preset, error);
     }},
    {"--crf", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         return ParseNumber(arg, value, 0, 63, "0 to 63", &r->crf, error);
     }},
    {"--yes", "-y", false, -1,
     [](const std::string &, const std::string &, RunRequest *r, std::string *) { return r->overwrite = true; }},
    {"--jobs", "-j", true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         // Starts at 1 because ParseRun and the plan command read jobs > 0 as "--jobs was given".
         return ParseNumber(arg, value, 1, 256, "a number of workers from 1 to 256", &r->jobs, error);
     }},
    {"--segment", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         const size_t slash = value.find('/');
         int64_t k = 0, n = 0;
         // N is read first since it is the upper bound of K. For "3/8", n becomes 8 and then 3 is
         // accepted within 1 to 8; "9/8" and "0/8" fail on K, and "2/" fails on the empty N.
         if (slash == std::string::npos || !ParseInt(value.substr(slash + 1), 1, 256, &n) ||
             !ParseInt(value.substr(0, slash), 1, n, &k)) {
             *error = "invalid option: " + arg + " " + value + ": takes K/N, segment K of N (N from 1 to 256)";
             return false;
         }
         // K stays counted from 1. A segment_count above 0 is what the rest of the parser takes as
         // "--segment was given".
         r->segment_index = static_cast<int32_t>(k);
         r->segment_count = static_cast<int32_t>(n);
         return true;
     }},
    {"--lossless", nullptr, false, -1,
     [](const std::string &, const std::string &, RunRequest *r, std::string *) { return r->lossless = true; }},
    {"--log", nullptr, true, -1,
     [](const std::string &arg, const std::string &value, RunRequest *r, std::string *error) {
         // An empty log name means "no --log" to CheckBatch, so it may not come from the user.
         if (value.empty()) {
             *error = "invalid option: --log takes a file name";
             return false;
         }
         if (value == "-" || IsStdoutName(value)) {
             *error = StdoutRefusal(arg, value).text;
             return false;
         }
         r->log = value;
         return true;
     }},
};

// Matches whole names, with no abbreviations. A value attached with = has to be cut off already,
// as ArgCursor::Next does. The pointer leads into the static table and stays valid for the whole
// run.
const RunSwitch *FindRunSwitch(const std::string &arg) {
    for (const RunSwitch &s : kRunSwitches)
        if (arg == s.name || (s.short_name != nullptr && arg == s.short_name)) return &s;
    return nullptr;
}

// The setting row the tool spells as arg for function (--NAME), or null.
const Setting *SwitchSetting(int32_t function, const std::string &arg) {
    // The size test leaves out a bare "--", whose name after the dashes would be empty.
    if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) return nullptr;
    const Setting *s = FindSetting(function, arg.c_str() + 2);
    // A row can exist in the settings table without a switch on the command line; it is treated
    // here as unknown, so ParseRun refuses the name.
    return s != nullptr && s->tool_switch != SettingSwitch::kNone ? s : nullptr;
}

// Whether arg takes a value for some function (a function that lacks it
// still consumes the value before refusing the switch).
bool TakesValue(const std::string &arg) {
    // ParseRun handles --option itself, so no row of kRunSwitches would answer for it.
    if (arg == "--option") return true;
    // The run switches are asked before the settings, and their answer is final even for a switch
    // that belongs to another function.
    const RunSwitch *run = FindRunSwitch(arg);
    if (run != nullptr) return run->takes_value;
    // One function that takes a value for the name is enough, even if another one spells it as a
    // flag. A name that no function knows counts as taking none, so it ends in the "is not an
    // option" refusal.
    for (const FunctionInfo &f : Functions()) {
        const Setting *s = SwitchSetting(f.type, arg);
        if (s != nullptr && s->tool_switch != SettingSwitch::kFlag) return true;
    }
    return false;
}

// "never, always or dark": the constants of a function's field.
std::string ConstantNames(int32_t function, SettingField field) {
    // Constants spelled as a switch of their own are left out, because ApplySetting refuses them
    // as a value too; the message thus lists just what would be accepted.
    std::vector<const char *> names;
    int32_t count = 0;
    const Setting *settings = Settings(&count);
    for (int32_t i = 0; i < count; ++i)
        if (settings[i].function == function && settings[i].field == field &&
            settings[i].kind == SettingKind::kConstant && settings[i].tool_switch != SettingSwitch::kFlag)
            names.push_back(settings[i].name);
    std::string text;
    // The first name is tested before the last, so a single name gets no "or" in front. Two names
    // give "a or b", three give "a, b or c".
    for (size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    return text;
}

// A function's setting given on the command line as arg.
bool ApplySetting(const FunctionInfo &f, const Setting &s, const std::string &arg, const std::string &value,
                  RunRequest *r, std::string *error) {
    // Each setting lands in one of two numbers: the strength row in strength, every other field in
    // option. Several switches can therefore write the same option, and each case below has to
    // mind what an earlier one left there.
    int32_t *field = s.field == SettingField::kStrength ? &r->strength : &r->option;
    int64_t n = 0;
    switch (s.tool_switch) {
    case SettingSwitch::kValue:
        // The limits come from the setting's row, so the test and the message cannot drift apart.
        // For a setting in the low bits, an option of NORB_MODE_OWN | 5 given 3 becomes
        // NORB_MODE_OWN | 3; with the own flag clear, the 3 replaces the whole option.
        if (!ParseInt(value, s.min, s.max, &n)) {
            *error = "invalid option: " + arg + " " + value + " for " + f.name + ": takes " + RangeText(s.min, s.max);
            return false;
        }
        // A setting held in the option's low 16 bits (dehaze's saturation)
        // keeps an own mode's flags.
        if (s.field == SettingField::kOption && &s != f.option() && (*field & NORB_MODE_OWN) != 0)
            *field = (*field & ~0xFFFF) | static_cast<int32_t>(n);
        else
            *field = static_cast<int32_t>(n);
        break;
    case SettingSwitch::kNamed: {
        // The name is looked up among the constants of this function and field, and the constant's
        // number is stored, not its position. A constant with a flag switch is found by
        // FindConstant but refused here, in step with ConstantNames.
        const Setting *constant = FindConstant(f.type, s.field, value.c_str());
        if (constant == nullptr || constant->tool_switch == SettingSwitch::kFlag) {
            *error = "invalid option: " + arg + " " + value + " for " + f.name + ": takes " +
                     ConstantNames(f.type, s.field);
            return false;
        }
        *field = constant->default_value;
        break;
    }
    // With "--saturation 3 --documented" the option is NORB_MODE_OWN | 3 on arrival, and 3
    // remains: the own flag goes, the setting stays. With the low bits at zero the flag's
    // default_value is taken. In the reverse order the own flag is already gone and --saturation
    // stores a plain 3, so both orders agree.
    case SettingSwitch::kFlag:
        // A documented mode's switch keeps a setting already given in the
        // own mode's low bits (dehaze --saturation N --documented).
        *field = (*field & NORB_MODE_OWN) != 0 && (*field & 0xFFFF) != 0 ? (*field & 0xFFFF) : s.default_value;
        break;
    case SettingSwitch::kNone: break;
    }
    // The strength starts out at the function's default, so the number alone cannot show whether
    // the user chose it. ParseRun needs to know, for the documented default and for the --spatial
    // check.
    if (s.field == SettingField::kStrength) r->has_strength = true;
    return true;
}

// The names of a batch: inputs (files or folders) and an output folder.
Command CheckBatch(const std::string &usage, const std::vector<std::string> &positional, Command *c) {
    // r refers into *c, so the writes below land in the Command that is returned as a copy.
    // ParseRun has made sure of at least two names before calling this.
    RunRequest &r = c->run;
    const std::string &last = positional.back();
    // With two names and an OUTPUT that is no folder, the batch can have come from just one thing:
    // INPUT is a folder. That earns a message of its own before the general one below.
    if (!IsFolder(last) && (last.empty() || last.back() != '/') && positional.size() == 2)
        return Error("cannot read " + positional[0] +
                     " as a video: it is a folder; end OUTPUT with / to write its "
                     "files into a folder");
    // A trailing slash is enough, so OUTDIR need not exist yet. "a.mp4 b.mp4 c.mp4" is refused
    // here, which keeps c.mp4 from being taken for a folder.
    if (!IsFolder(last) && (last.empty() || last.back() != '/'))
        return Error(usage + "; several inputs or a folder write into a folder: end OUTDIR with / (" + last +
                     " is no folder)");
    // The bound i + 1 < size leaves out the last name, which is the output folder.
    for (size_t i = 0; i + 1 < positional.size(); ++i)
        if (positional[i] == "-" || IsStdoutName(positional[i]))
            return Error("invalid option: - in a batch: standard input is one stream; name the files");
    if (!r.preview.empty()) return Error("invalid option: --preview in a batch: preview one file at a time");
    if (r.segment_count > 0) return Error("invalid option: --segment in a batch: a segment is of one file");
    if (!r.log.empty()) return Error("invalid option: --log in a batch: each file keeps its own temporary log");
    // Folders among the inputs are stored as given; PlanBatch expands them later.
    r.inputs.assign(positional.begin(), positional.end() - 1);
    r.output = last;
    return *c;
}

// args has to stand just after the function name. The request keeps a pointer to f, so f has to
// outlive the Command. The loop judges each switch alone; rules between switches wait until after
// it, because switches may come in any order.
Command ParseRun(const FunctionInfo &f, ArgCursor *args) {
    Command c;
    c.kind = Command::Kind::kRun;
    RunRequest &r = c.run;
    r.function = &f;
    // The defaults go in before any switch is read, since ApplySetting looks at the flags already
    // in option to decide what to keep.
    r.strength = f.strength_default();
    r.option = f.option_default();
    std::vector<std::string> positional;
    const std::string where = std::string(" (see norb ") + f.name + " --help)";
    while (!args->Done()) {
        const std::string arg = args->Next();
        std::string value;
        int64_t n = 0;
        if (arg == "--") {  // the end of the options: names that start with - follow
            args->TakeRest(&positional);
            break;
        }
        // Options and names may be mixed freely: a name is set aside and the reading goes on, so
        // switches after OUTPUT still count.
        if (arg == "-" || !IsOption(arg)) {
            positional.push_back(arg);
            continue;
        }
        // Whether a value follows is settled before the switch is judged. Otherwise the value of a
        // refused or foreign switch could be taken for a file name, or a value such as -6 for an
        // option.
        const bool needs_value = TakesValue(arg);
        if (!needs_value && args->HasAttached()) return Error("invalid option: " + arg + " takes no value" + where);
        if (needs_value && !args->Value(&value)) return Error("invalid option: " + arg + " needs a value" + where);
        // --help takes no value, so it passes the two tests above, and "--help=x" is refused by
        // the first of them.
        if (arg == "--help" || arg == "-h") return Help(FunctionHelp(f));
        std::string error;
        // Both tables are searched, and a setting of this function wins over a run switch of the
        // same name. A setting of another function is not found here and falls through to the
        // refusal.
        const Setting *setting = SwitchSetting(f.type, arg);
        const RunSwitch *run = FindRunSwitch(arg);
        if (setting != nullptr) {
            if (!ApplySetting(f, *setting, arg, value, &r, &error)) return Error(error);
        } else if (arg == "--option" && f.option_name() != nullptr) {
            // The library's option value as a number, under its generic name;
            // values with the own-mode flag reach the function's own mode.
            const int64_t own_max = NORB_MODE_OWN | NORB_RANGE_FULL | NORB_MATRIX_BT709 | 0xFFFF;
            // Two ranges are tried: the function's plain one, then the numbers from NORB_MODE_OWN
            // up to all accepted bits together, where the own flag itself has to be set. ParseInt
            // writes n on success alone, so n holds the number from whichever try passed.
            if (!ParseInt(value, f.option_min(), f.option_max(), &n) &&
                !(ParseInt(value, NORB_MODE_OWN, own_max, &n) && (n & NORB_MODE_OWN) != 0))
                return Error("invalid option: --option " + value + " for " + f.name + " (its " + f.option_name() +
                             "): takes " + RangeText(f.option_min(), f.option_max()));
            r.option = static_cast<int32_t>(n);
        } else if (run != nullptr && (run->only_type < 0 || run->only_type == f.type)) {
            if (!run->apply(arg, value, &r, &error)) return Error(error);
        } else {
            // Also reached by switches that exist elsewhere, such as --spatial on any function but
            // denoise.
            return Error("invalid option: " + arg + " is not an option of " + f.name + where);
        }
        // Keeps the accepted switches for passing on to other runs, without --yes and --jobs,
        // which steer the batch as a whole. run->name is the long name, so -y and -j are held back
        // too.
        if (run == nullptr || (std::strcmp(run->name, "--yes") != 0 && std::strcmp(run->name, "--jobs") != 0)) {
            r.forwarded.push_back(arg);
            // The value goes in as an argument of its own: "--strength=3" is stored as
            // "--strength" and "3", which parses to the same thing.
            if (needs_value) r.forwarded.push_back(value);
        }
    }
    const std::string usage = std::string("usage: norb ") + f.name +
                              " [options] INPUT OUTPUT (- for standard input or output), or INPUT... OUTDIR/";
    if (positional.size() < 2) return Error(usage);
    const std::string &last = positional.back();
    // Any one sign makes a batch: three or more names, an OUTDIR ending in / or existing as a
    // folder, or a folder as the first name. "in.mp4 out/" is thus a batch of one file, while
    // "in.mp4 out.mp4" is a single run.
    r.batch = positional.size() > 2 || (!last.empty() && last.back() == '/') || IsFolder(last) ||
              IsFolder(positional[0]);
    // The batch leaves here, so the checks below, from the documented strength to --size, are not
    // applied to its request.
    if (r.batch) return CheckBatch(usage, positional, &c);
    r.input = positional[0];
    // The device spellings of standard output become "-", so later code has a single name to
    // compare with.
    r.output = IsStdoutName(positional[1]) ? "-" : positional[1];
    if (r.segment_count > 0 && r.jobs > 0)
        return Error("invalid option: --segment runs one segment on one worker; leave out --jobs");
    // Each segment is a run of its own on the same input, which a pipe cannot serve twice.
    if (r.segment_count > 0 && (!r.preview.empty() || r.input == "-"))
        return Error(std::string("invalid option: --segment with ") +
                     (r.input == "-" ? "standard input: a pipe is read once" : "--preview: preview one whole run"));
    // A documented mode without a strength given runs at its own default.
    const Setting *documented_strength = FindConstant(f.type, SettingField::kStrength, "documented-strength");
    // Has to wait for the end of the loop, as --documented may come after --strength or before it.
    // A strength the user gave is kept; otherwise the default stored at the start gives way to the
    // documented one.
    if (!r.has_strength && documented_strength != nullptr && (r.option & NORB_MODE_OWN) == 0)
        r.strength = documented_strength->default_value;
    // Applies when the user typed --strength, whatever the number; the default strength does not
    // trigger it.
    if (r.spatial && r.has_strength && (r.option & NORB_MODE_OWN) == 0)
        return Error(
            "invalid option: --strength with --spatial and a documented mode: the spatial (bilateral) "
            "filter has fixed tables, so every strength gives the same frames; --strength sets the "
            "temporal filter (norb's own mode, the default, takes it with --spatial)");
    // Names are compared as typed, so two spellings of one file are not seen as equal. "-" is left
    // out because it names a stream.
    if (r.output != "-" && r.output == r.preview)
        return Error("invalid option: --preview must name another file than OUTPUT");
    // Any case of the ending is accepted, .PNG included.
    if (!r.preview.empty() && !EndsWithNoCase(r.preview, ".png"))
        return Error("invalid option: --preview " + r.preview + ": the picture is written as PNG; name it FILE.png");
    if (r.lossless && !r.codec.empty())
        return Error("invalid option: --lossless picks the codec (FFV1); leave out --codec " + r.codec);
    // With raw input on standard input the name is "-", so --size stays allowed there and tells
    // raw frames from y4m.
    if (r.raw_width > 0 && IsY4mName(r.input))
        return Error("invalid option: --size is for raw .yuv input; " + r.input + " carries its size in its header");
    return c;
}

}  // namespace

// Compares spellings without asking the file system. "-" is not among them, so callers for which
// it matters test it separately.
bool IsStdoutName(const std::string &path) {
    return path == "/dev/stdout" || path == "/dev/fd/1" || path == "/proc/self/fd/1";
}

// stat follows symbolic links, so a link to a folder counts as one. A missing path, a path that
// cannot be examined and an empty name all give false.
bool IsFolder(const std::string &path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Null for an unknown name; callers test for it before they use the result.
const FunctionInfo *FindFunction(const std::string &name) { return norbhost::FindFunction(name.c_str()); }

// -1 tells the caller that no HDR constant has that name.
int32_t HdrStyleFromName(const std::string &name) {
    const Setting *style = FindConstant(NORB_FUNC_TYPE_HDR, SettingField::kOption, name.c_str());
    return style != nullptr ? style->default_value : -1;
}

// The way back from HdrStyleFromName. FunctionHelp uses it to print the default style by name.
const char *HdrStyleName(int32_t style) { return ConstantName(NORB_FUNC_TYPE_HDR, SettingField::kOption, style); }

// request.function must be set, so this is not for a join. Denoise is temporal unless --spatial
// was given. Every other function looks at per_frame, which the parser sets for HDR alone.
int32_t VideoModeFor(const RunRequest &request, int32_t width, int32_t height) {
    const int32_t type = request.function->type;
    const bool temporal = type == NORB_FUNC_TYPE_DENOISE ? !request.spatial : !request.per_frame;
    return norbhost::VideoModeFor(type, temporal, request.option, width, height);
}

// Reads nothing but the arguments, apart from the folder tests on the names, and starts no work:
// the kind of the returned Command tells the caller what to do.
Command ParseCommandLine(int argc, const char *const *argv) {
    // Guards argv[1], which is read next.
    if (argc < 2) return Error("no function given (usage: norb <function> [options] INPUT OUTPUT; see norb --help)");
    const std::string first = argv[1];
    if (first == "--help" || first == "-h" || first == "help") {
        // "norb help dehaze" gives that function's help. An unknown topic falls through to the
        // main help and is not an error; after "--help" or "-h" a topic is not looked at.
        if (first == "help" && argc > 2) {
            const FunctionInfo *f = FindFunction(argv[2]);
            if (f != nullptr) return Help(FunctionHelp(*f));
            if (std::string(argv[2]) == "sample") return Help(SampleHelp());
        }
        return Help(MainHelp());
    }
    if (first == "--version" || first == "-V") {
        Command c;
        c.kind = Command::Kind::kVersion;
        c.text = VersionText();
        return c;
    }
    ArgCursor args(argc, argv, 2);
    // sample, join and plan are matched before the function table, so a function with one of these
    // names could not be reached.
    if (first == "sample") return ParseSample(&args);
    if (first == "join") return ParseJoin(&args);
    if (first == "plan") {
        const FunctionInfo *f = argc > 2 ? FindFunction(argv[2]) : nullptr;
        if (f == nullptr) return Error("usage: norb plan <function> [options] --jobs N INPUT OUTPUT");
        // Starts one argument later than the shared cursor, since argv[2] is the function here.
        ArgCursor plan_args(argc, argv, 3);
        // A plan accepts the same switches and obeys the same rules as the run it describes, by
        // going through the same parser. The kind is changed to kPlan once everything has passed.
        Command c = ParseRun(*f, &plan_args);
        // Errors and "norb plan dehaze --help" go back as they are.
        if (c.kind != Command::Kind::kRun) return c;
        if (c.run.batch) return Error("usage: norb plan <function> [options] --jobs N INPUT OUTPUT: one INPUT");
        // Without --jobs the count is below 2 as well, so this one test covers a missing number
        // and "--jobs 1".
        if (c.run.jobs < 2 || c.run.segment_count > 0)
            return Error("invalid option: norb plan takes --jobs N, the most segments (2 or more), and no --segment");
        c.kind = Command::Kind::kPlan;
        return c;
    }
    const FunctionInfo *f = FindFunction(first);
    if (f == nullptr) {
        std::string names;
        // Each name ends in a comma and a space because the message continues with "sample, plan,
        // join".
        for (const FunctionInfo &info : Functions()) names += std::string(info.name) + ", ";
        return Error((IsOption(first) ? "invalid option: " + first : "unknown function '" + first + "'") +
                     " (functions: " + names + "sample, plan, join; see norb --help)");
    }
    return ParseRun(*f, &args);
}

std::string VersionText() { return std::string("norb ") + NORB_VERSION_STRING + "\n"; }

// Fixed when the tool is built. The help texts ask it, so they offer the container switches just
// where they can work; the parser accepts those switches either way.
bool HasContainers() {
#ifdef NORB_HAVE_AV
    return true;
#else
    return false;
#endif
}

// Most of this text is typed by hand. Limits and defaults that appear in it have to be changed
// together with the code that applies them.
std::string MainHelp() {
    std::ostringstream out;
    out << "usage: norb <function> [options] INPUT OUTPUT\n"
           "       norb <function> [options] INPUT... OUTDIR/\n"
           "       norb plan <function> [options] --jobs N INPUT OUTPUT\n"
           "       norb join [--stream N] INPUT OUTPUT PART...\n"
           "       norb sample OUT.y4m [--frames N] [--size WxH] [--noise N]\n"
           "       norb <function> --help | norb --help | norb --version\n"
           "\n"
           "Enhances 8-bit 4:2:0 video, frame by frame, with the norb library.\n"
           "\n"
           "functions:\n";
    for (const FunctionInfo &f : Functions()) {
        // Pads the name to a column of 10: "dehaze" gets 4 spaces. A name longer than 10
        // characters would make the count wrap to a huge size and std::string throw, so names have
        // to stay within the column.
        out << "  " << f.name << std::string(10 - std::strlen(f.name), ' ') << f.title << "\n";
    }
    out << "  sample    write a small synthetic test clip\n"
           "\n"
           "INPUT and OUTPUT are YUV4MPEG2 (.y4m) or raw yuv420p (.yuv, size from --size WxH\n"
           "or a _WxH name hint); - is standard input or output (y4m unless --size is given);\n"
           "-- ends the options, for names that start with -.\n"
           "Several INPUTs, or a folder of video files, go into OUTDIR (ending in / or an\n"
           "existing folder), each under its own name.\n"
           "The output keeps the input's header: size, frame rate, interlacing, aspect, colour.\n";
    if (HasContainers())
        out << "Any video file FFmpeg's libraries open (.mp4, .mkv, .mov, .webm, .avi, ...) is read\n"
               "too, and OUTPUT's extension picks its container: the video is decoded, enhanced\n"
               "as 8-bit 4:2:0 and encoded (H.264 for .mp4/.mkv/.mov, VP9 for .webm); audio,\n"
               "subtitles, chapters and attachments are copied untouched, timestamps and\n"
               "metadata kept. INPUT is a file name or - (a pipe or FIFO too, its format told\n"
               "from its first bytes), never one of FFmpeg's URLs (file:, concat:, ...); a\n"
               "concat list, which names other files, is refused. Input deeper than 8 bits is\n"
               "enhanced as 8-bit and written at its own depth where the codec holds it.\n";
    else
        out << "This norb was built without FFmpeg's libraries: it reads and writes y4m and raw\n"
               "yuv only (install libavformat-dev, libavcodec-dev, libswscale-dev and rebuild\n"
               "for .mp4, .mkv, .webm, ...).\n";
    out << "\n"
           "common options:\n"
           "  --strength N         strength of the function (see norb <function> --help)\n"
           "  --option N           the function's second setting (dehaze --saturation,\n"
           "                       hdr --style, denoise 0 for --classic) as the library's number\n"
           "  --roi x,y,w,h        region to enhance, in luma pixels (default: the whole frame)\n"
           "  --no-pad             refuse widths the library cannot take instead of processing\n"
           "                       them with the right edge column repeated up to the next\n"
           "                       accepted width and cropping back, and (dehaze) leave the\n"
           "                       bottom rows below a multiple of 16 unenhanced instead of\n"
           "                       repeating the last row\n"
           "  --size WxH           frame size of raw input\n"
           "  --preview FILE.png   side-by-side before/after picture of one frame\n"
           "  --preview-frame N    frame of the preview, from 0 (default: the middle one, or\n"
           "                       the first when the length is not known)\n"
           "  --log FILE           keep the library's log in FILE (default: a temporary file)\n"
           "  -q, --quiet          no progress, summary or notes on standard error (warnings\n"
           "                       and errors still show)\n"
           "  --start TIME         start at this time (seconds, or [H:]M:S; frame-accurate)\n"
           "  --frames N           process N frames;  --duration TIME  process this long\n"
           "                       (on y4m and raw input counted in frames of its rate)\n"
           "  -j, --jobs N         workers of a batch (default: from the cores and memory);\n"
           "                       on one file, up to N segments where the mode allows\n"
           "  --segment K/N        segment K of the N the input splits into\n"
           "  -y, --yes            a batch replaces outputs that exist\n";
    if (HasContainers())
        out << "  --stream N           the video stream to enhance (default: the first)\n"
               "  --codec NAME         video encoder (default: libx264 for .mp4/.mkv/.mov,\n"
               "                       libvpx-vp9 for .webm, the container's own otherwise)\n"
               "  --crf N  --preset P  the encoder's quality and speed settings (default crf:\n"
               "                       18 for libx264/libx265, 24 for VP9, visually lossless)\n"
               "  --lossless           encode with FFV1 (.mkv, .avi)\n";
    out << "\n"
           "example:\n"
           "  norb sample demo.y4m && norb dehaze demo.y4m out.y4m --preview out.png\n"
           "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | norb denoise - - | ffmpeg -i - out.mp4\n";
    return out.str();
}

// The switch fills two pieces, purpose and settings, and the page is put together after it, so
// that the purpose can be printed above the usage of the options. A new function type needs a case
// here to get either.
std::string FunctionHelp(const FunctionInfo &f) {
    std::ostringstream out;
    // What the function is for, then what its settings do.
    std::ostringstream settings;
    const char *purpose = "";
    // The start of the --strength entry, shared by the cases below, with range and default taken
    // from the function's settings. Each case adds its own meaning right after the colon.
    const std::string strength = "  --strength N         " + RangeText(f.strength_min(), f.strength_max()) +
                                 " (default " + std::to_string(f.strength_default()) + "): ";
    switch (f.type) {
    case NORB_FUNC_TYPE_DEHAZE:
        purpose =
            "For hazy or foggy footage. By default norb's own mode: the haze is taken out by\n"
            "its model (the airlight read off the haziest bright region, the transmission\n"
            "from the dark channel, smoothed by the guided filter), luma and chroma alike, in\n"
            "the stream's range; footage without haze is left as it is.\n";
        settings << strength
                 << "in the own mode the share of the\n"
                    "                       estimated haze removed (0.19 x N); in the documented mode\n"
                    "                       the local-contrast gain (its default 2): detail pushed\n"
                    "                       away from a smoothed base, the levels stretched to 0-255\n"
                    "  --saturation N       1 to 5: in the own mode the recovered chroma x 0.7 + 0.1 N\n"
                    "                       (default: as recovered); in the documented mode a chroma\n"
                    "                       gain 0.4 x N, most at mid-grey (default 1)\n"
                    "  --documented         the documented dehaze instead: local contrast, a levels\n"
                    "                       stretch and a chroma gain (--option 1 to 5)\n"
                    "                       (dehaze rounds a --roi down to multiples of 16 and says so;\n"
                    "                       the whole frame is enhanced to its last row)\n";
        break;
    case NORB_FUNC_TYPE_DENOISE:
        purpose =
            "For noisy footage (sensor noise, grain, coloured speckle). By default norb's own\n"
            "mode: each frame is matched to the 6 frames before it and the 2 after it by block\n"
            "motion search and averaged with them where they match, luma and chroma alike, at\n"
            "a noise level read from the footage itself (no setting needed from light to\n"
            "heavy noise); what no neighbour matches is smoothed on its own.\n";
        settings << strength
                 << "in the own mode, the noise level\n"
                    "                       filtered for, in halves of the measured one (2: as\n"
                    "                       measured, 1: half, 5: two and a half times); in the\n"
                    "                       documented modes the weight of the previous frame in\n"
                    "                       still areas, 0.6 to 1.0\n"
                    "  --spatial            filter each frame alone (in the own mode its spatial\n"
                    "                       pass at the measured level, scaled by --strength; else\n"
                    "                       the edge-preserving bilateral filter, whose tables are\n"
                    "                       fixed) instead of the temporal filter\n"
                    "  --documented         the documented ghost-free temporal filter instead: motion\n"
                    "                       against the previous and next frames, a cut filtered\n"
                    "                       without the previous one (--option 1; luma only)\n"
                    "  --classic            the original temporal filter, which decides motion from\n"
                    "                       the next frame only, so that the previous frame can show\n"
                    "                       through where something moved away and after a scene cut\n"
                    "                       (--option 0)\n";
        break;
    case NORB_FUNC_TYPE_WB:
        purpose =
            "For footage with a colour cast (tungsten or fluorescent light, a wrong camera\n"
            "white balance). By default the steady mode: the scene's illuminant is estimated\n"
            "from its greys (shades of grey), corrected by gains on R, G and B, smoothed over\n"
            "the scene and restarted at cuts; footage without a cast, or dominated by one\n"
            "colour, is left as it is. It has no strength.\n";
        // strength is not written here, in line with the purpose above, which says that this
        // function has none.
        settings << "  --documented         the documented white balance instead: the mean chroma of\n"
                    "                       near-grey samples is taken out of every frame (it shifts\n"
                    "                       the colours of footage without a cast a little)\n"
                    "  --option N           the library's option number (default 65536, the steady\n"
                    "                       mode; 0 is --documented)\n";
        break;
    case NORB_FUNC_TYPE_LOW_LIGHT:
        purpose =
            "For underexposed, dark footage. By default norb's own mode: the scene's exposure\n"
            "(the middle half of its levels) decides; an under-exposed scene is brightened\n"
            "toward a target exposure by a curve that keeps white white and hue and\n"
            "saturation as they were, smoothed over the scene; a scene exposed as intended\n"
            "(even a night scene) is left as it is.\n";
        settings << strength
                 << "in the own mode the target\n"
                    "                       exposure x 2^(N/8) (lower darker, higher brighter); in\n"
                    "                       the documented mode the shadow lift (its default -6): the\n"
                    "                       negative image is dehazed with a haze amount of 0.89 +\n"
                    "                       N/50; each step brightens more and clips more highlights\n"
                    "  --documented         the documented low light instead (it brightens any\n"
                    "                       footage, well-exposed too)\n";
        break;
    case NORB_FUNC_TYPE_HDR:
        purpose =
            "For under-exposed footage. The default style, steady, judges each scene by its\n"
            "exposure (a scene whose highlights reach white is exposed as intended, even a\n"
            "night scene, and is left alone), lifts under-exposed ones toward a mid-grey key,\n"
            "smoothed over the scene and restarted at cuts.\n";
        // The style names and the default come from the settings table, so a style added there
        // shows up in the list by itself. The sentences about what each style does are typed and
        // do not follow.
        settings << strength
                 << "brightness of the tone curve: in\n"
                    "                       the steady style 1 to 10 moves the target mid-grey key\n"
                    "                       (5 the report's best; each step about 12 %); in the\n"
                    "                       documented styles it scales the Reinhard operator's key:\n"
                    "                       1 and 2 darken or keep dark scenes, 3 and up lift them\n"
                    "  --style S            "
                 << ConstantNames(f.type, SettingField::kOption) << " (default " << HdrStyleName(f.option_default())
                 << "): never, always and\n"
                    "                       dark are the documented styles (dark tone-maps only\n"
                    "                       scenes whose mean luma is below 100, switching after 52\n"
                    "                       frames of the other kind); --option N gives the style as\n"
                    "                       the library's number: 0 never, 1 always, 2 or more dark,\n"
                    "                       65536 steady\n"
                    "  --documented         the documented default, style dark\n"
                    "  --per-frame          judge every frame alone instead of smoothing the\n"
                    "                       tone-mapping levels along the stream\n";
        break;
    default: break;
    }
    out << "usage: norb " << f.name << " [options] INPUT OUTPUT\n\n"
        << f.title << ".\n"
        << purpose << "\noptions:\n"
        << settings.str();
    // These entries apply to every function, so they stand outside the switch.
    out << "  --roi x,y,w,h        region to enhance (default: the whole frame)\n"
           "  --no-pad             refuse widths the library cannot take (see norb --help)\n"
           "  --size WxH           frame size of raw input\n"
           "  --preview FILE.png   before/after picture; --preview-frame N picks the frame\n"
           "  --log FILE           keep the library's log in FILE\n"
           "  -q, --quiet          no progress, summary or notes\n"
           "  --start TIME, --frames N, --duration TIME   the part processed\n"
           "  -j, --jobs N, -y     workers of a batch (INPUT... OUTDIR/), replace its outputs\n";
    if (HasContainers())
        out << "  --stream N, --codec NAME, --crf N, --preset P, --lossless   containers (see norb --help)\n";
    out << "\nWidths other than multiples of " << f.width_multiple
        << " are processed extended and cropped back (--no-pad refuses them).\n";
    out << "Frames from 176 x 144 to " << NORB_MAX_WIDTH << " x " << NORB_MAX_HEIGHT << ".";
    // Each of the three endings starts with a space because it continues the line about frame
    // sizes; the newline after the chain closes it.
    if (f.type == NORB_FUNC_TYPE_WB)
        out << " Luma-only (Cmono) input is refused: white balance needs colour.";
    else if (f.type == NORB_FUNC_TYPE_HDR)
        out << " Luma-only (Cmono) input is processed as such.";
    else
        out << " Luma-only (Cmono) input is processed with neutral chroma and written luma-only.";
    out << "\n";
    if (f.type == NORB_FUNC_TYPE_DENOISE)
        out << "\nThe temporal filters hand frames back late while they filter (the own mode two\n"
               "calls, the documented ones one); norb realigns them, so OUTPUT has exactly one\n"
               "frame per input frame, in order.\n";
    return out.str();
}

std::string SampleHelp() {
    // ParseSample sets no defaults of its own, so the numbers in the last line have to follow the
    // initial values of SampleRequest.
    return "usage: norb sample OUT.y4m [--frames N] [--size WxH] [--noise N]\n"
           "\n"
           "Writes a synthetic YUV4MPEG2 clip (- for standard output): moving shapes over a\n"
           "gradient, a hazy bright half and a dark half, a colour cast and added noise, so that\n"
           "every function visibly does something. Defaults: 30 frames, 320x240, noise 8.\n";
}

}  // namespace norbtool
