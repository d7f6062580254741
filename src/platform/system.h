// Everything the tool asks of the system it runs on, as the primitives of
// one interface, system_calls: the process, standard output, a random
// source, and the file calls from which the front end finds its files and
// replaces the mapping file. One implementation per system,
// system_posix.cc (with the posix_*.cc it draws on) and system_windows.cc;
// no code outside this folder calls the system, so a fake of this
// interface runs the whole tool in memory.
//
// Every call that can fail returns an io_result (failure.h): one of the few
// kinds, mapped from the system's code by one function per system, with
// that code beside it. Calls interrupted by a signal are repeated wherever
// repeating them is safe.

#ifndef TABULOR_PLATFORM_SYSTEM_H_
#define TABULOR_PLATFORM_SYSTEM_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/failure.h"

namespace tabulor {

enum class file_type : unsigned char {
  missing,
  regular,
  directory,
  link,
  fifo,
  socket,
  character_device,  // on Windows, a console, a serial port or NUL too
  block_device,
  other,  // a kind of file the tool knows nothing of
};

// A flag that keeps a file or directory as it is, where the system has such
// flags (Linux's chattr +a and +i, the append and immutable flags of the
// BSDs and macOS).
enum class file_lock : unsigned char {
  none,
  append_only,  // a directory: new names, but none removed or replaced
  immutable,    // a directory: no name added, removed or replaced
};

// What the tool needs to know of a file.
struct file_status {
  file_type type = file_type::missing;
  uint64_t volume = 0;  // with index, which file it is
  uint64_t index = 0;
  uint32_t owner = 0;  // POSIX only: user, group and mode bits (07777)
  uint32_t group = 0;
  uint32_t mode = 0;
  uint64_t size = 0;  // in bytes, of a regular file
  // Known for a directory opened as one (open_start, open_directory) on a
  // POSIX system that reports it; none elsewhere.
  file_lock lock = file_lock::none;
};

struct byte_range {
  uint64_t offset = 0;
  uint64_t length = 0;
};

// What a file system does when a block of a file is overwritten.
enum class overwrite_kind : unsigned char {
  in_place,             // writes it where it is (ext4, XFS, tmpfs, NTFS, ...)
  anew_unless_flagged,  // writes a new block, unless the file has No_COW
                        // (btrfs)
  anew,                 // always writes a new block (ZFS, bcachefs, F2FS,
                        // NILFS)
};

// How a regular file lies on its file system: what an overwrite of it in
// place needs of the file system.
struct file_layout {
  uint64_t size = 0;
  uint64_t block_size = 4096;  // as the file system allocates it, or more
  // The process's file size limit: no byte past it can be written.
  uint64_t size_limit = UINT64_MAX;
  // The ranges of the file without blocks, which read as zeros; none where
  // the system cannot tell.
  std::vector<byte_range> holes;
  overwrite_kind file_system = overwrite_kind::in_place;
  bool no_copy_flag = false;    // btrfs's No_COW attribute (chattr +C)
  bool shared_extents = false;  // blocks shared with another file (a
                                // reflinked copy, a snapshot)
};

// Whether `a` and `b` are the same file. A file system may give a removed
// file's number to the next one made: its type and owner tell them apart
// too.
inline bool same_file(const file_status& a, const file_status& b) {
  return a.volume == b.volume && a.index == b.index && a.type == b.type &&
         a.owner == b.owner;
}

class system_calls;

// Who may open a new file while it is being written.
enum class new_file_access : unsigned char {
  owner_only,  // until it gets the attributes of the file it replaces
  as_any_new_file,
};

// An open file or directory of the system's: a descriptor, or a Windows
// HANDLE, with the system_calls that opened it. It closes itself, ignoring
// a failure (system_calls::close() reports one); it moves, and is never
// copied.
class file_handle {
 public:
  file_handle() = default;
  file_handle(system_calls& owner, intptr_t native)
      : owner_(&owner), native_(native) {}
  ~file_handle() { reset(); }
  file_handle(file_handle&& other) noexcept
      : owner_(std::exchange(other.owner_, nullptr)), native_(other.native_) {}
  file_handle& operator=(file_handle&& other) noexcept {
    if (this != &other) {
      reset();
      owner_ = std::exchange(other.owner_, nullptr);
      native_ = other.native_;
    }
    return *this;
  }
  file_handle(const file_handle&) = delete;
  file_handle& operator=(const file_handle&) = delete;

  bool is_open() const { return owner_ != nullptr; }
  intptr_t native() const { return native_; }
  // Gives up the file without closing it.
  intptr_t release() {
    owner_ = nullptr;
    return native_;
  }
  inline void reset();

 private:
  system_calls* owner_ = nullptr;
  intptr_t native_ = 0;
};

// A directory that a walk has reached, held open. The files in it are found
// through it: on POSIX systems it keeps naming the same directory when its
// path is renamed or replaced; on Windows, whose handle holds the path by
// which files are named, it is held open so that it cannot be.
struct directory_handle {
  file_handle handle;

  bool is_open() const { return handle.is_open(); }
};

class system_calls {
 public:
  virtual ~system_calls() = default;

  // Makes the process ready for its run. On POSIX systems: standard
  // streams that are closed are opened on /dev/null, so that no file of
  // the run can take their place; a file size limit fails a write instead
  // of killing the process, and so does a reader of standard output that
  // went away; each signal that terminates a process by default and can
  // be caught (unless ignored from the start, or, for the signals of
  // faults, handled by a sanitizer) removes the temporary mapping file
  // before the process dies of it, the others waiting meanwhile. On
  // Windows: Ctrl-C, Ctrl-Break,
  // closing the console, logging off and shutting down remove it.
  virtual void prepare_process() = 0;
  // Writes to standard output as text: each LF ends a line the way the
  // system's console does. On Windows `text` is UTF-8, as names are inside
  // the tool: a console shows it through WriteConsoleW, and a redirected
  // stream gets its bytes, with CR LF line ends.
  virtual io_result write_standard_output(std::string_view text) = 0;
  // The same for standard error.
  virtual io_result write_standard_error(std::string_view text) = 0;
  // The system's own words for the error `code` of a failed call
  // (strerror; FormatMessage, in the user's language, as UTF-8), without a
  // final line end.
  virtual std::string error_text(int code) = 0;
  // 64 bits from the system's random source; without one, bits that
  // differ from run to run.
  virtual uint64_t random_bits() = 0;

  // The characters that separate the components of a path.
  virtual std::string_view separators() const = 0;

  // Opens the directory where a walk of `path` starts: its root for an
  // absolute path, the current directory otherwise; *status receives its
  // status, and *root_size how many characters of `path` name that root
  // ("/", "C:\\", or 0).
  virtual io_result open_start(const std::string& path,
                               directory_handle* directory, file_status* status,
                               size_t* root_size) = 0;
  // Opens the directory `name` inside `from` (".." included), never through
  // a link where the system reports links; *status receives its status.
  // Where the system allows (Linux's O_PATH, O_SEARCH), needs no permission
  // to read it.
  virtual io_result open_directory(const directory_handle& from,
                                   const std::string& name,
                                   directory_handle* directory,
                                   file_status* status) = 0;

  // The status of `name` itself, a link not followed. Windows follows
  // links itself, and never reports one. A missing name is a success with
  // type missing.
  virtual io_result look_up(const directory_handle& directory,
                            const std::string& name, file_status* status) = 0;
  // What the link `name` holds. Never called on Windows.
  virtual io_result read_link(const directory_handle& directory,
                              const std::string& name,
                              std::string* contents) = 0;
  // Who the run counts as when it follows a link or writes a file (POSIX;
  // 0 on Windows, whose files have no such owner here).
  virtual uint32_t user() const = 0;

  // Opens the existing `name` for reading, never through a link where the
  // system reports links, and never waiting to open it: a FIFO that someone
  // put there between the look-up and the open must not hold the run.
  // *status tells what was opened. On Windows it fails for anything but a
  // file on a disk.
  virtual io_result open_for_reading(const directory_handle& directory,
                                     const std::string& name, file_handle* file,
                                     file_status* status) = 0;
  // Readies a file that open_for_reading() opened, once the caller has
  // confirmed it is the file it chose: from here it reads as a plain open
  // would, and a FIFO first waits for a writer.
  virtual io_result begin_reading(file_handle& file) = 0;
  // Reads at most `capacity` bytes; *got is 0 at the end of the file.
  virtual io_result read(file_handle& file, char* buffer, size_t capacity,
                         size_t* got) = 0;

  // Opens the existing `name` for writing, as it is: never creating or
  // truncating it, never through a link where the system reports links,
  // and never waiting to open it (a FIFO without a reader is refused).
  // *status tells what was opened.
  virtual io_result open_for_writing(const directory_handle& directory,
                                     const std::string& name, file_handle* file,
                                     file_status* status) = 0;
  // Creates a new file in `directory` under a name no one can predict
  // (temporary_name.h), which *name receives, open for writing. It is
  // removed if the run is interrupted before rename_temporary or
  // remove_temporary. On POSIX systems it gets mode 0600 for
  // `owner_only`, and otherwise what any new file there would; Windows
  // gives it the directory's inherited security either way. Fails as
  // refused, for reason::refuses_new_files, when the directory refuses this
  // user new files (POSIX systems ask its permissions; Windows, whether
  // every name tried was refused access).
  virtual io_result create_temporary(const directory_handle& directory,
                                     new_file_access access, file_handle* file,
                                     std::string* name) = 0;

  // Writes all of `data` at the file position, which it moves past it.
  virtual io_result write(file_handle& file, std::string_view data) = 0;

  // What the write in place asks of a regular file, open for writing. The
  // file position is not kept.
  //
  // Its size, holes and whether its blocks are written anew when they are
  // overwritten, as far as the system tells.
  virtual io_result examine_layout(file_handle& file, file_layout* layout) = 0;
  // Writes all of `data` at `offset`.
  virtual io_result write_at(file_handle& file, uint64_t offset,
                             std::string_view data) = 0;
  // Cuts the file to `size` bytes, or extends it with zeros; the blocks
  // past that size, those set aside by allocate() too, are given back.
  virtual io_result set_size(file_handle& file, uint64_t size) = 0;
  // Sets aside blocks for `range` without changing the file's content or
  // size: a hole gets blocks that read as zeros, and room past the end is
  // held for the file. Fails for reason::not_supported where the file
  // system cannot.
  virtual io_result allocate(file_handle& file, const byte_range& range) = 0;
  // Gives back the blocks of `range` inside the file, which then reads as
  // zeros there; not_supported where the file system cannot.
  virtual io_result deallocate(file_handle& file, const byte_range& range) = 0;
  // The bytes the user may still take on the file system that holds the
  // file; the largest number where it reports no size at all (ramfs).
  virtual io_result free_space(file_handle& file, uint64_t* bytes) = 0;
  // Commits the file system that holds the file (syncfs on Linux), so that
  // blocks given back are free again: a copy-on-write file system frees
  // them only then. Nothing to do elsewhere.
  virtual io_result commit_file_system(file_handle& file) = 0;

  // Between these two the interruptions that would end the run (on POSIX
  // systems the terminating signals, and the stop signals too; on Windows
  // the console's events) wait. They nest.
  virtual void hold_interruptions() = 0;
  virtual void release_interruptions() = 0;

  // Gives `to` the owner, mode and extended attributes of `from`, whose
  // status is `from_status`, as far as they are within the user's reach;
  // that the rest is not is no failure, but for an access ACL, which is
  // copied or the call fails. Nothing to do on Windows, where
  // rename_temporary does it.
  virtual io_result copy_attributes(file_handle& from,
                                    const file_status& from_status,
                                    file_handle& to) = 0;
  // Flushes the file's data and size to the disk (fsync).
  virtual io_result sync(file_handle& file) = 0;
  // Closes the file, also when it reports a failure.
  virtual io_result close(file_handle& file) = 0;
  // Closes the file `native` of a file_handle, ignoring a failure.
  virtual void discard(intptr_t native) noexcept = 0;

  // Puts the temporary file in the place of `target`; `replaces` tells
  // whether `target` exists. On POSIX systems one rename; on Windows
  // ReplaceFile, and its repair when it fails part of the way. Once this
  // succeeds, the temporary file is no longer removed on an interruption.
  virtual io_result rename_temporary(const directory_handle& directory,
                                     const std::string& temporary,
                                     const std::string& target,
                                     bool replaces) = 0;
  // Removes the temporary file, unless a failed rename_temporary kept it
  // as the only copy of the new content (Windows, when neither the old
  // file nor the new one could be moved back to the target's name).
  virtual io_result remove_temporary(const directory_handle& directory,
                                     const std::string& temporary) = 0;
  // Makes the rename of `renamed` in `directory` last. A directory the
  // user may not read is not synced: Linux flushes the file system that
  // holds it instead; other POSIX systems, and Windows, which cannot sync a
  // directory, are done with it at the rename.
  virtual io_result sync_directory(const directory_handle& directory,
                                   const std::string& renamed) = 0;
};

void file_handle::reset() {
  if (owner_ != nullptr) std::exchange(owner_, nullptr)->discard(native_);
}

// Holds off the interruptions of `system` for its lifetime.
class interruptions_held {
 public:
  explicit interruptions_held(system_calls& system) : system_(system) {
    system_.hold_interruptions();
  }
  ~interruptions_held() { system_.release_interruptions(); }
  interruptions_held(const interruptions_held&) = delete;
  interruptions_held& operator=(const interruptions_held&) = delete;

 private:
  system_calls& system_;
};

// The running system's calls.
system_calls& real_system();

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_SYSTEM_H_
