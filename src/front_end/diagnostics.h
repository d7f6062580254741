// The lines a run writes on standard error, to say what its one message on
// standard output cannot: why a run failed, why a mapping is shorter than
// its table, and a table saved in a form the tool does not read. Each line
// is "tabulor: FILE: ..." (or "tabulor: FILE:LINE: ...") and ends with LF.

#ifndef TABULOR_FRONT_END_DIAGNOSTICS_H_
#define TABULOR_FRONT_END_DIAGNOSTICS_H_

#include <string>
#include <string_view>

#include "conversion/table_reader.h"
#include "platform/failure.h"

namespace tabulor {

// About a table that starts with `mark`; "" for none.
std::string mark_diagnostic(std::string_view table, byte_order_mark mark);

// About the stop at the first repeat in `table`, when it dropped at least
// one data line; "" otherwise.
std::string stop_diagnostic(std::string_view table, const stop_report& stop);

// Why `file` failed: the `step` that failed, if named, and `failure`'s
// reason, or else `system_text`, the system's words for its code.
std::string failure_diagnostic(std::string_view file, const char* step,
                               const io_result& failure,
                               std::string_view system_text);

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_DIAGNOSTICS_H_
