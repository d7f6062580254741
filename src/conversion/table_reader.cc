#include "conversion/table_reader.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

namespace tabulor {
namespace {

// Bytes asked of the source at a time.
constexpr size_t kBlockSize = 64 * 1024;

// Raw bytes needed to cut the next table line without reading more: its
// characters, then a CR and an LF that may turn out to be one LF.
constexpr size_t kLookahead = kTableLineMax + 2;

// The line rules' bytes lie within a table line, which the buffer always
// holds whole: with them in hand, a line start can be judged as it is cut.
static_assert(kLineStartBytes >= 1 && kLineStartBytes <= kTableLineMax);

constexpr char kCtrlZ = 0x1a;

// Byte classes for the tokenizer.
enum : unsigned char {
  kFirstDelimiter = 1,  // ends token 0
  kLaterDelimiter = 2,  // ends tokens 1 onwards
  kTextEnd = 4,         // NUL: the rest of the line is not looked at
};

constexpr std::array<unsigned char, 256> make_byte_classes() {
  std::array<unsigned char, 256> classes{};
  for (const char c : kFirstTokenDelimiters) {
    classes[static_cast<unsigned char>(c)] |= kFirstDelimiter;
  }
  for (const char c : kLaterTokenDelimiters) {
    classes[static_cast<unsigned char>(c)] |= kLaterDelimiter;
  }
  classes[0] = kTextEnd;
  return classes;
}

constexpr std::array<unsigned char, 256> kByteClasses = make_byte_classes();

unsigned char byte_class(char c) {
  return kByteClasses[static_cast<unsigned char>(c)];
}

// Whether the table line starting at `at` of `buffer`, which holds `end`
// bytes, is a data line. NUL bytes stand in for the rules' bytes past `end`:
// a caller judges only a line whose LF, or whose kLineStartBytes bytes, come
// before `end`, or a line at the end of the input.
bool starts_data_line(const char* buffer, size_t at, size_t end) {
  const unsigned char* const line =
      reinterpret_cast<const unsigned char*>(buffer + at);
  if (end - at >= kLineStartBytes) return is_data_line(line);
  unsigned char start[kLineStartBytes] = {};
  std::memcpy(start, line, end - at);
  return is_data_line(start);
}

// Just past the last LF in [from, to), or `from` when there is none.
size_t last_line_end(const char* buffer, size_t from, size_t to) {
  for (size_t at = to; at > from; --at) {
    if (buffer[at - 1] == '\n') return at;
  }
  return from;
}

// Whether a line starting in [from, to), where `from` starts one, is longer
// than a table line. Each step looks at the next kTableLineMax bytes: when
// an LF is among them, every line up to the last of them is short.
bool cuts_a_line(const char* buffer, size_t from, size_t to) {
  while (to - from >= kTableLineMax) {
    const size_t next = last_line_end(buffer, from, from + kTableLineMax);
    if (next == from) return true;  // or a CR LF just past: done exactly
    from = next;
  }
  return false;
}

// The data lines that start in [from, to) of `buffer` (`end` bytes), where
// `from` starts a line and none is cut: one after every LF, and at `from`.
// Only where no line is cut do the LFs alone mark every line start. Each
// line start in [from, to) must be one that starts_data_line() may judge.
uint64_t count_data_line_starts(const char* buffer, size_t from, size_t to,
                                size_t end) {
  if (from == to) return 0;
  uint64_t count = starts_data_line(buffer, from, end) ? 1 : 0;
  const unsigned char* const b = reinterpret_cast<const unsigned char*>(buffer);
  // Up to here the rules' bytes of every line start lie before `end`, and
  // the rules read them in place: plain arithmetic on neighbouring bytes,
  // which compilers vectorize.
  const size_t in_place =
      std::min(to, end - std::min(end, kLineStartBytes - 1));
  size_t at = from + 1;
  // Counted in bytes, 255 positions at a time, so that a vector holds as
  // many counters as bytes.
  while (at < in_place) {
    const size_t chunk_end = in_place - at > 255 ? at + 255 : in_place;
    uint8_t starts = 0;
    for (; at < chunk_end; ++at) {
      const bool data = is_data_line(b + at);
      starts += static_cast<uint8_t>((b[at - 1] == '\n') & data);
    }
    count += starts;
  }
  for (; at < to; ++at) {
    if (buffer[at - 1] == '\n' && starts_data_line(buffer, at, end)) ++count;
  }
  return count;
}

// The data lines that start in [from, to) of `buffer` (`end` bytes), cut as
// next_table_line() cuts them, with *column the characters of the current
// table line before `from`.
uint64_t count_data_lines_exactly(const char* buffer, size_t from, size_t to,
                                  size_t end, size_t* column) {
  uint64_t count = 0;
  size_t at_column = *column;
  for (size_t at = from; at < to; ++at) {
    if (at_column == 0 && starts_data_line(buffer, at, end)) ++count;
    // A CR of a CR LF that would pass the limit starts a piece of its own
    // here, which is empty, as the table line it belongs to would be.
    at_column = buffer[at] == '\n' || at_column + 1 == kTableLineMax
                    ? 0
                    : at_column + 1;
  }
  *column = at_column;
  return count;
}

// The byte order mark that `size` bytes at `start` begin with.
byte_order_mark mark_at(const char* start, size_t size) {
  const std::string_view head(start, size < 3 ? size : 3);
  if (head.starts_with("\xEF\xBB\xBF")) return byte_order_mark::utf8;
  if (head.starts_with("\xFF\xFE")) return byte_order_mark::utf16le;
  if (head.starts_with("\xFE\xFF")) return byte_order_mark::utf16be;
  return byte_order_mark::none;
}

}  // namespace

void table_reader::kept_text::keep(std::string_view token) {
  // A token lies within one table line, so it always fits.
  assert(token.size() <= sizeof chars);
  std::memcpy(chars, token.data(), token.size());
  size = token.size();
}

table_reader::table_reader(byte_source& table, hash_seed seed)
    : source_(table),
      buffer_(new char[kBlockSize]),
      emitted_{text_set(seed), text_set(seed)} {}

std::optional<mapping_pair> table_reader::next_pair() {
  std::string_view text;
  while (!stopped_ && next_table_line(&text)) {
    // Comment lines and empty lines carry no tokens.
    const bool accepted = data_line_ && accept_line(text);
    // The first rest of a long line read as a data line is told of, also
    // one that stops the output.
    if (continues_line_ && long_line_ == 0 && data_line_) {
      long_line_ = line_;
    }
    if (accepted) {
      if (first_appearances_.size() < kLinesKept) {
        first_appearances_.push_back({std::string(kept_.byte_text.view()),
                                      std::string(kept_.unicode_text.view()),
                                      line_});
      }
      return mapping_pair{kept_.byte_text.view(), kept_.unicode_text.view()};
    }
  }
  // After the stop every line is dropped, whatever it holds; the rest of
  // the table is still read to its end (where a read error counts too), and
  // its data lines are counted for the report.
  count_later_lines();
  return std::nullopt;
}

// Takes the tokens of a data line into the kept texts and applies the drop
// and stop rules to them. Returns true when the kept pair is accepted.
bool table_reader::accept_line(std::string_view text) {
  const line_tokens tokens = tokenize_table_line(text);
  if (tokens.count >= 2) kept_.byte_text.keep(tokens.token[1]);
  if (tokens.count >= 4) kept_.unicode_text.keep(tokens.token[3]);

  // Every data line is judged on the kept texts, even one that supplied
  // none of them. A Unicode text of "00" marks a byte without a character,
  // and such a line never stops the output.
  const std::string_view unicode_text = kept_.unicode_text.view();
  if (unicode_text == "00") return false;
  // No line has supplied a pair yet.
  if (unicode_text.empty()) return false;
  // A byte or a character that comes a second time means the table has
  // begun to assign values anew (a second table, or a slip in this one):
  // the mapping ends there for good. Once either text is found, what the
  // sets hold no longer matters.
  if (!emitted_.byte_texts.insert(kept_.byte_text.view())) {
    set_stop(tokens.count, true);
    return false;
  }
  if (!emitted_.unicode_texts.insert(unicode_text)) {
    set_stop(tokens.count, false);
    return false;
  }
  return true;
}

// Notes, for the report, what the current line repeated, with the stop.
void table_reader::set_stop(int token_count, bool byte_text_repeats) {
  stopped_ = true;
  stop_.line = line_;
  // A line that gave no text (a line of spaces, an indented comment)
  // repeats the pair kept from an earlier line.
  stop_.repeated = token_count < 2     ? repeated_value::kept_pair
                   : byte_text_repeats ? repeated_value::byte_text
                                       : repeated_value::unicode_text;
  const bool unicode = stop_.repeated == repeated_value::unicode_text;
  stop_.text = unicode ? kept_.unicode_text.view() : kept_.byte_text.view();
  for (const first_appearance& seen : first_appearances_) {
    if ((unicode ? seen.unicode_text : seen.byte_text) == stop_.text) {
      stop_.first_line = seen.line;
      break;
    }
  }
}

// Counts the data lines in the rest of the input, as next_table_line()
// would cut it, a block at a time rather than a call a line: the fast way
// where no line in a block is cut, the exact way byte by byte elsewhere.
void table_reader::count_later_lines() {
  uint64_t count = 0;
  // Characters of the current table line so far: the stopping line was
  // taken whole, or cut, so a table line starts here.
  size_t column = 0;
  for (fill_buffer(); begin_ < end_; fill_buffer()) {
    const char* const buffer = buffer_.get();
    // Up to the last LF, so that the next block starts a line; without one
    // in sight, short of the end by the bytes that the line rules read past
    // a line start, which the next block then holds.
    size_t to = end_;
    if (!input_ended_) {
      to = last_line_end(buffer, begin_, end_);
      if (to == begin_) to = end_ - (kLineStartBytes - 1);
    }
    if (column == 0 && !cuts_a_line(buffer, begin_, to)) {
      count += count_data_line_starts(buffer, begin_, to, end_);
    } else {
      count += count_data_lines_exactly(buffer, begin_, to, end_, &column);
    }
    begin_ = to;
  }
  stop_.later_data_lines = count;
}

// Moves the uncut bytes to the front of the buffer and reads until at least
// kLookahead of them are there or the input has ended.
void table_reader::fill_buffer() {
  if (input_ended_ || end_ - begin_ >= kLookahead) return;
  char* const buffer = buffer_.get();
  std::memmove(buffer, buffer + begin_, end_ - begin_);
  end_ -= begin_;
  begin_ = 0;
  while (!input_ended_ && end_ < kLookahead) {
    const std::ptrdiff_t n = source_.read(buffer + end_, kBlockSize - end_);
    if (n <= 0) {
      input_ended_ = true;
      read_failed_ = n < 0;
      break;
    }
    // Ctrl-Z marks the end of a text file: nothing after it is read.
    const void* ctrl_z = std::memchr(buffer + end_, kCtrlZ, n);
    if (ctrl_z != nullptr) {
      end_ = static_cast<const char*>(ctrl_z) - buffer;
      input_ended_ = true;
      break;
    }
    end_ += n;
  }
}

// Cuts the next table line off the input, notes whether it is a data line,
// and returns its text without the LF, or false at the end of the input. A
// table line is what one bounded read of a text stream gives: up to and
// including the first LF, where a CR LF counts as one LF, but never more than
// kTableLineMax characters.
bool table_reader::next_table_line(std::string_view* text) {
  fill_buffer();
  const size_t available = end_ - begin_;
  if (available == 0) return false;
  const char* line = buffer_.get() + begin_;
  if (line_ == 0) mark_ = mark_at(line, available);
  // A line's number counts the LFs before it; the rest of a cut line keeps
  // the number of the line it belongs to.
  line_ += line_ended_ ? 1 : 0;
  continues_line_ = !line_ended_;
  // The kLookahead bytes in hand hold the line rules' bytes.
  data_line_ = starts_data_line(line, 0, available);
  const size_t window = available < kLookahead ? available : kLookahead;
  const char* lf = static_cast<const char*>(std::memchr(line, '\n', window));
  if (lf != nullptr) {
    const size_t raw_size = lf - line + 1;
    const size_t cr = lf > line && lf[-1] == '\r' ? 1 : 0;
    if (raw_size - cr <= kTableLineMax) {
      *text = std::string_view(line, raw_size - 1 - cr);
      begin_ += raw_size;
      line_ended_ = true;
      return true;
    }
  }
  // No line end within reach: the line is cut after kTableLineMax
  // characters. None of them is a CR LF, which would need the LF in reach.
  const size_t size = available < kTableLineMax ? available : kTableLineMax;
  *text = std::string_view(line, size);
  begin_ += size;
  line_ended_ = false;
  return true;
}

line_tokens tokenize_table_line(std::string_view line) {
  line_tokens tokens;
  const char* p = line.data();
  const char* const end = p + line.size();
  while (tokens.count < 4) {
    const unsigned char delimiter =
        tokens.count == 0 ? kFirstDelimiter : kLaterDelimiter;
    while (p < end && (byte_class(*p) & delimiter)) ++p;
    if (p == end || (byte_class(*p) & kTextEnd)) break;
    const char* start = p;
    while (p < end && !(byte_class(*p) & (delimiter | kTextEnd))) ++p;
    tokens.token[tokens.count++] = std::string_view(start, p - start);
    if (p == end || (byte_class(*p) & kTextEnd)) break;
    ++p;  // the delimiter that ended the token belongs to neither token
  }
  return tokens;
}

}  // namespace tabulor
