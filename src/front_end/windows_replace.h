// How the Windows layer replaces a file: ReplaceFile, and what to do when it
// fails part of the way. Plain logic over the calls it makes, so that a
// fake can produce the failures that a real system (or wine) seldom does;
// it is built and tested everywhere, and used by system_windows.cc.

#ifndef TABULOR_FRONT_END_WINDOWS_REPLACE_H_
#define TABULOR_FRONT_END_WINDOWS_REPLACE_H_

#include <cstdint>
#include <string>

namespace tabulor {

// The Windows error codes that the replacement acts on.
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorUnableToMoveReplacement = 1176;
inline constexpr uint32_t kErrorUnableToMoveReplacement2 = 1177;

// How long a file that another program holds open (an indexer, a virus
// scanner) is waited for: kSharingRetries pauses of kSharingPauseMs.
inline constexpr int kSharingRetries = 20;
inline constexpr int kSharingPauseMs = 50;

// The calls, each returning 0 or the GetLastError() code of its failure.
class replace_calls {
 public:
  virtual ~replace_calls() = default;
  // ReplaceFileW: `replacement` takes the name, attributes and security of
  // `target`, whose old content goes to `backup`.
  virtual uint32_t replace(const std::wstring& target,
                           const std::wstring& replacement,
                           const std::wstring& backup) = 0;
  // MoveFileExW with MOVEFILE_REPLACE_EXISTING and MOVEFILE_WRITE_THROUGH.
  virtual uint32_t move(const std::wstring& from, const std::wstring& to) = 0;
  virtual uint32_t remove(const std::wstring& name) = 0;
  virtual void pause(int milliseconds) = 0;
};

// Puts `replacement` in the place of the existing `target`, by way of the
// unused name `backup`. Returns 0 when `target` holds the new content (and
// `backup` is removed, as far as it can be); otherwise an error code, and
// `target` holds its old content, or, only when putting that back failed
// too, the new one. The caller removes the replacement when this fails.
uint32_t replace_existing_file(replace_calls& calls, const std::wstring& target,
                               const std::wstring& replacement,
                               const std::wstring& backup);

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_WINDOWS_REPLACE_H_
