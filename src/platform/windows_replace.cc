#include "platform/windows_replace.h"

namespace tabulor {
namespace {

// ReplaceFile, retried while another program holds a file open, and
// repaired when it fails part of the way.
placement replace_existing(windows_calls& calls, const std::wstring& target,
                           const std::wstring& replacement,
                           const std::wstring& backup) {
  uint32_t error = calls.replace(target, replacement, backup);
  // Another program holds the file open, or another run is replacing it:
  // both pass.
  for (int retry = 0;
       (error == kErrorSharingViolation || error == kErrorAccessDenied) &&
       retry < kSharingRetries;
       ++retry) {
    calls.pause(kSharingPauseMs);
    error = calls.replace(target, replacement, backup);
  }
  switch (error) {
    case 0:
      break;
    case kErrorFileNotFound:
      // The old file went away meanwhile (another run's replacement moves
      // it aside for a moment): there is nothing to keep, so a plain move
      // puts the new one in place.
      return {calls.move(replacement, target), false};
    case kErrorUnableToMoveReplacement:
      // Both files kept their names, as a backup name was given: a plain
      // move puts the new one in place.
      error = calls.move(replacement, target);
      if (error != 0) {
        // Whatever is at the backup name is the old content: put it back.
        calls.move(backup, target);
        return {error, false};
      }
      break;
    case kErrorUnableToMoveReplacement2:
      // The old file went to the backup name and the new one could not
      // follow: put the old one back, or else the new one in its place.
      if (calls.move(backup, target) == 0) return {error, false};
      if (calls.move(replacement, target) == 0) return {error, false};
      return {error, true};
    default:
      return {error, false};
  }
  // The old content, kept at the backup name until the new was in place.
  // Should it stay, the run still created the new file: that is what it
  // reports.
  calls.remove(backup);
  return {};
}

// Holds the console handler off for its lifetime, whatever leaves it.
class console_handler_held {
 public:
  explicit console_handler_held(windows_calls& calls) : calls_(calls) {
    calls_.hold_interruptions();
  }
  ~console_handler_held() { calls_.release_interruptions(); }
  console_handler_held(const console_handler_held&) = delete;
  console_handler_held& operator=(const console_handler_held&) = delete;

 private:
  windows_calls& calls_;
};

}  // namespace

uint32_t create_temporary_file(windows_calls& calls, std::wstring* path) {
  uint32_t error = kErrorFileExists;
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    std::wstring candidate = calls.temporary_path();
    // Published before it is created, and both while the console handler
    // waits: it removes the file if it exists, whenever it runs.
    {
      console_handler_held held(calls);
      calls.publish(candidate);
      error = calls.create(candidate);
      if (error != 0) calls.publish(L"");
    }
    if (error == 0) {
      *path = std::move(candidate);
      return 0;
    }
    if (error != kErrorFileExists && error != kErrorAccessDenied) break;
  }
  return error;
}

placement put_in_place(windows_calls& calls, const std::wstring& target,
                       const std::wstring& replacement,
                       const std::wstring& backup, bool replaces) {
  console_handler_held held(calls);
  placement result;
  if (replaces) {
    result = replace_existing(calls, target, replacement, backup);
  } else {
    result.error = calls.move(replacement, target);
  }
  // In place, or the only copy of the new content: not to be removed.
  if (result.error == 0 || result.keep_replacement) calls.publish(L"");
  return result;
}

}  // namespace tabulor
