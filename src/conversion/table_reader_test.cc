/*
 * Tests the table reader from outside: how tokenize_table_line splits a line, which pairs
 * next_pair yields and where it stops, the stop report, the line-start rules and byte order mark
 * detection. Most tests give a string_source the table, a read size and sometimes a failure point,
 * and build a table_reader on it. read_all then drains the reader. Many tests read one table in
 * several read sizes, because lines and line ends may cross the reader's reads and no result may
 * change with them. A randomized test checks the count of dropped lines against
 * reference_conversion.
 */
#include "conversion/table_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reference_model.h"
#include "test_util.h"

namespace tabulor {
namespace {

using namespace std::string_literals;
using pairs = std::vector<std::pair<std::string, std::string>>;

// A fixed key, so every reader in these tests is built the same way from run to run.
constexpr hash_seed kSeed{1, 2};

// Calls next_pair until it returns an empty optional, copying both texts of each pair so that a
// whole run compares as one vector.
pairs read_all(table_reader& reader) {
  pairs result;
  while (std::optional<mapping_pair> pair = reader.next_pair()) {
    result.emplace_back(pair->byte_text, pair->unicode_text);
  }
  return result;
}

// The default read size of 1 MiB is larger than any table here. Every table read this way must end
// without a read failure.
pairs read_table(const std::string& table, size_t chunk = 1 << 20) {
  string_source source(table, chunk);
  table_reader reader(source, kSeed);
  pairs result = read_all(reader);
  EXPECT_FALSE(reader.read_failed());
  return result;
}

// The line given to the tokenizer and the tokens it must find, in order.
struct tokenize_case {
  std::string line;
  std::vector<std::string> tokens;
};

// The cases show the delimiters: space and '=' end any token, and 'i' ends only the first one. So
// "single" gives "s" and "ngle", and "Ai7 41 B C1" gives "A", "7", "41", "B".
TEST(TokenizeTableLine, SplitsAtTheDelimitersOfEachToken) {
  const tokenize_case cases[] = {
      {"A 41 B 41", {"A", "41", "B", "41"}},
      {"A=42 B=42", {"A", "42", "B", "42"}},
      {"  ==A  = 41==B   41  ", {"A", "41", "B", "41"}},
      // "i" ends only the first token; later it is part of a token.
      {"Ai7 41 B C1", {"A", "7", "41", "B"}},
      {"i A 41 B 41", {"A", "41", "B", "41"}},
      {"iii=i", {}},
      {"x ii i", {"x", "ii", "i"}},
      // Tab, CR and upper-case I are token characters.
      {"A\t41 B\r 41\r", {"A\t41", "B\r", "41\r"}},
      {"A 4\t1\t B\t\r 41", {"A", "4\t1\t", "B\t\r", "41"}},
      {"I 41 I 41", {"I", "41", "I", "41"}},
      // A NUL ends the text of the line.
      {"A 4\0 1 B 41"s, {"A", "4"}},
      {"\0A 41 B 41"s, {}},
      {"", {}},
      {"   ", {}},
      {"word", {"word"}},
      {"single", {"s", "ngle"}},
      // Only the first four tokens are looked for.
      {"x 41 y 41 extra tokens", {"x", "41", "y", "41"}},
  };
  for (const tokenize_case& c : cases) {
    // A hex dump, because many cases hold NUL, tab or CR, which a plain trace would not show.
    SCOPED_TRACE(hex_dump(c.line));
    const line_tokens tokens = tokenize_table_line(c.line);
    // Copies exactly `count` tokens, so a wrong count shows up as a vector mismatch.
    std::vector<std::string> found(tokens.token, tokens.token + tokens.count);
    EXPECT_EQ(found, c.tokens);
  }
}

struct reader_case {
  const char* name;
  std::string table;
  pairs expected;
};

// 100 characters before the LF, more than a table line holds. The reader cuts it, and the part
// after the cut begins with 'x', not ';', so it counts as a data line.
const std::string kLongComment = std::string(";").append(99, 'x') + "\n";

// Each case gives a table and every pair next_pair must yield. A stop ends the output even when
// new pairs follow it.
TEST(NextPair, AppliesTheDropAndStopRules) {
  const reader_case cases[] = {
      {"comments, empty lines and both separators",
       "; comment\n\nA 41 B 41\nA=42 B=42\n",
       {{"41", "41"}, {"42", "42"}}},
      {"a line starting with a space is a data line",
       "A 41 B 41\n ; B 42\n",
       {{"41", "41"}}},
      {"Unicode text 00 is dropped and never stops the output",
       "A 41 B 41\nA 41 B 00\nA 42 B 000\n",
       {{"41", "41"}, {"42", "000"}}},
      {"0, 000 and 0000 are not 00",
       "A 1 B 0\nA 2 B 000\nA 3 B 0000\n",
       {{"1", "0"}, {"2", "000"}, {"3", "0000"}}},
      {"a two-token line keeps the old Unicode text and repeats it",
       "A 41 B 41\nA 42\nA 43 B 43\n",
       {{"41", "41"}}},
      {"a line of spaces repeats the kept pair",
       "A 41 B 41\n   \nA 42 B 42\n",
       {{"41", "41"}}},
      {"a repeated byte text stops even a new pair after it",
       "A 41 B 41\nA 42 B 42\nA 41 B 43\nA 44 B 44\n",
       {{"41", "41"}, {"42", "42"}}},
      {"a repeated Unicode text stops the output",
       "A 41 B 41\nA 42 B 41\nA 43 B 43\n",
       {{"41", "41"}}},
      {"the repeat search is exact and case-sensitive",
       "A 4a B 4a\nA 4A B 4A\nA 041 B 041\nA 41 B 41\n",
       {{"4a", "4a"}, {"4A", "4A"}, {"041", "041"}, {"41", "41"}}},
      {"early lines without a Unicode text yield nothing",
       "A 41\nA 42 B\nA 43 B 43\n",
       {{"43", "43"}}},
      {"a Unicode text of 00 carries over and keeps dropping lines",
       "A 41 B 00\nA 42\nA 43 B 43\n",
       {{"43", "43"}}},
      {"a long comment's second piece is a data line that repeats the pair",
       "A 41 B 41\n" + kLongComment + "A 42 B 42\n",
       {{"41", "41"}}},
      {"a long comment before any pair does no harm",
       kLongComment + "A 42 B 42\n",
       {{"42", "42"}}},
      {"a line of 79 characters is followed by an empty piece",
       "A 41 B " + std::string(72, '4') + "\nA 42 B 42\n",
       {{"41", std::string(72, '4')}, {"42", "42"}}},
      {"a line of 80 characters ends with a piece of one character",
       "A 41 B " + std::string(73, '4') + "\nA 42 B 42\n",
       {{"41", std::string(72, '4')}}},
      {"the last line needs no LF",
       "A 41 B 41\nA 42 B 42",
       {{"41", "41"}, {"42", "42"}}},
      {"tokens longer than seven characters are kept whole",
       "A 123456789 B abcdefghij\n",
       {{"123456789", "abcdefghij"}}},
      {"a NUL ends a line's text",
       "A 41 B 41\nA 42 B\0 42\nA 43 B 43\n"s,
       {{"41", "41"}}},
      {"a line starting with NUL is judged on the kept texts",
       "A 41 B 41\n\0A 42 B 42\n"s,
       {{"41", "41"}}},
      {"CR LF line ends give the same pairs",
       "; c\r\n\r\nA 41 B 41\r\nA=42 B=42\r\n",
       {{"41", "41"}, {"42", "42"}}},
      {"a lone CR is part of a token",
       "A 41 B 41\r\rA 42 B 42\r\n",
       {{"41", "41\r\rA"}}},
      {"a CR at the end of the input is kept", "A 41 B 41\r", {{"41", "41\r"}}},
      {"Ctrl-Z ends the input",
       "A 41 B 41\nA 42 B 42\x1a\nA 43 B 43\n",
       {{"41", "41"}, {"42", "42"}}},
      {"bytes from 0x80 pass unchanged", "A \xc1 B \xff\n", {{"\xc1", "\xff"}}},
      {"an empty table", "", {}},
  };
  for (const reader_case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_table(c.table), c.expected);
  }
}

// The expected text holds 71 fours and no CR. The second pair shows that no leftover piece was
// read as a line.
TEST(NextPair, CrLfCountsAsOneCharacterOfTheLine) {
  // 78 characters, then CR LF: one table line of 79 characters.
  const std::string line = "A 41 B " + std::string(71, '4') + "\r\n";
  EXPECT_EQ(read_table(line + "A 42 B 42\r\n"),
            (pairs{{"41", std::string(71, '4')}, {"42", "42"}}));
}

TEST(NextPair, GivesTheSameResultHoweverTheSourceSplitsTheInput) {
  // Comments of every length up to past two table lines, with both line
  // ends, then a repeat and a tail.
  std::string table;
  // Each round adds one pair and then a line of i % 170 semicolons, from empty up to 169
  // characters. That is past two 79-character lines, so the cut pieces are comments too and never
  // stop the output.
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // Odd rounds end their lines with CR LF and even rounds with LF.
    const char* line_end = i % 2 ? "\r\n" : "\n";
    table += "x " + n + " u= " + n + line_end;
    table += std::string(i % 170, ';') + line_end;
  }
  // Byte text 0 repeats here, so the output stops after the 300 pairs. The 1000-byte tail is a
  // long line after the stop.
  table += "x 0 u 0\n" + std::string(1000, 'y');
  const pairs whole = read_table(table);
  ASSERT_EQ(whole.size(), 300u);
  // Read sizes of 1, around the 79-character line length, and one large block.
  for (size_t chunk : {1, 2, 3, 79, 80, 81, 82, 4096}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(read_table(table, chunk), whole);
  }
}

TEST(NextPair, AcceptsManyMoreThan1024Pairs) {
  std::string table;
  for (int i = 0; i < 5000; ++i) {
    table += "b " + std::to_string(i) + " u " + std::to_string(i + 7) + "\n";
  }
  table += "b 0 u 99999\nb 99998 u 99998\n";
  // The repeated byte text 0 stops the output before the new last pair.
  const pairs got = read_table(table, 100);
  ASSERT_EQ(got.size(), 5000u);
  EXPECT_EQ(got.back(), (std::pair<std::string, std::string>{"4999", "5006"}));
}

TEST(NextPair, ReportsAReadErrorAnywhereBeforeTheEnd) {
  // The second line repeats the first, so the output stops at once. The reader still reads the
  // 200000 semicolons after it.
  std::string table = "A 41 B 41\nA 41 B 41\n" + std::string(200000, ';');
  // A failure at the first byte, and one inside the tail after the stop.
  for (size_t fail_at : {size_t{0}, size_t{150000}}) {
    SCOPED_TRACE(fail_at);
    string_source source(table, 4096, fail_at);
    table_reader reader(source, kSeed);
    read_all(reader);
    // Also after the stop: the rest of the table is still read.
    EXPECT_TRUE(reader.read_failed());
    // Once the read has failed, next_pair keeps returning nothing.
    EXPECT_FALSE(reader.next_pair().has_value());
  }
}

TEST(NextPair, ReadsNothingAfterCtrlZ) {
  // The failure point at 100000 lies after the Ctrl-Z. The first read of 4096 bytes already holds
  // the Ctrl-Z, so one read and no failure show that the reader stopped asking for input.
  string_source source("A 41 B 41\n\x1a" + std::string(500000, 'x'), 4096,
                       /*fail_at=*/100000);
  table_reader reader(source, kSeed);
  EXPECT_EQ(read_all(reader), (pairs{{"41", "41"}}));
  EXPECT_FALSE(reader.read_failed());
  EXPECT_EQ(source.reads(), 1u);
}

// The stop as the reader reports it, for a table read whole, and the long
// line it reports in *long_line.
stop_report stop_of(const std::string& table, uint64_t* long_line = nullptr) {
  // Reads of 7 bytes put line ends and line starts inside reads and at their edges.
  string_source source(table, 7);  // in small reads, across line ends
  table_reader reader(source, kSeed);
  read_all(reader);
  // long_line is 0 when no line was cut before the stop.
  if (long_line != nullptr) *long_line = reader.long_line();
  return reader.stop();
}

TEST(StopReport, TellsWhereAndWhyTheOutputStoppedAndWhatItDropped) {
  const std::string long_comment = ";" + std::string(99, 'x');
  const struct {
    const char* name;
    std::string table;
    uint64_t line;
    uint64_t long_line;  // whose rest was read as a data line
    repeated_value repeated;
    std::string text;
    uint64_t first_line;
    uint64_t later_data_lines;
  } cases[] = {
      {"a repeated byte", "A 41 B 41\nA 42 B 42\nA 41 B 43\nA 44 B 44\n", 3, 0,
       repeated_value::byte_text, "41", 1, 1},
      {"the same with CR LF",
       "A 41 B 41\r\nA 42 B 42\r\nA 41 B 43\r\nA 44 B 44\r\n", 3, 0,
       repeated_value::byte_text, "41", 1, 1},
      {"a repeated Unicode value", "; c\n\nA 41 B 41\nA 42 B 41\nx\ny\n", 4, 0,
       repeated_value::unicode_text, "41", 3, 2},
      {"a line of spaces", "A 41 B 41\nA 42 B 42\n   \nA 43 B 43\n", 3, 0,
       repeated_value::kept_pair, "42", 2, 1},
      {"an indented comment, whose second word is a byte text",
       "A 41 B 41\n ; note\nA 43 B 43\n", 2, 0, repeated_value::unicode_text,
       "41", 1, 1},
      {"the rest of a 100-character comment",
       "A 41 B 41\n" + long_comment + "\nA 42 B 42\n", 2, 2,
       repeated_value::kept_pair, "41", 1, 1},
      {"a 00 line after the stop counts as data",
       "A 41 B 41\nA 41 B 41\n; c\n\nA 80 B 00\n", 2, 0,
       repeated_value::byte_text, "41", 1, 1},
      {"trailing spaces drop nothing", "A 41 B 41\n  \n", 2, 0,
       repeated_value::kept_pair, "41", 1, 0},
      {"a lone CR ends no line", "A 41 B 41\rA 42 B 42\nA 41 B 41\n", 2, 0,
       repeated_value::byte_text, "41", 1, 0},
      {"a long line after the stop, which is not told of",
       "A 41 B 41\nA 41 B 41\n" + std::string(79, 'x') + " 5 6 7\n", 2, 0,
       repeated_value::byte_text, "41", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t long_line = 0;
    const stop_report stop = stop_of(c.table, &long_line);
    EXPECT_EQ(stop.line, c.line);
    EXPECT_EQ(long_line, c.long_line);
    EXPECT_EQ(stop.repeated, c.repeated);
    EXPECT_EQ(stop.text, c.text);
    EXPECT_EQ(stop.first_line, c.first_line);
    EXPECT_EQ(stop.later_data_lines, c.later_data_lines);
  }
  EXPECT_EQ(stop_of("A 41 B 41\nA 42 B 42\n").line, 0u);
}

TEST(StopReport, CountsTheLaterDataLinesAsTheyWouldBeCut) {
  // Tails of short and long lines, comments, CRs and CR LFs, and a byte of
  // any value after a line end, in reads of every size, so that lines and
  // line starts cross the reader's blocks. The model cuts and judges lines
  // plainly, one at a time.
  std::mt19937 random(7);
  const std::string pieces[] = {"a b c d\n", ";c\n", "\n",  "\r\n", "x\r",
                                ";",         "\r",   "yy ", "\n;"};
  for (int round = 0; round < 300; ++round) {
    std::string tail;
    const int parts = static_cast<int>(random() % 400);
    for (int i = 0; i < parts; ++i) {
      // A kind of 0 (1 in 40) gives a long line of 70 to 269 characters. Kinds 1 to 3 (3 in 40)
      // give an LF followed by a random byte, and all other kinds give a fixed piece.
      const auto kind = random() % 40;
      if (kind == 0) {
        tail += std::string(70 + random() % 200, 'L');  // a long line
      } else if (kind < 4) {
        tail += '\n';
        tail += static_cast<char>(random() % 256);
      } else {
        tail += pieces[random() % std::size(pieces)];
      }
    }
    SCOPED_TRACE(hex_dump(tail));
    const std::string table = "A 41 B 41\nA 41 B 41\n" + tail;
    // The reference result is the same for all read sizes, so it is computed once per table.
    const uint64_t expected = reference_conversion(table).stop.later_data_lines;
    for (size_t chunk : {size_t{1}, size_t{97}, size_t{1} << 20}) {
      string_source source(table, chunk);
      table_reader reader(source, kSeed);
      read_all(reader);
      ASSERT_EQ(reader.stop().later_data_lines, expected)
          << "reads of " << chunk;
    }
  }
}

// The answers of the three line rules for the line start `start`.
int line_kind(const unsigned char* start) {
  // Bit 0 is empty, bit 1 comment and bit 2 data, so one comparison checks all three answers.
  return is_empty_line(start) | (is_comment_line(start) << 1) |
         (is_data_line(start) << 2);
}

TEST(LineRules, ReadNothingPastTheLookaheadOrTheLineEnd) {
  // The stop's count hands the rules kLineStartBytes bytes of a line start,
  // and what follows the line's LF is the next line's: no byte there may
  // change an answer. A rule that needs more raises kLineStartBytes.
  unsigned char line[kTableLineMax + 1];
  // All 65536 pairs of a first byte and the byte that fills the rest of the lookahead.
  for (int first = 0; first < 256; ++first) {
    for (int next = 0; next < 256; ++next) {
      line[0] = static_cast<unsigned char>(first);
      std::fill(line + 1, line + kLineStartBytes,
                static_cast<unsigned char>(next));
      const unsigned char* const lf = std::find(
          line, line + kLineStartBytes, static_cast<unsigned char>('\n'));
      // The bytes a line start supplies: up to and including its LF, and never more than
      // kLineStartBytes.
      const size_t read = std::min<size_t>(lf - line + 1, kLineStartBytes);
      // Zeros after those bytes give the answer the other fills must match.
      std::fill(line + read, std::end(line), 0);
      const int kind = line_kind(line);
      for (int after = 1; after < 256; ++after) {
        std::fill(line + read, std::end(line),
                  static_cast<unsigned char>(after));
        ASSERT_EQ(line_kind(line), kind)
            << "a line starting with byte " << first << ", then " << next
            << ": its kind changes with the byte " << after << " at " << read
            << " and after";
      }
    }
  }
}

TEST(StopReport, LeavesOutTheFirstLineOfAValueItDidNotKeep) {
  std::string table;
  for (int i = 0; i < 5000; ++i) {
    table += "x " + std::to_string(i) + " u " + std::to_string(i) + "\n";
  }
  const stop_report late = stop_of(table + "x 4500 u 9999\n");
  EXPECT_EQ(late.line, 5001u);
  EXPECT_EQ(late.text, "4500");
  EXPECT_EQ(late.first_line, 0u);
  EXPECT_EQ(stop_of(table + "x 9999 u 7\n").first_line, 8u);
}

TEST(StopReport, NamesTheByteOrderMarkTheTableStartsWith) {
  const struct {
    std::string start;
    byte_order_mark mark;
  } cases[] = {
      {"\xEF\xBB\xBF; Code page 300\n", byte_order_mark::utf8},
      {"\xFF\xFE;\0 \0", byte_order_mark::utf16le},
      {"\xFE\xFF\0;\0 ", byte_order_mark::utf16be},
      {"; Code page 300\n", byte_order_mark::none},
      {"\xEF\xBB", byte_order_mark::none},
      {"", byte_order_mark::none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hex_dump(c.start));
    // Reads of one byte, so a mark's bytes arrive in separate reads.
    string_source source(c.start, 1);
    table_reader reader(source, kSeed);
    read_all(reader);
    EXPECT_EQ(reader.mark(), c.mark);
  }
}

}  // namespace
}  // namespace tabulor
