/*
 * Formats a run's progress and draws it on an output stream. The constructor decides once whether
 * a live line is wanted and how wide it may be; Update then redraws it with ProgressLine, and
 * Finish wipes it through Clear before printing SummaryLine. Both lines take their elapsed time
 * from the clock the constructor starts, so the object has to be built just before the work it
 * times.
 */
#include "tools/cli/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace norbtool {
namespace {

// Rounds to the nearest second: 59.6 gives "1:00", and 3725 gives "1:02:05".
std::string Clock(double seconds) {
    const int64_t s = static_cast<int64_t>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                      static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
    else
        std::snprintf(text, sizeof(text), "%lld:%02lld", static_cast<long long>(s / 60),
                      static_cast<long long>(s % 60));
    return text;
}

double Fps(int64_t frames, double seconds) { return seconds > 0 ? static_cast<double>(frames) / seconds : 0.0; }

}  // namespace

std::string ProgressLine(const std::string &label, int64_t frames, int64_t total, double seconds, int columns) {
    char tail[96];
    const double fps = Fps(frames, seconds);
    // A total of 0 goes this way too, which keeps it out of the division below.
    if (total <= 0) {
        std::snprintf(tail, sizeof(tail), " %lld frames  %.1f fps", static_cast<long long>(frames), fps);
        return (label + ":" + tail).substr(0, static_cast<size_t>(std::max(columns - 1, 1)));
    }
    // An expected length can be short of the real one: capping the count holds the fraction at 1
    // and filled within bar.
    const int64_t done = std::min(frames, total);
    const double fraction = static_cast<double>(done) / static_cast<double>(total);
    // With 30 of 120 frames done in 2 s the rate is 15 fps, and the 90 frames left give "0:06
    // left".
    const std::string left = fps > 0 ? Clock(static_cast<double>(total - done) / fps) + " left" : "--:-- left";
    std::snprintf(tail, sizeof(tail), "] %3d%%  %lld/%lld frames  %.1f fps  %s", static_cast<int>(fraction * 100.0),
                  static_cast<long long>(done), static_cast<long long>(total), fps, left.c_str());
    const std::string head = label + ": [";
    // The bar takes what the text leaves: on 80 columns, a head of 13 and a tail of 45 characters
    // leave 21.
    const int bar = std::clamp(columns - 1 - static_cast<int>(head.size()) - static_cast<int>(std::string(tail).size()),
                               0, 40);
    const int filled = static_cast<int>(std::floor(fraction * bar));
    // Cut to the terminal's width: a line that wraps cannot be redrawn in place.
    const std::string line = head + std::string(static_cast<size_t>(filled), '#') +
                             std::string(static_cast<size_t>(bar - filled), '.') + tail;
    return line.substr(0, static_cast<size_t>(std::max(columns - 1, 1)));
}

std::string SummaryLine(const std::string &label, int64_t frames, double seconds) {
    char text[128];
    std::snprintf(text, sizeof(text), ": %lld frame%s in %.2f s (%.1f fps)", static_cast<long long>(frames),
                  frames == 1 ? "" : "s", seconds, Fps(frames, seconds));
    return label + text;
}

Progress::Progress(std::string label, int64_t total, bool quiet, std::FILE *out)
    : label_(std::move(label)), total_(total), quiet_(quiet), out_(out) {
    live_ = !quiet_ && isatty(fileno(out_));
    if (live_) {
        struct winsize ws;
        if (ioctl(fileno(out_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20) columns_ = ws.ws_col;
    }
    start_ = std::chrono::steady_clock::now();
    last_draw_ = start_;
}

double Progress::Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Update(int64_t frames) {
    if (!live_) return;
    const auto now = std::chrono::steady_clock::now();
    // Clear resets drawn_, so the first update after it draws at once instead of waiting out the
    // 100 ms.
    if (drawn_ && now - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = now;
    // The escape erases what a longer earlier line left behind.
    std::fprintf(out_, "\r%s\033[K", ProgressLine(label_, frames, total_, Seconds(), columns_).c_str());
    std::fflush(out_);
    drawn_ = true;
}

void Progress::Clear() {
    if (live_ && drawn_) {
        std::fprintf(out_, "\r\033[K");
        std::fflush(out_);
    }
    drawn_ = false;
}

void Progress::Finish(int64_t frames, const std::string &note) {
    Clear();
    if (quiet_) return;
    std::fprintf(out_, "%s%s\n", SummaryLine(label_, frames, Seconds()).c_str(), note.c_str());
    std::fflush(out_);
}

}  // namespace norbtool
