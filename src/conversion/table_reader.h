// Reads a code page table and yields the pairs that become mapping lines.
//
// The rules it follows (the text reading, the 79-character table lines,
// comments, tokens, the kept values, the drops and the stop at the first
// repeat) are stated in full in the manual page, doc/tabulor.1, and in
// executable form by the reference model, tests/reference_model.cc, which
// the tests and the fuzzer hold this reader to.

#ifndef TABULOR_CONVERSION_TABLE_READER_H_
#define TABULOR_CONVERSION_TABLE_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "conversion/byte_stream.h"
#include "conversion/mapping_pair.h"
#include "conversion/text_set.h"

namespace tabulor {

// The most characters one table line holds, its LF included.
inline constexpr size_t kTableLineMax = 79;

// A byte order mark at the start of the table, which the reader takes for
// text like any other.
enum class byte_order_mark : unsigned char { none, utf8, utf16le, utf16be };

// Which value the line that stopped the output repeated.
enum class repeated_value : unsigned char {
  byte_text,     // the byte text of an accepted pair
  unicode_text,  // the Unicode text of an accepted pair
  kept_pair,     // the line gave no text of its own: the kept pair repeats
};

// What the stop at the first repeat cost, for telling the user.
struct stop_report {
  // The line of the table line that set the stop: the LFs before it, plus
  // one. 0 when nothing stopped the output.
  uint64_t line = 0;
  repeated_value repeated = repeated_value::kept_pair;
  std::string text;         // the repeated text (the byte text of a pair)
  uint64_t first_line = 0;  // where `text` was first accepted; 0: not kept
  // Data lines (not comments, not empty) after the stopping one.
  uint64_t later_data_lines = 0;
};

class table_reader {
 public:
  // Creates a reader of the table in `table`, which must outlive it. `seed`
  // keys the hash of the repeat search; the pairs do not depend on it.
  table_reader(byte_source& table, hash_seed seed);

  // Returns the next accepted pair, or no pair when the input is exhausted.
  // The returned texts stay valid until the next call. Throws
  // std::bad_alloc or std::length_error when the accepted pairs outgrow
  // memory or the address space.
  std::optional<mapping_pair> next_pair();

  // Whether a read error, rather than the end of the table, ended the input.
  // After the stop the rest of the table is still read, so an error there
  // counts too.
  bool read_failed() const { return read_failed_; }

  // Once next_pair() returned no pair: the stop, if one came.
  const stop_report& stop() const { return stop_; }
  // The byte order mark that the table starts with, if any.
  byte_order_mark mark() const { return mark_; }
  // The first line longer than kTableLineMax characters whose rest was
  // read as a data line of its own (not empty, not a comment), up to the
  // one that stopped the output; 0 for none.
  uint64_t long_line() const { return long_line_; }

 private:
  // A token kept from an earlier line. A token lies within one table line,
  // so it never needs more room than that.
  struct kept_text {
    char chars[kTableLineMax];
    size_t size = 0;
    void keep(std::string_view token);
    std::string_view view() const { return {chars, size}; }
  };

  // Where an accepted pair first appeared, for the first kLinesKept pairs.
  struct first_appearance {
    std::string byte_text;
    std::string unicode_text;
    uint64_t line;
  };
  static constexpr size_t kLinesKept = 4096;

  void fill_buffer();
  bool next_table_line(std::string_view* text);
  bool accept_line(std::string_view text);
  void set_stop(int token_count, bool byte_text_repeats);
  void count_later_lines();

  byte_source& source_;
  // Raw table bytes; [begin_, end_) is not yet cut into lines.
  std::unique_ptr<char[]> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool input_ended_ = false;
  bool read_failed_ = false;

  // The kept texts start empty: no pair before a line supplies one.
  struct {
    kept_text byte_text;
    kept_text unicode_text;
  } kept_;
  // The texts of every accepted pair.
  struct {
    text_set byte_texts;
    text_set unicode_texts;
  } emitted_;
  bool stopped_ = false;  // set at the first repeat, never cleared

  // The line of the table line last cut, and whether it ended in an LF.
  uint64_t line_ = 0;
  bool line_ended_ = true;
  bool continues_line_ = false;  // the last cut was the rest of a long line
  bool data_line_ = false;       // the last cut is a data line
  uint64_t long_line_ = 0;
  std::vector<first_appearance> first_appearances_;
  stop_report stop_;
  byte_order_mark mark_ = byte_order_mark::none;
};

// The rules that tell a table line's kind from its first bytes as they stand
// in the table, a CR LF not yet made one LF. The line reader and the stop's
// count judge every line start with these and nothing else.
//
// How many bytes from a line's start the rules read: the first, and one
// more, which tells a CR LF from a lone CR. Every caller hands over this
// many, and the stop's count reads this far past each line start it judges
// and no further; a rule that needs to see more must raise it. A rule reads
// nothing past the line's own LF, which may be the next line's. Past the end
// of the input, NUL bytes stand in: a NUL ends a line's text as the end does.
inline constexpr size_t kLineStartBytes = 2;

// The rules combine their tests with & and |, not && and ||, so that the
// stop's count, which applies them to every byte of a block, vectorizes.

// An empty line: its LF, or a CR LF, comes first.
constexpr bool is_empty_line(const unsigned char* start) {
  return (start[0] == '\n') | ((start[0] == '\r') & (start[1] == '\n'));
}

// A comment: a line whose first character is ';'.
constexpr bool is_comment_line(const unsigned char* start) {
  return start[0] == ';';
}

// A data line, whose tokens count: neither empty nor a comment.
constexpr bool is_data_line(const unsigned char* start) {
  const bool empty = is_empty_line(start);
  const bool comment = is_comment_line(start);
  return !empty & !comment;
}

// The characters that end token 0 of a data line, and those that end every
// later token: the one definition of the tokenizer's separators. Runs of
// them separate like one; every other byte belongs to a token.
inline constexpr std::string_view kFirstTokenDelimiters{" =i\n", 4};
inline constexpr std::string_view kLaterTokenDelimiters{" =\n", 3};

// The first four tokens of a table line, as the reader sees them.
struct line_tokens {
  std::string_view token[4];
  int count = 0;
};

// Splits the text of a table line (its LF, if any, left off) into tokens,
// at the delimiters above. A NUL byte ends the text. Tokens after the
// fourth are not looked for.
line_tokens tokenize_table_line(std::string_view line);

}  // namespace tabulor

#endif  // TABULOR_CONVERSION_TABLE_READER_H_
