// Finding a file by its path one part at a time, so that the tool, not the
// system, decides which symbolic links are followed: the same on every
// system, over the primitives of system.h.

#ifndef TABULOR_FRONT_END_PATH_WALK_H_
#define TABULOR_FRONT_END_PATH_WALK_H_

#include <string>

#include "platform/system.h"

namespace tabulor {

// Where a path leads: the directory that holds its last part, and that
// part, which is never a link.
struct walk_end {
  directory_handle directory;
  file_status directory_status;
  std::string name;
  file_status status;  // type missing when there is no such file
};

// Whether the run may use `file`, found in `directory`: follow it as a
// link, or write it as a FIFO or replace it as a regular file. In a sticky
// directory that anyone may write, such as /tmp, anyone can plant a file or
// a link there, so only one of the user or of the directory's owner is
// used: Linux's protected_symlinks, protected_fifos and protected_regular
// rules, kept whatever the system is set to.
bool may_use(const file_status& file, const file_status& directory,
             uint32_t user);

// Follows `path` from the current directory. Each link on the way, in a
// directory part or at the end, is followed only where may_use() allows,
// and at most 40 of them. Fails with not_found when a directory part is
// missing or no directory, when a link may not be followed, when there are
// too many, or when the path ends in a separator.
io_result walk(system_calls& system, const std::string& path, walk_end* end);

// Whether `name` in `directory` is now another file than the one `seen`
// (or none): another process changed it since, and a new walk finds what
// is there now.
bool changed_since(system_calls& system, const directory_handle& directory,
                   const std::string& name, const file_status& seen);

// How often a run walks a path again after finding it changed under it.
inline constexpr int kWalkAttempts = 8;

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_PATH_WALK_H_
