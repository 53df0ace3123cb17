// Files that exist only while the tool runs (the output being written, the
// preview being written, the temporary log). They are removed when the tool
// is interrupted (SIGINT, SIGTERM, SIGHUP), so no half-written file is left
// behind that looks complete.
#pragma once

#include <string>

namespace norbtool {

// Installs the signal handlers (once).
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

// A new empty file next to target (TempNameBeside), with the permission bits
// of an existing target, registered for removal on interruption. Returns its
// descriptor, or -1 with errno set.
int CreateTempBeside(const std::string &target, std::string *temp_path);

// False with a one-line message when path names an existing file that the
// user may not write: it would be replaced through its folder otherwise.
// what names the file in the message ("output", "preview").
bool CheckReplaceable(const std::string &path, const std::string &what, std::string *error);

}  // namespace norbtool
