#include "conversion/convert_table.h"

#include <new>
#include <optional>
#include <stdexcept>

#include "conversion/mapping_writer.h"
#include "conversion/table_reader.h"

namespace tabulor {

conversion_outcome convert_table(byte_source& table, byte_sink& mapping,
                                 std::string_view code_set_name,
                                 std::string_view code_page_number,
                                 hash_seed seed) {
  conversion_outcome outcome;
  try {
    table_reader reader(table, seed);
    text_output out(mapping);
    write_header(out, code_set_name, code_page_number);
    while (std::optional<mapping_pair> pair = reader.next_pair()) {
      write_mapping(out, *pair);
    }
    write_trailer(out);
    outcome.table_read_whole = !reader.read_failed();
    outcome.stop = reader.stop();
    outcome.mark = reader.mark();
    outcome.long_line = reader.long_line();
    if (!flush_text(out)) outcome.mapping = mapping_outcome::unwritten;
  } catch (const std::bad_alloc&) {
    // Only the repeat search, and a sink that holds the whole file, grow
    // with the table.
    outcome.mapping = mapping_outcome::out_of_memory;
  } catch (const std::length_error&) {
    // A container asked to outgrow its max_size(), which a 32-bit address
    // space reaches before memory runs out.
    outcome.mapping = mapping_outcome::out_of_memory;
  }
  return outcome;
}

}  // namespace tabulor
