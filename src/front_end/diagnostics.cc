#include "front_end/diagnostics.h"

namespace tabulor {
namespace {

std::string line_of(std::string_view file, std::string_view text) {
  std::string line = "tabulor: ";
  line.append(file).append(": ").append(text).append("\n");
  return line;
}

// What the stopping line repeated, in words.
std::string repeat_of(const stop_report& stop) {
  const std::string where = stop.first_line == 0
                                ? std::string("an earlier line")
                                : "line " + std::to_string(stop.first_line);
  switch (stop.repeated) {
    case repeated_value::byte_text:
      return "byte value " + stop.text + " repeats " + where;
    case repeated_value::unicode_text:
      return "Unicode value " + stop.text + " repeats " + where;
    case repeated_value::kept_pair:
      break;
  }
  return "the line gives no values of its own, so it repeats those of " + where;
}

}  // namespace

std::string mark_diagnostic(std::string_view table, byte_order_mark mark) {
  switch (mark) {
    case byte_order_mark::none:
      return "";
    case byte_order_mark::utf8:
      return line_of(table,
                     "starts with a UTF-8 byte order mark (EF BB BF), which "
                     "is read as part of its first line: save the table as "
                     "plain single-byte text");
    case byte_order_mark::utf16le:
    case byte_order_mark::utf16be:
      break;
  }
  return line_of(table,
                 "starts with a UTF-16 byte order mark, and is read as "
                 "single-byte text, which it is not: save the table as plain "
                 "single-byte text");
}

std::string stop_diagnostic(std::string_view table, const stop_report& stop) {
  if (stop.line == 0 || stop.later_data_lines == 0) return "";
  std::string text;
  if (stop.rest_of_long_line) {
    text =
        "the rest of a line longer than 79 characters, read as a line of "
        "its own: ";
  }
  text += repeat_of(stop);
  text += ": the mapping ends here, and ";
  text += stop.later_data_lines == 1
              ? std::string("1 later data line is")
              : std::to_string(stop.later_data_lines) + " later data lines are";
  text += " not converted";
  std::string file(table);
  file.append(":").append(std::to_string(stop.line));
  return line_of(file, text);
}

std::string failure_diagnostic(std::string_view file, const char* step,
                               const io_result& failure,
                               std::string_view system_text) {
  std::string text;
  if (step != nullptr) text.append(step).append(": ");
  if (failure.reason != nullptr) {
    text += failure.reason;
  } else if (failure.code != 0) {
    text += system_text;
  } else {
    text += "failed";
  }
  return line_of(file, text);
}

}  // namespace tabulor
