// Which characters the tool shows as they are: the one rule for what a
// code page number may hold, and for what standard error shows of a name
// without escaping it. The classes come from one release of Unicode,
// generated into visible_ranges.inc by visible_ranges.pl.

#ifndef TABULOR_PLATFORM_VISIBLE_H_
#define TABULOR_PLATFORM_VISIBLE_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tabulor {

// Code points from `first` to `last`, both included.
struct code_range {
  uint32_t first;
  uint32_t last;
};

// Whether a terminal shows `code` as a character of its own: a letter,
// mark, number, punctuation or symbol assigned in Unicode 15.0.0, or the
// space U+0020. False for control and format characters, line and
// paragraph separators, other spaces, surrogates, noncharacters,
// private-use and unassigned code points (what a later release assigns
// stays refused until the table is regenerated), variation selectors and
// every other default-ignorable code point (the Hangul fillers among
// them), the braille blank U+2800, and anything past U+10FFFF.
bool visible(uint32_t code);

// The length of the character at the start of `text` when it is
// well-formed UTF-8 and visible(); 0 otherwise, and for empty `text`.
size_t visible_character_size(std::string_view text);

// The code points visible() takes: ranges sorted and apart.
std::span<const code_range> visible_ranges();

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_VISIBLE_H_
