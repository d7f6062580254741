// UTF-8 as the tool holds names and text, and UTF-16 as Windows holds them.
// Names pass between the two without loss: an unpaired surrogate of a
// Windows name becomes the three bytes that UTF-8 would give it (as in
// WTF-8), never a replacement character that could name another file.

#ifndef TABULOR_PLATFORM_UNICODE_H_
#define TABULOR_PLATFORM_UNICODE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tabulor {

// The length of the well-formed UTF-8 sequence at the start of `text`, with
// its code point in *code; 0 when `text` is empty or does not start with
// one. A surrogate's three bytes count only where `surrogates` allows.
size_t utf8_sequence(std::string_view text, uint32_t* code,
                     bool surrogates = false);

// UTF-16 code units (held in wchar_t, whatever its width) as UTF-8, an
// unpaired surrogate as its own three bytes.
std::string utf8_from_utf16(std::wstring_view units);

// Well-formed UTF-8 as UTF-16; false, and *units unchanged, for anything
// else: Windows holds no name that it does not convert exactly.
bool utf16_from_utf8(std::string_view text, std::wstring* units);

// Text for a console: what utf8_from_utf16() gives back as it was, and any
// other byte as U+FFFD.
std::wstring utf16_for_display(std::string_view text);

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_UNICODE_H_
