// Whole runs over an in-memory system: the table, the mapping file and
// standard output are the fake's, and nothing real is touched.

#include "front_end/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "fake_systems.h"
#include "platform/unicode.h"
#include "test_util.h"

namespace tabulor {
namespace {

// One directory of regular files in memory, and standard output. A call
// named in `failing` fails with `failure`, and each named in `also_failing`
// with its own failure; standard error may throw.
class memory_system : public console_in_memory {
 public:
  // The one directory: each name maps to its whole content, and a run's results are read back from
  // here.
  std::map<std::string, std::string> files;
  // The call that fails with `failure`: read, write and rename_temporary each check for their own
  // name here, so any other value makes nothing fail.
  std::string failing;
  // Code 5 reaches messages through error_text() as "error 5", which is the text the read tests
  // expect.
  io_result failure = {error_kind::failed, 5};
  // Each read counts this down while `failing` is "read". At 0 the first read fails; at 1 one read
  // gets through and the second fails. After the failing read the count is below zero, and later
  // reads succeed again.
  int reads_before_failing = 0;  // when `failing` is "read"
  // Only sync() and close() read this, so two steps of one run can fail together, each with its
  // own code.
  std::map<std::string, io_result> also_failing;
  bool errors_throw = false;  // as when no memory is left to write them

  // Files still open, which must be none once a run is over.
  size_t open_files() const { return open_.size(); }

  // One fixed text per code, so a test can spell out the whole expected message.
  std::string error_text(int code) override {
    return "error " + std::to_string(code);
  }
  // A fixed value makes every run of a test the same.
  uint64_t random_bits() override { return 0x0123456789abcdef; }
  std::string_view separators() const override { return "/"; }

  // Every walk starts in the one directory, with a root of 0 characters. The directory takes an
  // entry among the open files under the empty name, so a run must give it up too before
  // open_files() can reach 0.
  io_result open_start(const std::string&, directory_handle* directory,
                       file_status* status, size_t* root_size) override {
    directory->handle = open("");
    *status = {file_type::directory, 1, 0};
    *root_size = 0;
    return {};
  }
  // No directory holds another, so a walk into any subdirectory is refused as not a directory.
  io_result open_directory(const directory_handle&, const std::string&,
                           directory_handle*, file_status*) override {
    return decided(error_kind::refused, reason::not_a_directory);
  }
  // A missing name is a success with the default, missing, status. A present one gets volume 1 and
  // an index taken from its name.
  io_result look_up(const directory_handle&, const std::string& name,
                    file_status* status) override {
    *status = {};
    if (files.contains(name)) *status = {file_type::regular, 1, index(name)};
    return {};
  }
  // No name here is a link.
  io_result read_link(const directory_handle&, const std::string&,
                      std::string*) override {
    return decided(error_kind::failed, reason::not_supported);
  }
  uint32_t user() const override { return 0; }
  // Works like opening for writing: an existing name opens at offset 0, and a missing one is
  // refused with code 2.
  io_result open_for_reading(const directory_handle& directory,
                             const std::string& name, file_handle* file,
                             file_status* status) override {
    return open_for_writing(directory, name, file, status);
  }
  io_result begin_reading(file_handle&) override { return {}; }
  io_result read(file_handle& file, char* buffer, size_t capacity,
                 size_t* got) override {
    if (failing == "read" && reads_before_failing-- == 0) return failure;
    open_file& f = open_.at(file.native());
    const std::string& content = files.at(f.name);
    *got = content.copy(buffer, capacity, f.offset);
    f.offset += *got;
    return {};
  }
  io_result open_for_writing(const directory_handle&, const std::string& name,
                             file_handle* file, file_status* status) override {
    // Never creates the file: only create_temporary() adds names.
    if (!files.contains(name)) return {error_kind::refused, 2};
    *file = open(name);
    *status = {file_type::regular, 1, index(name)};
    return {};
  }
  io_result create_temporary(const directory_handle&, new_file_access,
                             file_handle* file, std::string* name) override {
    *name = ".tabulor-new.tmp";
    files[*name] = "";
    *file = open(*name);
    return {};
  }
  io_result write(file_handle& file, std::string_view data) override {
    // A failing write appends nothing.
    if (failing == "write") return failure;
    files.at(open_.at(file.native()).name).append(data);
    return {};
  }
  io_result examine_layout(file_handle& file, file_layout* layout) override {
    *layout = {};
    // Only the size is filled in; every other field keeps its default.
    layout->size = files.at(open_.at(file.native()).name).size();
    return {};
  }
  io_result write_at(file_handle& file, uint64_t offset,
                     std::string_view data) override {
    std::string& content = files.at(open_.at(file.native()).name);
    const size_t at = static_cast<size_t>(offset);  // small files only
    // A write past the end fills the gap with zero bytes. For example, "ab" written with "x" at
    // offset 4 becomes "ab", then two zero bytes, then "x".
    if (content.size() < at + data.size()) content.resize(at + data.size());
    content.replace(at, data.size(), data);
    return {};
  }
  io_result set_size(file_handle& file, uint64_t size) override {
    files.at(open_.at(file.native()).name).resize(static_cast<size_t>(size));
    return {};
  }
  io_result allocate(file_handle&, const byte_range&) override { return {}; }
  io_result deallocate(file_handle&, const byte_range&) override { return {}; }
  io_result free_space(file_handle&, uint64_t* bytes) override {
    *bytes = 1 << 20;
    return {};
  }
  io_result commit_file_system(file_handle&) override { return {}; }
  void hold_interruptions() override {}
  void release_interruptions() override {}
  io_result copy_attributes(file_handle&, const file_status&,
                            file_handle&) override {
    return {};
  }
  // Succeeds unless also_failing names "sync".
  io_result sync(file_handle&) override { return fails("sync"); }
  io_result close(file_handle& file) override {
    // The handle is released and dropped from the open files before the failure is reported, so a
    // close that fails still leaves nothing open.
    discard(file.release());
    return fails("close");
  }
  io_result write_standard_error(std::string_view text) override {
    // Stands for a write that fails for want of memory to build the message.
    if (errors_throw) throw std::bad_alloc();
    return console_in_memory::write_standard_error(text);
  }
  void discard(intptr_t native) noexcept override { open_.erase(native); }
  io_result rename_temporary(const directory_handle&,
                             const std::string& temporary,
                             const std::string& target, bool) override {
    // A failing rename leaves both the temporary file and the target as they were.
    if (failing == "rename_temporary") return failure;
    // Replaces any old target, and the temporary name is gone afterwards.
    files[target] = files.at(temporary);
    files.erase(temporary);
    return {};
  }
  io_result remove_temporary(const directory_handle&,
                             const std::string& temporary) override {
    files.erase(temporary);
    return {};
  }
  io_result sync_directory(const directory_handle&,
                           const std::string&) override {
    return {};
  }

 private:
  // Success unless `call` is named in also_failing.
  io_result fails(const std::string& call) const {
    const auto failed = also_failing.find(call);
    return failed == also_failing.end() ? io_result{} : failed->second;
  }

  struct open_file {
    std::string name;
    size_t offset = 0;
  };

  file_handle open(const std::string& name) {
    // Each handle gets a new number, counting up from 3, so no two open files share one.
    open_[next_] = {name, 0};
    return file_handle(*this, next_++);
  }
  // Which file a name is, while it keeps it.
  uint64_t index(const std::string& name) const {
    return std::hash<std::string>{}(name);
  }

  std::map<intptr_t, open_file> open_;
  intptr_t next_ = 3;
};

TEST(RunConversion, GivesOneMessageAndStatusAndLeavesOneWholeFile) {
  const std::string created = "\nUCM File " + kFakeMapping + " created\n\n";
  const std::string not_found = "\nFile 300.cp Not Found.\n\n";
  const std::string not_written =
      "\nFile " + kFakeMapping + " Not Written.\n\n";
  // A missing or unreadable table still ends with status 0. Only a failed write or rename gives 1,
  // and in both cases the old mapping stays.
  const struct {
    const char* name;
    std::map<std::string, std::string> files;
    const char* failing;
    std::string output;
    int status;
    std::map<std::string, std::string> files_after;
  } cases[] = {
      {"a new mapping file",
       {{"300.cp", kFakeTable}},
       "",
       created,
       0,
       {{"300.cp", kFakeTable}, {kFakeMapping, fake_mapping_file()}}},
      {"a replaced one",
       {{"300.cp", kFakeTable}, {kFakeMapping, "old"}},
       "",
       created,
       0,
       {{"300.cp", kFakeTable}, {kFakeMapping, fake_mapping_file()}}},
      {"no table",
       {{kFakeMapping, "old"}},
       "",
       not_found,
       0,
       {{kFakeMapping, "old"}}},
      {"a table that cannot be read",
       {{"300.cp", kFakeTable}, {kFakeMapping, "old"}},
       "read",
       not_found,
       0,
       {{"300.cp", kFakeTable}, {kFakeMapping, "old"}}},
      {"a write that fails",
       {{"300.cp", kFakeTable}, {kFakeMapping, "old"}},
       "write",
       not_written,
       1,
       {{"300.cp", kFakeTable}, {kFakeMapping, "old"}}},
      {"a rename that fails",
       {{"300.cp", kFakeTable}, {kFakeMapping, "old"}},
       "rename_temporary",
       not_written,
       1,
       {{"300.cp", kFakeTable}, {kFakeMapping, "old"}}},
  };
  // Each case runs "300" over its own files. Afterwards the directory must hold exactly
  // files_after, so a temporary file left behind fails the case, and so does a file left open.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    memory_system system;
    system.files = c.files;
    system.failing = c.failing;
    EXPECT_EQ(run_conversion("300", system), c.status);
    EXPECT_EQ(system.output, c.output);
    EXPECT_EQ(system.files, c.files_after);
    EXPECT_EQ(system.open_files(), 0u);
  }
}

TEST(RunConversion, TellsOnlyWhatFailedOfARunThatFailed) {
  // The stop comes in the first block read; the error in the second.
  std::string table = "A 41 B 41\nA 41 B 41\n";
  while (table.size() < 100000) table += "A 42 B 42\n";
  memory_system system;
  system.files = {{"300.cp", table}};
  system.failing = "read";
  // The first read succeeds and the second fails.
  system.reads_before_failing = 1;
  EXPECT_EQ(run_conversion("300", system), 0);
  EXPECT_EQ(system.output, "\nFile 300.cp Not Found.\n\n");
  // Standard error holds the read failure alone, with no word of the repeat in the first block.
  EXPECT_EQ(system.errors, "tabulor: 300.cp: cannot read it: error 5\n");
}

TEST(RunConversion, TellsTheFirstOfTwoFailuresWithItsOwnStep) {
  memory_system system;
  system.files = {{"300.cp", kFakeTable}, {kFakeMapping, "old"}};
  // Sync fails with 28 and the close after it with 5; only 28 is reported.
  system.also_failing = {{"sync", {error_kind::failed, 28}},
                         {"close", {error_kind::failed, 5}}};
  EXPECT_EQ(run_conversion("300", system), 1);
  EXPECT_EQ(system.errors,
            "tabulor: " + kFakeMapping + ": cannot sync it: error 28\n");
  // Neither failure lets the new content replace "old".
  EXPECT_EQ(system.files.at(kFakeMapping), "old");
}

TEST(RunConversion, KeepsTheStatusOfARunThatCannotTellOfIt) {
  // The run created its file, but standard error cannot be written, for
  // want of memory: its status stays 0. A failed run stays 1.
  for (const bool fails : {false, true}) {
    memory_system system;
    system.files = {{"300.cp", "A 41 B 41\nA 41 B 41\nA 42 B 42\n"}};
    if (fails) system.failing = "write";
    // Every write to standard error throws. The case passes only if the status still comes back, 0
    // or 1.
    system.errors_throw = true;
    EXPECT_EQ(run_conversion("300", system), fails ? 1 : 0);
  }
}

TEST(RunCommandLine, AnswersAnythingButOneUsableArgumentWithTheUsage) {
  const std::string usage =
      "\nCode Page Number Expected. Example: tabulor 300\n\n";
  // No argument, two arguments, a leading "-", a double quote, a tab and DEL. The last two are not
  // visible characters.
  const std::vector<std::vector<const char*>> command_lines = {
      {"tabulor"},          {"tabulor", "300", "301"}, {"tabulor", "-300"},
      {"tabulor", "3\"00"}, {"tabulor", "3\t00"},      {"tabulor", "3\x7f"},
  };
  for (const auto& line : command_lines) {
    SCOPED_TRACE(line.size() > 1 ? line[1] : "(none)");
    memory_system system;
    system.files = {{"300.cp", kFakeTable}};
    EXPECT_EQ(
        run_command_line(static_cast<int>(line.size()), line.data(), system),
        0);
    EXPECT_EQ(system.output, usage);
    // Only the table remains: neither a mapping file nor a temporary file was created.
    EXPECT_EQ(system.files.size(), 1u);
  }
}

TEST(RunCommandLine, RefusesAWindowsArgumentWithALoneSurrogate) {
  // wmain's argument as the tool receives it: UTF-16 made UTF-8, where an
  // unpaired surrogate keeps its own three bytes.
  const std::string usage =
      "\nCode Page Number Expected. Example: tabulor 300\n\n";
  const struct {
    std::wstring units;
    std::string output;
  } cases[] = {
      {{L'3', 0xD800}, usage},
      {{0xDFFF, L'3'}, usage},
      {{0xDC00, 0xD800}, usage},
      // A pair is a character, U+1F600, and a name like any other.
      {{0xD83D, 0xDE00}, "\nFile \xF0\x9F\x98\x80.cp Not Found.\n\n"},
  };
  for (const auto& c : cases) {
    // Turns each case's UTF-16 units into the bytes the tool receives.
    const std::string argument = utf8_from_utf16(c.units);
    // Traced as hex, because the argument may not print.
    SCOPED_TRACE(hex_dump(argument));
    const char* line[] = {"tabulor", argument.c_str()};
    memory_system system;
    EXPECT_EQ(run_command_line(2, line, system), 0);
    EXPECT_EQ(system.output, c.output);
    // No table exists, so even the accepted pair finds nothing and creates nothing.
    EXPECT_TRUE(system.files.empty());
  }
}

TEST(DeriveNames, UsesTheCodePageNumberVerbatim) {
  const struct {
    std::string number, table, code_set, mapping;
  } cases[] = {
      {"300", "300.cp", "zel-300_p100-2006", "zel-300_p100-2006.ucm"},
      {"0300", "0300.cp", "zel-0300_p100-2006", "zel-0300_p100-2006.ucm"},
      {"", ".cp", "zel-_p100-2006", "zel-_p100-2006.ucm"},
      {"sub/300", "sub/300.cp", "zel-sub/300_p100-2006",
       "zel-sub/300_p100-2006.ucm"},
      {" 3%s ", " 3%s .cp", "zel- 3%s _p100-2006", "zel- 3%s _p100-2006.ucm"},
  };
  // Each number is used as it stands: leading zeros, an empty number, a separator and format
  // characters all pass unchanged into the three names.
  for (const auto& c : cases) {
    const run_names names = derive_names(c.number);
    EXPECT_EQ(names.table_name, c.table);
    EXPECT_EQ(names.code_set_name, c.code_set);
    EXPECT_EQ(names.mapping_file_name, c.mapping);
  }
}

}  // namespace
}  // namespace tabulor
