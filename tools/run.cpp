/*
 * Carries out one parsed command and returns the exit code: 0 when done, 1 when a run fails, 2 for
 * a bad command line. A function run reads frames, passes each through an Enhancer and writes
 * whatever its callback receives; a sample run writes generated frames instead. Both prepare the
 * process first, and commit the output only after the last frame is written.
 */
#include "tools/run.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "tools/enhancer.h"
#include "tools/file_identity.h"
#include "tools/library_log.h"
#include "tools/output_file.h"
#include "tools/preview.h"
#include "tools/progress.h"
#include "tools/sample_clip.h"
#include "tools/temp_files.h"
#include "tools/y4m.h"

namespace norbtool {
namespace {

// An empty message still gives exit code 1, just without a line; FailOutput relies on this.
int Fail(const std::string &message) {
    if (!message.empty()) std::fprintf(stderr, "norb: %s\n", message.c_str());
    return 1;
}

// A failed write: a reader that stopped early (EPIPE) ends the run without a
// word under -q.
int FailOutput(const std::string &message, int error_number, bool quiet) {
    return Fail(quiet && error_number == EPIPE ? std::string() : message);
}

// SIGPIPE is set after the cleanup handlers are installed, so that ignoring it replaces any
// handler they put there and a write to a closed pipe returns EPIPE.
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
    // The flag is true for the files the run writes. Optional paths join only when given, so an
    // empty one is never compared.
    std::vector<RunPath> paths = {{"INPUT", request.input, false}, {"OUTPUT", request.output, true}};
    if (!request.preview.empty()) paths.push_back({"--preview", request.preview, true});
    if (!request.log.empty()) paths.push_back({"--log", request.log, true});
    return CheckDistinctFiles(paths, GuardStdout(), error) &&
           (request.preview.empty() || CheckReplaceable(request.preview, "preview", error));
}

// The output format: by the output's name, otherwise that of the input.
bool OutputIsY4m(const std::string &output, const VideoFormat &input) {
    // The name wins over the input: a raw name gives raw output even from Y4M. Only a name that
    // neither test recognises follows the input's format.
    if (IsY4mName(output)) return true;
    if (IsRawName(output)) return false;
    return input.y4m;
}

}  // namespace

// Paths, input and settings are checked before OUTPUT is opened, so a refusal up to there leaves
// it alone. After that, failures in the frame loop and later go through fail_run, which aborts the
// output.
int RunFunction(const RunRequest &request) {
    PrepareProcess(request.quiet);
    std::string error;
    if (!CheckRunPaths(request, &error)) return Fail(error);
    LibraryLog log;
    if (!log.Setup(request.log, &error)) return Fail(error);

    VideoReader reader;
    if (!reader.Open(request.input, request.raw_width, request.raw_height, &error)) return Fail(error);
    const VideoFormat &format = reader.format();
    const int64_t total = reader.TotalFrames();
    const bool want_preview = !request.preview.empty();
    // Without a requested index the middle frame is taken: 101 frames give index 50. A total that
    // is zero or negative gives frame 0.
    const int64_t preview_index = request.preview_frame >= 0 ? request.preview_frame : (total > 0 ? total / 2 : 0);
    // A negative total skips this check; the index is then judged after the last frame, by whether
    // preview_after was filled.
    if (want_preview && total >= 0 && preview_index >= total)
        return Fail("invalid option: --preview-frame " + std::to_string(preview_index) + ": the input has " +
                    std::to_string(total) + " frames (numbered from 0)");

    Enhancer enhancer(log);
    if (!enhancer.Open(request, format, &error)) return Fail(error);
    if (!request.quiet)
        for (const std::string &note : enhancer.notes()) std::fprintf(stderr, "norb: %s\n", note.c_str());

    OutputFile output;
    if (!output.Open(request.output, &error)) return Fail(error);
    const bool y4m_out = OutputIsY4m(request.output, format);
    // A Y4M input passes its own header on; raw input has none, so one is made from its size and
    // chroma.
    VideoWriter writer(output.file(), y4m_out,
                       format.y4m ? format.header : DefaultY4mHeader(format.width, format.height, format.chroma));
    if (!writer.WriteHeader(&error)) return Fail(error);

    Progress progress(std::string("norb ") + request.function->name, total, request.quiet);
    std::deque<std::string> frame_params;  // FRAME line parameters, in input order
    std::vector<uint8_t> preview_before;
    std::vector<uint8_t> preview_after;
    int64_t written = 0;
    const size_t frame_bytes = format.FrameBytes();
    // Raw output is planar yuv420p: luma-only frames get neutral chroma there.
    std::vector<uint8_t> raw_frame;
    if (!y4m_out && format.chroma == Chroma::kMono) {
        VideoFormat with_chroma = format;
        with_chroma.chroma = Chroma::k420;
        // A full 4:2:0 frame preset to 128. The callback overwrites only the luma at its front, so
        // the chroma after it stays neutral: at 640x480, the first 307200 of 460800 bytes change.
        // Being non-empty also marks this case in the callback.
        raw_frame.assign(with_chroma.FrameBytes(), 128);
    }

    // Kept apart from error, which the enhancer clears when the callback returns false.
    std::string write_error;  // why the output stopped taking frames
    const Enhancer::Emit emit = [&](const uint8_t *frame) {
        // Before its increment below, written is the index of the frame in hand; output frames
        // match input frames one to one, so it compares with preview_index directly.
        if (want_preview && written == preview_index) preview_after.assign(frame, frame + frame_bytes);
        const std::string params = frame_params.empty() ? std::string() : frame_params.front();
        if (!frame_params.empty()) frame_params.pop_front();
        const uint8_t *bytes = frame;
        if (!raw_frame.empty()) {
            std::memcpy(raw_frame.data(), frame, frame_bytes);
            bytes = raw_frame.data();
        }
        if (!writer.WriteFrame(bytes, raw_frame.empty() ? frame_bytes : raw_frame.size(), params, &write_error))
            return false;
        ++written;
        progress.Update(written);
        return true;
    };
    // The enhancer leaves its message empty when the output stopped it.
    const auto fail_run = [&](const std::string &message) {
        progress.Clear();
        output.Abort();
        // The writer's error number goes first, the output's stands in when the writer has none. A
        // failure with neither gives 0, so its message is printed even under -q.
        const int write_errno = writer.error_number() != 0 ? writer.error_number() : output.error_number();
        return FailOutput(message.empty() ? write_error : message, write_errno, request.quiet);
    };

    std::vector<uint8_t> frame;
    std::string params;
    for (;;) {
        const VideoReader::Result result = reader.Read(&frame, &params, &error);
        if (result == VideoReader::Result::kEnd) break;
        if (result == VideoReader::Result::kError) return fail_run(error);
        // A cut-off last frame is not fatal: the warning appears even under -q, and the complete
        // frames are still finished and committed with exit code 0.
        if (result == VideoReader::Result::kTruncated) {
            progress.Clear();
            std::fprintf(stderr, "norb: warning: %s; kept the %lld complete frame%s before it\n", error.c_str(),
                         static_cast<long long>(reader.frames_read()), reader.frames_read() == 1 ? "" : "s");
            break;
        }
        // frames_read already counts this frame, so the first one has index 0.
        if (want_preview && reader.frames_read() - 1 == preview_index) preview_before = frame;
        // Queued before Process, which may emit this very frame. With a delay, the queue holds the
        // parameters of the frames not yet out.
        frame_params.push_back(params);
        if (!enhancer.Process(frame.data(), emit, &error)) return fail_run(error);
    }
    // Frames held back by a delay come out only here, so the count check and the preview must
    // follow it.
    if (!enhancer.Finish(emit, &error)) return fail_run(error);
    if (written != reader.frames_read())
        return fail_run("internal error: " + std::to_string(written) + " frames written for " +
                        std::to_string(reader.frames_read()) + " read");

    if (want_preview) {
        if (preview_after.empty())
            return fail_run("invalid option: --preview-frame " + std::to_string(preview_index) + ": the input has " +
                            std::to_string(reader.frames_read()) + " frames (numbered from 0)");
        int32_t width = 0;
        const std::vector<uint8_t> picture = SideBySide(FrameToRgb(format, preview_before.data()),
                                                        FrameToRgb(format, preview_after.data()), format.width,
                                                        format.height, &width);
        // Written before the commit, so that a preview that fails stops the run while the output
        // can still be aborted.
        if (!WritePng(request.preview, picture, width, format.height, &error)) return fail_run(error);
    }
    if (!output.Commit(&error)) {
        if (want_preview) {
            // Take back the preview of a run that failed, unless it went to a device.
            bool in_place = false;
            // Resolves a symbolic link, so that the file written is removed and the link stays.
            const std::string preview = RenameTarget(request.preview, &in_place);
            if (!in_place) std::remove(preview.c_str());
        }
        return fail_run(error);
    }
    progress.Finish(written);
    return 0;
}

int RunSample(const SampleRequest &request) {
    PrepareProcess(request.quiet);
    std::string error;
    OutputFile output;
    if (!output.Open(request.output, &error)) return Fail(error);
    const std::string header = DefaultY4mHeader(request.width, request.height, Chroma::k420);
    // No input format to follow here: any name that is not a raw one gives Y4M.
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
    // Can fail even though every frame was written, so success is reported only after it.
    if (!output.Commit(&error)) {
        progress.Clear();
        return FailOutput(error, output.error_number(), request.quiet);
    }
    progress.Finish(request.frames);
    return 0;
}

// Help and version text go to stdout as the requested result. Command-line errors go to stderr
// with 2, which sets them apart from a failed run's 1.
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
        return RunFunction(command.run);
    case Command::Kind::kError:
    default:
        std::fprintf(stderr, "norb: %s\n", command.text.c_str());
        return 2;
    }
}

}  // namespace norbtool
