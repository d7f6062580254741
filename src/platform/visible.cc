#include "platform/visible.h"

#include <algorithm>
#include <iterator>

#include "platform/unicode.h"

namespace tabulor {
namespace {

constexpr code_range kVisible[] = {
#include "platform/visible_ranges.inc"
};

// The search below needs the ranges sorted, apart and not empty.
constexpr bool sorted_and_apart(const code_range* ranges, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (ranges[i].first > ranges[i].last) return false;
    if (i > 0 && ranges[i].first <= ranges[i - 1].last + 1) return false;
  }
  return true;
}
static_assert(sorted_and_apart(kVisible, std::size(kVisible)));

}  // namespace

std::span<const code_range> visible_ranges() { return kVisible; }

bool visible(uint32_t code) {
  // Names are mostly ASCII: no search for them.
  if (code < 0x80) return code >= 0x20 && code < 0x7F;
  // The first range that starts after `code`; the one before it is the
  // only one that can hold it.
  const code_range* after =
      std::upper_bound(std::begin(kVisible), std::end(kVisible), code,
                       [](uint32_t value, const code_range& range) {
                         return value < range.first;
                       });
  return after != std::begin(kVisible) && code <= std::prev(after)->last;
}

size_t visible_character_size(std::string_view text) {
  uint32_t code = 0;
  const size_t size = utf8_sequence(text, &code);
  return size != 0 && visible(code) ? size : 0;
}

}  // namespace tabulor
