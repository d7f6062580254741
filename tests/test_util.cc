/*
 * Reads and writes whole files as raw bytes and renders byte strings as hex dumps, which
 * same_bytes uses to explain a failed comparison.
 */
#include "test_util.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tabulor {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // ASSERT_TRUE returns from this void function on failure, so the test stops here.
  ASSERT_TRUE(out.good()) << path;
}

std::string hex_dump(std::string_view bytes) {
  std::string dump;
  char cell[24];
  for (size_t row = 0; row < bytes.size(); row += 16) {
    // Each row starts with its offset as six hex digits: row 32 prints "000020".
    std::snprintf(cell, sizeof cell, "%06zx", row);
    dump += cell;
    std::string text;
    for (size_t i = row; i < row + 16 && i < bytes.size(); ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      std::snprintf(cell, sizeof cell, " %02x", c);
      dump += cell;
      // Bytes outside printable ASCII show as '.' in the text column.
      text += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
    }
    // Pads a short last row so the text column lines up: 5 bytes leave 11 missing cells, so 33
    // spaces.
    dump += std::string(3 * (16 - text.size()), ' ') + "  " + text + "\n";
  }
  return dump;
}

::testing::AssertionResult same_bytes(std::string_view expected,
                                      std::string_view actual) {
  if (expected == actual) return ::testing::AssertionSuccess();
  // Stops at the first differing index, or at the shorter length when one string is a prefix of
  // the other.
  size_t at = 0;
  while (at < expected.size() && at < actual.size() &&
         expected[at] == actual[at]) {
    ++at;
  }
  return ::testing::AssertionFailure()
         << "bytes differ from offset " << at << " (expected "
         << expected.size() << " bytes, got " << actual.size()
         << ")\nexpected:\n"
         << hex_dump(expected) << "actual:\n"
         << hex_dump(actual);
}

}  // namespace tabulor
