/*
 * Creates temporary files in the folder of their target and deletes those still registered when
 * SIGINT, SIGTERM or SIGHUP ends the process. RenameTarget follows a symbolic link to the path it
 * stands for, and CreateTempBeside makes a file next to a given target and enters its name in a
 * fixed table. The signal handler walks that table once InstallTempFileCleanup has hooked it up. A
 * name stays there until UnregisterTempFile drops it; left in after a rename, it would let a later
 * signal unlink whatever then bears that name.
 */
#include "tools/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    // With the default action back in place, raising the signal again ends the process as killed
    // by that signal.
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
            // Raised after the copy, so that the handler skips a slot whose name is still being
            // written.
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
    // A missing path, a regular file and a device or pipe keep the path as given; only a link goes
    // on.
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
    // readlink cuts a long name without reporting an error, so a full buffer counts as a failure.
    if (n <= 0 || static_cast<size_t>(n) >= name.size()) return path;
    const std::string link(name.data(), static_cast<size_t>(n));
    const size_t slash = path.find_last_of('/');
    if (link[0] == '/' || slash == std::string::npos) return link;
    // A link out/a that holds b.bin gives out/b.bin.
    return path.substr(0, slash + 1) + link;
}

int CreateTempBeside(const std::string &target, std::string *temp_path) {
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string pattern = dir + "." + name + ".norb-XXXXXX";
    // mkstemp writes the final name over the X characters, so it needs a mutable, terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    const int fd = mkstemp(buf.data());
    if (fd < 0) return -1;
    // mkstemp creates 0600; give the file the permissions a plain create would.
    const mode_t mask = umask(0);
    umask(mask);
    // A mask of 022 gives 0666 & ~022 = 0644.
    fchmod(fd, 0666 & ~mask);
    *temp_path = buf.data();
    RegisterTempFile(*temp_path);
    return fd;
}

}  // namespace norbtool
