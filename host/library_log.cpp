#include "host/library_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "norb.h"
#include "host/log_line.h"

namespace norbhost {

LibraryLog::~LibraryLog() {
    if (temporary_) {
        std::remove(path_.c_str());
        if (hooks_.gone != nullptr) hooks_.gone(path_);
    }
}

void LibraryLog::Keep() const {
    if (!temporary_) return;
    temporary_ = false;
    if (hooks_.gone != nullptr) hooks_.gone(path_);
}

bool LibraryLog::Setup(const std::string &path, std::string *error) {
    if (!path.empty()) {
        path_ = path;
        temporary_ = false;
    } else {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/norb-log-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            *error = "cannot create a temporary log file in " + pattern.substr(0, pattern.rfind('/')) + ": " +
                     std::strerror(errno);
            return false;
        }
        close(fd);
        path_ = name.data();
        temporary_ = true;
        if (hooks_.created != nullptr) hooks_.created(path_);
    }
    if (setenv("NORB_LOG_FILE", path_.c_str(), 1) != 0) {
        *error = std::string("cannot set NORB_LOG_FILE: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool LibraryLog::FailedCheck(std::string *condition, std::string *function) const {
    std::ifstream in(path_);
    std::string line;
    while (std::getline(in, line)) {
        LogLine parsed;
        if (!ParseLogLine(line.data(), line.size(), &parsed) || !IsFailedCheck(parsed)) continue;
        condition->assign(parsed.text, parsed.text_size);
        function->assign(parsed.function, parsed.function_size);
        return true;
    }
    return false;
}

std::string ErrorCodeName(uint32_t code) {
    switch (code) {
    case XERROR_NONE: return "XERROR_NONE";
    case XERROR_PARAM: return "XERROR_PARAM";
    case XERROR_SIZE: return "XERROR_SIZE";
    case XERROR_MEMORY: return "XERROR_MEMORY";
    case XERROR_HANDLE: return "XERROR_HANDLE";
    case XERROR_FUNC_TYPE: return "XERROR_FUNC_TYPE";
    case XERROR_COLOR_SPACE: return "XERROR_COLOR_SPACE";
    case XERROR_RUN: return "XERROR_RUN";
    default: {
        char text[16];
        std::snprintf(text, sizeof(text), "0x%08X", code);
        return text;
    }
    }
}

std::string ErrorCodeText(uint32_t code) {
    switch (code) {
    case XERROR_NONE: return "success";
    case XERROR_PARAM: return "invalid parameters";
    case XERROR_SIZE: return "frame size not accepted";
    case XERROR_MEMORY: return "not enough memory";
    case XERROR_HANDLE: return "no usable instance (a module could not be created)";
    case XERROR_FUNC_TYPE: return "unknown function type";
    case XERROR_COLOR_SPACE: return "colour space not accepted by the function";
    case XERROR_RUN: return "the module refused the frame";
    default: return "unknown error code";
    }
}

std::string DescribeRefusal(const std::string &what, uint32_t code, const LibraryLog &log) {
    std::string text = what + ": " + ErrorCodeText(code) + " (" + ErrorCodeName(code) + ")";
    std::string condition;
    std::string function;
    if (log.FailedCheck(&condition, &function))
        text += "; the library's failed check: " + condition + " in " + function;
    return text;
}

std::string DescribeRefusalAndKeepLog(const std::string &what, uint32_t code, const LibraryLog &log) {
    log.Keep();
    return DescribeRefusal(what, code, log) + " (the library's log: " + log.path() + ")";
}

}  // namespace norbhost
