// The write in place: new content written over the old content of a
// regular file, in the same file, where the file cannot be replaced by
// another (its directory refuses the user new files, or is append-only or
// immutable). The order of its steps keeps the old content whole through
// every failure that a lack of room can cause.

#ifndef TABULOR_FRONT_END_IN_PLACE_H_
#define TABULOR_FRONT_END_IN_PLACE_H_

#include <string_view>

#include "platform/system.h"

namespace tabulor {

// Whether overwriting the file's blocks takes new ones: on a file system
// that always writes anew, on btrfs unless the file has No_COW, and
// wherever some of its blocks are shared with another file.
bool copies_on_write(const file_layout& layout);

// Writes `content` over the regular file `file`, open for writing, with
// the interruptions held off from the first step to the last flush:
//  1. Where overwriting copies (copies_on_write()), room for the growth and
//     the overwrite is made sure of: set aside past the end and given back,
//     or, where the file system cannot set room aside, found free.
//  2. Growth: each hole in the part to be overwritten gets its blocks, and
//     the part past the old end is written; then all is flushed. A failure
//     (no room, a quota, the file size limit, an I/O error) cuts the file
//     back to its old size and gives back the blocks it took.
//  A failure of 1 or 2 (step make_room) leaves the old content whole.
//  3. The old part is overwritten, the file cut to the new size and
//     flushed. A failure here (step overwrite) can leave a file part new
//     and part old. On data that is not copied this takes no new block.
io_result write_in_place(system_calls& system, file_handle& file,
                         std::string_view content);

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_IN_PLACE_H_
