#include "tools/cli/run.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/cli/batch.h"
#include "tools/cli/segments.h"
#ifdef NORB_HAVE_AV
#include "tools/output/av_join.h"
#endif
#include "tools/pipeline/enhancer.h"
#include "tools/output/file_identity.h"
#include "host/library_log.h"
#include "tools/media/media.h"
#include "tools/output/output_file.h"
#include "tools/pipeline/pipeline.h"
#include "tools/output/preview.h"
#include "tools/cli/progress.h"
#include "tools/cli/sample_clip.h"
#include "tools/output/temp_files.h"
#include "tools/media/y4m.h"

namespace norbtool {
namespace {

int Fail(const std::string &message) {
    if (!message.empty()) std::fprintf(stderr, "norb: %s\n", TerminalSafe(message).c_str());
    return 1;
}

// A failed write: a reader that stopped early (EPIPE) ends the run without a
// word under -q.
int FailOutput(const std::string &message, int error_number, bool quiet) {
    return Fail(quiet && error_number == EPIPE ? std::string() : message);
}

void PrepareProcess(bool quiet) {
    InstallTempFileCleanup();
    // A closed output pipe shows as a failed write, reported and stopped cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    GuardStdout();
    if (quiet) SilenceStdoutLines();
}

// INPUT and every file the run writes, each a file of its own; the preview
// replaceable. Checked before anything is opened for writing.
bool CheckRunPaths(const RunRequest &request, std::string *error) {
    std::vector<RunPath> paths = {{"INPUT", request.input, false}, {"OUTPUT", request.output, true}};
    if (!request.preview.empty()) paths.push_back({"--preview", request.preview, true});
    if (!request.log.empty()) paths.push_back({"--log", request.log, true});
    return CheckDistinctFiles(paths, GuardStdout(), error) &&
           (request.preview.empty() || CheckReplaceable(request.preview, "preview", error));
}

// The summary's note on the mean luma of a function made for dark footage,
// and a warning when the input is not dark (mean luma 100 or more, the line
// the HDR module's dark-scene test draws) and the function changed it.
std::string LumaNote(const FunctionInfo &function, double before, double after) {
    if (!function.for_dark) return std::string();
    char text[192];
    std::snprintf(text, sizeof(text), ", mean luma %.1f -> %.1f", before, after);
    std::string note = text;
    if (before >= 100.0 && std::fabs(after - before) >= 1.0)
        note += std::string("; the input is not dark: ") + function.name + " is for dark footage (mean luma below 100)";
    return note;
}

}  // namespace

int RunFunction(const RunRequest &request) {
    PrepareProcess(request.quiet);
    std::string error;
    if (!CheckRunPaths(request, &error)) return Fail(error);
    LibraryLog log(TempFileHooks{RegisterTempFile, UnregisterTempFile});
    if (!log.Setup(request.log, &error)) return Fail(error);

    std::unique_ptr<FrameSource> source = OpenSource(request, &error);
    if (source == nullptr) return Fail(error);
    // One segment of the input: the frames around it are read and enhanced
    // for the state they build, and dropped.
    Segment segment;
    RunRequest segment_request;
    if (request.segment_count > 0) {
        if (!SegmentRequestOf(request, source.get(), &segment_request, &segment, &error)) return Fail(error);
        source = OpenSource(segment_request, &error);
        if (source == nullptr) return Fail(error);
    }
    const int64_t total = source->TotalFrames();
    const int64_t expected = source->ExpectedFrames();
    const bool want_preview = !request.preview.empty();
    const int64_t preview_index =
        request.preview_frame >= 0 ? request.preview_frame : (expected > 0 ? expected / 2 : 0);
    if (want_preview && total >= 0 && preview_index >= total)
        return Fail("invalid option: --preview-frame " + std::to_string(preview_index) + ": the input has " +
                    std::to_string(total) + " frames (numbered from 0)");

    std::unique_ptr<Enhancer> enhancer(new Enhancer(log));
    if (!enhancer->Open(request, source->format(), &error)) return Fail(error);
    OutputFile output;
    std::unique_ptr<FrameSink> sink = OpenSink(request, source.get(), &output, &error);
    if (sink == nullptr) return Fail(error);
    if (request.segment_count > 0) sink = SegmentSink(std::move(sink), segment);
    // Once nothing refuses the run any more.
    PrintNotes(*enhancer, request.quiet);

    Progress progress(std::string("norb ") + request.function->name, expected, request.quiet);
    const auto fail_run = [&](const std::string &message) {
        progress.Clear();
        output.Abort();
        const int write_errno = sink->error_number() != 0 ? sink->error_number() : output.error_number();
        return FailOutput(message, write_errno, request.quiet);
    };

    StreamSetup setup;
    setup.request = &request;
    setup.log = &log;
    setup.source = source.get();
    setup.sink = sink.get();
    setup.progress = &progress;
    setup.preview_index = want_preview ? preview_index : -1;
    const StreamOutcome run = RunStream(setup, std::move(enhancer));
    if (!run.truncation.empty()) {
        progress.Clear();
        std::fprintf(stderr, "norb: warning: %s; kept the %lld complete frame%s before it\n",
                     TerminalSafe(run.truncation).c_str(),
                     static_cast<long long>(source->frames_read()), source->frames_read() == 1 ? "" : "s");
    }
    if (!run.ok) return fail_run(run.error);
    if (run.written != source->frames_read())
        return fail_run("internal error: " + std::to_string(run.written) + " frames written for " +
                        std::to_string(source->frames_read()) + " read");
    if (!sink->Finish(&error)) return fail_run(error);

    if (want_preview) {
        const VideoFormat &preview_format = run.preview_format;
        if (run.preview_after.empty())
            return fail_run("invalid option: --preview-frame " + std::to_string(preview_index) + ": the input has " +
                            std::to_string(source->frames_read()) + " frames (numbered from 0)");
        int32_t width = 0;
        const std::vector<uint8_t> picture =
            SideBySide(FrameToRgb(preview_format, run.preview_before.data()),
                       FrameToRgb(preview_format, run.preview_after.data()), preview_format.width,
                       preview_format.height, &width);
        if (!WritePng(request.preview, picture, width, preview_format.height, &error)) return fail_run(error);
    }
    if (!output.Commit(&error)) {
        if (want_preview) {
            // Take back the preview of a run that failed, unless it went to a device.
            bool in_place = false;
            const std::string preview = RenameTarget(request.preview, &in_place);
            if (!in_place) std::remove(preview.c_str());
        }
        return fail_run(error);
    }
    progress.Finish(request.segment_count > 0 ? std::min(segment.count, run.written) : run.written, LumaNote(*request.function, run.luma_in.Mean(), run.luma_out.Mean()));
    return 0;
}

int RunSegmented(const RunRequest &request) {
    PrepareProcess(request.quiet);
    std::string error;
    if (!CheckRunPaths(request, &error)) return Fail(error);
    const std::string title = std::string("norb ") + request.function->name;
    std::string why = WhyWhole(request);
    std::vector<Segment> plan;
    if (why.empty()) {
        const std::unique_ptr<FrameSource> source = OpenSource(request, &error);
        if (source == nullptr) return Fail(error);
        const norbhost::SegmentRule rule = RuleFor(request, source->format());
        if (!rule.splittable) {
            why = rule.why_whole;
        } else if (PlannedFrames(*source) < 0) {
            why = "the length of the input is not known";
        } else {
            plan = PlanSegments(PlannedFrames(*source), request.jobs, rule);
            if (plan.size() < 2) why = "too few frames to split";
        }
    }
    if (!why.empty()) {
        if (!request.quiet) std::fprintf(stderr, "%s: one piece: %s\n", title.c_str(), why.c_str());
        return RunFunction(request);
    }
    const std::string count = std::to_string(plan.size());
    if (!request.quiet) std::fprintf(stderr, "%s: %s segments\n", title.c_str(), count.c_str());

    // The parts beside OUTPUT, hidden, removed on every way out.
    const size_t slash = request.output.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : request.output.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? request.output : request.output.substr(slash + 1);
    const std::string ext = Extension(request.output);
    std::vector<std::string> parts;
    std::vector<ToolTask> tasks;
    for (size_t k = 1; k <= plan.size(); ++k) {
        const std::string index = std::to_string(k);
        parts.push_back(folder + "." + name + ".norb-part" + index + "." + ext);
        RegisterTempFile(parts.back());
        ToolTask task;
        task.args.push_back(request.function->name);
        task.args.insert(task.args.end(), request.forwarded.begin(), request.forwarded.end());
        task.args.insert(task.args.end(), {"-q", "--segment", index + "/" + count, "--", request.input, parts.back()});
        task.label = "segment " + index + "/" + count;
        tasks.push_back(task);
    }
    const auto remove_parts = [&]() {
        for (const std::string &part : parts) {
            std::remove(part.c_str());
            UnregisterTempFile(part);
        }
    };
    Progress progress(title, -1, request.quiet);
    const std::vector<std::string> failures = RunTasks(tasks, static_cast<int32_t>(plan.size()), title, request.quiet);
    if (!failures.empty()) {
        remove_parts();
        return Fail(failures.front() + " failed: nothing written");
    }
    OutputFile output;
    const bool plain = IsY4mName(request.output) || IsRawName(request.output);
    int64_t frames = 0;
    for (const Segment &s : plan) frames += s.count;
    bool joined = output.Open(request.output, &error);
    if (joined && plain) joined = JoinParts(parts, output.file(), IsY4mName(request.output), &error);
#ifdef NORB_HAVE_AV
    if (joined && !plain)
        joined = JoinContainerParts(request.input, request.stream, parts, request.output, output.file(), &frames,
                                    &error);
#endif
    if (!joined || !output.Commit(&error)) {
        output.Abort();
        remove_parts();
        return FailOutput(error, output.error_number(), request.quiet);
    }
    remove_parts();
    progress.Finish(frames);
    return 0;
}

int RunSample(const SampleRequest &request) {
    PrepareProcess(request.quiet);
    std::string error;
    OutputFile output;
    if (!output.Open(request.output, &error)) return Fail(error);
    const std::string header = DefaultY4mHeader(request.width, request.height, Chroma::k420);
    VideoWriter writer(output.file(), !IsRawName(request.output), header);
    if (!writer.WriteHeader(&error)) return Fail(error);
    Progress progress("norb sample", request.frames, request.quiet);
    for (int32_t i = 0; i < request.frames; ++i) {
        const std::vector<uint8_t> frame = SampleFrame(request.width, request.height, i, request.frames, request.noise);
        if (!writer.WriteFrame(frame.data(), frame.size(), std::string(), &error)) {
            progress.Clear();
            return FailOutput(error, writer.error_number(), request.quiet);
        }
        progress.Update(i + 1);
    }
    if (!output.Commit(&error)) {
        progress.Clear();
        return FailOutput(error, output.error_number(), request.quiet);
    }
    progress.Finish(request.frames);
    return 0;
}

int Main(int argc, const char *const *argv) {
    const Command command = ParseCommandLine(argc, argv);
    switch (command.kind) {
    case Command::Kind::kHelp:
        std::fputs(command.text.c_str(), stdout);
        return 0;
    case Command::Kind::kVersion:
        std::fputs(command.text.c_str(), stdout);
        return 0;
    case Command::Kind::kSample:
        return RunSample(command.sample);
    case Command::Kind::kRun:
        if (command.run.batch) return RunBatch(command.run);
        return command.run.jobs > 1 ? RunSegmented(command.run) : RunFunction(command.run);
    case Command::Kind::kError:
    default:
        std::fprintf(stderr, "norb: %s\n", TerminalSafe(command.text).c_str());
        return 2;
    }
}

}  // namespace norbtool
