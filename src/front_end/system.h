// Everything the tool asks of the system it runs on, as primitives: the
// process, the console, a random key, the table, and the directory calls
// from which mapping_file.h builds its replacement of the mapping file. One
// implementation per system, system_posix.cc and system_windows.cc; the code
// above this header is the same everywhere.
//
// Every call that can fail returns an io_result: one of the few kinds of
// error_kind.h, mapped from the system's code in one place per system, with
// that code beside it. Calls interrupted by a signal are repeated wherever
// repeating them is safe.

#ifndef TABULOR_FRONT_END_SYSTEM_H_
#define TABULOR_FRONT_END_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "conversion/byte_stream.h"
#include "conversion/error_kind.h"
#include "conversion/text_set.h"

namespace tabulor {

struct io_result {
  error_kind kind = error_kind::none;
  int code = 0;  // errno, or GetLastError(); 0 when the tool decided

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

// An open directory: on POSIX systems a descriptor, which keeps naming the
// same directory when its path is renamed or replaced; on Windows its full
// path.
struct directory_handle {
  intptr_t fd = -1;
  std::wstring path;
  bool is_open() const { return fd != -1 || !path.empty(); }
};

// An open file: a descriptor, or a Windows HANDLE.
struct file_handle {
  intptr_t fd = -1;
  bool is_open() const { return fd != -1; }
};

// The directory primitives. Names are single components inside a directory
// handle; paths may hold directories, and an absolute path ignores the
// handle it is given.
class file_system {
 public:
  virtual ~file_system() = default;

  // The characters that separate the components of a path.
  virtual std::string_view separators() const = 0;

  // Opens the directory `path` relative to `from` (the current directory
  // when null); "" is `from` itself. Where the system allows (Linux's
  // O_PATH, O_SEARCH), needs no permission to read it.
  virtual io_result open_directory(const directory_handle* from,
                                   const std::string& path,
                                   directory_handle* directory) = 0;
  virtual void close_directory(directory_handle& directory) = 0;
  virtual io_result directory_status(const directory_handle& directory,
                                     file_status* status) = 0;

  // The status of `name` itself, a link not followed. A missing name is a
  // success with type missing.
  virtual io_result look_up(const directory_handle& directory,
                            const std::string& name, file_status* status) = 0;
  virtual io_result read_link(const directory_handle& directory,
                              const std::string& name,
                              std::string* contents) = 0;
  // Who the run counts as when it follows a link.
  virtual uint32_t user() const = 0;

  // Opens the existing `name` for writing, as it is: never creating,
  // truncating or following a link, and never waiting (a FIFO without a
  // reader is not_found). *status tells what was opened.
  virtual io_result open_existing(const directory_handle& directory,
                                  const std::string& name, file_handle* file,
                                  file_status* status) = 0;
  // Creates a new, hidden file of a name of its own in `directory`, which
  // *name receives, open for writing. It is removed if the run is
  // interrupted before rename_temporary or remove_temporary. `private_mode`
  // gives it mode 0600; otherwise it gets what any new file there would.
  virtual io_result create_temporary(const directory_handle& directory,
                                     bool private_mode, file_handle* file,
                                     std::string* name) = 0;

  virtual io_result write(file_handle& file, std::string_view data) = 0;
  // Empties the file and moves its offset to its start.
  virtual io_result truncate(file_handle& file) = 0;
  // Gives `to` the owner, mode and extended attributes (the ACL among them)
  // of `from`, whose status is `from_status`, as far as they are within
  // the user's reach; that the rest is not is no failure.
  virtual io_result copy_attributes(file_handle& from,
                                    const file_status& from_status,
                                    file_handle& to) = 0;
  // Flushes the file's data and size to the disk.
  virtual io_result flush(file_handle& file) = 0;
  // Closes the file, also when it reports a failure.
  virtual io_result close(file_handle& file) = 0;

  // Puts the temporary file in the place of `target`, replacing it whole
  // in one step; `replaces` tells whether `target` exists. Once this
  // succeeds, the temporary file is no longer removed on an interruption.
  virtual io_result rename_temporary(const directory_handle& directory,
                                     const std::string& temporary,
                                     const std::string& target,
                                     bool replaces) = 0;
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
// signal that terminates a process by default (unless ignored from the
// start) removes the temporary mapping file before the process dies of it.
// On Windows: Ctrl-C, Ctrl-Break and closing the console remove it.
void prepare_process();

// A key for the repeat search's hash from the system's random source.
hash_seed random_seed();

// Standard output as a text stream: each LF ends a line the way the
// system's console does.
class console_sink : public byte_sink {
 public:
  bool write(std::string_view data) override;
};

// The code page table, read in binary: the conversion applies the text
// rules itself, so that every system reads the same bytes alike.
class table_file : public byte_source {
 public:
  table_file() = default;
  ~table_file() override;
  table_file(const table_file&) = delete;
  table_file& operator=(const table_file&) = delete;

  // Opens `name` for reading, and tells which file it is. Fails when it is
  // missing, unreadable, a directory, or (on Windows) not a disk file.
  io_result open(const std::string& name, file_status* status);

  std::ptrdiff_t read(char* buffer, size_t capacity) override;

 private:
  file_handle file_;
};

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_SYSTEM_H_
