// Files that exist only while the tool runs (the output being written, the
// preview being written, the temporary log). Where the file system allows,
// they have no name until they are complete (O_TMPFILE, named with linkat),
// so that nothing is left whatever ends the run; a named one is removed on
// every signal whose default action ends the process. What an uncatchable
// signal (SIGKILL) can leave carries one fixed mark: ".<name>.norb-XXXXXX".
#pragma once

#include <string>

namespace norbtool {

// Installs the signal handlers (once), on every signal that would end the
// process and that nothing else handles or ignores.
void InstallTempFileCleanup();
void RegisterTempFile(const std::string &path);
void UnregisterTempFile(const std::string &path);

// Where a finished file is renamed to: the path itself, or the file a
// symbolic link names, so that the link stays a link. Sets *in_place when the
// path names something other than a regular file (a device such as
// /dev/null, a FIFO): that is written directly, never replaced.
std::string RenameTarget(const std::string &path, bool *in_place);

// The mkstemp pattern of a temporary file next to target:
// "<dir>/.<name>.norb-XXXXXX", the name shortened where that would pass
// name_max bytes or the whole path PATH_MAX.
std::string TempNameBeside(const std::string &target, long name_max);

// A new empty file next to target, with the permission bits of an existing
// target (or those a plain create gives): unnamed where the file system
// allows (*temp_path empty), otherwise named by TempNameBeside and registered
// for removal on a signal. Returns its descriptor, or -1 with errno set.
int CreateTempBeside(const std::string &target, std::string *temp_path);

// Puts the file written through fd (made by CreateTempBeside, temp_path as it
// gave it) in target's place, an unnamed one first given a name beside it.
// Call before closing fd. False with errno set, the temporary name removed.
bool ReplaceWithTemp(int fd, const std::string &temp_path, const std::string &target);

// False with a one-line message when path names an existing file that the
// user may not write: it would be replaced through its folder otherwise.
// what names the file in the message ("output", "preview").
bool CheckReplaceable(const std::string &path, const std::string &what, std::string *error);

}  // namespace norbtool
