// A plain and slow model of the conversion, kept apart from the tool's own
// reader to check it against: the table is first turned into the text a
// CR LF text stream delivers, then read with fgets-style bounded reads into
// an 80-byte buffer, split with strtok_r, and every line is checked against
// a list of all accepted pairs.

#ifndef TABULOR_TESTS_REFERENCE_MODEL_H_
#define TABULOR_TESTS_REFERENCE_MODEL_H_

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion/table_reader.h"

namespace tabulor {

using text_pair = std::pair<std::string, std::string>;  // byte, Unicode

// What the tool makes of `table`: the pairs it accepts, in order, and what
// it reports of the table.
struct reference_result {
  std::vector<text_pair> pairs;
  stop_report stop;
  byte_order_mark mark = byte_order_mark::none;
  uint64_t long_line = 0;  // as table_reader::long_line()
};

reference_result reference_conversion(std::string_view table);

// The pairs the tool accepts from `table`, in order.
std::vector<text_pair> reference_pairs(std::string_view table);

// Whether `report`, from the tool's reader, says what the model says.
bool same_report(const reference_result& model, const stop_report& stop,
                 byte_order_mark mark, uint64_t long_line);

// The mapping lines of `pairs`, with their CR LF line ends.
std::string charmap_lines(const std::vector<text_pair>& pairs);

// The CHARMAP section, between "CHARMAP" and "END CHARMAP", that the tool
// writes for `table`, with its CR LF line ends.
std::string reference_charmap(std::string_view table);

// A random table: short tokens from a small alphabet, so that repeats, "00"
// and carried-over texts are common, mixed with every troublesome byte and
// lines of every length. Line starts and the places between tokens also get
// bytes of any value: a rule the reader has and these tables were not
// written for still shows as a disagreement with the model.
std::string random_table(std::mt19937& random);

}  // namespace tabulor

#endif  // TABULOR_TESTS_REFERENCE_MODEL_H_
