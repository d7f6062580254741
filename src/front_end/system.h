// Everything the tool asks of the system it runs on, as primitives: the
// process, the console, a random key, and the file calls from which
// path_walk.h finds a file and mapping_file.h replaces the mapping file.
// One implementation per system, system_posix.cc and system_windows.cc; the
// code above this header is the same everywhere.
//
// Every call that can fail returns an io_result: one of the few kinds of
// error_kind.h, mapped from the system's code in one place per system, with
// that code beside it. Calls interrupted by a signal are repeated wherever
// repeating them is safe.

#ifndef TABULOR_FRONT_END_SYSTEM_H_
#define TABULOR_FRONT_END_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "conversion/byte_stream.h"
#include "conversion/error_kind.h"
#include "conversion/text_set.h"

namespace tabulor {

struct io_result {
  error_kind kind = error_kind::none;
  int code = 0;  // errno, or GetLastError(), of the failure

  bool ok() const { return kind == error_kind::none; }
};

enum class file_type : unsigned char {
  missing,
  regular,
  directory,
  link,
  other
};

// What the tool needs to know of a file. `other` is a device, FIFO or
// socket: anything without content of its own to keep.
struct file_status {
  file_type type = file_type::missing;
  uint64_t volume = 0;  // with index, which file it is
  uint64_t index = 0;
  uint32_t owner = 0;  // POSIX only: user, group and mode bits (07777)
  uint32_t group = 0;
  uint32_t mode = 0;
};

inline bool same_file(const file_status& a, const file_status& b) {
  return a.volume == b.volume && a.index == b.index;
}

// An open file of the system's: a descriptor, or a Windows HANDLE. It
// closes itself, ignoring a failure; file_system::close() reports one.
class file_handle {
 public:
  file_handle() = default;
  explicit file_handle(intptr_t native) : native_(native) {}
  ~file_handle() { reset(); }
  file_handle(file_handle&& other) noexcept
      : native_(std::exchange(other.native_, kClosed)) {}
  file_handle& operator=(file_handle&& other) noexcept {
    if (this != &other) {
      reset();
      native_ = std::exchange(other.native_, kClosed);
    }
    return *this;
  }

  bool is_open() const { return native_ != kClosed; }
  intptr_t native() const { return native_; }
  // Gives up the file without closing it.
  intptr_t release() { return std::exchange(native_, kClosed); }
  // Closes the file if it is open (in system_*.cc).
  void reset();

 private:
  // -1 is no descriptor, and Windows' INVALID_HANDLE_VALUE.
  static constexpr intptr_t kClosed = -1;
  intptr_t native_ = kClosed;
};

// A directory that a walk has reached. On POSIX systems an open descriptor,
// which keeps naming the same directory when its path is renamed or
// replaced; on Windows its full path, with nothing held open.
struct directory_handle {
  file_handle descriptor;
  std::wstring path;

  bool is_open() const { return descriptor.is_open() || !path.empty(); }
};

// The file primitives. A `name` is a single component inside a directory
// handle.
class file_system {
 public:
  virtual ~file_system() = default;

  // The characters that separate the components of a path.
  virtual std::string_view separators() const = 0;

  // Opens the directory where a walk of `path` starts: its root for an
  // absolute path, the current directory otherwise; *status receives its
  // status, and *root_size how many characters of `path` name that root
  // ("/", "C:\", or 0).
  virtual io_result open_start(const std::string& path,
                               directory_handle* directory, file_status* status,
                               size_t* root_size) = 0;
  // Opens the directory `name` inside `from` (".." included), never through
  // a link; *status receives its status. Where the system allows (Linux's
  // O_PATH, O_SEARCH), needs no permission to read it.
  virtual io_result open_directory(const directory_handle& from,
                                   const std::string& name,
                                   directory_handle* directory,
                                   file_status* status) = 0;

  // The status of `name` itself, a link not followed where the system
  // reports links (Windows follows them). A missing name is a success with
  // type missing.
  virtual io_result look_up(const directory_handle& directory,
                            const std::string& name, file_status* status) = 0;
  virtual io_result read_link(const directory_handle& directory,
                              const std::string& name,
                              std::string* contents) = 0;
  // Who the run counts as when it follows a link or writes a file.
  virtual uint32_t user() const = 0;

  // Opens the existing `name` for reading, never through a link (where the
  // system reports links). Fails for a directory, and on Windows for
  // anything but a disk file.
  virtual io_result open_for_reading(const directory_handle& directory,
                                     const std::string& name, file_handle* file,
                                     file_status* status) = 0;
  // Reads at most `capacity` bytes; *got is 0 at the end of the file.
  virtual io_result read(file_handle& file, char* buffer, size_t capacity,
                         size_t* got) = 0;

  // Opens the existing `name` for writing, as it is: never creating or
  // truncating it, never through a link (where the system reports links),
  // and never waiting to open it (a FIFO without a reader is not_found).
  // *status tells what was opened.
  virtual io_result open_existing(const directory_handle& directory,
                                  const std::string& name, file_handle* file,
                                  file_status* status) = 0;
  // Creates a new, hidden file in `directory` under a name no one can
  // predict, which *name receives, open for writing. It is removed if the
  // run is interrupted before rename_temporary or remove_temporary. On
  // POSIX systems `private_mode` gives it mode 0600, and otherwise it gets
  // what any new file there would; Windows gives it the directory's
  // inherited security either way.
  virtual io_result create_temporary(const directory_handle& directory,
                                     bool private_mode, file_handle* file,
                                     std::string* name) = 0;
  // Whether the permissions of `directory` refuse this user new files in
  // it: then a failure to create one there says nothing worse.
  virtual bool refuses_new_files(const directory_handle& directory) = 0;

  virtual io_result write(file_handle& file, std::string_view data) = 0;
  // Sets aside room on its file system for `size` bytes of the file, and
  // checks that size against the process's file size limit (no_room).
  virtual io_result reserve(file_handle& file, uint64_t size) = 0;
  // Replaces the content of the file by `content`, for which reserve()
  // made room: writes it from the start, cuts the file to its size and
  // flushes it, with interruptions held off until it is done.
  virtual io_result overwrite(file_handle& file, std::string_view content) = 0;
  // Gives `to` the owner, mode and extended attributes of `from`, whose
  // status is `from_status`, as far as they are within the user's reach;
  // that the rest is not is no failure, but for an access ACL, which is
  // copied or the call fails.
  virtual io_result copy_attributes(file_handle& from,
                                    const file_status& from_status,
                                    file_handle& to) = 0;
  // Flushes the file's data and size to the disk.
  virtual io_result flush(file_handle& file) = 0;
  // Closes the file, also when it reports a failure.
  virtual io_result close(file_handle& file) = 0;

  // Puts the temporary file in the place of `target`; `replaces` tells
  // whether `target` exists. Once this succeeds, the temporary file is no
  // longer removed on an interruption.
  virtual io_result rename_temporary(const directory_handle& directory,
                                     const std::string& temporary,
                                     const std::string& target,
                                     bool replaces) = 0;
  // Removes the temporary file, unless a failed rename_temporary kept it
  // as the only copy of the new content (Windows, when putting the old
  // file back failed).
  virtual io_result remove_temporary(const directory_handle& directory,
                                     const std::string& temporary) = 0;
  // Makes the renames in `directory` last. A directory the user may not
  // read, or a system that cannot sync one, is done with at the rename.
  virtual io_result sync_directory(const directory_handle& directory) = 0;
};

// The running system's file system.
file_system& system_file_system();

// Makes the process ready for its run. On POSIX systems: standard streams
// that are closed are opened on /dev/null, so that no file of the run can
// take their place; a file size limit fails a write instead of killing the
// process, and so does a reader of standard output that went away; each
// asynchronous signal that terminates a process by default (unless ignored
// from the start) removes the temporary mapping file before the process
// dies of it. On Windows: Ctrl-C, Ctrl-Break and closing the console
// remove it.
void prepare_process();

// A key for the repeat search's hash from the system's random source.
hash_seed random_seed();

// Standard output as a text stream: each LF ends a line the way the
// system's console does.
class console_sink : public byte_sink {
 public:
  bool write(std::string_view data) override;
};

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_SYSTEM_H_
