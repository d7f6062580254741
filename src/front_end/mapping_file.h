// The new content of the mapping file, and how it takes the old one's place:
// the same sequence on every system, over the primitives of system.h.

#ifndef TABULOR_FRONT_END_MAPPING_FILE_H_
#define TABULOR_FRONT_END_MAPPING_FILE_H_

#include <string>
#include <string_view>

#include "conversion/byte_stream.h"
#include "front_end/path_walk.h"
#include "platform/system.h"

namespace tabulor {

// A regular file is replaced through a temporary file beside it, which is
// put in its place by commit() only once it is complete, has the old file's
// attributes and is on disk: readers see the old file or the whole new one,
// never a part. A device or FIFO has no content to keep and is written
// directly, once the content is complete: a reader never gets a mapping
// from a run that failed. A regular file in a directory where it cannot be
// replaced (its permissions refuse the user new files; it is append-only or
// immutable; it is sticky, and the file is another's) is written in place
// (in_place.h), from content held until it is complete. No temporary file
// outlives the run but after SIGKILL or a crash, when the system refuses to
// remove it (which remove_temporary() reports), or on Windows when it holds the
// only copy of the new content (see system_calls::remove_temporary).
class mapping_file : public byte_sink {
 public:
  // `system` must outlive the mapping file.
  explicit mapping_file(system_calls& system) : system_(system) {}
  // Removes the temporary file unless commit() succeeded.
  ~mapping_file() override;
  mapping_file(const mapping_file&) = delete;
  mapping_file& operator=(const mapping_file&) = delete;

  // Finds `name` and opens it, if it exists, and readies the way the new
  // content will reach it: a temporary file to take its place, created
  // now; or, for a FIFO or character device, the file itself; or the file
  // itself, to be written in place. Fails as refused, and changes nothing,
  // when `name` could not be opened for writing as a plain open would
  // refuse it: its directory is missing, it is a directory, a file the user
  // may not write, a link loop, a FIFO without a reader, or a socket. It
  // also fails so for a block device, when a link on the way, or a FIFO,
  // device or regular file at its end, is neither the user's nor the
  // owner's of the shared sticky directory that holds it (see may_use()),
  // when it leads to the `table`, and for a new file in an append-only or
  // immutable directory. Other failures (no room for the temporary file, I/O)
  // change nothing either. On POSIX systems a symbolic link stays a link,
  // dangling or not, and its target gets the new content.
  io_result prepare(const std::string& name, const file_status& table);

  // Writes the next part of the new content; false once a write failed.
  bool write(std::string_view data) override;
  // The first failure of write(), with the system's code and its step.
  const io_result& write_failure() const { return write_failure_; }

  // Gives the new content the replaced file's attributes, flushes it to
  // disk, puts it in place and makes that durable; or writes it to the FIFO
  // or device, or in place. On failure the file keeps its old content,
  // except when only the directory sync failed (the new content is then in
  // place), or when a write in place failed once it began to overwrite the
  // old content, or to close the file (a part of the new content, or all
  // of it, is then there; see write_in_place()).
  io_result commit();

  // Removes the temporary file, if it is still there; the failure to
  // remove it leaves it behind.
  io_result remove_temporary();
  // The name of the temporary file while it exists, in the mapping file's
  // directory.
  const std::string& temporary_name() const { return temporary_; }
  // After prepare() found a directory on the way missing: its path.
  const std::string& missing_directory() const { return missing_directory_; }

 private:
  enum class method { direct, temporary, in_place };

  open_attempt open_target(walk_end& end, const file_status& table);
  open_attempt open_existing_target(const walk_end& end,
                                    const file_status& table,
                                    file_status* opened);
  io_result choose_method();
  io_result commit_direct();
  io_result commit_temporary();

  system_calls& system_;
  method method_ = method::direct;
  directory_handle directory_;  // where target_ and temporary_ are
  std::string target_;
  file_status target_status_;  // as it was before the run
  file_status directory_status_;
  std::string temporary_;  // while the temporary file exists
  file_handle old_;        // the regular file the run replaces
  file_handle out_;        // where the new content goes
  std::string held_;       // direct and in place: the content, until complete
  std::string missing_directory_;
  io_result write_failure_;
};

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_MAPPING_FILE_H_
