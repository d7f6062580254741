// The search over the table of visible code points. Which characters are
// refused, class by class, the end-to-end suite checks on the real tool.

#include "platform/visible.h"

#include <gtest/gtest.h>

#include <string>

namespace tabulor {
namespace {

TEST(Visible, TakesEachRangeOfTheTableToItsEnds) {
  // A search that is off by one at either end of a range, or that loses
  // the first or the last range, fails here.
  for (const code_range& range : visible_ranges()) {
    SCOPED_TRACE(testing::Message() << std::hex << range.first);
    EXPECT_TRUE(visible(range.first));
    EXPECT_TRUE(visible(range.last));
    EXPECT_TRUE(visible(range.first + (range.last - range.first) / 2));
    EXPECT_FALSE(visible(range.first - 1));
    EXPECT_FALSE(visible(range.last + 1));
  }
  EXPECT_FALSE(visible(0));
  EXPECT_FALSE(visible(0x110000));
  EXPECT_FALSE(visible(0xFFFFFFFF));
}

TEST(Visible, MeasuresOnlyWellFormedVisibleCharacters) {
  const struct {
    std::string text;
    size_t size;
  } cases[] = {
      {"", 0},
      {"3x", 1},
      {"\xC3\x84rger", 2},      // Ä
      {"\xE4\xB8\xAD", 3},      // 中
      {"\xF0\x9F\x98\x80", 4},  // U+1F600
      {"\xC2\x9B", 0},          // C1 in UTF-8
      {"\x9B", 0},              // C1 as a byte
      {"\xE2\x80\x8B", 0},      // U+200B
      {"\xC1\x81", 0},          // an overlong "A"
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xC3", 0},              // cut short
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(visible_character_size(c.text), c.size);
  }
}

}  // namespace
}  // namespace tabulor
