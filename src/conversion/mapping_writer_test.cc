/*
 * Tests the mapping writer through text_output over a string_sink. The header is compared with the
 * stored example file and checked for its column layout and its verbatim names, mapping lines are
 * checked for keeping both texts as read, and the buffered output is checked for large volumes and
 * for a refused write. Each test must call flush_text() before reading sink.data, because
 * text_output buffers what the write functions give it.
 */
#include "conversion/mapping_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "test_util.h"

namespace tabulor {
namespace {

std::string header(std::string_view code_set_name,
                   std::string_view code_page_number) {
  string_sink sink;
  text_output out(sink);
  write_header(out, code_set_name, code_page_number);
  EXPECT_TRUE(flush_text(out));
  return sink.data;
}

TEST(WriteHeader, WritesTheStoredSamplesHeaderWithBothNames) {
  // The stored sample is the mapping file users compare theirs with; its
  // header, up to CHARMAP, is the one every run writes.
  const std::string sample =
      read_file(TABULOR_EXAMPLES_DIR "/zel-300_p100-2006.ucm");
  // The search string "\r\nCHARMAP\r\n" is 11 bytes long, so adding 11 keeps the sample up to and
  // including the CR LF after CHARMAP.
  const size_t charmap = sample.find("\r\nCHARMAP\r\n");
  ASSERT_NE(charmap, std::string::npos);
  EXPECT_TRUE(same_bytes(sample.substr(0, charmap + 11),
                         header("zel-300_p100-2006", "300")));
}

TEST(WriteHeader, StartsEveryKeywordValueInColumn31) {
  const std::string text = header("zel-300_p100-2006", "300");
  size_t keyword_lines = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(at, end - at);
    if (line.starts_with("<")) {
      ++keyword_lines;
      const size_t close = line.find('>');
      // Column 31 counted from one is index 30, so the first non-space byte after the keyword's
      // '>' must sit at index 30.
      EXPECT_EQ(line.find_first_not_of(' ', close + 1), 30u) << line;
    }
    at = end + 2;
  }
  EXPECT_EQ(keyword_lines, 8u);
}

TEST(WriteHeader, UsesTheNamesVerbatim) {
  const std::string empty = header("zel-_p100-2006", "");
  EXPECT_NE(empty.find("\"zel-_p100-2006\"\r\n"), std::string::npos);
  EXPECT_NE(empty.find("\"zel-_STD\"\r\n"), std::string::npos);
  // An LF in a name is a line end like any other and is stored as CR LF.
  const std::string odd = header("zel-a\nb_p100-2006", "a\nb");
  EXPECT_NE(odd.find("\"zel-a\r\nb_p100-2006\"\r\n"), std::string::npos);
  EXPECT_NE(odd.find("\"zel-a\r\nb_STD\"\r\n"), std::string::npos);
}

TEST(WriteMapping, WritesBothTextsAsTheyWereRead) {
  const struct {
    mapping_pair pair;
    std::string line;
  } cases[] = {
      {{"41", "41"}, "<U0041> \\x41 |0\r\n"},
      {{"C1", "C1"}, "<U00C1> \\xC1 |0\r\n"},
      {{"41", "0041"}, "<U000041> \\x41 |0\r\n"},
      {{"4a", "4a"}, "<U004a> \\x4a |0\r\n"},
      {{"zz", "\xff\r"}, "<U00\xff\r> \\xzz |0\r\n"},
  };
  for (const auto& c : cases) {
    string_sink sink;
    text_output out(sink);
    write_mapping(out, c.pair);
    ASSERT_TRUE(flush_text(out));
    EXPECT_TRUE(same_bytes(c.line, sink.data));
  }
}

TEST(WriteTrailer, EndsTheFileWithEndCharmap) {
  string_sink sink;
  text_output out(sink);
  write_header(out, "zel-1_p100-2006", "1");
  write_trailer(out);
  ASSERT_TRUE(flush_text(out));
  // With no pairs, the trailer comes directly after the header's CHARMAP line.
  EXPECT_TRUE(
      sink.data.ends_with("\"zel-1_STD\"\r\n\r\nCHARMAP\r\nEND CHARMAP\r\n"));
}

TEST(TextOutput, ReportsAFailedWriteAndWritesNothingAfterIt) {
  // Enough mapping lines to need several writes of the buffer.
  string_sink sink(100000);
  text_output out(sink);
  // 20000 lines of 17 bytes come to 340000 bytes, well past the sink's 100000.
  for (int i = 0; i < 20000; ++i) write_mapping(out, {"41", "41"});
  EXPECT_FALSE(flush_text(out));
  EXPECT_LE(sink.data.size(), 100000u);
  const size_t writes = sink.writes;
  write_trailer(out);
  EXPECT_FALSE(flush_text(out));
  // Once a write has failed, text_output passes nothing more to the sink, so the write count stays
  // where it was.
  EXPECT_EQ(sink.writes, writes);
}

TEST(TextOutput, PassesLargeOutputThroughUnchanged) {
  string_sink sink;
  text_output out(sink);
  std::string expected;
  for (int i = 0; i < 20000; ++i) {
    const std::string text = std::to_string(i);
    write_mapping(out, {text, text});
    expected += "<U00" + text + "> \\x" + text + " |0\r\n";
  }
  ASSERT_TRUE(flush_text(out));
  // More than one write shows that the buffer was emptied part way through and that nothing was
  // lost or reordered at the boundaries.
  EXPECT_GT(sink.writes, 1u);
  EXPECT_TRUE(same_bytes(expected, sink.data));
}

}  // namespace
}  // namespace tabulor
