/*
 * Tests convert_table() end to end with in-memory sources and sinks: a small table checked byte
 * for byte at the file's end, then one test for each way the outcome can fall short of complete (a
 * read error, a refused write, and a sink that throws either allocation exception). Every call
 * passes the same seed, since only the repeat search's hash depends on it and the pairs do not.
 */
#include "conversion/convert_table.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "test_util.h"

namespace tabulor {
namespace {

constexpr hash_seed kSeed{5, 6};

TEST(ConvertTable, WritesHeaderPairsAndTrailer) {
  // The comment line is skipped; "A 41 B 41" splits into the tokens A, 41, B, 41, so token 1 gives
  // byte text 41 and token 3 gives Unicode text 41, written as "<U0041> \x41 |0".
  string_source table("; t\nA 41 B 41\nA 42 B 42\n");
  string_sink mapping;
  EXPECT_TRUE(
      convert_table(table, mapping, "zel-7_p100-2006", "7", kSeed).complete());
  EXPECT_TRUE(mapping.data.starts_with("# ***"));
  EXPECT_TRUE(mapping.data.ends_with(
      "\"zel-7_STD\"\r\n\r\nCHARMAP\r\n"
      "<U0041> \\x41 |0\r\n<U0042> \\x42 |0\r\nEND CHARMAP\r\n"));
}

TEST(ConvertTable, ReportsAReadErrorPartWayThrough) {
  string_source table("A 41 B 41\n" + std::string(100000, ';'), 4096, 50000);
  string_sink mapping;
  const conversion_outcome outcome =
      convert_table(table, mapping, "zel-7_p100-2006", "7", kSeed);
  EXPECT_FALSE(outcome.table_read_whole);
  // The one pair before the run of comment lines still goes to the sink, so only the read side is
  // reported as short.
  EXPECT_EQ(outcome.mapping, mapping_outcome::written);
}

TEST(ConvertTable, ReportsAFailedWrite) {
  std::string table;
  // Each line's tokens are x, i, u, i, so all 10000 pairs are distinct and accepted; a four-digit
  // i gives a 21-byte mapping line ("<U00" + 4 + "> \x" + 4 + " |0\r\n"), so the file far exceeds
  // even the largest capacity tried.
  for (int i = 0; i < 10000; ++i) {
    table += "x " + std::to_string(i) + " u " + std::to_string(i) + "\n";
  }
  for (size_t capacity : {size_t{0}, size_t{600}, size_t{100000}}) {
    SCOPED_TRACE(capacity);
    string_source source(table);
    string_sink mapping(capacity);
    const conversion_outcome outcome =
        convert_table(source, mapping, "zel-7_p100-2006", "7", kSeed);
    EXPECT_TRUE(outcome.table_read_whole);
    EXPECT_EQ(outcome.mapping, mapping_outcome::unwritten);
  }
}

// A sink that runs out of room the way an allocation does.
class throwing_sink : public byte_sink {
 public:
  explicit throwing_sink(void (*raise)()) : raise_(raise) {}
  bool write(std::string_view) override {
    // Whichever write reaches the sink first happens inside convert_table's try block, so the
    // exception is caught there and the return is never reached.
    raise_();
    return true;
  }

 private:
  void (*raise_)();
};

TEST(ConvertTable, ReportsEveryAllocationLimitAsOutOfMemory) {
  // std::length_error comes from a container asked to outgrow max_size(),
  // which a 32-bit address space reaches before memory runs out.
  for (void (*raise)() : {+[] { throw std::bad_alloc(); },
                          +[] { throw std::length_error("max_size"); }}) {
    string_source table("A 41 B 41\n");
    throwing_sink mapping(raise);
    EXPECT_EQ(
        convert_table(table, mapping, "zel-7_p100-2006", "7", kSeed).mapping,
        mapping_outcome::out_of_memory);
  }
}

}  // namespace
}  // namespace tabulor
