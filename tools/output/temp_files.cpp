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
#include <ctime>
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

// The signals whose default action ends the process (SIGKILL and SIGSTOP
// aside, which nothing catches; SIGPIPE the tool ignores).
std::vector<int> EndingSignals() {
    std::vector<int> signals = {SIGHUP,  SIGINT,    SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
                                SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGALRM, SIGTERM, SIGXCPU,
                                SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGSYS};
#ifdef SIGSTKFLT
    signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
    signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
#endif
    return signals;
}

// A name for a temporary file that is free in its folder: the pattern's
// XXXXXX filled from a counter mixed with the process and the time.
std::string FreeName(const std::string &pattern, unsigned attempt) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned long long v = (static_cast<unsigned long long>(getpid()) << 32) ^
                           static_cast<unsigned long long>(time(nullptr)) ^ (0x9E3779B97F4A7C15ull * (attempt + 1));
    std::string name = pattern;
    for (size_t i = name.size() - 6; i < name.size(); ++i) {
        name[i] = kChars[v % (sizeof(kChars) - 1)];
        v /= sizeof(kChars) - 1;
    }
    return name;
}

}  // namespace

void InstallTempFileCleanup() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int sig : EndingSignals()) {
        // A signal the process was started ignoring (nohup, a background
        // job's SIGINT) stays ignored; one a sanitizer handles stays its.
        struct sigaction old = {};
        if (sigaction(sig, nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
        struct sigaction action = {};
        action.sa_handler = RemoveTempFilesAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, nullptr);
    }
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

namespace {

std::string FolderOf(const std::string &target) {
    const size_t slash = target.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
}

std::string PatternBeside(const std::string &target) {
    const long name_max = pathconf(FolderOf(target).c_str(), _PC_NAME_MAX);
    return TempNameBeside(target, name_max > 0 ? name_max : NAME_MAX);
}

}  // namespace

int CreateTempBeside(const std::string &target, std::string *temp_path) {
    temp_path->clear();
    // The permission bits of the file it replaces, or those a plain create
    // would give.
    struct stat st;
    mode_t mode = 0;
    if (stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 0777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    int fd = -1;
#ifdef O_TMPFILE
    // Unnamed until it is complete; file systems without O_TMPFILE say so.
    fd = open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        fchmod(fd, mode);
        return fd;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
    const std::string pattern = PatternBeside(target);
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd = mkstemp(buf.data());
    if (fd < 0) return -1;
    fchmod(fd, mode);  // mkstemp creates 0600
    *temp_path = buf.data();
    RegisterTempFile(*temp_path);
    return fd;
}

bool ReplaceWithTemp(int fd, const std::string &temp_path, const std::string &target) {
    std::string named = temp_path;
    if (named.empty()) {
        // Given a name beside target, then renamed over it (linkat cannot
        // replace a file).
        const std::string pattern = PatternBeside(target);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        for (unsigned attempt = 0;; ++attempt) {
            named = FreeName(pattern, attempt);
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
            if (errno != EEXIST || attempt >= 100) return false;
        }
        RegisterTempFile(named);
    }
    const bool renamed = std::rename(named.c_str(), target.c_str()) == 0;
    const int rename_errno = errno;
    if (!renamed) unlink(named.c_str());
    UnregisterTempFile(named);
    errno = rename_errno;
    return renamed;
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
            *error = "cannot write " + what + " " + Shown(path) + ": " + std::strerror(ELOOP) +
                     " (the link leads round in a loop: remove it or name a file)";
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
