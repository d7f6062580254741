/*
 * Converts between UTF-8 and UTF-16 one code point at a time: utf8_sequence decodes and checks one
 * UTF-8 sequence, and the append helpers encode one code point. utf8_from_utf16 pairs surrogates
 * where it can and writes an unpaired one as its own three bytes. utf16_from_utf8 refuses those
 * three bytes, while utf16_for_display takes them and shows any other bad byte as U+FFFD.
 */
#include "platform/unicode.h"

namespace tabulor {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;

// The length follows the value, and a surrogate value takes the three-byte form: 0xD800 gives ED
// A0 80.
void append_utf8(std::string* out, uint32_t code) {
  const auto byte = [](uint32_t value) { return static_cast<char>(value); };
  if (code < 0x80) {
    out->push_back(byte(code));
  } else if (code < 0x800) {
    out->push_back(byte(0xC0 | code >> 6));
    out->push_back(byte(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(byte(0xE0 | code >> 12));
    out->push_back(byte(0x80 | (code >> 6 & 0x3F)));
    out->push_back(byte(0x80 | (code & 0x3F)));
  } else {
    out->push_back(byte(0xF0 | code >> 18));
    out->push_back(byte(0x80 | (code >> 12 & 0x3F)));
    out->push_back(byte(0x80 | (code >> 6 & 0x3F)));
    out->push_back(byte(0x80 | (code & 0x3F)));
  }
}

// Values below 0x10000, surrogates included, stay one unit; U+1F600 less 0x10000 is 0xF600, which
// splits into 0xD83D and 0xDE00.
void append_utf16(std::wstring* out, uint32_t code) {
  if (code < 0x10000) {
    out->push_back(static_cast<wchar_t>(code));
    return;
  }
  code -= 0x10000;
  out->push_back(static_cast<wchar_t>(0xD800 | code >> 10));
  out->push_back(static_cast<wchar_t>(0xDC00 | (code & 0x3FF)));
}

bool high_surrogate(uint32_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool low_surrogate(uint32_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

}  // namespace

size_t utf8_sequence(std::string_view text, uint32_t* code, bool surrogates) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char lead = byte(0);
  size_t size = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead < 0x80) {
    *code = lead;
    return 1;
  }
  // C0 and C1 could only give overlong forms of values below 0x80, and F5 to FF nothing in range,
  // so those leads, like a stray continuation byte, return 0.
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2;
    *code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3;
    *code = lead & 0x0Fu;
    // E0 followed by 80 to 9F would encode values no higher than 0x7FF, which two bytes already
    // hold.
    if (lead == 0xE0) low = 0xA0;                  // no overlong form
    if (lead == 0xED && !surrogates) high = 0x9F;  // no surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4;
    *code = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  } else {
    return 0;
  }
  if (text.size() < size) return 0;
  for (size_t i = 1; i < size; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      return 0;
    }
    *code = *code << 6 | (next & 0x3Fu);
  }
  return size;
}

std::string utf8_from_utf16(std::wstring_view units) {
  std::string text;
  text.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t code = static_cast<uint32_t>(units[i]) & 0xFFFF;
    if (high_surrogate(code) && i + 1 < units.size()) {
      const uint32_t next = static_cast<uint32_t>(units[i + 1]) & 0xFFFF;
      if (low_surrogate(next)) {
        // D83D followed by DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
        ++i;
      }
    }
    append_utf8(&text, code);
  }
  return text;
}

bool utf16_from_utf8(std::string_view text, std::wstring* units) {
  std::wstring converted;
  converted.reserve(text.size());
  while (!text.empty()) {
    uint32_t code = 0;
    const size_t size = utf8_sequence(text, &code);
    // Any ill-formed sequence, a surrogate's bytes included since surrogates defaults to false,
    // refuses the whole text; `converted` is dropped, so *units is untouched.
    if (size == 0) return false;
    append_utf16(&converted, code);
    text.remove_prefix(size);
  }
  *units = std::move(converted);
  return true;
}

std::wstring utf16_for_display(std::string_view text) {
  std::wstring units;
  units.reserve(text.size());
  while (!text.empty()) {
    uint32_t code = kReplacement;
    // Surrogates allowed, so the three bytes utf8_from_utf16 wrote for a lone surrogate come back
    // as that same unit.
    size_t size = utf8_sequence(text, &code, true);
    if (size == 0) {
      // Reset because utf8_sequence may have stored a lead's partial bits before failing.
      code = kReplacement;
      size = 1;
    }
    append_utf16(&units, code);
    text.remove_prefix(size);
  }
  return units;
}

}  // namespace tabulor
