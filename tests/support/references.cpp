/*
 * Compares computed values with those stored in a text file per set, or rewrites the stored ones
 * when the environment asks for it. MatchesReference is the way in: it checks the name, then
 * either hands over to Update or looks the name up in what Load returns. Load reads each file once
 * per process and Update changes that same cached copy, so later comparisons see a new value
 * without rereading. The cache and the set of updated names are shared without a lock, so calls
 * must not overlap between threads.
 */
#include "support/references.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

namespace norbtest {
namespace {
// One reference file as read: its lines in order (comments included), and
// the line each name stands on.
struct ReferenceFile {
    std::vector<std::string> lines;
    // Indexes into lines. Entries are replaced in place or appended, never removed, so an index
    // stays valid.
    std::map<std::string, size_t> line_of;
};

bool UpdateMode() {
    const char *value = std::getenv("NORB_UPDATE_REFERENCES");
    return value && std::string(value) == "1";
}

std::string Hex(uint64_t value) {
    // Room for "0x", 16 digits and the terminator. 255 becomes 0x00000000000000ff, so equal values
    // always have equal text.
    char text[19];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(value));
    return text;
}

// The value on a line, or false when the line holds no hex value after the
// name.
bool ParseValue(const std::string &line, uint64_t *value) {
    std::istringstream fields(line);
    std::string name, text, rest;
    // Exactly two words are accepted; a third makes the line malformed.
    if (!(fields >> name >> text) || (fields >> rest)) return false;
    char *end = nullptr;
    *value = std::strtoull(text.c_str(), &end, 16);
    // The number must use up the whole word, so "0x12zz" is refused and not read as 0x12.
    return !text.empty() && *end == '\0';
}

ReferenceFile &Load(const std::string &set) {
    static std::map<std::string, ReferenceFile> files;
    const auto found = files.find(set);
    if (found != files.end()) return found->second;
    // The entry exists before the file is read, so a missing file is cached as an empty set that
    // Update can fill. References into a std::map survive later insertions, which lets callers
    // keep the result.
    ReferenceFile &file = files[set];
    std::ifstream in(ReferencePath(set));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream fields(line);
        std::string name;
        // Blank and comment lines get no name but are still stored below, so Save writes them back
        // in place. If a name stands twice, the later line counts.
        if ((fields >> name) && name[0] != '#') file.line_of[name] = file.lines.size();
        file.lines.push_back(line);
    }
    return file;
}

bool Save(const std::string &set, const ReferenceFile &file) {
    // Binary mode keeps the line ends as LF on every platform.
    std::ofstream out(ReferencePath(set), std::ios::binary | std::ios::trunc);
    for (const std::string &line : file.lines) out << line << '\n';
    // Flushing first brings write errors to light while they can still be returned.
    return static_cast<bool>(out.flush());
}

// Writes `value` for `name` into the file (only when that changes it).
::testing::AssertionResult Update(const std::string &set, const std::string &name, uint64_t value) {
    ReferenceFile &file = Load(set);
    const std::string line = name + " " + Hex(value);
    const auto found = file.line_of.find(name);
    if (found != file.line_of.end() && file.lines[found->second] == line) return ::testing::AssertionSuccess();
    // A copy, since the stored line is overwritten before the message prints it.
    const std::string was = found != file.line_of.end() ? file.lines[found->second] : "(none)";
    if (found != file.line_of.end()) {
        file.lines[found->second] = line;
    } else {
        file.line_of[name] = file.lines.size();
        file.lines.push_back(line);
    }
    if (!Save(set, file)) return ::testing::AssertionFailure() << "cannot write " << ReferencePath(set);
    std::printf("updated %s: %s (was %s)\n", ReferencePath(set).c_str(), line.c_str(), was.c_str());
    return ::testing::AssertionSuccess();
}
}  // namespace

std::string ReferencePath(const std::string &set) { return std::string(NORB_TEST_REFERENCES_DIR) + "/" + set + ".txt"; }

::testing::AssertionResult MatchesReference(const std::string &set, const std::string &name, uint64_t value) {
    // Names and values are separated by white space and '#' opens a comment, so any other name
    // could not be read back.
    if (name.empty() || name[0] == '#' || name.find_first_of(" \t\r\n") != std::string::npos)
        return ::testing::AssertionFailure() << "reference name '" << name << "' must be one word";
    static std::set<std::string> updated;
    // insert reports true only the first time a pair is seen, so later values of that name fall
    // through to the comparison. The name holds no newline, which keeps the joined key
    // unambiguous.
    if (UpdateMode() && updated.insert(set + "\n" + name).second) return Update(set, name, value);
    const ReferenceFile &file = Load(set);
    const auto found = file.line_of.find(name);
    if (found == file.line_of.end())
        return ::testing::AssertionFailure() << ReferencePath(set) << " holds no value for " << name << " (computed "
                                             << Hex(value) << "; scripts/update_references.sh writes it)";
    uint64_t stored = 0;
    if (!ParseValue(file.lines[found->second], &stored))
        return ::testing::AssertionFailure()
               << ReferencePath(set) << ": malformed line '" << file.lines[found->second] << "'";
    if (stored != value)
        return ::testing::AssertionFailure()
               << name << " is " << Hex(value) << ", " << ReferencePath(set) << " pins " << Hex(stored)
               << " (for a change meant to move these bytes: scripts/update_references.sh)";
    return ::testing::AssertionSuccess();
}

}  // namespace norbtest
