// The extension exports of norb_ext.h: the last call's report, the most
// delay of a mode, the hosts' table of functions and settings, the video mode
// hosts stream with and the log-line reader, from the code the hosts use.
#include "norb_ext.h"

#include "api/api_internal.h"
#include "api/api_stream.h"
#include "host/log_line.h"
#include "host/settings.h"
#include "host/stream_facts.h"

namespace {

// Row i of a host table as its export's record; 0 for another i or a null out.
template <typename Row, typename Out, typename Fill>
uint32_t TableRow(const Row *(*table)(int32_t *), int32_t i, Out *out, Fill fill) {
    int32_t count = 0;
    const Row *rows = table(&count);
    // The table reports its size first, then the index is tested against it: with 5 rows, 0 to 4
    // pass and 5 is refused. A refused call leaves *out untouched.
    if (out == nullptr || i < 0 || i >= count) return 0;
    *out = fill(rows[i]);
    return 1;
}

template <typename Row>
int32_t TableCount(const Row *(*table)(int32_t *)) {
    // The returned row pointer is ignored, since the table function delivers the count through its
    // argument.
    int32_t count = 0;
    table(&count);
    return count;
}

}  // namespace

extern "C" {

uint32_t NORBX_LastCall(const InstanceHandle *hd, NORBX_CallReport *report) {
    if (report == nullptr) return XERROR_PARAM;
    XCallReport r;
    // The look-up fills a local record, so the host's report stays unchanged when hd is not live
    // or another call is inside it.
    if (!ApiLastCall(hd, &r)) return XERROR_HANDLE;
    report->delay = r.delay;
    report->acted = r.acted;
    report->mean_before = r.mean_before;
    report->mean_after = r.mean_after;
    return XERROR_NONE;
}

// ApiMaxDelay reads param without a null test, so null is answered here with 0.
int32_t NORBX_MaxDelay(const ProcessParam *param) { return param != nullptr ? ApiMaxDelay(param) : 0; }


int32_t NORBX_SettingCount(void) { return TableCount(norbhost::Settings); }

uint32_t NORBX_SettingAt(int32_t i, NORBX_Setting *out) {
    return TableRow(norbhost::Settings, i, out, [](const norbhost::Setting &s) {
        // The enum fields leave as int32_t, so the exported record does not depend on the host
        // code's C++ types.
        return NORBX_Setting{
            s.name,          s.help, s.function, static_cast<int32_t>(s.field), static_cast<int32_t>(s.kind),
            s.default_value, s.min,  s.max};
    });
}

int32_t NORBX_FunctionCount(void) { return TableCount(norbhost::FunctionTable); }

uint32_t NORBX_FunctionAt(int32_t i, NORBX_Function *out) {
    return TableRow(norbhost::FunctionTable, i, out, [](const norbhost::FunctionInfo &f) {
        return NORBX_Function{
            f.name, f.title, f.type, f.width_multiple, f.takes_mono ? 1 : 0, f.mono_native ? 1 : 0, f.region_multiple};
    });
}

int32_t NORBX_VideoMode(int32_t type, int32_t temporal, int32_t option, int32_t width, int32_t height) {
    // Any nonzero temporal counts as true.
    return norbhost::VideoModeFor(type, temporal != 0, option, width, height);
}

int32_t NORBX_OptionWithFacts(int32_t option, int32_t full_range, int32_t bt709) {
    norbhost::StreamFacts facts;
    facts.full_range = full_range != 0;
    facts.bt709 = bt709 != 0;
    return norbhost::OptionWithFacts(option, facts);
}

uint32_t NORBX_ParseLogLine(const char *line, int32_t size, NORBX_LogLine *out) {
    norbhost::LogLine l;
    // The negative size test must come before the cast: as a size_t, -1 would become a huge
    // length. On a refusal *out is not written.
    if (line == nullptr || size < 0 || out == nullptr || !norbhost::ParseLogLine(line, static_cast<size_t>(size), &l))
        return 0;
    out->level = l.level;
    out->failed_check = norbhost::IsFailedCheck(l) ? 1 : 0;
    // The parser's pointers lie within line, so they leave as byte offsets: text that begins 12
    // bytes in gives 12. The host applies the offsets to its own buffer and has nothing to free.
    out->text_offset = static_cast<int32_t>(l.text - line);
    out->text_size = static_cast<int32_t>(l.text_size);
    // A line without a function gives -1, because 0 would be a valid offset.
    out->function_offset = l.function != nullptr ? static_cast<int32_t>(l.function - line) : -1;
    out->function_size = static_cast<int32_t>(l.function_size);
    out->line = l.line;
    return 1;
}

uint32_t NORBX_PlanMemory(const InstanceConfig *config, int64_t *fixed_bytes, int64_t *dynamic_bytes) {
    if (config == nullptr || fixed_bytes == nullptr || dynamic_bytes == nullptr) return XERROR_PARAM;
    // Plane 0 must have a real size. Planes 1 and 2 may be zero, which the loop below lets
    // through.
    if (config->width[0] <= 0 || config->height[0] <= 0) return XERROR_PARAM;
    // Comparing stride with width also catches negative strides, because the width has already
    // been found not to be negative.
    for (int i = 0; i < 3; ++i)
        if (config->width[i] < 0 || config->height[i] < 0 || config->stride[i] < config->width[i]) return XERROR_PARAM;
    // The plan needs only the geometry, so a host can ask for the sizes without opening an
    // instance.
    const XMemPlan plan = PlanMemory(config->stride, config->width, config->height);
    *fixed_bytes = plan.fixed;
    *dynamic_bytes = plan.dynamic;
    return XERROR_NONE;
}

}  // extern "C"
