#include "front_end/windows_replace.h"

namespace tabulor {

uint32_t replace_existing_file(replace_calls& calls, const std::wstring& target,
                               const std::wstring& replacement,
                               const std::wstring& backup) {
  uint32_t error = calls.replace(target, replacement, backup);
  for (int retry = 0;
       error == kErrorSharingViolation && retry < kSharingRetries; ++retry) {
    calls.pause(kSharingPauseMs);
    error = calls.replace(target, replacement, backup);
  }
  switch (error) {
    case 0:
      break;
    case kErrorUnableToMoveReplacement:
      // The new file kept its name; the old one kept its own or went to the
      // backup. A plain move puts the new one in place either way.
      error = calls.move(replacement, target);
      if (error != 0) {
        // Whatever is at the backup name is the old content: put it back.
        calls.move(backup, target);
        return error;
      }
      break;
    case kErrorUnableToMoveReplacement2:
      // The old file went to the backup name and the new one could not
      // follow: put the old one back, or else the new one in its place.
      if (calls.move(backup, target) != 0) calls.move(replacement, target);
      return error;
    default:
      return error;
  }
  // The old content, kept at the backup name until the new was in place.
  // Should it stay, the run still created the new file: that is what it
  // reports.
  calls.remove(backup);
  return 0;
}

}  // namespace tabulor
