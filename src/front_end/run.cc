#include "front_end/run.h"

#include "conversion/convert_table.h"
#include "front_end/diagnostics.h"
#include "front_end/mapping_file.h"
#include "front_end/path_walk.h"
#include "platform/system.h"
#include "platform/visible.h"

namespace tabulor {
namespace {

// Messages end their lines with LF, which standard output writes as its
// system ends lines; only the mapping file always has CR LF.
void say(system_calls& system, std::string_view before, std::string_view name,
         std::string_view after) {
  std::string message;
  message.reserve(before.size() + name.size() + after.size());
  message.append(before).append(name).append(after);
  // The run's outcome is in its files and exit status; an output that
  // cannot take the message does not change either.
  (void)system.write_standard_output(message);
}

// Whether a code page number can name files and stand, as it is, in the
// messages of standard output and inside the quoted names of the header.
bool usable_code_page_number(std::string_view number) {
  while (!number.empty()) {
    // A double quote would end the header's quoted names.
    if (number.front() == '"') return false;
    // Anything but a visible character could act on a terminal, hide in a
    // line or reorder it, and so forge what the line says; bytes that are
    // not UTF-8 are no text at all.
    const size_t size = visible_character_size(number);
    if (size == 0) return false;
    number.remove_prefix(size);
  }
  return true;
}

// The table, as the conversion reads it. It keeps the first failure.
class table_source : public byte_source {
 public:
  table_source(system_calls& system, file_handle& file)
      : system_(system), file_(file) {}

  std::ptrdiff_t read(char* buffer, size_t capacity) override {
    size_t got = 0;
    if (io_result r = system_.read(file_, buffer, capacity, &got); !r.ok()) {
      if (failure_.ok()) failure_ = r;
      return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
  }

  const io_result& failure() const { return failure_; }

 private:
  system_calls& system_;
  file_handle& file_;
  io_result failure_;
};

// Opens the table `name` for reading. Links on its way are followed as
// walk() allows; another user's table is read like any other, but for a
// FIFO or device planted in a shared sticky directory, which could hold the
// run forever. Only once the file opened is the one judged does the run
// wait on it, as a FIFO table waits for its writer.
io_result open_table(system_calls& system, const std::string& name,
                     file_handle* file, file_status* status) {
  return open_walked(system, name, [&](walk_end& end) {
    if (end.status.type == file_type::missing) {
      return refuse(reason::no_such_file);
    }
    // Opening a socket fails (ENXIO): said as of the mapping file.
    if (end.status.type == file_type::socket) {
      return refuse(reason::is_a_socket);
    }
    if (end.status.type != file_type::regular &&
        !may_use(end.status, end.directory_status, system.user())) {
      return refuse(reason::others_file);
    }
    const io_result r =
        system.open_for_reading(end.directory, end.name, file, status);
    const open_attempt opened = confirm(system, end, r, *status, file);
    if (opened.outcome != open_attempt::opened) return opened;
    if (io_result begun = system.begin_reading(*file); !begun.ok()) {
      return open_attempt{open_attempt::failed, begun};
    }
    return opened;
  });
}

// What the user is told at the end of a run.
enum class run_message { not_found, not_written, created };

// The state of one run: its names, its message, and what decided it.
struct run_state {
  run_names names;
  run_message message = run_message::not_written;
  // Behind a not-found or not-written message: the failure, with its step,
  // and the name of the file it concerns, the table's or the mapping
  // file's.
  io_result failure;
  const std::string* failed_file = nullptr;
  // The directory the mapping file needs that is missing.
  std::string missing_directory;
  // A temporary file the system would not remove, and why.
  std::string left_behind;
  io_result left_failure;
  // What the table gave to warn of.
  stop_report stop;
  byte_order_mark mark = byte_order_mark::none;
  uint64_t long_line = 0;
};

void fail(run_state& run, run_message message, const io_result& failure,
          const std::string& file) {
  run.message = message;
  run.failure = failure;
  run.failed_file = &file;
}

// Says on standard error what the message on standard output cannot: of a
// failed run, only what failed, a byte order mark, which may be why, and a
// temporary file left behind. A standard error that cannot take it changes
// nothing.
void explain(const run_state& run, system_calls& system) {
  const std::string& table = run.names.table_name;
  std::string lines = mark_diagnostic(table, run.mark);
  if (run.message == run_message::created) {
    lines += long_line_diagnostic(table, run.long_line);
    lines += stop_diagnostic(table, run.stop);
  } else {
    lines += failure_diagnostic(
        *run.failed_file, run.failure,
        run.failure.code != 0 ? system.error_text(run.failure.code) : "",
        run.missing_directory);
  }
  if (!run.left_behind.empty()) {
    const io_result& left = run.left_failure;
    lines +=
        failure_diagnostic(run.left_behind, left,
                           left.code != 0 ? system.error_text(left.code) : "");
  }
  if (!lines.empty()) (void)system.write_standard_error(lines);
}

// Writes the run's message on standard output, and on standard error
// what it cannot say.
void tell(const run_state& run, system_calls& system) {
  const run_names& names = run.names;
  switch (run.message) {
    case run_message::not_found:
      say(system, "\nFile ", names.table_name, " Not Found.\n\n");
      break;
    case run_message::not_written:
      say(system, "\nFile ", names.mapping_file_name, " Not Written.\n\n");
      break;
    case run_message::created:
      say(system, "\nUCM File ", names.mapping_file_name, " created\n\n");
      break;
  }
  explain(run, system);
}

// Converts the open `table` into `mapping`, and puts the mapping in place.
void fill_mapping(run_state& run, std::string_view code_page_number,
                  system_calls& system, table_source& table,
                  mapping_file& mapping) {
  const run_names& names = run.names;
  const hash_seed seed{system.random_bits(), system.random_bits()};
  const conversion_outcome outcome = convert_table(
      table, mapping, names.code_set_name, code_page_number, seed);
  run.stop = outcome.stop;
  run.mark = outcome.mark;
  run.long_line = outcome.long_line;
  // A table read in part would give a wrong mapping: it is reported as a
  // table that could not be read.
  if (!outcome.table_read_whole) {
    return fail(run, run_message::not_found,
                at_step(step::read, table.failure()), names.table_name);
  }
  switch (outcome.mapping) {
    case mapping_outcome::written:
      break;
    case mapping_outcome::unwritten:
      return fail(run, run_message::not_written, mapping.write_failure(),
                  names.mapping_file_name);
    case mapping_outcome::out_of_memory:
      return fail(run, run_message::not_written,
                  decided(error_kind::failed, reason::out_of_memory),
                  names.mapping_file_name);
  }
  if (io_result r = mapping.commit(); !r.ok()) {
    return fail(run, run_message::not_written, r, names.mapping_file_name);
  }
  run.message = run_message::created;
}

void convert(run_state& run, std::string_view code_page_number,
             system_calls& system) {
  const run_names& names = run.names;
  // The table comes first: without it, the mapping file is left untouched.
  file_handle table_file;
  file_status table_status;
  if (io_result r =
          open_table(system, names.table_name, &table_file, &table_status);
      !r.ok()) {
    return fail(run, run_message::not_found, r, names.table_name);
  }
  table_source table(system, table_file);
  mapping_file mapping(system);
  if (io_result r = mapping.prepare(names.mapping_file_name, table_status);
      !r.ok()) {
    // Only the mapping file's directory is for the user to make.
    if (r.why == reason::no_such_directory) {
      r.why = reason::directory_missing;
      run.missing_directory = mapping.missing_directory();
    }
    // A mapping file that cannot be opened, as a plain open would refuse
    // it, is reported as the table is: the run could not start. No room or
    // an I/O error is a file not written.
    return fail(run,
                r.kind == error_kind::refused ? run_message::not_found
                                              : run_message::not_written,
                r, names.mapping_file_name);
  }
  fill_mapping(run, code_page_number, system, table, mapping);
  const std::string temporary = mapping.temporary_name();
  if (io_result r = mapping.remove_temporary(); !r.ok()) {
    run.left_behind = temporary;
    run.left_failure = r;
  }
}

}  // namespace

run_names derive_names(std::string_view code_page_number) {
  run_names names;
  names.table_name.append(code_page_number).append(".cp");
  names.code_set_name.append("zel-")
      .append(code_page_number)
      .append("_p100-2006");
  names.mapping_file_name = names.code_set_name + ".ucm";
  return names;
}

int run_conversion(std::string_view code_page_number, system_calls& system) {
  run_state run;
  run.names = derive_names(code_page_number);
  try {
    convert(run, code_page_number, system);
  } catch (...) {
    // Whatever escaped the run (memory, above all) has unwound it, and so
    // removed its temporary file: the mapping file was not written.
    fail(run, run_message::not_written,
         decided(error_kind::failed, reason::out_of_memory),
         run.names.mapping_file_name);
  }
  // The run is over, and so is what decides its status: telling of it
  // cannot change it, not even for want of memory to compose the lines.
  try {
    tell(run, system);
  } catch (...) {
  }
  return run.message == run_message::not_written ? 1 : 0;
}

int run_command_line(int argc, const char* const* argv, system_calls& system) {
  // Only the first character is tested for "-": an empty argument is an
  // (empty) code page number.
  if (argc != 2 || argv[1][0] == '-' || !usable_code_page_number(argv[1])) {
    say(system, "\nCode Page Number Expected. Example: tabulor 300\n\n", "",
        "");
    return 0;
  }
  return run_conversion(argv[1], system);
}

int run_process(int argc, const char* const* argv, system_calls& system) {
  system.prepare_process();
  try {
    return run_command_line(argc, argv, system);
  } catch (...) {
    // The run catches what escapes it; this is for the little around it,
    // such as deriving the names, which has no file to remove.
    return 1;
  }
}

}  // namespace tabulor
