#include "platform/failure.h"

namespace tabulor {

// A failure line is "tabulor: NAME: STEP: REASON". With a mapping file's
// name at a code page number of 5 columns (34 columns with "tabulor: " and
// its colon), a step and a reason have 46: a step takes at most 21 and the
// system's words, as Linux says them, 23; a reason that names its step, or
// one of the tool's own after its step, takes at most 46.
const char* text_of(reason why) {
  switch (why) {
    case reason::none:
      return "Failed";
    case reason::no_such_file:
    case reason::no_such_directory:
      return "No such file or directory";
    case reason::directory_missing:
      return "Its directory is missing: create it first";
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
    case reason::file_too_large:
      return "File too large";
    case reason::others_link:
      return "Another user's link: use another directory";
    case reason::others_file:
      return "Another user's file: use another directory";
    case reason::others_directory:
      return "Another user's directory: use another one";
    case reason::is_the_table:
      return "It leads to the table itself";
    case reason::keeps_changing:
      return "Another program keeps changing it";
    case reason::fifo_without_reader:
      return "No program reads this FIFO";
    case reason::is_a_socket:
      return "Is a socket";
    case reason::is_a_device:
      return "Is a device, not a file";
    case reason::no_free_name:
      return "Every temporary name tried was taken";
    case reason::refuses_new_files:
      return "You may not create files in its directory";
    case reason::append_only_directory:
      return "Its directory is append-only";
    case reason::immutable_directory:
      return "Its directory is immutable";
    case reason::file_takes_no_more:
      return "The file takes no more bytes";
    case reason::not_supported:
      return "Operation not supported";
  }
  return "Failed";
}

bool names_its_step(reason why) {
  switch (why) {
    case reason::directory_missing:
    case reason::others_link:
    case reason::others_file:
    case reason::others_directory:
    case reason::is_the_table:
    case reason::keeps_changing:
    case reason::no_free_name:
    case reason::refuses_new_files:
      return true;
    default:
      return false;
  }
}

const char* text_of(step failed) {
  switch (failed) {
    case step::none:
      return "";
    case step::read:
      return "cannot read it";
    case step::open_for_writing:
      return "cannot open it";
    case step::create:
      return "cannot create it";
    case step::write:
      return "cannot write it";
    case step::copy_attributes:
      return "cannot set attributes";
    case step::sync:
      return "cannot sync it";
    case step::close:
      return "cannot close it";
    case step::close_old:
      return "cannot close old file";
    case step::put_in_place:
      return "cannot put in place";
    case step::sync_directory:
      return "cannot sync directory";
    case step::make_room:
      return "cannot make room";
    case step::overwrite:
      return "cannot overwrite it";
    case step::remove:
      return "left";
  }
  return "";
}

}  // namespace tabulor
