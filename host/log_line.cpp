/*
 * Splits a log line into its parts by searching for the fixed marker texts between them, without
 * copying: the views it hands out point into the caller's line and last only as long as that
 * buffer. Each search is bounded by end, since the line need not be terminated.
 */
#include "host/log_line.h"

#include <cstring>

namespace norbhost {
namespace {

// The first occurrence of needle in [from, end), or null.
const char *Find(const char *from, const char *end, const char *needle) {
    const size_t n = std::strlen(needle);
    for (const char *p = from; static_cast<size_t>(end - p) >= n; ++p)
        if (std::memcmp(p, needle, n) == 0) return p;
    return nullptr;
}

// The last occurrence of needle in [from, end), or null.
const char *FindLast(const char *from, const char *end, const char *needle) {
    const size_t n = std::strlen(needle);
    // Without this test, end - n below would start before from.
    if (static_cast<size_t>(end - from) < n) return nullptr;
    for (const char *p = end - n;; --p) {
        if (std::memcmp(p, needle, n) == 0) return p;
        if (p == from) return nullptr;
    }
}

// Reading stops once v has nine digits (at most 999999999), which keeps it inside int32_t. Without
// a leading digit, value is left as it was.
bool ReadNumber(const char *p, const char *end, int32_t *value) {
    int32_t v = 0;
    const char *start = p;
    while (p < end && *p >= '0' && *p <= '9' && v < 100000000) v = v * 10 + (*p++ - '0');
    if (p == start) return false;
    *value = v;
    return true;
}

}  // namespace

bool ParseLogLine(const char *line, size_t size, LogLine *out) {
    const char *end = line + size;
    *out = LogLine();
    if (size == 0 || line[0] != '[') return false;
    const char *level = Find(line, end, " level ");
    const char *close = Find(line, end, "]:  ");
    if (level == nullptr || close == nullptr || level > close) return false;
    if (!ReadNumber(level + 7, close, &out->level)) return false;
    const char *body = close + 4;
    if (body < end && *body == '\t' && body + 1 < end && body[1] == '(') {
        const char *open = body + 2;
        // The last marker is taken, so a condition that itself contains ") in func (" stays whole
        // in text.
        const char *func = FindLast(open, end, ") in func (");
        const char *func_end = func != nullptr ? Find(func, end, "), file (") : nullptr;
        if (func != nullptr && func_end != nullptr) {
            out->text = open;
            out->text_size = static_cast<size_t>(func - open);
            // 11 is the length of ") in func ("; the 9s below skip "), file (" and "), line (".
            out->function = func + 11;
            out->function_size = static_cast<size_t>(func_end - out->function);
            out->file = func_end + 9;
            const char *file_end = Find(out->file, end, "), line (");
            if (file_end != nullptr) {
                out->file_size = static_cast<size_t>(file_end - out->file);
                ReadNumber(file_end + 9, end, &out->line);
            } else {
                out->file_size = static_cast<size_t>(end - out->file);
            }
            return true;
        }
    }
    // Short form, or a long form whose function or file marker is missing: function stays null, so
    // IsFailedCheck is false.
    out->text = body;
    out->text_size = static_cast<size_t>(end - body);
    return true;
}

}  // namespace norbhost
