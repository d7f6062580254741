// The whole conversion of one code page table into its mapping file.

#ifndef TABULOR_CONVERSION_CONVERT_TABLE_H_
#define TABULOR_CONVERSION_CONVERT_TABLE_H_

#include <string_view>

#include "conversion/byte_stream.h"
#include "conversion/table_reader.h"
#include "conversion/text_set.h"

namespace tabulor {

// What became of the mapping file's content.
enum class mapping_outcome : unsigned char {
  written,        // all of it went to the sink
  unwritten,      // the sink refused some of it
  out_of_memory,  // the table holds more pairs than memory does
};

struct conversion_outcome {
  // False when a read error cut the table short.
  bool table_read_whole = true;
  mapping_outcome mapping = mapping_outcome::written;
  // What the user may want to know of a table converted in full.
  stop_report stop;
  byte_order_mark mark = byte_order_mark::none;
  uint64_t long_line = 0;  // see table_reader::long_line()

  bool complete() const {
    return table_read_whole && mapping == mapping_outcome::written;
  }
};

// Reads the table from `table` and writes the whole mapping file to
// `mapping`: the header with the two names, a mapping line for every
// accepted pair, and the trailer. Only a complete outcome means that
// `mapping` received the whole file. `seed` keys the repeat search's hash.
conversion_outcome convert_table(byte_source& table, byte_sink& mapping,
                                 std::string_view code_set_name,
                                 std::string_view code_page_number,
                                 hash_seed seed);

}  // namespace tabulor

#endif  // TABULOR_CONVERSION_CONVERT_TABLE_H_
