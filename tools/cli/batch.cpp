/*
 * Runs one function over many video files by starting copies of the running executable, a few at a
 * time. RunBatch has PlanBatch turn the inputs into input/output pairs, which refuses the batch
 * before anything is created if names clash or an output would be replaced unasked. It then picks
 * a worker count through MachineBudget and WorkersFor, builds one command line per file and hands
 * them to RunTasks. RunTasks is a process pool: a child's output goes to an unlinked temporary
 * file and is printed in one piece once that child ends. A failing file does not stop the others;
 * its label comes back for the closing summary and exit code 1.
 */
#include "tools/cli/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <thread>

#include "host/frame_geometry.h"
#include "norb_ext.h"
#include "tools/media/media.h"

// Handed to posix_spawn so that workers inherit this process's environment.
extern char **environ;

namespace norbtool {
namespace {

// The extensions a folder's video files carry.
const char *const kVideoExtensions[] = {"y4m", "yuv",  "mp4", "m4v",  "mkv", "mov", "webm", "avi", "ts",
                                        "mts", "m2ts", "mpg", "mpeg", "flv", "wmv", "3gp",  "ogv", "mxf"};

// Filters folder listings only: a file named directly as an input is taken whatever its extension.
bool IsVideoName(const std::string &name) {
    const std::string ext = Extension(name);
    for (const char *e : kVideoExtensions)
        if (ext == e) return true;
    return false;
}

// Trailing slashes go first, so "clips/a.mp4/" gives "a.mp4" rather than an empty name; a path
// without a slash comes back whole.
std::string BaseName(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string JoinPath(const std::string &folder, const std::string &name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Uses lstat, so a symbolic link counts as existing even when its target is gone; PlanBatch then
// treats an output of that name as taken.
bool Exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// The video files of a folder, in name order.
bool FolderFiles(const std::string &folder, std::vector<std::string> *files, std::string *error) {
    DIR *dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *error = "cannot read folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Collected apart from *files so that the sort covers this folder alone: files of earlier
    // inputs keep their place in front.
    std::vector<std::string> names;
    while (const dirent *entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || !IsVideoName(name)) continue;
        const std::string path = JoinPath(folder, name);
        struct stat st;
        // Unlike Exists, stat follows links, so a link to a regular file is taken while a
        // subfolder named like a video is left out. Subfolders are not searched.
        if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(path);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

// Free memory as the kernel counts it (MemAvailable), 0 when unknown.
int64_t AvailableBytes() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    return 0;
}

// The path of the running executable, so that workers are the same program as their parent.
// readlink writes no terminator, hence the one byte held back from the buffer size.
std::string SelfPath() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return "norb";
    path[n] = '\0';
    return path;
}

// A file the child's messages go to, unlinked at once: read back when it ends.
int MessageFile() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/norb-batch-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkstemp replaces the X characters in place and needs a writable, terminated string.
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    // With the name gone, the file lives only as long as a descriptor to it is open, so nothing is
    // left behind even if the batch is killed.
    if (fd >= 0) unlink(name.data());
    return fd;
}

std::string ReadBack(int fd) {
    std::string text;
    // The child wrote through a duplicate of this descriptor, which shares its file offset;
    // without the rewind, reading would start at the end of the child's text and find nothing.
    if (lseek(fd, 0, SEEK_SET) < 0) return text;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// A child's message line told under its label: "norb: X" as "norb: LABEL: X".
std::string UnderLabel(const std::string &line, const std::string &label) {
    // A prefix longer than "norb" is kept too: with label a.mp4, "norb hdr: no frames" becomes
    // "norb hdr: a.mp4: no frames". Lines of another form get the label in front.
    const size_t colon = line.find(": ");
    if (line.rfind("norb", 0) == 0 && colon != std::string::npos)
        return line.substr(0, colon + 2) + label + ": " + line.substr(colon + 2);
    return label + ": " + line;
}

// One live child: its process id, the descriptor of its message file, which RunTasks closes after
// reading it back, and the index of its task.
struct Running {
    pid_t pid = -1;
    int messages = -1;
    size_t task = 0;
};

// Starts one worker and returns its process id, or -1 on failure. The descriptor stays owned by
// the caller in both cases.
pid_t Spawn(const std::string &self, const ToolTask &task, int messages) {
    std::vector<std::string> argv_text = {self};
    argv_text.insert(argv_text.end(), task.args.begin(), task.args.end());
    std::vector<char *> argv;
    // These pointers reach into argv_text, which must not change from here until posix_spawn has
    // returned.
    for (std::string &a : argv_text) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Workers read an empty standard input, so they cannot take keystrokes meant for the terminal.
    // Both output streams share one file offset, so their text follows on instead of overwriting.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, messages, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, messages, STDERR_FILENO);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed != 0 ? -1 : pid;
}

}  // namespace

// Checks the whole batch before RunBatch starts any work. On success *items holds at least one
// entry, which RunBatch relies on when it divides by the count.
bool PlanBatch(const RunRequest &request, std::vector<BatchItem> *items, std::string *error) {
    std::vector<std::string> files;
    for (const std::string &input : request.inputs) {
        if (IsFolder(input)) {
            if (!FolderFiles(input, &files, error)) return false;
        } else if (!Exists(input)) {
            *error = "cannot open input " + input + ": " + std::strerror(ENOENT);
            return false;
        } else {
            files.push_back(input);
        }
    }
    if (files.empty()) {
        *error = "no video files in " + request.inputs.front() + " (files ending in .y4m, .mp4, .mkv, ...)";
        return false;
    }
    // Outputs share one folder and keep their input's base name, so a/x.mp4 and b/x.mp4 would both
    // be written to the same file; the map remembers the first path for the message.
    std::map<std::string, std::string> by_name;
    items->clear();
    for (const std::string &file : files) {
        const std::string name = BaseName(file);
        const auto seen = by_name.emplace(name, file);
        if (!seen.second) {
            *error = "two inputs named " + name + ": " + seen.first->second + " and " + file +
                     " (each output takes its input's name in " + request.output + ")";
            return false;
        }
        BatchItem item{file, JoinPath(request.output, name)};
        if (!request.overwrite && Exists(item.output)) {
            *error = "output " + item.output + " exists (-y replaces the outputs of a batch)";
            return false;
        }
        items->push_back(item);
    }
    return true;
}

// The smaller of what cores and memory allow, kept within 1 to 256. With 16 cores and 5 threads
// per worker the cores allow 3; with 8 GiB available, three quarters is 6 GiB, and at 2.5 GiB per
// worker memory allows 2, so the result is 2. A memory figure of 0 means unknown and sets no
// limit.
int32_t WorkersFor(const WorkerBudget &budget) {
    int64_t workers = std::max<int64_t>(1, budget.cores / std::max<int64_t>(1, budget.threads_per_worker));
    if (budget.available_bytes > 0 && budget.bytes_per_worker > 0)
        workers = std::min(workers, budget.available_bytes / 4 * 3 / budget.bytes_per_worker);
    return static_cast<int32_t>(std::clamp<int64_t>(workers, 1, 256));
}

// Estimates what one worker needs for frames of the given size. With a zero size, or when planning
// fails, bytes_per_worker keeps its initial value.
WorkerBudget MachineBudget(const RunRequest &request, int32_t width, int32_t height) {
    WorkerBudget budget;
    // hardware_concurrency may return 0 when the count is unknown.
    budget.cores = std::max<int64_t>(1, std::thread::hardware_concurrency());
    budget.available_bytes = AvailableBytes();
    // Reading, enhancing and writing each keep a core busy; an encoder of
    // its own threads (H.264, VP9, ...) takes about two more.
    const bool plain = request.lossless || request.codec == "ffv1";
    budget.threads_per_worker = plain ? 3 : 5;
    norbhost::WorkGeometry geometry;
    std::string error;
    if (width > 0 && height > 0 &&
        norbhost::PlanGeometry(*request.function, width, height, true, true, &geometry, &error)) {
        const InstanceConfig config = geometry.Config();
        int64_t fixed = 0;
        int64_t dynamic = 0;
        if (NORBX_PlanMemory(&config, &fixed, &dynamic) == XERROR_NONE) {
            // The frames in flight: the pipeline's queues and an encoder's
            // look-ahead, about 48 frames.
            const int64_t frame = static_cast<int64_t>(width) * height * 3 / 2;
            // For 1920 x 1080 a 4:2:0 frame is 3110400 bytes, so the 48 frames add about 149 MB to
            // the instance's own memory.
            budget.bytes_per_worker = fixed + dynamic + 48 * frame;
        }
    }
    return budget;
}

// Runs the tasks with at most `workers` children at once and returns the labels of those that
// failed, in task order rather than finishing order. `workers` must be at least 1: with 0 nothing
// would start and the loop would never end.
std::vector<std::string> RunTasks(const std::vector<ToolTask> &tasks, int32_t workers, const std::string &title,
                                  bool quiet) {
    const std::string self = SelfPath();
    std::vector<std::string> failed(tasks.size());
    std::vector<bool> ok(tasks.size(), false);
    std::vector<Running> running;
    size_t next = 0;
    size_t done = 0;
    // The progress line is redrawn in place with control codes, which would only clutter a log
    // file or pipe.
    const bool live = !quiet && isatty(STDERR_FILENO);
    const auto show = [&]() {
        if (!live) return;
        std::fprintf(stderr, "\r%s: %zu/%zu done, %zu running\033[K", title.c_str(), done, tasks.size(),
                     running.size());
        std::fflush(stderr);
    };
    // Clears the progress line before printing, so that a message does not land on top of it; the
    // next show() draws it again.
    const auto tell = [&](const std::string &text) {
        if (live) std::fprintf(stderr, "\r\033[K");
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
    };
    while (done < tasks.size()) {
        while (next < tasks.size() && running.size() < static_cast<size_t>(workers)) {
            Running r;
            r.task = next++;
            r.messages = MessageFile();
            r.pid = r.messages >= 0 ? Spawn(self, tasks[r.task], r.messages) : -1;
            if (r.pid < 0) {
                if (r.messages >= 0) close(r.messages);
                tell("norb: " + TerminalSafe(tasks[r.task].label) + ": cannot start a worker: " + std::strerror(errno) +
                     "\n");
                // A task that could not start counts as done, otherwise the outer loop would wait
                // for it forever. Its ok flag stays false, so it is reported as failed.
                ++done;
                continue;
            }
            running.push_back(r);
        }
        show();
        // Reached when every start in this round failed: there is no child to wait for, and the
        // loop condition decides whether to go on.
        if (running.empty()) continue;
        int status = 0;
        // Waits for whichever child ends first, so a long file does not hold up the slots of short
        // ones. It can also reap a child that is not in `running`, which is ignored below.
        const pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            // Tasks not yet finished keep ok == false and so are returned as failures.
            break;
        }
        const auto it = std::find_if(running.begin(), running.end(), [&](const Running &r) { return r.pid == pid; });
        if (it == running.end()) continue;
        // Copied because erase invalidates the iterator, while the descriptor and task index are
        // still needed.
        const Running r = *it;
        running.erase(it);
        ++done;
        const std::string label = TerminalSafe(tasks[r.task].label);
        std::string text;
        size_t start = 0;
        const std::string messages = ReadBack(r.messages);
        close(r.messages);
        while (start < messages.size()) {
            size_t end = messages.find('\n', start);
            // The last line may lack its newline, for instance when the child was killed while
            // writing.
            if (end == std::string::npos) end = messages.size();
            // The child's lines are already made safe for a terminal.
            text += UnderLabel(messages.substr(start, end - start), label) + "\n";
            start = end + 1;
        }
        ok[r.task] = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (!ok[r.task] && text.empty())
            text = "norb: " + label + ": stopped by signal " +
                   std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0) + "\n";
        tell(text);
    }
    if (live) std::fprintf(stderr, "\r\033[K");
    std::vector<std::string> failures;
    for (size_t i = 0; i < tasks.size(); ++i)
        if (!ok[i]) failures.push_back(tasks[i].label);
    return failures;
}

// Returns the exit code: 0 when every file succeeded, 1 when planning, creating the folder or any
// file failed.
int RunBatch(const RunRequest &request) {
    std::vector<BatchItem> items;
    std::string error;
    if (!PlanBatch(request, &items, &error)) {
        std::fprintf(stderr, "norb: %s\n", TerminalSafe(error).c_str());
        return 1;
    }
    const std::string &outdir = request.output;
    // Comes after planning, so a refused batch leaves no new folder. mkdir makes one level only:
    // the parent must exist.
    if (!IsFolder(outdir) && mkdir(outdir.c_str(), 0777) != 0) {
        std::fprintf(stderr, "norb: cannot create folder %s: %s\n", TerminalSafe(outdir).c_str(), std::strerror(errno));
        return 1;
    }
    int32_t workers = request.jobs;
    // A positive job count is taken as given, without the core and memory estimate.
    if (workers <= 0) {
        // The largest frame of the batch sizes each worker's memory.
        int32_t width = 0;
        int32_t height = 0;
        for (const BatchItem &item : items) {
            RunRequest probe = request;
            probe.input = item.input;
            std::string ignored;
            const std::unique_ptr<FrameSource> source = OpenSource(probe, &ignored);
            // An input that cannot be opened only drops out of the estimate; it still gets its
            // task below. If none opens, the size stays 0 x 0 and the frame size adds nothing to
            // the budget.
            if (source == nullptr) continue;
            if (static_cast<int64_t>(source->format().width) * source->format().height >
                static_cast<int64_t>(width) * height) {
                width = source->format().width;
                height = source->format().height;
            }
        }
        workers = WorkersFor(MachineBudget(request, width, height));
    }
    // Fewer files than workers: the workers left over take segments of them.
    const int32_t per_file = std::max<int32_t>(1, workers / static_cast<int32_t>(items.size()));
    workers = std::min<int32_t>(workers, static_cast<int32_t>(items.size()));
    std::vector<ToolTask> tasks;
    for (const BatchItem &item : items) {
        ToolTask task;
        task.args.push_back(request.function->name);
        task.args.insert(task.args.end(), request.forwarded.begin(), request.forwarded.end());
        if (per_file > 1) task.args.insert(task.args.end(), {"--jobs", std::to_string(per_file)});
        // By convention ends the options, so that a file name starting with a dash is taken as a
        // name.
        task.args.push_back("--");
        task.args.push_back(item.input);
        task.args.push_back(item.output);
        // The raw path; it is made fit for a terminal only where it is printed.
        task.label = item.input;
        tasks.push_back(task);
    }
    const std::string title = std::string("norb ") + request.function->name;
    if (!request.quiet)
        std::fprintf(stderr, "%s: %zu files, %d worker%s\n", title.c_str(), items.size(), workers,
                     workers == 1 ? "" : "s");
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> failures = RunTasks(tasks, workers, title, request.quiet);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!failures.empty()) {
        std::string names;
        for (const std::string &f : failures) names += (names.empty() ? "" : ", ") + f;
        std::fprintf(stderr, "norb: %zu of %zu files failed: %s\n", failures.size(), items.size(),
                     TerminalSafe(names).c_str());
        return 1;
    }
    if (!request.quiet) std::fprintf(stderr, "%s: %zu files in %.2f s\n", title.c_str(), items.size(), seconds);
    return 0;
}

}  // namespace norbtool
