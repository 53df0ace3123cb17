#include "tools/output/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/media/y4m.h"

namespace norbtool {
namespace {

// A fixed table that the signal handler can walk without allocating.
constexpr int kSlots = 8;
constexpr size_t kPathMax = 4096;
char g_paths[kSlots][kPathMax];
volatile std::sig_atomic_t g_used[kSlots];

extern "C" void RemoveTempFilesAndDie(int sig) {
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i]) unlink(g_paths[i]);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

}  // namespace

void InstallTempFileCleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, RemoveTempFilesAndDie);
}

void RegisterTempFile(const std::string &path) {
    if (path.size() >= kPathMax) return;
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i]) {
            std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
            g_used[i] = 1;
            return;
        }
    }
}

void UnregisterTempFile(const std::string &path) {
    for (int i = 0; i < kSlots; ++i)
        if (g_used[i] && path == g_paths[i]) g_used[i] = 0;
}

std::string RenameTarget(const std::string &path, bool *in_place) {
    struct stat st;
    *in_place = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (*in_place || lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char *resolved = realpath(path.c_str(), nullptr);
    if (resolved != nullptr) {
        const std::string target = resolved;
        std::free(resolved);
        return target;
    }
    // A link to a file still to be made: the name it holds, taken from the
    // link's own folder when relative.
    std::vector<char> name(static_cast<size_t>(st.st_size) + 1 > 4096 ? static_cast<size_t>(st.st_size) + 1 : 4096);
    const ssize_t n = readlink(path.c_str(), name.data(), name.size());
    if (n <= 0 || static_cast<size_t>(n) >= name.size()) return path;
    const std::string link(name.data(), static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    if (link[0] == '/' || slash == std::string::npos) return link;
    return path.substr(0, slash + 1) + link;
}

std::string TempNameBeside(const std::string &target, long name_max) {
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string suffix = ".norb-XXXXXX";
    // Shortened so that neither the name nor the whole path gets longer than
    // the target's own when those are near the limits; cut on a UTF-8
    // character boundary.
    const long room = std::min<long>(name_max, static_cast<long>(kPathMax) - 1 - static_cast<long>(dir.size()));
    size_t keep = name.size();
    if (static_cast<long>(1 + keep + suffix.size()) > room)
        keep = room > static_cast<long>(1 + suffix.size()) ? static_cast<size_t>(room) - 1 - suffix.size() : 0;
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return dir + "." + name.substr(0, keep) + suffix;
}

int CreateTempBeside(const std::string &target, std::string *temp_path) {
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    const std::string pattern = TempNameBeside(target, name_max > 0 ? name_max : NAME_MAX);
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) return -1;
    // mkstemp creates 0600: give the file the permission bits of the file it
    // replaces, or those a plain create would.
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        fchmod(fd, st.st_mode & 0777);
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
    }
    *temp_path = buf.data();
    RegisterTempFile(*temp_path);
    return fd;
}

bool CheckReplaceable(const std::string &path, const std::string &what, std::string *error) {
    // Through a link only as cp and install follow one: never round a loop,
    // and never through a link another user planted in a folder others may
    // write (unless that user owns the folder), which would let them choose
    // the file replaced.
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        struct stat target;
        if (stat(path.c_str(), &target) != 0 && errno == ELOOP) {
            *error = "cannot write " + what + " " + Shown(path) + ": " + std::strerror(ELOOP);
            return false;
        }
        const size_t slash = path.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        struct stat folder;
        if (link.st_uid != geteuid() && stat(dir.c_str(), &folder) == 0 && (folder.st_mode & (S_ISVTX | S_IWOTH)) &&
            folder.st_uid != link.st_uid) {
            *error = "cannot write " + what + " " + Shown(path) +
                     ": it is a link another user owns in a shared (sticky or world-writable) folder; norb does not "
                     "write through it (remove the link, or name the file it points to)";
            return false;
        }
    }
    bool in_place = false;
    const std::string target = RenameTarget(path, &in_place);
    if (in_place || access(target.c_str(), F_OK) != 0 || access(target.c_str(), W_OK) == 0) return true;
    *error = "cannot write " + what + " " + path + ": " + std::strerror(errno) +
             " (norb does not replace a file you cannot write)";
    return false;
}

}  // namespace norbtool
