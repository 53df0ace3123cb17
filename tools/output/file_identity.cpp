/*
 * Detects when a run would write to a file that it also reads or writes under another name. Each
 * path or descriptor becomes a device and inode pair, plus a name when the file does not exist
 * yet, and the results are then compared two by two. Nothing is opened or created here, so the
 * check can run before the outputs are opened.
 */
#include "tools/output/file_identity.h"

#include <sys/stat.h>
#include <unistd.h>

#include "tools/output/temp_files.h"

namespace norbtool {
namespace {

FileIdentity FromStat(const struct stat &st) {
    FileIdentity id;
    id.known = true;
    id.shareable = S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
}

std::string Described(const RunPath &p) {
    if (p.path != "-") return p.role + " " + p.path;
    return p.role + " - (standard " + (p.written ? "output" : "input") + ")";
}

}  // namespace

FileIdentity IdentifyPath(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) == 0) return FromStat(st);
    // Not there yet: the folder it would be made in, and its name there.
    bool in_place = false;
    const std::string target = RenameTarget(path, &in_place);
    const size_t slash = target.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FileIdentity();
    FileIdentity id = FromStat(st);
    id.shareable = false;
    id.name = slash == std::string::npos ? target : target.substr(slash + 1);
    return id;
}

FileIdentity IdentifyDescriptor(int fd) {
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return FileIdentity();
    return FromStat(st);
}

// Comparing the name keeps a file still to be made apart from its folder, whose device and inode
// it borrows.
bool SameFile(const FileIdentity &a, const FileIdentity &b) {
    return a.known && b.known && a.dev == b.dev && a.ino == b.ino && a.name == b.name;
}

bool CheckDistinctFiles(const std::vector<RunPath> &paths, int frames_fd, std::string *error) {
    std::vector<FileIdentity> ids;
    for (const RunPath &p : paths)
        ids.push_back(p.path != "-" ? IdentifyPath(p.path) : IdentifyDescriptor(p.written ? frames_fd : STDIN_FILENO));
    for (size_t i = 0; i < paths.size(); ++i) {
        for (size_t j = 0; j < i; ++j) {
            // Two read paths may share a file. Testing ids[i] alone is enough, since a match means
            // the same inode and so the same type.
            if (!(paths[i].written || paths[j].written) || ids[i].shareable || !SameFile(ids[i], ids[j])) continue;
            // Name the written one first; of two written ones, the later.
            const RunPath &w = paths[i].written ? paths[i] : paths[j];
            const RunPath &other = paths[i].written ? paths[j] : paths[i];
            *error = "invalid option: " + Described(w) + " is the same file as " + Described(other) +
                     (other.written ? "; name another file" : ": norb never writes over its input; name another file");
            return false;
        }
    }
    return true;
}

}  // namespace norbtool
