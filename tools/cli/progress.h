// Progress on standard error: a self-overwriting line while stderr is a
// terminal (frames done, fps, and for inputs of known length a bar with
// percent and time left), then a one-line summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace norbtool {

// The progress line for frames done of total (total < 0: unknown) after
// seconds, fitted to columns characters.
std::string ProgressLine(const std::string &label, int64_t frames, int64_t total, double seconds, int columns);
// "<label>: 30 frames in 1.25 s (24.0 fps)".
std::string SummaryLine(const std::string &label, int64_t frames, double seconds);

class Progress {
public:
    // quiet: print nothing at all. The live line is drawn only when out is a
    // terminal.
    Progress(std::string label, int64_t total, bool quiet, std::FILE *out = stderr);
    void Update(int64_t frames);
    // Clears the live line and prints the summary, followed by note.
    void Finish(int64_t frames, const std::string &note = std::string());
    // Clears the live line (before an error message).
    void Clear();
    double Seconds() const;

private:
    std::string label_;
    int64_t total_;
    bool quiet_;
    bool live_;
    std::FILE *out_;
    int columns_ = 80;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace norbtool
