// The lines a run writes on standard error, to say what its one message on
// standard output cannot: why a run failed, and a temporary file it left;
// a table saved in a form the tool does not read, a line longer than a
// table line, and why the mapping is shorter than its table. Each line
// is "tabulor: FILE: ..." or "tabulor: FILE:LINE: ...", with "warning: "
// after the position for a table that was still converted, and ends with
// LF. What comes from outside, names and values from the table, is escaped
// (see printable_name() and shown_value()), so that standard error holds
// no control character and is valid UTF-8 whatever the table or the name.

#ifndef TABULOR_FRONT_END_DIAGNOSTICS_H_
#define TABULOR_FRONT_END_DIAGNOSTICS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "conversion/table_reader.h"
#include "platform/failure.h"

namespace tabulor {

// About a table that starts with `mark`; "" for none.
std::string mark_diagnostic(std::string_view table, byte_order_mark mark);

// About the rest of the long line `line` of `table`, which was read as a
// data line of its own; "" for line 0.
std::string long_line_diagnostic(std::string_view table, uint64_t line);

// About the stop at the first repeat in `table`, when it dropped at least
// one data line; "" otherwise.
std::string stop_diagnostic(std::string_view table, const stop_report& stop);

// Why `file` failed: the step that failed (failure.at), unless the reason
// names it, and the reason, or else `system_text`, the system's words for
// the failure's code. A missing directory is named by `missing_directory`.
std::string failure_diagnostic(std::string_view file, const io_result& failure,
                               std::string_view system_text,
                               std::string_view missing_directory = {});

// `name` as standard error shows it: each character a code page number may
// hold (visible, by the rule of platform/visible.h, and no double quote)
// as it is, but the backslash; each byte of a backslash, of a character a
// number may not hold, and each byte that is not part of well-formed
// UTF-8, as \xHH. No two names are shown alike.
std::string printable_name(std::string_view name);

// `value` from the table, with every byte outside 0x21-0x7E, and the
// backslash, as \xHH: the mapping file's own notation for bytes. A value
// is a token, which holds no space: it needs no quotes.
std::string shown_value(std::string_view value);

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_DIAGNOSTICS_H_
