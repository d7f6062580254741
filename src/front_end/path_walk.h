// Finding a file by its path one part at a time, over the primitives of
// system.h, so that on POSIX systems the tool, not the system, decides which
// symbolic links are followed. Windows reports no links: it follows them
// itself.

#ifndef TABULOR_FRONT_END_PATH_WALK_H_
#define TABULOR_FRONT_END_PATH_WALK_H_

#include <functional>
#include <string>

#include "platform/system.h"

namespace tabulor {

// Where a path leads: the directory that holds its last part, and that
// part, which is never a link.
struct walk_end {
  directory_handle directory;
  file_status directory_status;
  // The directory's path as the walk reached it, ending in a separator
  // ("" for the current directory): the parts walked, each link's target
  // in its place.
  std::string path;
  std::string name;
  file_status status;  // type missing when there is no such file
};

// Whether the run may use `file`, found in `directory`: follow it as a
// link, enter it as a directory, or write or read it as a FIFO or device,
// or replace it as a regular file. In a sticky directory that others may
// write, such as /tmp, or that a group may write, such as a team's shared
// directory of mode 1770, they can plant a file, a link or a directory
// (and in it whatever they like), so only one of the user or of the
// directory's owner is used. This is stricter than Linux's
// protected_symlinks, protected_fifos and protected_regular rules at their
// strictest, which guard links only where anyone may write, and it is kept
// whatever the system is set to. Only POSIX systems fill in the owners and
// modes this looks at; on Windows it allows everything.
bool may_use(const file_status& file, const file_status& directory,
             uint32_t user);

// Whether the system lets the user replace `file` in `directory` by
// renaming another file over it: a sticky directory lets only the owner of
// the file or of the directory, or root, remove or replace it.
bool may_replace(const file_status& file, const file_status& directory,
                 uint32_t user);

// Follows `path` from the current directory. Each link on the way, in a
// directory part or at the end, is followed only where may_use() allows,
// and at most 40 of them. Fails as refused when a directory part is
// missing or no directory, when a link may not be followed, when there are
// too many, or when the path ends in a separator. When a directory part is
// missing, end->path and end->name say which.
io_result walk(system_calls& system, const std::string& path, walk_end* end);

// What one attempt to open the file that a walk found came to.
struct open_attempt {
  enum outcome_type { opened, failed, changed } outcome = opened;
  io_result failure;  // when failed
};

inline open_attempt refuse(reason why) {
  return {open_attempt::failed, decided(error_kind::refused, why)};
}

// What an open of end.name gave: `result`, and the status of the file it
// opened. Opened when it is the file the walk found; changed when another
// process put another file, or none, at the name meanwhile (*file is then
// closed); else failed.
open_attempt confirm(system_calls& system, const walk_end& end,
                     const io_result& result, const file_status& opened,
                     file_handle* file);

// Walks `path` and has `open` open what it leads to, which is never a
// directory. When `open` finds the name changed by another process, walks
// again: at most a few times, as a file that keeps changing is refused.
// When a directory on the way is missing, *missing_directory, if given,
// receives its path.
io_result open_walked(system_calls& system, const std::string& path,
                      const std::function<open_attempt(walk_end&)>& open,
                      std::string* missing_directory = nullptr);

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_PATH_WALK_H_
