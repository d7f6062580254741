// How the Windows layer creates the temporary file and puts it in place:
// ReplaceFile, and what to do when it fails part of the way. Plain logic
// over the calls it makes, so that a fake can produce the failures that a
// real system (or wine) seldom does; it is built and tested everywhere,
// and used by system_windows.cc.

#ifndef TABULOR_PLATFORM_WINDOWS_REPLACE_H_
#define TABULOR_PLATFORM_WINDOWS_REPLACE_H_

#include <cstdint>
#include <string>

#include "platform/temporary_name.h"

namespace tabulor {

// The Windows error codes that the logic acts on.
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorUnableToMoveReplacement = 1176;
inline constexpr uint32_t kErrorUnableToMoveReplacement2 = 1177;

// How long a file that another program holds open (an indexer, a virus
// scanner), or that another run is replacing, is waited for:
// kSharingRetries pauses of kSharingPauseMs.
inline constexpr int kSharingRetries = 20;
inline constexpr int kSharingPauseMs = 50;

// The calls, each returning 0 or the GetLastError() code of its failure.
class windows_calls {
 public:
  virtual ~windows_calls() = default;
  // ReplaceFileW: `replacement` takes the name, attributes and security of
  // `target`, whose old content goes to `backup`.
  virtual uint32_t replace(const std::wstring& target,
                           const std::wstring& replacement,
                           const std::wstring& backup) = 0;
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH.
  virtual uint32_t move(const std::wstring& from, const std::wstring& to) = 0;
  virtual uint32_t remove(const std::wstring& name) = 0;
  virtual void pause(int milliseconds) = 0;

  // A new path for the temporary file, with random bits in its name.
  virtual std::wstring temporary_path() = 0;
  // Creates the new file `path`, failing if it exists.
  virtual uint32_t create(const std::wstring& path) = 0;
  // Tells the console handler which file to remove if the console is
  // interrupted or closed ("" for none).
  virtual void publish(const std::wstring& path) = 0;
  // Between these two, the console handler waits: it never sees a file
  // half created or half moved.
  virtual void hold_interruptions() = 0;
  virtual void release_interruptions() = 0;
};

// Creates a temporary file and sets *path to it. A name that exists, or
// that is refused (one whose file is still being deleted), is given up for
// another. Returns 0, or the error of the last attempt: access denied
// after every attempt means that the directory refuses new files.
uint32_t create_temporary_file(windows_calls& calls, std::wstring* path);

struct placement {
  uint32_t error = 0;
  // Set when the replacement holds the only copy of the new content, and
  // must not be removed: the old file went to the backup name, and neither
  // it nor the new one could be moved back to the target's.
  bool keep_replacement = false;
};

// Puts `replacement` in the place of `target` (which exists when
// `replaces`), by way of the unused name `backup`. On success `target`
// holds the new content, `backup` is removed (as far as it can be) and
// `replacement` is no longer published. On failure `target` holds its old
// content, or the new one when putting the old back failed; only when
// neither could be put back is it left empty, with keep_replacement set.
placement put_in_place(windows_calls& calls, const std::wstring& target,
                       const std::wstring& replacement,
                       const std::wstring& backup, bool replaces);

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_WINDOWS_REPLACE_H_
