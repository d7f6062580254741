// What can go wrong in a run, in the few kinds that decide what the user is
// told. The conversion and the system layer speak of failures in these words
// alone; the front end turns them into the run's one message.

#ifndef TABULOR_CONVERSION_ERROR_KIND_H_
#define TABULOR_CONVERSION_ERROR_KIND_H_

namespace tabulor {

enum class error_kind : unsigned char {
  none,
  not_found,      // missing, refused, or out of the user's reach
  no_room,        // no space or inode left, a quota or a file size limit
  io,             // the device failed, or anything not named here
  interrupted,    // a signal cut short a call that cannot be repeated
  out_of_memory,  // the table holds more pairs than memory does
};

}  // namespace tabulor

#endif  // TABULOR_CONVERSION_ERROR_KIND_H_
