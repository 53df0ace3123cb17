/*
 * Carries out the tool's commands and turns their results into exit statuses. Main picks the
 * command; RunFunction then opens source, enhancer and sink in that order, streams the frames
 * through them and commits the output last. RunSegmented and RunPlan share PlanRun and
 * SegmentTasks: the first runs the segment commands and joins their parts, the second prints the
 * same commands instead. The commands defined here call PrepareProcess before they open a file.
 * Output goes through an OutputFile, which is committed once all else has succeeded.
 */
#include "tools/cli/run.h"

#include <algorithm>
#include <unistd.h>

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

// An empty message prints nothing but still gives status 1; FailOutput uses this to stay silent on
// a closed pipe.
int Fail(const std::string &message) {
    if (!message.empty()) std::fprintf(stderr, "norb: %s\n", TerminalSafe(message).c_str());
    return 1;
}

// A failed write: a reader that stopped early (EPIPE) ends the run without a
// word under -q.
int FailOutput(const std::string &message, int error_number, bool quiet) {
    return Fail(quiet && error_number == EPIPE ? std::string() : message);
}

// RunSegmented can fall back to RunFunction, which calls this again, so the steps here must stand
// being repeated in one process.
void PrepareProcess(bool quiet) {
    InstallTempFileCleanup();
    // A closed output pipe shows as a failed write, reported and stopped cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    // Its result, the descriptor meant for frames, is fetched again by CheckRunPaths and RunPlan.
    GuardStdout();
    if (quiet) SilenceStdoutLines();
}

// INPUT and every file the run writes, each a file of its own; the preview
// replaceable. Checked before anything is opened for writing.
bool CheckRunPaths(const RunRequest &request, std::string *error) {
    // The last field tells the files the run writes from the one it only reads. The optional paths
    // join the list only when given, so an empty name is not compared.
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
    // A mean going from 120.0 to 118.5 gets the warning; 120.0 to 120.4 does not, as the change is
    // under 1.
    if (before >= 100.0 && std::fabs(after - before) >= 1.0)
        note += std::string("; the input is not dark: ") + function.name + " is for dark footage (mean luma below 100)";
    return note;
}

}  // namespace

// Runs one function over one input, or over one segment of it. Whatever can refuse the request
// comes before the first frame, and from the progress line on, failures leave through fail_run so
// that the output is aborted.
int RunFunction(const RunRequest &request) {
    PrepareProcess(request.quiet);
    std::string error;
    if (!CheckRunPaths(request, &error)) return Fail(error);
    // Declared ahead of the enhancer and the stream, which are both handed this log, so that it
    // outlives them.
    LibraryLog log(TempFileHooks{RegisterTempFile, UnregisterTempFile});
    if (!log.Setup(request.log, &error)) return Fail(error);

    std::unique_ptr<FrameSource> source = OpenSource(request, &error);
    if (source == nullptr) return Fail(error);
    // One segment of the input: the frames around it are read and enhanced
    // for the state they build, and dropped.
    Segment segment;
    RunRequest segment_request;
    if (request.segment_count > 0) {
        // The first source only supplies the length, rate and format the plan needs. It is then
        // replaced by one opened on the narrowed range, which begins at the segment's warm-up
        // frames.
        if (!SegmentRequestOf(request, source.get(), &segment_request, &segment, &error)) return Fail(error);
        source = OpenSource(segment_request, &error);
        if (source == nullptr) return Fail(error);
    }
    const int64_t total = source->TotalFrames();
    const int64_t expected = source->ExpectedFrames();
    const bool want_preview = !request.preview.empty();
    // Without a chosen frame the preview takes the middle one: frame 50 of 101 expected, or frame
    // 0 when the length is unknown.
    const int64_t preview_index = request.preview_frame >= 0 ? request.preview_frame
                                                             : (expected > 0 ? expected / 2 : 0);
    // Refuses early only when the exact length is known. An estimate could be wrong, so in that
    // case the check waits until the stream has ended and preview_after is found empty.
    if (want_preview && total >= 0 && preview_index >= total)
        return Fail("invalid option: --preview-frame " + std::to_string(preview_index) + ": the input has " +
                    std::to_string(total) + " frames (numbered from 0)");

    std::unique_ptr<Enhancer> enhancer(new Enhancer(log));
    // Opened before the output, so that options or a format the enhancer refuses leave OUTPUT
    // unopened.
    if (!enhancer->Open(request, source->format(), &error)) return Fail(error);
    // Declared before the sink that writes to it, so the sink is destroyed first.
    OutputFile output;
    std::unique_ptr<FrameSink> sink = OpenSink(request, source.get(), &output, &error);
    if (sink == nullptr) return Fail(error);
    if (request.segment_count > 0) sink = SegmentSink(std::move(sink), segment);
    // Once nothing refuses the run any more.
    PrintNotes(*enhancer, request.quiet);

    Progress progress(std::string("norb ") + request.function->name, expected, request.quiet);
    // The one way out after the progress line exists: wipe the line, drop the output, then report.
    // The sink's error number is preferred, with the output's as fallback, and FailOutput needs it
    // to recognise a closed pipe.
    const auto fail_run = [&](const std::string &message) {
        progress.Clear();
        output.Abort();
        const int write_errno = sink->error_number() != 0 ? sink->error_number() : output.error_number();
        return FailOutput(message, write_errno, request.quiet);
    };

    // The setup holds plain pointers to objects owned by this function, which stay alive until
    // RunStream has returned. The enhancer alone is handed over.
    StreamSetup setup;
    setup.request = &request;
    setup.log = &log;
    setup.source = source.get();
    setup.sink = sink.get();
    setup.progress = &progress;
    // -1 stands for no preview.
    setup.preview_index = want_preview ? preview_index : -1;
    const StreamOutcome run = RunStream(setup, std::move(enhancer));
    // A truncated input is only a warning: the complete frames are kept, and the run goes on to
    // the checks below.
    if (!run.truncation.empty()) {
        progress.Clear();
        std::fprintf(stderr, "norb: warning: %s; kept the %lld complete frame%s before it\n",
                     TerminalSafe(run.truncation).c_str(), static_cast<long long>(source->frames_read()),
                     source->frames_read() == 1 ? "" : "s");
    }
    if (!run.ok) return fail_run(run.error);
    // Each frame read must have come out of the enhancer. This has to hold for a segment too,
    // whose sink reports success for the frames it drops.
    if (run.written != source->frames_read())
        return fail_run("internal error: " + std::to_string(run.written) + " frames written for " +
                        std::to_string(source->frames_read()) + " read");
    // The sink has to complete the file before Commit puts it in place.
    if (!sink->Finish(&error)) return fail_run(error);

    if (want_preview) {
        const VideoFormat &preview_format = run.preview_format;
        // Reached when the input turned out shorter than the preview's frame number, which could
        // not be known at the start.
        if (run.preview_after.empty())
            return fail_run("invalid option: --preview-frame " + std::to_string(preview_index) + ": the input has " +
                            std::to_string(source->frames_read()) + " frames (numbered from 0)");
        int32_t width = 0;
        const std::vector<uint8_t> picture = SideBySide(FrameToRgb(preview_format, run.preview_before.data()),
                                                        FrameToRgb(preview_format, run.preview_after.data()),
                                                        preview_format.width, preview_format.height, &width);
        // Written before the commit, so a preview that cannot be written also stops the output
        // from being put in place.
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
    progress.Finish(request.segment_count > 0 ? std::min(segment.count, run.written) : run.written,
                    LumaNote(*request.function, run.luma_in.Mean(), run.luma_out.Mean()));
    return 0;
}

namespace {

// The segments of the request's INPUT, or in *why the reason it stays in one
// piece. False with a message when INPUT cannot be opened.
bool PlanRun(const RunRequest &request, std::vector<Segment> *plan, std::string *why, std::string *error) {
    *why = WhyWhole(request);
    // Tested before the input is opened, as these reasons come from the request alone. True with
    // *why set is not an error: it tells the caller to run in one piece.
    if (!why->empty()) return true;
    const std::unique_ptr<FrameSource> source = OpenSource(request, error);
    if (source == nullptr) return false;
    // The rule depends on the frame size, hence the source opened above.
    const norbhost::SegmentRule rule = RuleFor(request, source->format());
    if (!rule.splittable) {
        *why = rule.why_whole;
    } else if (PlannedFrames(*source) < 0) {
        *why = "the length of the input is not known";
    } else {
        *plan = PlanSegments(PlannedFrames(*source), request.jobs, rule);
        // The plan still holds its single segment here, so callers must look at *why before they
        // use it.
        if (plan->size() < 2) *why = "too few frames to split";
    }
    return true;
}

// The runs of the segments, each writing its part: a hidden file beside
// OUTPUT.
std::vector<ToolTask> SegmentTasks(const RunRequest &request, size_t count, std::vector<std::string> *parts) {
    // For "out/a.y4m" the folder is "out/" and the second part starts with
    // "out/.a.y4m.norb-part2". Without a slash the folder is empty and the part lands in the
    // current directory. OUTPUT's extension is repeated at the end because the file kind is told
    // from the name.
    const size_t slash = request.output.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : request.output.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? request.output : request.output.substr(slash + 1);
    const std::string of = "/" + std::to_string(count);
    std::vector<ToolTask> tasks;
    // Numbered from 1, as --segment expects. The parts are appended in stream order, and the join
    // relies on that order.
    for (size_t k = 1; k <= count; ++k) {
        const std::string index = std::to_string(k);
        parts->push_back(folder + "." + name + ".norb-part" + index + "." + Extension(request.output));
        ToolTask task;
        task.args.push_back(request.function->name);
        task.args.insert(task.args.end(), request.forwarded.begin(), request.forwarded.end());
        // The "--" ends the options, so a file name that starts with a dash is not read as one.
        task.args.insert(task.args.end(), {"-q", "--segment", index + of, "--", request.input, parts->back()});
        task.label = "segment " + index + of;
        tasks.push_back(task);
    }
    return tasks;
}

// Joins the parts of INPUT into OUTPUT (a temporary file put in place at the
// end); *frames gets the frames written.
bool JoinInto(const RunRequest &request, const std::vector<std::string> &parts, int64_t *frames, std::string *error) {
    OutputFile output;
    // Y4M and raw parts can be joined as bytes; a container has to be rebuilt by FFmpeg's
    // libraries.
    const bool plain = IsY4mName(request.output) || IsRawName(request.output);
    bool joined = output.Open(request.output, error);
    // This path leaves *frames as the caller set it, while the container join is given the pointer
    // to fill.
    if (joined && plain) joined = JoinParts(parts, output.file(), IsY4mName(request.output), error);
#ifdef NORB_HAVE_AV
    if (joined && !plain)
        joined = JoinContainerParts(request.input, request.stream, parts, request.output, output.file(), frames, error);
#else
    if (joined && !plain) {
        *error = "joining a container's parts needs FFmpeg's libraries";
        joined = false;
    }
#endif
    // Commit is tried only after a complete join. If either fails, the output is dropped, so no
    // half-joined file is put in place.
    if (!joined || !output.Commit(error)) {
        output.Abort();
        return false;
    }
    return true;
}

// A word of a command line as a POSIX shell reads it.
std::string ShellWord(const std::string &word) {
    // An empty word counts as not plain and becomes '', since it would otherwise vanish from the
    // command line.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./:=,+-%@") == std::string::npos;
    if (plain) return word;
    std::string quoted = "'";
    // A quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
    // opens them again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

std::string CommandLine(const std::vector<std::string> &args) {
    std::string line = "norb";
    for (const std::string &a : args) line += " " + ShellWord(a);
    return line;
}

}  // namespace

// Plans the segments, runs one process task for each, then joins their parts. Main calls it for
// more than one job; an input that cannot be split goes to RunFunction with the request unchanged.
int RunSegmented(const RunRequest &request) {
    PrepareProcess(request.quiet);
    std::string error;
    if (!CheckRunPaths(request, &error)) return Fail(error);
    const std::string title = std::string("norb ") + request.function->name;
    std::string why;
    std::vector<Segment> plan;
    if (!PlanRun(request, &plan, &why, &error)) return Fail(error);
    if (!why.empty()) {
        if (!request.quiet) std::fprintf(stderr, "%s: one piece: %s\n", title.c_str(), why.c_str());
        return RunFunction(request);
    }
    if (!request.quiet) std::fprintf(stderr, "%s: %zu segments\n", title.c_str(), plan.size());
    std::vector<std::string> parts;
    const std::vector<ToolTask> tasks = SegmentTasks(request, plan.size(), &parts);
    // Removed on every way out.
    for (const std::string &part : parts) RegisterTempFile(part);
    // Each file is deleted before it is unregistered, so an interruption between the two steps
    // still finds it on the cleanup list.
    const auto remove_parts = [&]() {
        for (const std::string &part : parts) {
            std::remove(part.c_str());
            UnregisterTempFile(part);
        }
    };
    // Never updated, so no live line is drawn here. It only times the tasks and the join together
    // for the summary.
    Progress progress(title, -1, request.quiet);
    const std::vector<std::string> failures = RunTasks(tasks, static_cast<int32_t>(plan.size()), title, request.quiet);
    // One failed segment would leave a gap in the stream, so the parts that did succeed are thrown
    // away as well.
    if (!failures.empty()) {
        remove_parts();
        return Fail(failures.front() + " failed: nothing written");
    }
    // The planned count stands for Y4M and raw; a container join can replace it with its own.
    int64_t frames = 0;
    for (const Segment &s : plan) frames += s.count;
    const bool joined = JoinInto(request, parts, &frames, &error);
    // Done before the result is looked at, so the parts go whether or not the join worked.
    remove_parts();
    // No error number is passed, so the message appears even under -q.
    if (!joined) return FailOutput(error, 0, request.quiet);
    progress.Finish(frames);
    return 0;
}

// Prints what RunSegmented would run. The segment commands do not depend on one another, but the
// join on the last line needs all their parts.
int RunPlan(const RunRequest &request) {
    PrepareProcess(true);
    std::string error;
    if (!CheckRunPaths(request, &error)) return Fail(error);
    std::string why;
    std::vector<Segment> plan;
    if (!PlanRun(request, &plan, &why, &error)) return Fail(error);
    std::vector<std::string> lines;
    std::vector<std::string> whole = {request.function->name};
    whole.insert(whole.end(), request.forwarded.begin(), request.forwarded.end());
    whole.insert(whole.end(), {"--", request.input, request.output});
    if (!why.empty()) {
        std::fprintf(stderr, "norb plan: one piece: %s\n", why.c_str());
        lines.push_back(CommandLine(whole));
    } else {
        std::vector<std::string> parts;
        for (const ToolTask &task : SegmentTasks(request, plan.size(), &parts)) lines.push_back(CommandLine(task.args));
        std::vector<std::string> join = {"join"};
        // A negative stream means none was chosen, and the option is left out.
        if (request.stream >= 0) join.insert(join.end(), {"--stream", std::to_string(request.stream)});
        join.insert(join.end(), {"--", request.input, request.output});
        join.insert(join.end(), parts.begin(), parts.end());
        lines.push_back(CommandLine(join));
    }
    // The frames' descriptor: standard output itself.
    std::string text;
    for (const std::string &line : lines) text += line + "\n";
    // The descriptor is duplicated so that fclose closes the copy and not the guarded one.
    std::FILE *out = fdopen(dup(GuardStdout()), "w");
    // The text may sit in the buffer until fclose, so a full disk or closed pipe can first show
    // there.
    if (out == nullptr || std::fputs(text.c_str(), out) < 0 || std::fclose(out) != 0)
        return Fail(std::string("cannot write the plan: ") + std::strerror(errno));
    return 0;
}

// Joins the parts in the order given on the command line and leaves them on disk, unlike
// RunSegmented.
int RunJoin(const RunRequest &request) {
    PrepareProcess(request.quiet);
    std::string error;
    int64_t frames = 0;
    if (!JoinInto(request, request.inputs, &frames, &error)) return Fail(error);
    return 0;
}

int RunSample(const SampleRequest &request) {
    PrepareProcess(request.quiet);
    std::string error;
    OutputFile output;
    if (!output.Open(request.output, &error)) return Fail(error);
    // The 4:2:0 header matches the planes SampleFrame lays out, with chroma halved both ways and
    // rounded up.
    const std::string header = DefaultY4mHeader(request.width, request.height, Chroma::k420);
    VideoWriter writer(output.file(), !IsRawName(request.output), header);
    if (!writer.WriteHeader(&error)) return Fail(error);
    Progress progress("norb sample", request.frames, request.quiet);
    for (int32_t i = 0; i < request.frames; ++i) {
        // Built one at a time, so memory use does not grow with the clip's length. The total is
        // passed along because the moving shapes spread their path over it.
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
    case Command::Kind::kHelp: std::fputs(command.text.c_str(), stdout); return 0;
    case Command::Kind::kVersion: std::fputs(command.text.c_str(), stdout); return 0;
    case Command::Kind::kSample: return RunSample(command.sample);
    case Command::Kind::kRun:
        // A batch is tested first, so its jobs setting does not lead to segments here.
        if (command.run.batch) return RunBatch(command.run);
        return command.run.jobs > 1 ? RunSegmented(command.run) : RunFunction(command.run);
    case Command::Kind::kPlan: return RunPlan(command.run);
    case Command::Kind::kJoin: return RunJoin(command.run);
    case Command::Kind::kError:
    // Status 2 marks a command line that could not be understood; a run that failed returns 1.
    default: std::fprintf(stderr, "norb: %s\n", TerminalSafe(command.text).c_str()); return 2;
    }
}

}  // namespace norbtool
