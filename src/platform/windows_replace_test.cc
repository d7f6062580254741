/*
 * Drives put_in_place and create_temporary_file against fake_calls, a map from file names to
 * contents whose ReplaceFile and create return queued results and act them out. Each call is
 * recorded with whether the console handler was held, so the tests check the content left at each
 * name, the time paused, what stays published, and that no call ran while the handler was free.
 */
#include "platform/windows_replace.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace tabulor {
namespace {

const std::wstring kTarget = L"C:\\w\\zel-300_p100-2006.ucm";
const std::wstring kNew = L"C:\\w\\.tabulor-7-0.tmp";
const std::wstring kBackup = L"C:\\w\\.tabulor-7-0.old";

// Files by name, and ReplaceFile doing what Windows documents for each of
// the results it is told to give, in turn. It notes every call, and
// whether the console handler was held off while it was made.
class fake_calls : public windows_calls {
 public:
  // Each fake starts with the old target and the new temporary file; nothing exists at the backup
  // name.
  std::map<std::wstring, std::string> files = {{kTarget, "old"}, {kNew, "new"}};
  std::deque<uint32_t> replace_results;
  std::deque<uint32_t> create_results;
  uint32_t move_failure = 0;  // for every move, when set
  int paused_ms = 0;
  std::wstring published;
  std::vector<std::string> calls_made;  // "name" or "name, held"

  uint32_t replace(const std::wstring& target, const std::wstring& replacement,
                   const std::wstring& backup) override {
    note("replace");
    const uint32_t result = next(replace_results);
    switch (result) {
      // Success sends the old content to the backup name and the new content to the target,
      // leaving put_in_place to remove the backup.
      case 0:
        rename(target, backup);
        rename(replacement, target);
        break;
      // 1177 leaves the old content at the backup name and nothing at the target.
      case kErrorUnableToMoveReplacement2:
        rename(target, backup);
        break;
      default:  // sharing violations and 1176 with a backup move nothing
        break;
    }
    return result;
  }
  uint32_t move(const std::wstring& from, const std::wstring& to) override {
    note("move");
    if (move_failure != 0) return move_failure;
    // 2 is kErrorFileNotFound, as for a missing source.
    if (!files.contains(from)) return 2;
    rename(from, to);
    return 0;
  }
  uint32_t remove(const std::wstring& name) override {
    note("remove");
    return files.erase(name) == 1 ? 0 : 2;
  }
  void pause(int milliseconds) override { paused_ms += milliseconds; }
  std::wstring temporary_path() override {
    return L"C:\\w\\.tabulor-7-" + std::to_wstring(names_++) + L".tmp";
  }
  uint32_t create(const std::wstring& path) override {
    // Records whether the name was published before this create, which the create test requires of
    // every attempt.
    note(published == path ? "create, published" : "create");
    const uint32_t result = next(create_results);
    if (result == 0) files[path] = "";
    return result;
  }
  void publish(const std::wstring& path) override {
    note("publish");
    published = path;
  }
  void hold_interruptions() override { held_ = true; }
  void release_interruptions() override { held_ = false; }

 private:
  void note(const std::string& call) {
    calls_made.push_back(held_ ? call + ", held" : call);
  }
  // Results are taken in order; once the queue is empty every further call succeeds, so a case
  // lists only what leads up to success.
  static uint32_t next(std::deque<uint32_t>& results) {
    if (results.empty()) return 0;
    const uint32_t result = results.front();
    results.pop_front();
    return result;
  }
  void rename(const std::wstring& from, const std::wstring& to) {
    files[to] = files[from];
    files.erase(from);
  }

  bool held_ = false;
  int names_ = 0;
};

TEST(PutInPlace, LeavesTheOldContentOrTheNewAndNoBackup) {
  const struct {
    const char* name;
    std::deque<uint32_t> replace_results;
    uint32_t move_failure;
    // For 1177 the old file is moved back, so the target holds the old content while the error is
    // still reported.
    uint32_t expected_error;
    const char* expected_target;
    // Each retried failure costs one 50 ms pause: three sharing violations give 150, and 21
    // results mean the first call plus all 20 retries, 1000 ms, with the 21st error returned.
    int expected_pause_ms;
  } cases[] = {
      {"replaced at once", {0}, 0, 0, "new", 0},
      {"held open briefly", {32, 32, 32, 0}, 0, 0, "new", 150},
      {"held open for good", std::deque<uint32_t>(21, 32), 0, 32, "old",
       kSharingRetries * kSharingPauseMs},
      {"denied for a moment", {5, 5, 0}, 0, 0, "new", 100},
      {"denied for good", std::deque<uint32_t>(21, kErrorAccessDenied), 0,
       kErrorAccessDenied, "old", kSharingRetries * kSharingPauseMs},
      {"the old file gone meanwhile", {kErrorFileNotFound}, 0, 0, "new", 0},
      {"1176: moved instead", {1176}, 0, 0, "new", 0},
      {"1176, and the move fails",
       {1176},
       kErrorAccessDenied,
       kErrorAccessDenied,
       "old",
       0},
      {"1177: the old one put back", {1177}, 0, 1177, "old", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_calls calls;
    // As if create_temporary_file had published the temporary file, so the test can see whether it
    // stays published.
    calls.published = kNew;
    calls.replace_results = c.replace_results;
    calls.move_failure = c.move_failure;
    const placement placed = put_in_place(calls, kTarget, kNew, kBackup, true);
    EXPECT_EQ(placed.error, c.expected_error);
    EXPECT_FALSE(placed.keep_replacement);
    // A 1176 whose move fails leaves the target old, since the fake's 1176 moved nothing.
    EXPECT_EQ(calls.files[kTarget], c.expected_target);
    // No backup remains in any case: removed after success, moved back after 1177, and never made
    // otherwise.
    EXPECT_FALSE(calls.files.contains(kBackup));
    EXPECT_EQ(calls.paused_ms, c.expected_pause_ms);
    // Still published, for the run to remove, unless it is in place.
    EXPECT_EQ(calls.published, placed.error == 0 ? L"" : kNew);
    // The console handler waits for all of it.
    for (const std::string& call : calls.calls_made) {
      EXPECT_TRUE(call.ends_with(", held")) << call;
    }
  }
}

TEST(PutInPlace, NeverLeavesTheNameEmptyWithoutKeepingTheNewContent) {
  // 1177, and the old file cannot move back: the new one takes its place.
  class stuck_backup : public fake_calls {
   public:
    // Only the move back from the backup fails, so the second choice, moving the temporary file
    // onto the target, is taken.
    uint32_t move(const std::wstring& from, const std::wstring& to) override {
      if (from == kBackup) return kErrorAccessDenied;
      return fake_calls::move(from, to);
    }
  } calls;
  calls.replace_results = {1177};
  EXPECT_EQ(put_in_place(calls, kTarget, kNew, kBackup, true).error, 1177u);
  EXPECT_EQ(calls.files[kTarget], "new");

  // Neither can move: the temporary file is the only copy of the new
  // content, and stays, no longer published for removal.
  fake_calls stuck;
  stuck.published = kNew;
  stuck.replace_results = {1177};
  // Every move fails, both the move back and the move of the new file.
  stuck.move_failure = kErrorAccessDenied;
  const placement placed = put_in_place(stuck, kTarget, kNew, kBackup, true);
  EXPECT_EQ(placed.error, 1177u);
  EXPECT_TRUE(placed.keep_replacement);
  EXPECT_EQ(stuck.files[kNew], "new");
  EXPECT_EQ(stuck.files[kBackup], "old");
  // Cleared so that the console handler does not remove the only copy of the new content.
  EXPECT_EQ(stuck.published, L"");
}

TEST(PutInPlace, MovesANewFileInWhileHeld) {
  fake_calls calls;
  calls.files.erase(kTarget);
  // Without replaces only the move runs, and its success clears the published name.
  EXPECT_EQ(put_in_place(calls, kTarget, kNew, kBackup, false).error, 0u);
  EXPECT_EQ(calls.files[kTarget], "new");
  EXPECT_EQ(calls.calls_made,
            (std::vector<std::string>{"move, held", "publish, held"}));
}

TEST(CreateTemporaryFile, PublishesEachNameBeforeCreatingIt) {
  const struct {
    const char* name;
    std::deque<uint32_t> create_results;
    uint32_t expected_error;
    // Access denied is retried up to the 100-name limit, while any other error, such as 112, stops
    // after the first attempt.
    int expected_attempts;
  } cases[] = {
      {"created at once", {0}, 0, 1},
      {"names taken", {kErrorFileExists, kErrorFileExists, 0}, 0, 3},
      {"a name still being deleted", {kErrorAccessDenied, 0}, 0, 2},
      {"a directory that refuses new files",
       std::deque<uint32_t>(kTemporaryNameAttempts, kErrorAccessDenied),
       kErrorAccessDenied, kTemporaryNameAttempts},
      {"a full disk", {112}, 112, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_calls calls;
    calls.create_results = c.create_results;
    std::wstring path;
    EXPECT_EQ(create_temporary_file(calls, &path), c.expected_error);
    int attempts = 0;
    for (const std::string& call : calls.calls_made) {
      if (call.starts_with("create")) {
        ++attempts;
        EXPECT_EQ(call, "create, published, held");
      }
    }
    EXPECT_EQ(attempts, c.expected_attempts);
    // What is published is the file that exists, or nothing.
    EXPECT_EQ(calls.published, path);
    // On failure *path is never set, and no file exists under it.
    EXPECT_EQ(calls.files.contains(path), c.expected_error == 0);
  }
}

}  // namespace
}  // namespace tabulor
