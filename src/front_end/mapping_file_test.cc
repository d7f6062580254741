// Every primitive of a run failed in turn, with every kind of failure, over
// the real file system in a temporary directory: each run must leave one
// honest message, the old file or the complete new one, and no temporary
// file.

#include "front_end/mapping_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "front_end/run.h"
#include "test_util.h"

namespace tabulor {
namespace {

namespace fs = std::filesystem;

const std::string kTable = "; t\r\nA 41 B 41\r\nA C1 B C1\r\n";
const std::string kCharmap = "<U0041> \\x41 |0\r\n<U00C1> \\xC1 |0\r\n";
const std::string kMapping = "zel-300_p100-2006.ucm";

// The real system, but for one call, which fails with `kind` instead:
// the call at `fail_at`, counted from 0 over the whole run.
class failing_system : public system_calls {
 public:
  // With `refuse_creation`, no temporary file can ever be made, as in a
  // directory the user may not write.
  failing_system(int fail_at, error_kind kind, bool refuse_creation)
      : fail_at_(fail_at), kind_(kind), refuse_creation_(refuse_creation) {}

  int calls() const { return calls_; }
  // The primitive that was failed, or null.
  const char* failed_call() const { return failed_call_; }

  // Standard output and standard error, as the run wrote them.
  std::string console;
  std::string errors;

  void prepare_process() override {}
  io_result write_standard_output(std::string_view text) override {
    console.append(text);
    return {};
  }
  io_result write_standard_error(std::string_view text) override {
    errors.append(text);
    return {};
  }
  std::string error_text(int code) override { return real_.error_text(code); }
  uint64_t random_bits() override { return real_.random_bits(); }
  void discard(intptr_t native) noexcept override { real_.discard(native); }
  std::string_view separators() const override { return real_.separators(); }
  io_result open_start(const std::string& path, directory_handle* directory,
                       file_status* status, size_t* root_size) override {
    if (fails(__func__)) return injected();
    return real_.open_start(path, directory, status, root_size);
  }
  io_result open_directory(const directory_handle& from,
                           const std::string& name, directory_handle* directory,
                           file_status* status) override {
    if (fails(__func__)) return injected();
    return real_.open_directory(from, name, directory, status);
  }
  io_result look_up(const directory_handle& directory, const std::string& name,
                    file_status* status) override {
    if (fails(__func__)) return injected();
    return real_.look_up(directory, name, status);
  }
  io_result read_link(const directory_handle& directory,
                      const std::string& name, std::string* contents) override {
    if (fails(__func__)) return injected();
    return real_.read_link(directory, name, contents);
  }
  uint32_t user() const override { return real_.user(); }
  io_result open_for_reading(const directory_handle& directory,
                             const std::string& name, file_handle* file,
                             file_status* status) override {
    if (fails(__func__)) return injected();
    const io_result opened =
        real_.open_for_reading(directory, name, file, status);
    table_opened_at_ = calls_;
    return opened;
  }
  io_result read(file_handle& file, char* buffer, size_t capacity,
                 size_t* got) override {
    if (fails(__func__)) {
      table_failed_ = true;
      return injected();
    }
    return real_.read(file, buffer, capacity, got);
  }
  io_result open_existing(const directory_handle& directory,
                          const std::string& name, file_handle* file,
                          file_status* status) override {
    if (fails(__func__)) return injected();
    return real_.open_existing(directory, name, file, status);
  }
  io_result create_temporary(const directory_handle& directory,
                             bool private_mode, file_handle* file,
                             std::string* name) override {
    if (refuse_creation_) return {error_kind::not_found, 0};
    if (fails(__func__)) return injected();
    return real_.create_temporary(directory, private_mode, file, name);
  }
  bool refuses_new_files(const directory_handle& directory) override {
    return refuse_creation_ || real_.refuses_new_files(directory);
  }
  io_result write(file_handle& file, std::string_view data) override {
    if (fails(__func__)) return injected();
    return real_.write(file, data);
  }
  io_result reserve(file_handle& file, uint64_t size) override {
    if (fails(__func__)) return injected();
    return real_.reserve(file, size);
  }
  io_result overwrite(file_handle& file, std::string_view content) override {
    if (fails(__func__)) return injected();
    return real_.overwrite(file, content);
  }
  io_result copy_attributes(file_handle& from, const file_status& from_status,
                            file_handle& to) override {
    if (fails(__func__)) return injected();
    return real_.copy_attributes(from, from_status, to);
  }
  io_result flush(file_handle& file) override {
    if (fails(__func__)) return injected();
    return real_.flush(file);
  }
  io_result close(file_handle& file) override {
    // A failed close has closed the file all the same.
    const io_result closed = real_.close(file);
    return fails(__func__) ? injected() : closed;
  }
  io_result rename_temporary(const directory_handle& directory,
                             const std::string& temporary,
                             const std::string& target,
                             bool replaces) override {
    if (fails(__func__)) return injected();
    return real_.rename_temporary(directory, temporary, target, replaces);
  }
  // Not failed: a temporary file that cannot be removed stays, whatever
  // the run does.
  io_result remove_temporary(const directory_handle& directory,
                             const std::string& temporary) override {
    return real_.remove_temporary(directory, temporary);
  }
  io_result sync_directory(const directory_handle& directory,
                           const std::string& renamed) override {
    if (fails(__func__)) return injected();
    return real_.sync_directory(directory, renamed);
  }

  // Whether the failed call was one of the table's: its walk, its opening
  // or a read of it.
  bool failed_the_table() const {
    return table_failed_ ||
           (failed_call_ != nullptr && fail_at_ < table_opened_at_);
  }

 private:
  bool fails(const char* call) {
    if (calls_++ != fail_at_) return false;
    failed_call_ = call;
    return true;
  }
  io_result injected() const { return {kind_, 0}; }

  system_calls& real_ = real_system();
  int fail_at_;
  error_kind kind_;
  bool refuse_creation_;
  int calls_ = 0;
  const char* failed_call_ = nullptr;
  int table_opened_at_ = 1 << 30;
  bool table_failed_ = false;
};

// Runs in a fresh directory that holds 300.cp and, for a replacing run,
// an old mapping file.
class FailingCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sample =
        read_file(TABULOR_EXAMPLES_DIR "/zel-300_p100-2006.ucm");
    new_content_ = sample.substr(0, sample.find("CHARMAP\r\n") + 9) + kCharmap +
                   "END CHARMAP\r\n";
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
      if (name != "300.cp" && name != kMapping) names.push_back(name);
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
  const std::string created = "\nUCM File " + kMapping + " created\n\n";
  const std::string not_written = "\nFile " + kMapping + " Not Written.\n\n";
  const std::string not_found = "\nFile 300.cp Not Found.\n\n";
  const fs::perms old_mode =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  int runs_with_a_failure = 0;
  for (const way how : {way::new_file, way::replacing, way::in_place}) {
    const std::string old_content = how == way::new_file ? "" : "old";
    for (const error_kind kind :
         {error_kind::not_found, error_kind::no_room, error_kind::io,
          error_kind::interrupted, error_kind::out_of_memory}) {
      for (int fail_at = 0;; ++fail_at) {
        SCOPED_TRACE(::testing::Message()
                     << "way " << static_cast<int>(how) << ", call " << fail_at
                     << " fails with kind " << static_cast<int>(kind));
        runs_with_a_failure += 1;
        write_file("300.cp", kTable);
        fs::remove(kMapping);
        if (how != way::new_file) {
          write_file(kMapping, old_content);
          fs::permissions(kMapping, old_mode);
        }
        failing_system system(fail_at, kind, how == way::in_place);
        const int status = run_conversion("300", system);
        const std::string& console = system.console;
        const bool exists = fs::exists(kMapping);
        const std::string content = exists ? read_file(kMapping) : "";

        EXPECT_TRUE(leftovers().empty())
            << ::testing::PrintToString(leftovers());
        if (console == created) {
          // No failed call is ever passed over.
          EXPECT_EQ(system.failed_call(), nullptr);
          EXPECT_EQ(status, 0);
          EXPECT_EQ(content, new_content_);
#ifndef _WIN32  // where files have POSIX modes
          if (how != way::new_file) {
            EXPECT_EQ(fs::status(kMapping).permissions() & fs::perms::all,
                      old_mode);
          }
#endif
        } else if (console == not_found) {
          EXPECT_EQ(status, 0);
          // Only a refusal, or any failure to read the table, says so.
          EXPECT_TRUE(kind == error_kind::not_found ||
                      system.failed_the_table());
          EXPECT_EQ(exists, how != way::new_file);
          EXPECT_EQ(content, old_content);
        } else {
          EXPECT_EQ(console, not_written);
          EXPECT_EQ(status, 1);
          // The old content; the new one only when it was in place and
          // what failed came after: the directory sync after the rename, or
          // closing the file written in place.
          if (content != old_content) {
            EXPECT_EQ(content, new_content_);
            EXPECT_EQ(
                system.failed_call(),
                std::string(how == way::in_place ? "close" : "sync_directory"));
          }
        }
        if (fail_at >= system.calls()) break;  // the run made no more calls
      }
    }
  }
  // Each way makes a dozen calls or so, every one of them failed in turn.
  EXPECT_GT(runs_with_a_failure, 3 * 4 * 8);
}

}  // namespace
}  // namespace tabulor
