// Logging, the log file sink and the matrix header operations.
#include "xcore/xcore.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Lines and messages that do not fit their 2048-byte buffer are cut short on
// purpose; none of the library's own comes near that length.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wformat-truncation"
#endif

namespace {
constexpr const char *kXFile = "common/xcore/xcore.cpp";

// Local time of the moment of writing, "%Y/%m/%d %H:%M:%S".
void FormatTimeStamp(char (&out)[20]) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#if defined(_WIN32)
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    if (std::strftime(out, sizeof(out), "%Y/%m/%d %H:%M:%S", &local) == 0) out[0] = '\0';
}

void BuildLong(char (&line)[kXLogBufferSize], int32_t level, const char *text, const char *func,
               const char *file, int number) {
    char stamp[20];
    FormatTimeStamp(stamp);
    std::snprintf(line, sizeof(line), "[%s level %d]:  \t(%s) in func (%s), file (%s), line (%d) \n", stamp,
                  static_cast<int>(level), text, func, file, number);
}
}  // namespace

std::atomic<XLogCallback> xLogCallback{nullptr};
std::atomic<int32_t> xLogLevel{1};

void xSetLog(XLogCallback callback, int32_t level) {
    xLogCallback.store(callback);
    xLogLevel.store(level);
}

void xLogLongTo(XLogCallback callback, int32_t level, const char *text, const char *func, const char *file,
                int line) {
    if (callback == nullptr) return;
    char buffer[kXLogBufferSize];
    BuildLong(buffer, level, text, func, file, line);
    callback(buffer);
}

void xLogLong(int32_t level, const char *text, const char *func, const char *file, int line) {
    if (level != 1 && level > xLogLevel.load()) return;
    xLogLongTo(xLogCallback.load(), level, text, func, file, line);
}

void xLogShort(int32_t level, const char *text) {
    const XLogCallback callback = xLogCallback.load();
    if (callback == nullptr || level > xLogLevel.load()) return;
    char buffer[kXLogBufferSize];
    std::snprintf(buffer, sizeof(buffer), "[level %d]:  \t%s\n", static_cast<int>(level), text);
    callback(buffer);
}

void xMessage(int32_t level, const char *format, ...) {
    // The message buffer belongs to the call, so instances on different
    // threads never share it.
    char message[kXLogBufferSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    const XLogCallback callback = xLogCallback.load();
    if (callback == nullptr || level > xLogLevel.load()) return;
    if (level == 0 || level == 3) {
        char buffer[kXLogBufferSize];
        std::snprintf(buffer, sizeof(buffer), "[level %d]:  \t%s\n", static_cast<int>(level), message);
        callback(buffer);
    } else {
        xLogLongTo(callback, level, message, "xMessage", kXFile, __LINE__);
    }
}

const char *xLogFilePath() {
    const char *path = std::getenv("NORB_LOG_FILE");
    if (path != nullptr && path[0] != '\0') return path;
#if defined(_WIN32)
    return "C:\\norb.log";
#else
    return "norb.log";
#endif
}

int LogToFile(const char *text) {
    std::FILE *file = std::fopen(xLogFilePath(), "a+");
    if (file == nullptr) return 0;
    std::fseek(file, 0, SEEK_END);
    std::fwrite(text, 1, std::strlen(text), file);
    std::fclose(file);
    return 0;
}

void xLogFileTruncate() {
    std::FILE *file = std::fopen(xLogFilePath(), "w");
    if (file != nullptr) std::fclose(file);
}

const char *xBuildDate() { return __DATE__; }
const char *xBuildTime() { return __TIME__; }

int32_t xElemSize(int32_t type) {
    const int32_t depth = type & 7;
    const int32_t channels = ((type >> 3) & 511) + 1;
    const int32_t shift = (0xBA50 >> (2 * depth)) & 3;
    return channels << shift;
}

void xSubMat(const XMat *src, int32_t x, int32_t y, int32_t width, int32_t height, XMat *out) {
    // Offsets in pointer-sized arithmetic: the rectangle lies inside src.
    out->data.ptr = src->data.ptr + static_cast<std::ptrdiff_t>(y) * src->step +
                    static_cast<std::ptrdiff_t>(x) * xElemSize(src->type);
    out->step = src->step;
    out->cols = width;
    out->rows = height;
    int32_t type = src->type;
    if (width < src->cols) type &= ~kXMatContinuous;
    if (height <= 1) type |= kXMatContinuous;
    out->type = type;
}

XMat xPlaneMat(uint8_t *ptr, int32_t step, int32_t rows, int32_t cols) {
    XMat mat{};
    mat.type = kXMatType8U;
    mat.step = step;
    mat.refcount = nullptr;
    mat.hdr_refcount = 0;
    mat.data.ptr = ptr;
    mat.rows = rows;
    mat.cols = cols;
    return mat;
}

bool xMatHolds(const XMat *mat, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (mat == nullptr) return false;
    if ((x | y | width | height) < 0) return false;
    if (static_cast<int64_t>(x) + width > mat->cols || static_cast<int64_t>(y) + height > mat->rows) return false;
    if (width == 0 || height == 0) return true;
    return mat->data.ptr != nullptr && mat->step >= mat->cols;
}
