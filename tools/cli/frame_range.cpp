/*
 * Converts time texts to seconds, and spans of seconds to frame windows at a rational frame rate.
 * ParseTime validates each colon-separated field through ParseDecimal, while WindowOf rounds both
 * ends of a span with FirstAtOrAfter, so the end frame is exclusive. Y4mRate reads a rate as the
 * same kind of numerator and denominator pair. No state is kept between calls.
 */
#include "tools/cli/frame_range.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace norbtool {
namespace {

// A non-negative decimal number ("12", "2.5"); false for anything else.
bool ParseDecimal(const std::string &text, double *value) {
    if (text.empty() || text.size() > 20) return false;
    double v = 0;
    double scale = 0;
    for (char c : text) {
        if (c == '.') {
            if (scale != 0) return false;
            scale = 1;
            continue;
        }
        if (c < '0' || c > '9') return false;
        if (scale == 0) {
            v = v * 10 + (c - '0');
        } else {
            // A nonzero scale also marks that the point was seen: for "2.5" it goes 0, 1, 0.1,
            // giving 2 + 0.5.
            scale /= 10;
            v += (c - '0') * scale;
        }
    }
    if (text == ".") return false;
    *value = v;
    return true;
}

// The first frame index whose time i * den / num is at or after seconds.
int64_t FirstAtOrAfter(double seconds, int64_t num, int64_t den) {
    // A margin well below a frame keeps times written to the frame (0.2 at 25 fps) on it.
    const double frames = std::ceil(seconds * static_cast<double>(num) / static_cast<double>(den) - 1e-6);
    // The negated test also catches NaN, which like an oversized value must not reach the cast.
    if (!(frames < 9e18)) return INT64_MAX;  // past the end of any stream
    return std::max<int64_t>(0, static_cast<int64_t>(frames));
}

}  // namespace

bool ParseTime(const std::string &text, double *seconds) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, ':')) parts.push_back(part);
    // getline yields no field after a final colon, so "1:" would otherwise pass as "1".
    if (parts.empty() || parts.size() > 3 || text.back() == ':') return false;
    double total = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        double v = 0;
        const bool last = i + 1 == parts.size();
        if (!ParseDecimal(parts[i], &v)) return false;
        if (!last && parts[i].find('.') != std::string::npos) return false;
        // Only the leading field may reach 60: "90" and "1:30" both give 90, "1:90" fails.
        if (i > 0 && v >= 60) return false;
        total = total * 60 + v;
    }
    *seconds = total;
    return true;
}

FrameWindow WindowOf(const FrameRange &range, int64_t rate_num, int64_t rate_den) {
    FrameWindow w;
    w.first = FirstAtOrAfter(range.start, rate_num, rate_den);
    // Rounding the end, not the duration: at 25 fps, start 0.5 and duration 0.1 give frames 13 and
    // 14, count 2.
    if (range.duration >= 0) w.count = FirstAtOrAfter(range.start + range.duration, rate_num, rate_den) - w.first;
    // A negative count means no limit yet, and min would wrongly keep it.
    if (range.frames >= 0) w.count = w.count < 0 ? range.frames : std::min(w.count, range.frames);
    return w;
}

void Y4mRate(const std::string &header, int64_t *num, int64_t *den) {
    *num = 25;
    *den = 1;
    std::istringstream tokens(header);
    std::string token;
    while (tokens >> token) {
        if (token.size() < 4 || token[0] != 'F') continue;
        const size_t colon = token.find(':');
        if (colon == std::string::npos) continue;
        const int64_t n = std::atoll(token.substr(1, colon - 1).c_str());
        const int64_t d = std::atoll(token.substr(colon + 1).c_str());
        // atoll gives 0 for text without digits, so "F0:0" or a malformed rate leaves the earlier
        // value, initially 25/1.
        if (n > 0 && d > 0) {
            *num = n;
            *den = d;
        }
    }
}

}  // namespace norbtool
