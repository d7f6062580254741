// Names on standard error: what is shown as it is, what is escaped, and
// that no two names give the same line.

#include "front_end/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_util.h"

namespace tabulor {
namespace {

TEST(PrintableName, EscapesEveryByteOfWhatIsNotVisible) {
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"ASCII", "300 a.cp", "300 a.cp"},
      {"visible UTF-8", "\xC3\x84rger \xE4\xB8\xAD\xE2\x82\xAC",
       "\xC3\x84rger \xE4\xB8\xAD\xE2\x82\xAC"},
      {"a backslash", "sub\\300", "sub\\x5C300"},
      {"a double quote", "a\"b", "a\\x22b"},
      {"C0 and DEL", "\x1B[31m\x7F", "\\x1B[31m\\x7F"},
      {"C1 as a byte and in UTF-8", "\x9B\xC2\x9D", "\\x9B\\xC2\\x9D"},
      {"a zero-width space",
       "1\xE2\x80\x8B"
       "2",
       "1\\xE2\\x80\\x8B2"},
      {"a no-break space",
       "a\xC2\xA0"
       "b",
       "a\\xC2\\xA0b"},
      {"a tag", "\xF3\xA0\x81\x81", "\\xF3\\xA0\\x81\\x81"},
      {"a Hangul filler", "\xE3\x85\xA4", "\\xE3\\x85\\xA4"},
      {"a private-use character", "\xEE\x80\x80", "\\xEE\\x80\\x80"},
      {"a lone surrogate, as WTF-8", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
      {"an overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
      {"a cut character, then a visible one", "\xE2\x82\xC3\x84",
       "\\xE2\\x82\xC3\x84"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(same_bytes(c.shown, printable_name(c.text)));
  }
}

TEST(PrintableName, ShowsNoTwoNamesAlike) {
  // Each pair printed the same line while a backslash stood for itself, or
  // while a character that hides passed as it is.
  const struct {
    std::string one, other;
  } pairs[] = {
      {"a\\x9B", "a\x9B"},
      {"a\\xC2\\x9B", "a\xC2\x9B"},
      {"a\\x5C", "a\\"},
      {"a\\\\x5C", "a\\x5C"},
      {"\\xE2\\x80\\x8B", "\xE2\x80\x8B"},
      {"1\xE2\x80\x8B"
       "2",
       "12"},
      {"1\xE1\x85\x9F"
       "2",
       "12"},
      {"a\xC2\xA0"
       "b",
       "a b"},
      {"a\xEF\xB8\x8F", "a"},
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(hex_dump(p.one) + " and " + hex_dump(p.other));
    EXPECT_NE(printable_name(p.one), printable_name(p.other));
  }
}

TEST(FailureDiagnostic, EscapesTheSystemsWordsByTheSameRule) {
  // The system's text is not the tool's: whatever it holds is shown as a
  // name is.
  const std::string line = failure_diagnostic("300.cp", {error_kind::failed, 5},
                                              "I/O\xE2\x80\xAE error\\\x1B");
  EXPECT_TRUE(line.ends_with(": I/O\\xE2\\x80\\xAE error\\x5C\\x1B\n")) << line;
}

// Every step that can fail, with the longest of the system's words the
// lines are made for, and each reason of the tool's own with the steps it
// comes at: at a code page number of 5 characters, each line fits in 80
// columns (all of it ASCII).
TEST(FailureDiagnostic, FitsEightyColumnsAtItsStatedSizes) {
  const std::string mapping = "zel-12345_p100-2006.ucm";
  const std::string longest_system_words = "Operation not permitted";
  std::vector<std::string> lines;
  for (int s = 0; s <= static_cast<int>(step::remove); ++s) {
    lines.push_back(failure_diagnostic(
        mapping, {error_kind::failed, 1, reason::none, static_cast<step>(s)},
        longest_system_words));
  }
  const struct {
    reason why;
    step at;
  } decided_failures[] = {
      {reason::no_such_file, step::none},
      {reason::directory_missing, step::none},
      {reason::is_a_directory, step::none},
      {reason::not_a_directory, step::none},
      {reason::too_many_links, step::none},
      {reason::out_of_memory, step::none},
      {reason::no_space, step::make_room},
      {reason::file_too_large, step::make_room},
      {reason::others_link, step::none},
      {reason::others_file, step::none},
      {reason::others_directory, step::none},
      {reason::is_the_table, step::none},
      {reason::keeps_changing, step::none},
      {reason::fifo_without_reader, step::open_for_writing},
      {reason::is_a_socket, step::none},
      {reason::is_a_device, step::none},
      {reason::no_free_name, step::create},
      {reason::refuses_new_files, step::create},
      {reason::append_only_directory, step::create},
      {reason::immutable_directory, step::create},
      {reason::file_takes_no_more, step::write},
      {reason::not_supported, step::write},
  };
  for (const auto& f : decided_failures) {
    lines.push_back(failure_diagnostic(
        mapping, {error_kind::failed, 0, f.why, f.at}, "", "zel-123"));
  }
  // A temporary file left behind, whose name holds a process id of up to
  // 7 digits.
  lines.push_back(
      failure_diagnostic(".tabulor-4194304-0123456789abcdef.tmp",
                         {error_kind::failed, 1, reason::none, step::remove},
                         longest_system_words));
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 81u) << line;  // with its LF
  }
}

}  // namespace
}  // namespace tabulor
