// Which file a path names, by device and inode rather than by name, so that
// a run never writes over its own input nor two of its streams into one file
// (a second name, a link, ./a and a, standard output redirected to the input).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace norbtool {

struct FileIdentity {
    bool known = false;      // false: nothing there and no folder to make it in
    bool shareable = false;  // a terminal, /dev/null, a socket: streams may meet there
    dev_t dev = 0;
    ino_t ino = 0;
    // A file still to be made: its name in the folder dev/ino; empty for an
    // existing file.
    std::string name;
};

// The file path names; one that does not exist yet by its folder and name
// (through a dangling link to the name it holds).
FileIdentity IdentifyPath(const std::string &path);
// The file an open descriptor refers to (-1: unknown).
FileIdentity IdentifyDescriptor(int fd);
bool SameFile(const FileIdentity &a, const FileIdentity &b);

// A path the run reads or writes, with the words for it in a message
// ("OUTPUT", "--log"); "-" is the standard stream.
struct RunPath {
    std::string role;
    std::string path;
    bool written;
};

// Refuses, before anything is opened for writing, a written path that names
// the same file as another path of the run: one line saying which. "-" is
// standard input for a read path and the frames descriptor for a written one.
bool CheckDistinctFiles(const std::vector<RunPath> &paths, int frames_fd, std::string *error);

}  // namespace norbtool
