/*
 * Drives replace_existing_file through a fake that keeps files as a name-to-content map and gives
 * ReplaceFile a scripted run of results, so each partial failure can be checked. Every case starts
 * with the target holding "old" and the replacement "new". The checks are the code returned, what
 * the target holds, that no backup name is left, and the total time paused.
 */
#include "front_end/windows_replace.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>

namespace tabulor {
namespace {

const std::wstring kTarget = L"C:\\w\\zel-300_p100-2006.ucm";
const std::wstring kNew = L"C:\\w\\.tabulor-7-0.tmp";
const std::wstring kBackup = L"C:\\w\\.tabulor-7-0.old";

// Files by name, and ReplaceFile doing what Windows documents for each of
// the results it is told to give, in turn.
class fake_calls : public replace_calls {
 public:
  // The backup name is absent until a replace or move creates it.
  std::map<std::wstring, std::string> files = {{kTarget, "old"}, {kNew, "new"}};
  std::deque<uint32_t> replace_results;
  uint32_t move_failure = 0;  // for every move, when set
  int paused_ms = 0;

  uint32_t replace(const std::wstring& target, const std::wstring& replacement,
                   const std::wstring& backup) override {
    // Results are used in order, one per call. Once the queue is empty, every further call
    // succeeds.
    const uint32_t result =
        replace_results.empty() ? 0 : replace_results.front();
    if (!replace_results.empty()) replace_results.pop_front();
    switch (result) {
      case 0:
        rename(target, backup);
        rename(replacement, target);
        break;
      // 1177 leaves the old content under the backup name and no file under the target name.
      case kErrorUnableToMoveReplacement2:
        rename(target, backup);
        break;
      default:  // sharing violations and 1176 with a backup move nothing
        break;
    }
    return result;
  }
  uint32_t move(const std::wstring& from, const std::wstring& to) override {
    if (move_failure != 0) return move_failure;
    // A missing source fails, so a move out of a backup that was never made cannot pass.
    if (!files.contains(from)) return 2;
    rename(from, to);
    return 0;
  }
  uint32_t remove(const std::wstring& name) override {
    return files.erase(name) == 1 ? 0 : 2;
  }
  void pause(int milliseconds) override { paused_ms += milliseconds; }

 private:
  void rename(const std::wstring& from, const std::wstring& to) {
    // operator[] creates `to` and copies the content before `from` is erased, so a rename onto an
    // existing name overwrites it.
    files[to] = files[from];
    files.erase(from);
  }
};

// The pause totals follow from the sharing results. Three 32s before a 0 give 3 × 50 = 150 ms.
// Twenty-one 32s are the first try plus kSharingRetries retries, paused 20 × 50 = 1000 ms, before
// 32 is returned.
TEST(ReplaceExistingFile, LeavesTheOldContentOrTheNewAndNoBackup) {
  constexpr uint32_t kDenied = 5;
  const struct {
    const char* name;
    std::deque<uint32_t> replace_results;
    uint32_t move_failure;
    uint32_t expected_error;
    const char* expected_target;
    int expected_pause_ms;
  } cases[] = {
      {"replaced at once", {0}, 0, 0, "new", 0},
      {"held open briefly", {32, 32, 32, 0}, 0, 0, "new", 150},
      {"held open for good", std::deque<uint32_t>(21, 32), 0, 32, "old",
       kSharingRetries * kSharingPauseMs},
      {"denied", {kDenied}, 0, kDenied, "old", 0},
      {"1176: moved instead", {1176}, 0, 0, "new", 0},
      {"1176, and the move fails", {1176}, kDenied, kDenied, "old", 0},
      {"1177: the old one put back", {1177}, 0, 1177, "old", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh fake, so files and pauses from one case never reach the next.
    fake_calls calls;
    calls.replace_results = c.replace_results;
    calls.move_failure = c.move_failure;
    EXPECT_EQ(replace_existing_file(calls, kTarget, kNew, kBackup),
              c.expected_error);
    EXPECT_EQ(calls.files[kTarget], c.expected_target);
    EXPECT_FALSE(calls.files.contains(kBackup));
    EXPECT_EQ(calls.paused_ms, c.expected_pause_ms);
  }
}

TEST(ReplaceExistingFile, PutsTheNewContentInPlaceWhenTheOldCannotGoBack) {
  // 1177, and the old file cannot move back: the name must not be left
  // empty.
  class one_failed_move : public fake_calls {
   public:
    uint32_t move(const std::wstring& from, const std::wstring& to) override {
      // Only moves out of the backup fail. The move of the replacement into the empty target name
      // still succeeds, and 1177 is still returned.
      if (from == kBackup) return 5;
      return fake_calls::move(from, to);
    }
  } calls_with_stuck_backup;
  calls_with_stuck_backup.replace_results = {1177};
  EXPECT_EQ(
      replace_existing_file(calls_with_stuck_backup, kTarget, kNew, kBackup),
      1177u);
  EXPECT_EQ(calls_with_stuck_backup.files[kTarget], "new");
}

}  // namespace
}  // namespace tabulor
