// The library's log-line format, read in one place for the tool, the
// element, the tests and (through norb_ext.h) Python. A long-form line is
//   "[yyyy/mm/dd hh:mm:ss level L]:  \t(TEXT) in func (FUNCTION), file (FILE), line (N) "
// where a failed check's TEXT is its condition and level 1 marks a refusal;
// a short-form line is "[stamp level L]:  TEXT".
#pragma once

#include <cstddef>
#include <cstdint>

namespace norbhost {

// One line's parts, as views into the line (not terminated).
struct LogLine {
    int32_t level = -1;
    const char *text = nullptr;  // TEXT (a long-form line: the text between its parentheses)
    size_t text_size = 0;
    const char *function = nullptr;  // FUNCTION, or null for a short-form line
    size_t function_size = 0;
    const char *file = nullptr;  // FILE, or null
    size_t file_size = 0;
    int32_t line = -1;  // N, or -1
};

// Reads one line of size bytes (without its newline). False when it is not
// a line of the library's log.
bool ParseLogLine(const char *line, size_t size, LogLine *out);

// A failed check: a long-form line of level 1.
inline bool IsFailedCheck(const LogLine &l) { return l.level == 1 && l.function != nullptr; }

}  // namespace norbhost
