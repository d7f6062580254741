#include "front_end/diagnostics.h"

#include <algorithm>

#include "platform/unicode.h"
#include "platform/visible.h"

namespace tabulor {
namespace {

// The lines are short enough for an 80-column terminal: with a code page
// number of up to 5 columns, line numbers and counts of up to 3 digits,
// values of up to 4 characters that need no escape, and the system's words
// for an error of up to 23 characters, each fits in 80 columns
// (failure.cc counts a failure line's parts).

std::string line_of(std::string_view file, std::string_view text) {
  std::string line = "tabulor: ";
  line.append(printable_name(file)).append(": ").append(text).append("\n");
  return line;
}

std::string warning_at(std::string_view table, uint64_t line,
                       std::string_view text) {
  std::string position(table);
  position.append(":").append(std::to_string(line));
  return line_of(position, "warning: " + std::string(text));
}

void append_escaped(std::string* out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out->append("\\x");
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0xF]);
}

// What the stopping line repeated, and where it appeared first.
std::string repeat_of(const stop_report& stop) {
  // The first line is kept for the first pairs alone.
  const std::string where = stop.first_line == 0
                                ? std::string()
                                : " line " + std::to_string(stop.first_line);
  switch (stop.repeated) {
    case repeated_value::byte_text:
      return "byte " + shown_value(stop.text) + " repeats" + where;
    case repeated_value::unicode_text:
      return "Unicode " + shown_value(stop.text) + " repeats" + where;
    case repeated_value::kept_pair:
      break;
  }
  return "no values: repeats" + where;
}

}  // namespace

std::string printable_name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  while (!name.empty()) {
    // A backslash is escaped too, so that every \ on the line starts an
    // escape and no two names are shown alike; and a double quote, which a
    // code page number may not hold either, as every such character is.
    const bool escaped = name.front() == '\\' || name.front() == '"';
    size_t size = escaped ? 0 : visible_character_size(name);
    if (size != 0) {
      shown.append(name.substr(0, size));
    } else {
      // Each byte of a character that is not visible, or else one byte
      // that starts no well-formed character.
      uint32_t code = 0;
      size = std::max<size_t>(utf8_sequence(name, &code), 1);
      for (size_t i = 0; i < size; ++i) {
        append_escaped(&shown, static_cast<unsigned char>(name[i]));
      }
    }
    name.remove_prefix(size);
  }
  return shown;
}

std::string shown_value(std::string_view value) {
  std::string shown;
  for (const char c : value) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || c == '\\') {
      append_escaped(&shown, byte);
    } else {
      shown.push_back(c);
    }
  }
  return shown;
}

std::string mark_diagnostic(std::string_view table, byte_order_mark mark) {
  switch (mark) {
    case byte_order_mark::none:
      return "";
    case byte_order_mark::utf8:
      return line_of(
          table, "warning: UTF-8 byte order mark: save the table without BOM");
    case byte_order_mark::utf16le:
    case byte_order_mark::utf16be:
      break;
  }
  return line_of(
      table, "warning: UTF-16 byte order mark: save the table as ANSI text");
}

std::string long_line_diagnostic(std::string_view table, uint64_t line) {
  if (line == 0) return "";
  return warning_at(table, line,
                    "over 79 characters; the rest is read as a line");
}

std::string stop_diagnostic(std::string_view table, const stop_report& stop) {
  if (stop.line == 0 || stop.later_data_lines == 0) return "";
  std::string text = repeat_of(stop);
  text += "; ";
  text += std::to_string(stop.later_data_lines);
  text += stop.later_data_lines == 1 ? " line ignored" : " lines ignored";
  return warning_at(table, stop.line, text);
}

std::string failure_diagnostic(std::string_view file, const io_result& failure,
                               std::string_view system_text,
                               std::string_view missing_directory) {
  std::string text;
  if (failure.at != step::none && !names_its_step(failure.why)) {
    text.append(text_of(failure.at)).append(": ");
  }
  if (failure.why == reason::none && failure.code != 0) {
    text += printable_name(system_text);
  } else if (failure.why == reason::directory_missing &&
             !missing_directory.empty()) {
    text += "No directory " + printable_name(missing_directory) +
            ": create it first";
  } else {
    text += text_of(failure.why);
  }
  return line_of(file, text);
}

}  // namespace tabulor
