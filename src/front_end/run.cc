#include "front_end/run.h"

#include "conversion/convert_table.h"
#include "front_end/mapping_file.h"
#include "front_end/path_walk.h"
#include "front_end/system.h"

namespace tabulor {
namespace {

// Console messages end their lines with LF, which the console writes as its
// system ends lines; only the mapping file always has CR LF.
void say(byte_sink& console, std::string_view before, std::string_view name,
         std::string_view after) {
  std::string message;
  message.reserve(before.size() + name.size() + after.size());
  message.append(before).append(name).append(after);
  // The run's outcome is in its files and exit status; a console that
  // cannot take the message does not change either.
  (void)console.write(message);
}

// Whether a code page number can name files and stand inside the quoted
// names of the header.
bool usable_code_page_number(std::string_view number) {
  // No file on the tool's native system has a control character or a
  // double quote in its name, and either would break the header's lines or
  // quotes.
  for (const char c : number) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '"') return false;
  }
  return true;
}

// The table, as the conversion reads it.
class table_source : public byte_source {
 public:
  table_source(file_system& system, file_handle& file)
      : system_(system), file_(file) {}

  std::ptrdiff_t read(char* buffer, size_t capacity) override {
    size_t got = 0;
    if (!system_.read(file_, buffer, capacity, &got).ok()) return -1;
    return static_cast<std::ptrdiff_t>(got);
  }

 private:
  file_system& system_;
  file_handle& file_;
};

// Opens the table `name` for reading. Links on its way are followed as
// walk() allows; another user's table is read like any other.
io_result open_table(file_system& system, const std::string& name,
                     file_handle* file, file_status* status) {
  for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
    walk_end end;
    if (io_result r = walk(system, name, &end); !r.ok()) return r;
    if (end.status.type == file_type::missing ||
        end.status.type == file_type::directory) {
      return {error_kind::not_found, 0};
    }
    io_result r =
        system.open_for_reading(end.directory, end.name, file, status);
    if (r.ok() && same_file(*status, end.status)) return r;
    file->reset();
    if (r.ok() || changed_since(system, end.directory, end.name, end.status)) {
      continue;  // replaced meanwhile
    }
    return r;
  }
  return {error_kind::not_found, 0};
}

// What the user is told at the end of a run.
enum class run_message { not_found, not_written, created };

// A mapping file that cannot be opened is reported as the table is: the
// run could not start. Once it could, every failure is a file not written.
run_message message_for_open(const io_result& opened) {
  return opened.kind == error_kind::not_found ? run_message::not_found
                                              : run_message::not_written;
}

run_message convert(const run_names& names, std::string_view code_page_number,
                    file_system& system) {
  // The table comes first: without it, the mapping file is left untouched.
  file_handle table_file;
  file_status table_status;
  if (!open_table(system, names.table_name, &table_file, &table_status).ok()) {
    return run_message::not_found;
  }
  table_source table(system, table_file);
  mapping_file mapping(system);
  if (io_result opened = mapping.open(names.mapping_file_name, table_status);
      !opened.ok()) {
    return message_for_open(opened);
  }
  const conversion_outcome outcome = convert_table(
      table, mapping, names.code_set_name, code_page_number, random_seed());
  // A table read in part would give a wrong mapping.
  if (outcome.table != error_kind::none) return run_message::not_found;
  if (outcome.mapping != error_kind::none) return run_message::not_written;
  return mapping.commit().ok() ? run_message::created
                               : run_message::not_written;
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

int run_conversion(std::string_view code_page_number, byte_sink& console,
                   file_system& system) {
  const run_names names = derive_names(code_page_number);
  run_message message = run_message::not_written;
  try {
    message = convert(names, code_page_number, system);
  } catch (...) {
    // Whatever escaped the run (memory, above all) has unwound it, and so
    // removed its temporary file: the mapping file was not written.
  }
  switch (message) {
    case run_message::not_found:
      say(console, "\nFile ", names.table_name, " Not Found.\n\n");
      return 0;
    case run_message::not_written:
      say(console, "\nFile ", names.mapping_file_name, " Not Written.\n\n");
      return 1;
    case run_message::created:
      break;
  }
  say(console, "\nUCM File ", names.mapping_file_name, " created\n\n");
  return 0;
}

int run_command_line(int argc, const char* const* argv, byte_sink& console) {
  // Only the first character is tested for "-": an empty argument is an
  // (empty) code page number.
  if (argc != 2 || argv[1][0] == '-' || !usable_code_page_number(argv[1])) {
    say(console, "\nCode Page Number Expected. Example: tabulor 300\n\n", "",
        "");
    return 0;
  }
  return run_conversion(argv[1], console, system_file_system());
}

}  // namespace tabulor
