// What every part of the POSIX layer shares: errno as the kind of a
// failure, calls repeated after a signal, the descriptor of a handle, and
// whole writes.

#ifndef TABULOR_PLATFORM_POSIX_IO_H_
#define TABULOR_PLATFORM_POSIX_IO_H_

#include <sys/stat.h>

#include <cerrno>
#include <string_view>

#include "platform/system.h"

namespace tabulor {

// Where errno becomes a kind, for every failed call whose kind the tool
// does not decide itself.
io_result failure(int error);

inline io_result last_failure() { return failure(errno); }

// Repeats a call that a signal interrupted. Not for close(), whose
// descriptor is gone after EINTR.
template <typename Call>
auto retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

inline int fd_of(const file_handle& file) {
  return static_cast<int>(file.native());
}
inline int fd_of(const directory_handle& directory) {
  return fd_of(directory.handle);
}

// Writes all of `data` at the file position, which write() may take in
// parts: a pipe, a signal, a full disk.
io_result write_all(int fd, std::string_view data);

// What the tool needs to know of a file, from the status the system gives.
file_status status_of(const struct stat& st);

// The status of an open descriptor, with the file's append-only or
// immutable flag where the system reports it.
io_result status_of_descriptor(int fd, file_status* status);

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_POSIX_IO_H_
