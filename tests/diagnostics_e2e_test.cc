// What a run says on standard error: why it failed, why its mapping is
// shorter than its table, and a table saved in a form the tool does not
// read. Standard output, the status and the files stay as they always were.

#include <locale.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wchar.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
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

// Makes a Unix socket at `name`.
void make_socket(const std::string& name) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  ASSERT_LT(name.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
}

TEST_F(TabulorTest, SaysWhyEachRunFailed) {
  const bool root = geteuid() == 0;
  const std::string mapping = kMapping300;
  const failure_case cases[] = {
      {"a missing table", false, false, "300", [](child_options&) {}, false,
       "300.cp: No such file or directory"},
      {"a directory for a table", false, false, "300",
       [this](child_options&) {
         ASSERT_EQ(mkdir(path("300.cp").c_str(), 0755), 0);
       },
       false, "300.cp: Is a directory"},
      {"a missing directory for the mapping file", false, false, "sub/9",
       [this](child_options&) {
         ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
         write_file(path("sub/9.cp"), kSmallTable);
       },
       false, "zel-sub/9_p100-2006.ucm: No directory zel-sub: create it first"},
      {"a dangling link into a missing directory", true, false, "300",
       [this](child_options&) {
         write_file(path("300.cp"), kSmallTable);
         ASSERT_EQ(symlink("../gone/map.ucm", path(kMapping300).c_str()), 0);
       },
       false, mapping + ": No directory ../gone: create it first"},
      {"a mapping file another user may not write", true, true, "300",
       [this](child_options& options) {
         write_file(path("300.cp"), kSmallTable);
         write_file(path(kMapping300), "old");
         ASSERT_EQ(chmod(path(kMapping300).c_str(), 0444), 0);
         ASSERT_EQ(chmod(run_directory().c_str(), 0777), 0);
         options.as_nobody = true;
       },
       false, mapping + ": cannot open it: Permission denied"},
      {"a socket at the mapping name", true, false, "300",
       [this](child_options&) {
         write_file(path("300.cp"), kSmallTable);
         make_socket(path(kMapping300));
       },
       false, mapping + ": Is a socket"},
      {"a socket as the table", true, false, "300",
       [this](child_options&) { make_socket(path("300.cp")); }, false,
       "300.cp: Is a socket"},
      {"a mapping file that leads to the table", true, false, "300",
       [this](child_options&) {
         write_file(path("300.cp"), kSmallTable);
         ASSERT_EQ(symlink("300.cp", path(kMapping300).c_str()), 0);
       },
       false, mapping + ": It leads to the table itself"},
      {"another user's link in a shared sticky directory", true, true, "300",
       [this](child_options&) {
         write_file(path("300.cp"), kSmallTable);
         ASSERT_EQ(chmod(run_directory().c_str(), 01777), 0);
         ASSERT_EQ(symlink("300.cp.bak", path(kMapping300).c_str()), 0);
         ASSERT_EQ(lchown(path(kMapping300).c_str(), kNobody, kNobody), 0);
       },
       false, mapping + ": Another user's link: use another directory"},
      // The table's stop and long line are not told of: the run failed.
      {"a file size limit", true, false, "300",
       [this](child_options& options) {
         write_file(path("300.cp"), distinct_pairs(5000) +
                                        std::string(90, 'x') +
                                        "\nA x0 B 1\nA 2 B 2\n");
         options.file_size_limit = 100;
       },
       true, mapping + ": cannot write it: File too large"},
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
      EXPECT_EQ(result.errors,
                diagnostic(kMapping300 + ": Cannot allocate memory"));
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
  EXPECT_EQ(
      result.errors,
      diagnostic(kMapping300 + ": cannot write it: No space left on device"));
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
  const std::string one_ignored = "; 1 line ignored";
  expect_created({
      {"a repeated byte", "A 41 B 41\nA 42 B 42\nA 41 B 43\nA 44 B 44\n",
       a41 + a42, "300.cp:3: warning: byte 41 repeats line 1" + one_ignored},
      {"the same with CR LF",
       "A 41 B 41\r\nA 42 B 42\r\nA 41 B 43\r\nA 44 B 44\r\n", a41 + a42,
       "300.cp:3: warning: byte 41 repeats line 1" + one_ignored},
      {"a repeated Unicode value",
       "; c\r\nA 41 B 41\r\nA 42 B 41\r\nA 43 B 43\r\n", a41,
       "300.cp:3: warning: Unicode 41 repeats line 2" + one_ignored},
      {"a line of spaces", "A 41 B 41\n   \nA 43 B 43\nA 44 B 44\n", a41,
       "300.cp:2: warning: no values: repeats line 1; 2 lines ignored"},
      {"an indented comment", "A 41 B 41\n ; note\nA 43 B 43\n", a41,
       "300.cp:2: warning: Unicode 41 repeats line 1" + one_ignored},
      {"a 00 line after the stop, which counts as data",
       "A 41 B 41\nA 41 B 41\nA 80 B 00\n", a41,
       "300.cp:2: warning: byte 41 repeats line 1" + one_ignored},
      {"trailing spaces, which drop nothing", "A 41 B 41\n  \n", a41, ""},
  });
}

TEST_F(CreatedTest, WarnsOfTheRestOfALongLineReadAsALine) {
  // Cut at 79 characters, the rest "x t y brown" gives a pair of its own.
  const auto long_line = [](std::string start) {
    start.resize(79, ' ');
    return start;
  };
  const std::string line = long_line("byte 41 = ucs 41 ; the quick");
  const std::string a41 = "<U0041> \\x41 |0\r\n";
  const std::string warning =
      "300.cp:1: warning: over 79 characters; the rest is read as a line";
  expect_created({
      {"a rest that becomes a mapping line", line + "x t y brown\n",
       a41 + "<U00brown> \\xt |0\r\n", warning},
      {"only the first is told of",
       line + "x t y brown\n" + long_line("byte 42 = ucs 42") + "x u y fox\n",
       a41 + "<U00brown> \\xt |0\r\n<U0042> \\x42 |0\r\n<U00fox> \\xu |0\r\n",
       warning},
      {"an empty rest, which is no line", line + "\nA 42 B 42\n",
       a41 + "<U0042> \\x42 |0\r\n", ""},
  });
  // The first rest read as a data line is told of, also one that stops
  // the mapping, before the stop.
  const struct {
    const char* name;
    std::string table;
    std::string long_line_warning;
    std::string stop;
  } with_a_stop[] = {
      {"before a stop", line + "x t y brown\nA 41 B 5\nA 6 B 6\n", warning,
       "300.cp:2: warning: byte 41 repeats line 1; 1 line ignored"},
      {"the rest of a 100-character comment, which stops the mapping",
       "A 41 B 41\n;" + std::string(99, 'x') + "\nA 43 B 43\n",
       "300.cp:2: warning: over 79 characters; the rest is read as a line",
       "300.cp:2: warning: no values: repeats line 1; 1 line ignored"},
  };
  for (const auto& c : with_a_stop) {
    SCOPED_TRACE(c.name);
    write_file(path("300.cp"), c.table);
    const child_result result = run({"300"});
    EXPECT_EQ(result.errors,
              diagnostic(c.long_line_warning) + diagnostic(c.stop));
  }
}

// Whether `errors` could do nothing to a terminal: valid UTF-8, without a
// control character but the line ends.
bool safe_for_terminal(std::string_view errors) {
  for (size_t at = 0; at < errors.size();) {
    const unsigned char c = static_cast<unsigned char>(errors[at]);
    if (c < 0x80) {
      const bool line_end = c == '\n' || (c == '\r' && at + 1 < errors.size() &&
                                          errors[at + 1] == '\n');
      if ((c < 0x20 && !line_end) || c == 0x7F) return false;
      ++at;
      continue;
    }
    // Printable two-byte characters only: the tests use no others.
    if (c < 0xC3 || c > 0xDF || at + 1 == errors.size()) return false;
    const unsigned char next = static_cast<unsigned char>(errors[at + 1]);
    if (next < 0x80 || next > 0xBF) return false;
    at += 2;
  }
  return true;
}

TEST_F(CreatedTest, EscapesWhatATableRepeats) {
  const struct {
    const char* name;
    std::string value;
    std::string shown;
  } cases[] = {
      {"a title sequence", "\x1B]0;x\x07", "\\x1B]0;x\\x07"},
      {"a carriage return", "4\r1", "4\\x0D1"},
      {"backspaces", "\b\b41", "\\x08\\x0841"},
      {"a C1 control",
       "\x9B"
       "2J",
       "\\x9B2J"},
      {"not UTF-8", "\xFF\xC3", "\\xFF\\xC3"},
      {"a quote and a backslash", "\"\\", "\"\\x5C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string table =
        "A " + c.value + " B 41\nA " + c.value + " B 42\nA 43 B 43\n";
    write_file(path("300.cp"), table);
    const child_result result = run({"300"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, created_message(kMapping300));
    EXPECT_EQ(result.errors, diagnostic("300.cp:2: warning: byte " + c.shown +
                                        " repeats line 1; 1 line ignored"));
    EXPECT_TRUE(safe_for_terminal(result.errors));
    EXPECT_TRUE(
        same_bytes(mapping_with("300", "<U0041> \\x" + c.value + " |0\r\n"),
                   read_file(path(kMapping300))));
  }
}

TEST_F(TabulorTest, EscapesTheBackslashesOfAName) {
  // A name holds only what a terminal shows as it is (the command line
  // refuses the rest), but the backslash that starts each escape is
  // escaped too: "a\x9B" cannot pass for an escaped byte. On Windows the
  // backslash separates directories, whose failure the system words.
  const struct {
    std::string number;
    std::string shown;
  } cases[] = {
      {"a\\x9B", "a\\x5Cx9B"},
      {"sub\\300", "sub\\x5C300"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    const child_result result = run({c.number});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, not_found_message(c.number + ".cp"));
    EXPECT_TRUE(result.errors.starts_with("tabulor: " + c.shown + ".cp: "))
        << result.errors;
    EXPECT_TRUE(safe_for_terminal(result.errors));
  }
}

// The columns `line` takes on a terminal, a wide character two, as the C
// library's UTF-8 locale counts them; -1 for what it cannot show.
int columns(const std::string& line) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  const locale_t old = uselocale(utf8);
  std::wstring wide(line.size() + 1, L'\0');
  const size_t count = mbstowcs(wide.data(), line.c_str(), wide.size());
  const int width =
      count == static_cast<size_t>(-1) ? -1 : wcswidth(wide.c_str(), count);
  uselocale(old);
  return width;
}

// Checks that each line of `errors` takes at most 80 columns.
void expect_within_eighty_columns(const std::string& errors) {
  for (size_t at = 0; at < errors.size();) {
    const size_t end = errors.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    std::string line = errors.substr(at, end - at);
    if (line.ends_with('\r')) line.pop_back();
    const int width = columns(line);
    EXPECT_GE(width, 0) << line;
    EXPECT_LE(width, 80) << line;
    at = end + 1;
  }
}

TEST_F(TabulorTest, KeepsEachWarningWithinEightyColumns) {
  // The longest code page number, line numbers and values that the lines
  // are made for: 5 columns, 3 digits, 4 characters; a number of wide
  // characters too.
  std::string table;
  for (int i = 0; i < 997; ++i)
    table += "A " + std::to_string(1000 + i) + " U " +
             std::to_string(5000 + i) + "\n";
  table += "A 9998 U 5001\n";  // line 998 repeats Unicode 5001 of line 2
  table += "A 1 U 1\nA 2 U 2\n";
  // Past the first 4096 pairs, where the line of a value is not kept: 5000
  // pairs on line 1, each a 79-character piece of it, one of whose values
  // line 999 repeats, with 999 lines after it.
  const auto hex = [](int value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return std::string(text);
  };
  std::string past_4096;
  for (int i = 0; i < 5000; ++i) {
    std::string piece = "a " + hex(0x1000 + i) + " b " + hex(0x1000 + i);
    piece.resize(79, ' ');
    past_4096 += piece;
  }
  past_4096 += "\n";
  for (int i = 0; i < 997; ++i) past_4096 += ";\n";
  past_4096 += "a FFF0 b " + hex(0x1000 + 4500) + "\n";
  for (int i = 0; i < 999; ++i) {
    past_4096 += "a F" + hex(i).substr(1) + " b E" + hex(i).substr(1) + "\n";
  }
  const struct {
    const char* name;
    std::string table;
  } cases[] = {
      {"a repeated Unicode value", table},
      {"a repeat of a value whose line is not kept", past_4096},
      {"a UTF-8 byte order mark", "\xEF\xBB\xBF" + table},
      {"a UTF-16 byte order mark", "\xFF\xFE" + table},
      {"the rest of a long line", std::string(79, 'x') + " a b c d\n" + table},
  };
  for (const std::string number : {"12345",
                                   "\xE4\xB8\xAD\xE6\x96\x87"
                                   "1"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      write_file(path(number + ".cp"), c.table);
      const child_result result = run({number});
      EXPECT_EQ(result.output,
                created_message("zel-" + number + "_p100-2006.ucm"));
      EXPECT_FALSE(result.errors.empty());
      expect_within_eighty_columns(result.errors);
    }
  }
}

TEST_F(TabulorTest, KeepsEachFailureWithinEightyColumns) {
  TABULOR_POSIX_ONLY();
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root: to run as nobody, mount, and set flags";
  }
  const std::string number = "12345";
  const std::string mapping = path("zel-12345_p100-2006.ucm");
  const struct {
    const char* name;
    std::function<void(child_options&)> prepare;
    std::string reason;
  } cases[] = {
      {"a directory that refuses new files",
       [this](child_options& options) {
         ASSERT_EQ(chmod(run_directory().c_str(), 0555), 0);
         options.as_nobody = true;
       },
       "You may not create files in its directory"},
      {"a FIFO without a reader",
       [&](child_options&) { ASSERT_EQ(mkfifo(mapping.c_str(), 0666), 0); },
       "cannot open it: No program reads this FIFO"},
      {"an immutable file",
       [&](child_options&) {
         write_file(mapping, "old");
         ASSERT_EQ(std::system(("chattr +i '" + mapping + "'").c_str()), 0);
       },
       "cannot open it: Operation not permitted"},
      {"an append-only directory",
       [this](child_options&) {
         ASSERT_EQ(std::system(("chattr +a '" + run_directory() + "'").c_str()),
                   0);
       },
       "cannot create it: Its directory is append-only"},
      {"a read-only file system",
       [this](child_options&) {
         ASSERT_EQ(std::system(("mount -o remount,ro '" + run_directory() +
                                "' 2> /dev/null")
                                   .c_str()),
                   0);
       },
       "cannot create it: Read-only file system"},
  };
  if (!mount_tmpfs("size=1m")) GTEST_SKIP() << "cannot mount a tmpfs here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(number + ".cp"), kSmallTable);
    child_options options;
    c.prepare(options);
    const child_result result = run({number}, options);
    // Undone, whatever the case did: each command fails where there is
    // nothing to undo.
    for (const std::string& undo :
         {"mount -o remount,rw '" + run_directory() + "'",
          "chattr -a '" + run_directory() + "'",
          "chattr -i '" + mapping + "'"}) {
      [[maybe_unused]] const int status =
          std::system((undo + " 2> /dev/null").c_str());
    }
    ASSERT_EQ(chmod(run_directory().c_str(), 0755), 0);
    unlink(mapping.c_str());
    EXPECT_EQ(result.output, not_found_message(number + ".cp"));
    EXPECT_EQ(result.errors,
              diagnostic("zel-12345_p100-2006.ucm: " + c.reason));
    expect_within_eighty_columns(result.errors);
  }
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
      "300.cp: warning: UTF-8 byte order mark: save the table without BOM";
  const std::string utf16_mark =
      "300.cp: warning: UTF-16 byte order mark: save the table as ANSI text";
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
