// What a run says on standard error: why it failed, why its mapping is
// shorter than its table, and a table saved in a form the tool does not
// read. Standard output, the status and the files stay as they always were.

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "e2e_fixture.h"
#include "test_util.h"

namespace tabulor {
namespace {

struct failure_case {
  const char* name;
  bool posix_only;
  bool needs_root;
  std::string number;
  // Prepares the run directory, which holds nothing yet.
  std::function<void(child_options&)> prepare;
  bool not_written;  // or else not found
  std::string errors;
};

TEST_F(TabulorTest, SaysWhyEachRunFailed) {
  const bool root = geteuid() == 0;
  const std::string mapping = kMapping300;
  const failure_case cases[] = {
      {"a missing table", false, false, "300", [](child_options&) {}, false,
       "300.cp: no such file"},
      {"a directory for a table", false, false, "300",
       [this](child_options&) {
         ASSERT_EQ(mkdir(path("300.cp").c_str(), 0755), 0);
       },
       false, "300.cp: is a directory"},
      {"a missing directory for the mapping file", false, false, "sub/9",
       [this](child_options&) {
         ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
         write_file(path("sub/9.cp"), kSmallTable);
       },
       false, "zel-sub/9_p100-2006.ucm: no such directory"},
      {"a mapping file another user may not write", true, true, "300",
       [this](child_options& options) {
         write_file(path("300.cp"), kSmallTable);
         write_file(path(kMapping300), "old");
         ASSERT_EQ(chmod(path(kMapping300).c_str(), 0444), 0);
         ASSERT_EQ(chmod(run_directory().c_str(), 0777), 0);
         options.as_nobody = true;
       },
       false, mapping + ": cannot open it for writing: Permission denied"},
      {"a mapping file that leads to the table", true, false, "300",
       [this](child_options&) {
         write_file(path("300.cp"), kSmallTable);
         ASSERT_EQ(symlink("300.cp", path(kMapping300).c_str()), 0);
       },
       false, mapping + ": leads to the table itself"},
      {"another user's link in a shared sticky directory", true, true, "300",
       [this](child_options&) {
         write_file(path("300.cp"), kSmallTable);
         ASSERT_EQ(chmod(run_directory().c_str(), 01777), 0);
         ASSERT_EQ(symlink("300.cp.bak", path(kMapping300).c_str()), 0);
         ASSERT_EQ(lchown(path(kMapping300).c_str(), kNobody, kNobody), 0);
       },
       false,
       mapping +
           ": a link in a shared sticky directory that belongs to another "
           "user"},
      {"a file size limit", true, false, "300",
       [this](child_options& options) {
         write_file(path("300.cp"), distinct_pairs(5000));
         options.file_size_limit = 100;
       },
       true, mapping + ": cannot write the new content: File too large"},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.posix_only && testing_windows_build()) || (c.needs_root && !root)) {
      continue;
    }
    ASSERT_EQ(chmod(run_directory().c_str(), 0755), 0);
    ASSERT_EQ(std::system(("rm -rf '" + run_directory() + "'/*").c_str()), 0);
    child_options options;
    c.prepare(options);
    const child_result result = run({c.number}, options);
    ASSERT_EQ(chmod(run_directory().c_str(), 0755), 0);
    EXPECT_EQ(result.status, c.not_written ? 1 : 0);
    EXPECT_EQ(result.output,
              c.not_written
                  ? not_written_message("zel-" + c.number + "_p100-2006.ucm")
                  : not_found_message(c.number + ".cp"));
    EXPECT_EQ(result.errors, diagnostic(c.errors));
  }
}

TEST_F(TabulorTest, SaysWhyWhenThereIsNoRoomOrMemory) {
  TABULOR_POSIX_ONLY();
  {
    SCOPED_TRACE("out of memory");
#ifndef TABULOR_SANITIZED  // whose shadow memory does not fit the limit
    if (!testing_emulated_build()) {  // nor does the emulator
      write_file(path("300.cp"), distinct_pairs(3000000));
      child_options options;
      options.address_space_limit = rlim_t{64} << 20;
      const child_result result = run({"300"}, options);
      EXPECT_EQ(result.output, not_written_message(kMapping300));
      EXPECT_EQ(result.errors, diagnostic(kMapping300 + ": out of memory"));
      ASSERT_EQ(unlink(path("300.cp").c_str()), 0);
    }
#endif
  }
  SCOPED_TRACE("a full file system");
  if (!mount_tmpfs("size=64k")) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  write_file(path("300.cp"), kSmallTable);
  // Every page taken, the inodes left.
  FILE* filler = std::fopen(path("filler").c_str(), "w");
  ASSERT_NE(filler, nullptr);
  while (std::fputc('f', filler) != EOF && std::fflush(filler) == 0) {
  }
  std::fclose(filler);
  const child_result result = run({"300"});
  EXPECT_EQ(result.output, not_written_message(kMapping300));
  EXPECT_EQ(result.errors,
            diagnostic(kMapping300 +
                       ": cannot write the new content: No space left on "
                       "device"));
}

// A table that converts, and what the run says of it on standard error.
struct created_case {
  const char* name;
  std::string table;
  std::string charmap;
  std::string errors;  // "" for none
};

class CreatedTest : public TabulorTest {
 protected:
  // Runs each case: created, as ever, with the whole mapping file, and
  // the expected line on standard error.
  void expect_created(const std::vector<created_case>& cases) {
    for (const created_case& c : cases) {
      SCOPED_TRACE(c.name);
      write_file(path("300.cp"), c.table);
      const child_result result = run({"300"});
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, created_message(kMapping300));
      EXPECT_EQ(result.errors, c.errors.empty() ? "" : diagnostic(c.errors));
      EXPECT_TRUE(same_bytes(mapping_with("300", c.charmap),
                             read_file(path(kMapping300))));
    }
  }
};

TEST_F(CreatedTest, SaysWhereAndWhyTheMappingStoppedShort) {
  const std::string a41 = "<U0041> \\x41 |0\r\n";
  const std::string a42 = "<U0042> \\x42 |0\r\n";
  const std::string lost_one =
      ": the mapping ends here, and 1 later data line is not converted";
  expect_created({
      {"a repeated byte", "A 41 B 41\nA 42 B 42\nA 41 B 43\nA 44 B 44\n",
       a41 + a42, "300.cp:3: byte value 41 repeats line 1" + lost_one},
      {"the same with CR LF",
       "A 41 B 41\r\nA 42 B 42\r\nA 41 B 43\r\nA 44 B 44\r\n", a41 + a42,
       "300.cp:3: byte value 41 repeats line 1" + lost_one},
      {"a repeated Unicode value",
       "; c\r\nA 41 B 41\r\nA 42 B 41\r\nA 43 B 43\r\n", a41,
       "300.cp:3: Unicode value 41 repeats line 2" + lost_one},
      {"a line of spaces", "A 41 B 41\n   \nA 43 B 43\nA 44 B 44\n", a41,
       "300.cp:2: the line gives no values of its own, so it repeats those "
       "of line 1: the mapping ends here, and 2 later data lines are not "
       "converted"},
      {"an indented comment", "A 41 B 41\n ; note\nA 43 B 43\n", a41,
       "300.cp:2: Unicode value 41 repeats line 1" + lost_one},
      {"the rest of a 100-character comment",
       "A 41 B 41\n;" + std::string(99, 'x') + "\nA 43 B 43\n", a41,
       "300.cp:2: the rest of a line longer than 79 characters, read as a "
       "line of its own: the line gives no values of its own, so it repeats "
       "those of line 1" +
           lost_one},
      {"a 00 line after the stop, which counts as data",
       "A 41 B 41\nA 41 B 41\nA 80 B 00\n", a41,
       "300.cp:2: byte value 41 repeats line 1" + lost_one},
      {"trailing spaces, which drop nothing", "A 41 B 41\n  \n", a41, ""},
  });
}

// ASCII `text` as UTF-16, with its byte order mark.
std::string utf16(std::string_view text, bool little_endian) {
  std::string bytes = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (const char c : text) {
    bytes += little_endian ? c : '\0';
    bytes += little_endian ? '\0' : c;
  }
  return bytes;
}

TEST_F(CreatedTest, SaysThatATableStartsWithAByteOrderMark) {
  const std::string utf8_mark =
      "300.cp: starts with a UTF-8 byte order mark (EF BB BF), which is read "
      "as part of its first line: save the table as plain single-byte text";
  const std::string utf16_mark =
      "300.cp: starts with a UTF-16 byte order mark, and is read as "
      "single-byte text, which it is not: save the table as plain "
      "single-byte text";
  expect_created({
      // The mark and the comment are a data line: byte Code, Unicode 300.
      {"UTF-8", "\xEF\xBB\xBF; Code page 300\r\nA 41 B 41\r\n",
       "<U00300> \\xCode |0\r\n<U0041> \\x41 |0\r\n", utf8_mark},
      // Each NUL ends the text of its line: no line gives a pair.
      {"UTF-16, little-endian", utf16("A 41 B 41\r\n", true), "", utf16_mark},
      {"UTF-16, big-endian", utf16("A 41 B 41\r\n", false), "", utf16_mark},
  });
}

}  // namespace
}  // namespace tabulor
