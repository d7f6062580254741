// One run of the tool: from a code page number to its mapping file.

#ifndef TABULOR_FRONT_END_RUN_H_
#define TABULOR_FRONT_END_RUN_H_

#include <string>
#include <string_view>

#include "platform/system.h"

namespace tabulor {

// The names a run derives from its code page number, which is used verbatim:
// never parsed, trimmed or checked for digits.
struct run_names {
  std::string table_name;         // "300.cp"
  std::string code_set_name;      // "zel-300_p100-2006"
  std::string mapping_file_name;  // "zel-300_p100-2006.ucm"
};

run_names derive_names(std::string_view code_page_number);

// Converts the table of `code_page_number` in the current directory into
// its mapping file through `system`, writes the one message of the run to
// its standard output, and on its standard error why the run failed (and
// a temporary file it could not remove), or that the table has a byte
// order mark, that the rest of a line over 79 characters was read as a
// line, and where a repeat cut the mapping short. Returns the exit status:
// 0, or 1 when the mapping file could not be written completely or put in
// place (Not Written); writing the message and the lines cannot change it.
// The mapping file then keeps its old content, if it had one, but for the
// exceptions that mapping_file::commit() names.
int run_conversion(std::string_view code_page_number, system_calls& system);

// The whole command line: checks that it holds exactly one argument that
// does not start with "-", holds no double quote, and is well-formed UTF-8
// of visible characters alone (see platform/visible.h), then runs the
// conversion. Returns the exit status.
int run_command_line(int argc, const char* const* argv, system_calls& system);

// The whole process: makes it ready for its run (prepare_process()), then
// runs the command line. Returns the exit status.
int run_process(int argc, const char* const* argv, system_calls& system);

}  // namespace tabulor

#endif  // TABULOR_FRONT_END_RUN_H_
