// Core services: the process-wide log, the check pattern, error codes and the
// image matrix header.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "norb.h"

// Receives every finished log line; the result is ignored.
typedef int (*XLogCallback)(const char *text);

// Process-wide log settings, shared by every instance. Atomic so that
// instances on different threads never race on them.
extern std::atomic<XLogCallback> xLogCallback;
extern std::atomic<int32_t> xLogLevel;

// Size of the buffers a message and a finished line are built in.
constexpr int kXLogBufferSize = 2048;

// Installs both settings at once (NORB_Init and every module constructor).
void xSetLog(XLogCallback callback, int32_t level);

// printf-style message at `level`: short form for levels 0 and 3, long form
// (naming xMessage itself) otherwise; written when level <= xLogLevel.
void xMessage(int32_t level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// Writes one long-form line through xLogCallback when it is set. Assertion
// lines (level 1) ignore the level setting; levels 2 and 4 need xLogLevel at
// least that high.
void xLogLong(int32_t level, const char *text, const char *func, const char *file, int line);
// Writes one short-form line (progress, level 3) when xLogLevel allows it.
void xLogShort(int32_t level, const char *text);
// Builds a long-form line and hands it to `callback` (used by xApiRun for the
// run-failure line, which goes through the module record's own callback).
void xLogLongTo(XLogCallback callback, int32_t level, const char *text, const char *func, const char *file, int line);

// A failed check: the assertion line, always written while a callback is set.
inline void xAssertFailed(const char *text, const char *func, const char *file, int line) {
    xLogLong(1, text, func, file, line);
}

// The check pattern. `text` is the condition as it appears in the log. The
// file name comes from the identifier kXFile, which every source file that
// checks defines for itself.
#define X_CHECK(cond, text, code)                              \
    do {                                                       \
        if (!(cond)) {                                         \
            xAssertFailed((text), __func__, kXFile, __LINE__); \
            return (code);                                     \
        }                                                      \
    } while (0)

// The same check with the function and file given explicitly (shared code
// that reports on behalf of a module).
#define X_CHECK_AT(cond, text, code, func, file)             \
    do {                                                     \
        if (!(cond)) {                                       \
            xAssertFailed((text), (func), (file), __LINE__); \
            return (code);                                   \
        }                                                    \
    } while (0)

// The text of a numeric macro, for check texts that name a limit of norb.h:
// "config->width[0] <= " X_TEXT_OF(NORB_MAX_WIDTH).
#define X_TEXT_OF_(x) #x
#define X_TEXT_OF(x)  X_TEXT_OF_(x)

// Progress (level 3), warning (level 2) and detail (level 4) lines.
#define X_PROGRESS(text) xLogShort(3, (text))
#define X_WARNING(text)  xLogLong(2, (text), __func__, kXFile, __LINE__)
#define X_DETAIL(text)   xLogLong(4, (text), __func__, kXFile, __LINE__)

// The library's own log sink: appends the line to the log file.
int LogToFile(const char *text);
// Path of the log file: NORB_LOG_FILE when set and not empty, otherwise
// "C:\norb.log" on Windows and "norb.log" in the working directory elsewhere.
// LogToFile and xLogFileTruncate open that default "norb.log" only as a
// regular file, never through a symbolic link; otherwise the line is lost.
const char *xLogFilePath();
// Empties the log file (NORB_Init).
void xLogFileTruncate();

// Build date and time as "Mar  6 2014" and "11:06:44".
const char *xBuildDate();
const char *xBuildTime();

// ---------------------------------------------------------------------------
// Image matrix header of an 8-bit one-channel image. Never owns its pixels.

constexpr int32_t kXMatType8U = 0x42424000;  // signature, continuity flag, 8U, one channel
constexpr int32_t kXMatContinuous = 0x4000;

struct XMat {
    int32_t type;
    int32_t step;
    int32_t *refcount;
    int32_t hdr_refcount;
    struct {
        uint8_t *ptr;
    } data;
    int32_t rows;
    int32_t cols;
};

// Element size in bytes of a type word.
int32_t xElemSize(int32_t type);

// Header for the region of `src` at column x, row y, width x height, sharing
// the pixels. Makes no checks: the caller keeps the rectangle inside `src`.
void xSubMat(const XMat *src, int32_t x, int32_t y, int32_t width, int32_t height, XMat *out);

// Header over a host plane (type 0x42424000, continuity flag set).
XMat xPlaneMat(uint8_t *ptr, int32_t step, int32_t rows, int32_t cols);
// The first pixel of row `row` of an 8-bit matrix.
inline uint8_t *xMatRow(const XMat *m, int32_t row) { return m->data.ptr + static_cast<std::ptrdiff_t>(row) * m->step; }

// True when a plane header describes at least the rectangle (x, y, w, h):
// its pixels exist (non-null when the rectangle is not empty) and the
// rectangle lies inside rows x cols.
bool xMatHolds(const XMat *mat, int32_t x, int32_t y, int32_t width, int32_t height);
