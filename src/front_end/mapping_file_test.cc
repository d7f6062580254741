// Every primitive of a run failed in turn, with every kind of failure, over
// the real file system in a temporary directory: each run must leave one
// honest message, the old file or the complete new one, and no temporary
// file.

#include "front_end/mapping_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "fake_systems.h"
#include "front_end/run.h"
#include "test_util.h"

namespace tabulor {
namespace {

namespace fs = std::filesystem;

// The real system, but for one call, which fails with `kind` instead:
// the call at `fail_at`, counted from 0 over the whole run.
class failing_system : public forwarding_system {
 public:
  // With `refuse_creation`, no temporary file can ever be made, as in a
  // directory that refuses the user new files.
  failing_system(int fail_at, error_kind kind, bool refuse_creation)
      : forwarding_system(real_system()),
        fail_at_(fail_at),
        kind_(kind),
        refuse_creation_(refuse_creation) {}

  int calls() const { return calls_; }
  // The primitive that was failed, or null.
  const char* failed_call() const { return failed_call_; }

  // Whether the failed call was one of the table's: its walk, its opening
  // or a read of it.
  bool failed_the_table() const {
    return table_failed_ ||
           (failed_call_ != nullptr && fail_at_ < table_opened_at_);
  }
  // Whether a write in place had begun to overwrite the old content when
  // the call failed.
  bool failed_while_overwriting() const {
    return failed_call_ != nullptr && fail_at_ >= overwrite_from_;
  }

  io_result begin_reading(file_handle& file) override {
    const io_result begun = forwarding_system::begin_reading(file);
    table_opened_at_ = calls_;
    return begun;
  }
  io_result write_at(file_handle& file, uint64_t offset,
                     std::string_view data) override {
    if (offset == 0 && overwrite_from_ > calls_) overwrite_from_ = calls_;
    return forwarding_system::write_at(file, offset, data);
  }
  io_result create_temporary(const directory_handle& directory,
                             new_file_access access, file_handle* file,
                             std::string* name) override {
    if (refuse_creation_) {
      return decided(error_kind::refused, reason::refuses_new_files);
    }
    return forwarding_system::create_temporary(directory, access, file, name);
  }

 protected:
  io_result intercept(const char* call) override {
    if (calls_++ != fail_at_) return {};
    failed_call_ = call;
    if (std::string_view(call) == "read") table_failed_ = true;
    return {kind_, 0};
  }

 private:
  int fail_at_;
  error_kind kind_;
  bool refuse_creation_;
  int calls_ = 0;
  const char* failed_call_ = nullptr;
  int table_opened_at_ = 1 << 30;
  int overwrite_from_ = 1 << 30;
  bool table_failed_ = false;
};

// Runs in a fresh directory that holds 300.cp and, for a replacing run,
// an old mapping file.
class FailingCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    new_content_ = fake_mapping_file();
    home_ = fs::current_path();
    std::random_device random;
    dir_ = fs::temp_directory_path() /
           ("tabulor-calls-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directory(dir_));
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(home_);
    fs::remove_all(dir_);
  }

  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (name != "300.cp" && name != kFakeMapping) names.push_back(name);
    }
    return names;
  }

  std::string new_content_;  // of the mapping file, when all goes well
  fs::path home_;
  fs::path dir_;
};

// How a run writes its mapping file.
enum class way { new_file, replacing, in_place };

TEST_F(FailingCallTest, EveryFailureLeavesOneHonestMessageAndOneWholeFile) {
  const std::string created = "\nUCM File " + kFakeMapping + " created\n\n";
  const std::string not_written =
      "\nFile " + kFakeMapping + " Not Written.\n\n";
  const std::string not_found = "\nFile 300.cp Not Found.\n\n";
  const fs::perms old_mode =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  int runs_with_a_failure = 0;
  for (const way how : {way::new_file, way::replacing, way::in_place}) {
    const std::string old_content = how == way::new_file ? "" : "old";
    for (const error_kind kind : {error_kind::refused, error_kind::failed}) {
      for (int fail_at = 0;; ++fail_at) {
        SCOPED_TRACE(::testing::Message()
                     << "way " << static_cast<int>(how) << ", call " << fail_at
                     << " fails with kind " << static_cast<int>(kind));
        runs_with_a_failure += 1;
        write_file("300.cp", kFakeTable);
        fs::remove(kFakeMapping);
        if (how != way::new_file) {
          write_file(kFakeMapping, old_content);
          fs::permissions(kFakeMapping, old_mode);
        }
        failing_system system(fail_at, kind, how == way::in_place);
        const int status = run_conversion("300", system);
        const std::string& console = system.output;
        const bool exists = fs::exists(kFakeMapping);
        const std::string content = exists ? read_file(kFakeMapping) : "";

        EXPECT_TRUE(leftovers().empty())
            << ::testing::PrintToString(leftovers());
        if (console == created) {
          // No failed call is ever passed over.
          EXPECT_EQ(system.failed_call(), nullptr);
          EXPECT_EQ(status, 0);
          EXPECT_EQ(content, new_content_);
#ifndef _WIN32  // where files have POSIX modes
          if (how != way::new_file) {
            EXPECT_EQ(fs::status(kFakeMapping).permissions() & fs::perms::all,
                      old_mode);
          }
#endif
        } else if (console == not_found) {
          EXPECT_EQ(status, 0);
          // Only a refusal, or any failure to read the table, says so.
          EXPECT_TRUE(kind == error_kind::refused || system.failed_the_table());
          EXPECT_EQ(exists, how != way::new_file);
          EXPECT_EQ(content, old_content);
        } else {
          EXPECT_EQ(console, not_written);
          EXPECT_EQ(status, 1);
          // The old content; the new one only when it was in place and
          // what failed came after, the directory sync after the rename;
          // written in place, part of either once the overwrite began.
          if (content != old_content) {
            if (how == way::in_place) {
              EXPECT_TRUE(system.failed_while_overwriting());
            } else {
              EXPECT_EQ(content, new_content_);
              EXPECT_EQ(system.failed_call(), std::string("sync_directory"));
            }
          }
        }
        if (fail_at >= system.calls()) break;  // the run made no more calls
      }
    }
  }
  // Each way makes a dozen calls or so, every one of them failed in turn
  // with each kind.
  EXPECT_GT(runs_with_a_failure, 3 * 2 * 8);
}

}  // namespace
}  // namespace tabulor
