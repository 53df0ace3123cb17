/*
 * Starts programs for the tool tests and builds, saves and reads back the y4m clips they work on.
 * RunNorb and RunShell both end in Spawn, which forks, sets up the child's streams, folder and
 * environment, waits for it and hands back its status and output; OnPath takes its answer from the
 * status of a RunShell. ClipBytes joins a Clip into one byte string and ParseClip takes such a
 * string apart again.
 */
#include "tool_test_util.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/cli/sample_clip.h"

namespace tooltest {
namespace {

std::string Slurp(int fd) {
    std::string text;
    // The child writes through a copy of this descriptor and shares its offset, which by now
    // stands after the output; without the rewind nothing would be read.
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
}

int TempFd() {
    char name[] = "/tmp/norb-tooltest-XXXXXX";
    const int fd = mkstemp(name);
    // The file has no name from here on and disappears once the last descriptor on it is closed.
    if (fd >= 0) unlink(name);
    return fd;
}

ToolRun Spawn(const std::vector<std::string> &argv, const std::string &cwd, const std::string &stdin_path,
              const std::vector<std::string> &env) {
    ToolRun run;
    // Files rather than pipes: the output is read after waitpid, and a child that filled an unread
    // pipe would block for good.
    const int out = TempFd();
    const int err = TempFd();
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened before chdir, so a relative stdin_path counts from the test's own folder, not
        // from cwd.
        const int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
        // _exit skips the exit handlers and stdio buffers inherited from the test process. 126
        // means the setup failed, 127 below that execv did.
        if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        unsetenv("NORB_LOG_FILE");
        setenv("NORB_TOOL", NORB_TOOL_PATH, 1);
        // For a sanitizer build of the tool: leaks of the codec libraries.
        setenv("LSAN_OPTIONS", "suppressions=" NORB_TOOL_LSAN_SUPPRESSIONS ":print_suppressions=0", 0);
        // Applied last, so env can replace the settings above. The first '=' divides: "A=b=c" sets
        // A to "b=c".
        for (const std::string &setting : env) {
            const size_t eq = setting.find('=');
            setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
        }
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by signal 11 reports 139, as in a shell.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = Slurp(out);
    run.err = Slurp(err);
    close(out);
    close(err);
    return run;
}

}  // namespace

ScratchDir::ScratchDir() {
    char name[] = "/tmp/norb-tooltest-dir-XXXXXX";
    path_ = mkdtemp(name);
}

ScratchDir::~ScratchDir() {
    // With ec a failed removal is ignored instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> ScratchDir::Entries() const { return DirEntries(path_); }

std::vector<std::string> DirEntries(const std::string &path) {
    std::vector<std::string> names;
    // The iterator's order is unspecified, hence the sort. Subfolders are listed but not entered.
    for (const auto &entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

Clip SampleClip(int32_t width, int32_t height, int32_t frames, int32_t noise) {
    Clip clip;
    clip.header = norbtool::DefaultY4mHeader(width, height, norbtool::Chroma::k420);
    for (int32_t i = 0; i < frames; ++i) clip.frames.push_back(norbtool::SampleFrame(width, height, i, frames, noise));
    return clip;
}

std::string ClipBytes(const Clip &clip) {
    std::string bytes = clip.header + "\n";
    for (size_t i = 0; i < clip.frames.size(); ++i) {
        // params may be shorter than frames; the rest get a bare FRAME line. The text goes in as
        // it stands, so it brings its own leading space.
        bytes += "FRAME" + (i < clip.params.size() ? clip.params[i] : std::string()) + "\n";
        bytes.append(reinterpret_cast<const char *>(clip.frames[i].data()), clip.frames[i].size());
    }
    return bytes;
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty string; FileExists tells the two apart.
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

bool ParseClip(const std::string &bytes, Clip *clip, std::string *error) {
    const size_t eol = bytes.find('\n');
    if (eol == std::string::npos) {
        *error = "no header line";
        return false;
    }
    norbtool::VideoFormat format;
    clip->header = bytes.substr(0, eol);
    clip->frames.clear();
    clip->params.clear();
    if (!norbtool::ParseY4mHeader(clip->header, &format, error)) return false;
    const size_t frame_bytes = format.FrameBytes();
    size_t pos = eol + 1;
    while (pos < bytes.size()) {
        if (bytes.compare(pos, 5, "FRAME") != 0) {
            *error = "no FRAME at byte " + std::to_string(pos);
            return false;
        }
        const size_t line_end = bytes.find('\n', pos);
        // With line_end 20 and frame_bytes 6 the pixels take bytes 21 to 26, so at least 27 bytes
        // must be there.
        if (line_end == std::string::npos || line_end + 1 + frame_bytes > bytes.size()) {
            *error = "partial frame " + std::to_string(clip->frames.size());
            return false;
        }
        // For "FRAME Ip" at pos 0, line_end is 8 and the 3 characters " Ip" are kept, space
        // included.
        clip->params.push_back(bytes.substr(pos + 5, line_end - pos - 5));
        const uint8_t *data = reinterpret_cast<const uint8_t *>(bytes.data()) + line_end + 1;
        clip->frames.emplace_back(data, data + frame_bytes);
        pos = line_end + 1 + frame_bytes;
    }
    return true;
}

ToolRun RunNorb(const std::vector<std::string> &args, const std::string &cwd, const std::string &stdin_path,
                const std::vector<std::string> &env) {
    std::vector<std::string> argv = {NORB_TOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, cwd, stdin_path, env);
}

ToolRun RunShell(const std::string &command, const std::string &cwd) {
    // With pipefail a failing early stage shows in the status: "false | true" gives 1, not 0.
    return Spawn({"/bin/bash", "-c", "set -o pipefail; " + command}, cwd, "", {});
}

std::string NorbPath() { return NORB_TOOL_PATH; }

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    // "a\n\nb\n" gives "a", "" and "b": inner empty lines count, a final line feed adds none.
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

bool OnPath(const std::string &program) {
    return RunShell("command -v " + program + " >/dev/null 2>&1", "/").status == 0;
}

}  // namespace tooltest
