#include "reference_model.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tabulor {
namespace {

// What reading `raw` as a CR LF text stream delivers.
std::string text_mode(std::string_view raw) {
  std::string text;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == 0x1a) break;
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return text;
}

// fgets(line, 80, ...) over `text` from `*at`, with *size the bytes it
// read: false at the end.
bool bounded_read(const std::string& text, size_t* at, char (&line)[80],
                  size_t* size) {
  if (*at >= text.size()) return false;
  size_t n = 0;
  while (n < 79 && *at < text.size()) {
    const char c = text[(*at)++];
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = '\0';
  *size = n;
  return true;
}

byte_order_mark mark_of(const std::string& text) {
  if (text.starts_with("\xEF\xBB\xBF")) return byte_order_mark::utf8;
  if (text.starts_with("\xFF\xFE")) return byte_order_mark::utf16le;
  if (text.starts_with("\xFE\xFF")) return byte_order_mark::utf16be;
  return byte_order_mark::none;
}

// The line on which the pair that `stop` repeats was accepted, where the
// tool keeps it: for the first 4096 pairs.
uint64_t first_line_of(const reference_result& result,
                       const std::vector<uint64_t>& lines) {
  const bool unicode = result.stop.repeated == repeated_value::unicode_text;
  for (size_t i = 0; i < result.pairs.size() && i < 4096; ++i) {
    const text_pair& pair = result.pairs[i];
    if ((unicode ? pair.second : pair.first) == result.stop.text) {
      return lines[i];
    }
  }
  return 0;
}

// A byte of any value, so that a rule of the reader that the random tables
// were not written for still meets its bytes.
char any_byte(std::mt19937& random) {
  return static_cast<char>(random() % 256);
}

}  // namespace

reference_result reference_conversion(std::string_view table) {
  const std::string text = text_mode(table);
  reference_result result;
  result.mark = mark_of(text);
  std::vector<uint64_t> lines;  // of each accepted pair
  std::string kept_byte, kept_unicode;
  bool stopped = false;
  uint64_t line_ends = 0;
  bool rest = false;  // this piece is the rest of a long line
  char line[80];
  size_t at = 0;
  size_t size = 0;
  while (bounded_read(text, &at, line, &size)) {
    const uint64_t number = line_ends + 1;
    const bool continues = rest;
    rest = line[size - 1] != '\n';
    if (!rest) ++line_ends;
    const bool data = line[0] != ';' && line[0] != '\n';
    if (stopped) {
      if (data) ++result.stop.later_data_lines;
      continue;
    }
    if (!data) continue;
    char* save = nullptr;
    char* token = strtok_r(line, " =i\n", &save);
    int count = 0;
    for (; token != nullptr && count <= 3; ++count) {
      if (count == 1) kept_byte = token;
      if (count == 3) kept_unicode = token;
      token = strtok_r(nullptr, " =\n", &save);
    }
    if (kept_unicode != "00" && !kept_unicode.empty()) {
      const auto byte_repeats = [&](const text_pair& p) {
        return p.first == kept_byte;
      };
      const auto unicode_repeats = [&](const text_pair& p) {
        return p.second == kept_unicode;
      };
      const auto& pairs = result.pairs;
      const bool byte = std::any_of(pairs.begin(), pairs.end(), byte_repeats);
      if (byte || std::any_of(pairs.begin(), pairs.end(), unicode_repeats)) {
        stopped = true;
        stop_report& stop = result.stop;
        stop.line = number;
        stop.repeated = count < 2 ? repeated_value::kept_pair
                        : byte    ? repeated_value::byte_text
                                  : repeated_value::unicode_text;
        stop.text = stop.repeated == repeated_value::unicode_text ? kept_unicode
                                                                  : kept_byte;
        stop.first_line = first_line_of(result, lines);
      } else {
        result.pairs.emplace_back(kept_byte, kept_unicode);
        lines.push_back(number);
      }
    }
    // Up to the line that stops the output: the lines after it are passed
    // over above.
    if (continues && result.long_line == 0) {
      result.long_line = number;
    }
  }
  return result;
}

std::vector<text_pair> reference_pairs(std::string_view table) {
  return reference_conversion(table).pairs;
}

bool same_report(const reference_result& model, const stop_report& stop,
                 byte_order_mark mark, uint64_t long_line) {
  const stop_report& expected = model.stop;
  return stop.line == expected.line &&
         (stop.line == 0 ||
          (stop.repeated == expected.repeated && stop.text == expected.text &&
           stop.first_line == expected.first_line)) &&
         stop.later_data_lines == expected.later_data_lines &&
         mark == model.mark && long_line == model.long_line;
}

std::string charmap_lines(const std::vector<text_pair>& pairs) {
  std::string charmap;
  for (const text_pair& pair : pairs) {
    charmap += "<U00" + pair.second + "> \\x" + pair.first + " |0\r\n";
  }
  return charmap;
}

std::string reference_charmap(std::string_view table) {
  return charmap_lines(reference_pairs(table));
}

std::string random_table(std::mt19937& random) {
  static const std::string kTokenChars = "00001ai";
  static const std::string kOddBytes(" =\n\r\r\n;;\t\0\x1a\x80\xff", 14);
  std::string table;
  const int lines = std::uniform_int_distribution<int>(0, 40)(random);
  for (int line = 0; line < lines; ++line) {
    const int kind = std::uniform_int_distribution<int>(0, 9)(random);
    if (kind == 0) {
      table += std::string(std::uniform_int_distribution<int>(0, 200)(random),
                           random() % 2 ? ';' : ' ');
    } else if (kind == 2) {
      // A data line past 79 characters, so that its rest gives tokens.
      for (int i = std::uniform_int_distribution<int>(70, 90)(random); i > 0;
           --i) {
        table +=
            random() % 3 ? ' ' : kTokenChars[random() % kTokenChars.size()];
      }
    } else if (kind == 1) {
      for (int i = std::uniform_int_distribution<int>(0, 100)(random); i > 0;
           --i) {
        table += kOddBytes[random() % kOddBytes.size()];
      }
    } else {
      // Where the line rules look: now and then blanks, then any byte.
      if (random() % 3 == 0) {
        for (int i = std::uniform_int_distribution<int>(0, 2)(random); i > 0;
             --i) {
          table += random() % 2 ? ' ' : '\t';
        }
        table += any_byte(random);
      }
      const int tokens = std::uniform_int_distribution<int>(0, 6)(random);
      for (int t = 0; t < tokens; ++t) {
        // Between tokens, the separators and their near misses, or any byte.
        static const char* const kBetween[] = {" ",  " ", " = ", "=",
                                               "\t", "i", " I ", " \r "};
        if (random() % 4 == 0) {
          table += any_byte(random);
        } else {
          table += kBetween[random() % std::size(kBetween)];
        }
        for (int i = std::uniform_int_distribution<int>(1, 3)(random); i > 0;
             --i) {
          table += kTokenChars[random() % kTokenChars.size()];
        }
      }
    }
    table += random() % 3 ? "\n" : "\r\n";
  }
  return table;
}

}  // namespace tabulor
