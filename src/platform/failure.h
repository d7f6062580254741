// What can go wrong in a call to the system, in the few kinds that decide
// what the user is told, with the system's own code and, where the tool
// decided, its reason in words.

#ifndef TABULOR_PLATFORM_FAILURE_H_
#define TABULOR_PLATFORM_FAILURE_H_

namespace tabulor {

enum class error_kind : unsigned char {
  none,
  not_found,      // missing, refused, or out of the user's reach
  no_room,        // no space or inode left, a quota or a file size limit
  io,             // the device failed, or anything not named here
  interrupted,    // a signal cut short a call that cannot be repeated
  out_of_memory,  // the system ran out of memory for the call
};

struct io_result {
  error_kind kind = error_kind::none;
  // errno, or GetLastError(), of the failed call; 0 where no call failed
  // and the tool decided.
  int code = 0;
  // Where the tool decided, or knows better than the system's text for
  // `code`, why, in plain words ("a FIFO without a reader"); else null.
  const char* reason = nullptr;

  bool ok() const { return kind == error_kind::none; }
};

// A failure that the tool decided, for `reason`.
inline io_result decided(error_kind kind, const char* reason) {
  return {kind, 0, reason};
}

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_FAILURE_H_
