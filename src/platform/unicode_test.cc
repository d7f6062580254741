/*
 * Checks that each Windows name goes to UTF-8 and, for display, back to the same units, that only
 * well-formed UTF-8 converts back as a name, and that malformed input is refused or shown as
 * U+FFFD.
 */
#include "platform/unicode.h"

#include <gtest/gtest.h>

namespace tabulor {
namespace {

TEST(Unicode, TakesAWindowsNameToUtf8AndBackExactly) {
  const struct {
    const char* name;
    std::wstring units;
    std::string text;
    bool back;  // whether it converts back as a name
  } cases[] = {
      {"ASCII", L"300", "300", true},
      {"Latin", {0xC4, L'r', L'g'}, "\xC3\x84rg", true},
      {"Cyrillic", {0x416, 0x443, 0x43A}, "\xD0\x96\xD1\x83\xD0\xBA", true},
      {"the euro sign", {0x20AC}, "\xE2\x82\xAC", true},
      {"a pair of surrogates", {0xD83D, 0xDE00}, "\xF0\x9F\x98\x80", true},
      {"an unpaired high surrogate",
       {L'a', 0xD800, L'b'},
       "a\xED\xA0\x80"
       "b",
       false},
      {"an unpaired low surrogate", {0xDC00}, "\xED\xB0\x80", false},
      {"surrogates in the wrong order",
       {0xDC00, 0xD800},
       "\xED\xB0\x80\xED\xA0\x80",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_from_utf16(c.units), c.text);
    // Filled first, so that a refused conversion can be seen to leave it as it was.
    std::wstring units = L"unchanged";
    EXPECT_EQ(utf16_from_utf8(c.text, &units), c.back);
    EXPECT_EQ(units, c.back ? c.units : L"unchanged");
    // A console shows the name as it was.
    EXPECT_EQ(utf16_for_display(c.text), c.units);
  }
}

TEST(Unicode, RefusesWhatIsNotWellFormedUtf8) {
  for (const std::string text : {"\x80", "\xC0\xAF", "\xC3", "\xE0\x80\xAF",
                                 "\xF4\x90\x80\x80", "\xFF", "a\xC3(b"}) {
    SCOPED_TRACE(text);
    std::wstring units;
    EXPECT_FALSE(utf16_from_utf8(text, &units));
    uint32_t code = 0;
    // For the case that starts with 'a', substr(1) skips that byte, so the check starts at the
    // cut-short C3 followed by '('.
    EXPECT_EQ(utf8_sequence(text.substr(text[0] == 'a'), &code), 0u);
  }
  EXPECT_EQ(utf16_for_display("a\xFF"
                              "b"),
            std::wstring({L'a', 0xFFFD, L'b'}));
}

}  // namespace
}  // namespace tabulor
