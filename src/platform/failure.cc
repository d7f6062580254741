#include "platform/failure.h"

namespace tabulor {

// A line on standard error is "tabulor: NAME: STEP: REASON": with a
// mapping file's name, step and reason together fit in about 46 columns.
const char* text_of(reason why) {
  switch (why) {
    case reason::none:
      return "failed";
    case reason::no_such_file:
    case reason::no_such_directory:
      return "No such file or directory";
    case reason::directory_must_exist:
      return "its directory must exist";
    case reason::is_a_directory:
      return "Is a directory";
    case reason::not_a_directory:
      return "Not a directory";
    case reason::too_many_links:
      return "Too many levels of symbolic links";
    case reason::out_of_memory:
      return "Cannot allocate memory";
    case reason::no_space:
      return "No space left on device";
    case reason::others_link:
      return "another user's link in a sticky directory";
    case reason::others_file:
      return "another user's file in a sticky directory";
    case reason::is_the_table:
      return "leads to the table itself";
    case reason::keeps_changing:
      return "changed each time it was opened";
    case reason::fifo_without_reader:
      return "a FIFO without a reader";
    case reason::is_a_socket:
      return "is a socket";
    case reason::is_a_device:
      return "is a device";
    case reason::no_free_name:
      return "every new name was taken";
    case reason::refuses_new_files:
      return "its directory takes no new files";
    case reason::append_only_directory:
      return "its directory is append-only";
    case reason::immutable_directory:
      return "its directory is immutable";
    case reason::file_takes_no_more:
      return "the file takes no more bytes";
    case reason::not_supported:
      return "Operation not supported";
  }
  return "failed";
}

const char* text_of(step failed) {
  switch (failed) {
    case step::none:
      return "";
    case step::read:
      return "cannot read it";
    case step::open_for_writing:
      return "cannot open it for writing";
    case step::create:
      return "cannot create it";
    case step::write:
      return "cannot write it";
    case step::copy_attributes:
      return "cannot copy attributes";
    case step::sync:
      return "cannot sync it to disk";
    case step::close:
      return "cannot close it";
    case step::close_old:
      return "cannot close the old file";
    case step::put_in_place:
      return "cannot put it in place";
    case step::sync_directory:
      return "cannot sync its directory";
    case step::make_room:
      return "cannot make room for it";
    case step::overwrite:
      return "cannot overwrite it";
    case step::remove:
      return "left behind";
  }
  return "";
}

}  // namespace tabulor
