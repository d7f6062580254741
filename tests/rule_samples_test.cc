// Checks the sample tables that other checks are only as strong as against
// the reader's own definitions: the table the benchmark peers are compared
// on (tests/data/separators.cp) and the fuzzer's seed corpus. A separator or
// a line rule changed in the reader fails here until the samples hold it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "conversion/table_reader.h"
#include "reference_model.h"
#include "test_util.h"

namespace tabulor {
namespace {

const std::string kSeparatorTable =
    TABULOR_SOURCE_DIR "/tests/data/separators.cp";
const std::string kCorpus = TABULOR_SOURCE_DIR "/fuzz/corpus";

// A seed's first byte picks how the fuzzer splits it into reads; the rest
// is the table.
std::string seed_table(const std::filesystem::path& seed) {
  const std::string bytes = read_file(seed.string());
  return bytes.empty() ? bytes : bytes.substr(1);
}

// What a sample table shows of the rules, as the reader sees them.
struct rule_uses {
  std::set<unsigned char> ending_first;  // bytes that end token 0
  std::set<unsigned char> in_first;      // bytes within token 0
  std::set<unsigned char> ending_later;  // bytes that end tokens 1 to 3
  std::set<unsigned char> in_later;      // bytes within tokens 1 to 3
  std::set<unsigned char> not_data;      // first bytes of other lines
};

// A byte as a message names it.
int byte_value(char c) { return static_cast<unsigned char>(c); }

// Notes the bytes that token `t` of `text` holds, and the one ending it.
void note_token(std::string_view text, std::string_view token, int t,
                rule_uses* uses) {
  for (const char c : token) {
    (t == 0 ? uses->in_first : uses->in_later).insert(c);
  }
  const size_t end = token.data() + token.size() - text.data();
  if (end < text.size()) {
    (t == 0 ? uses->ending_first : uses->ending_later).insert(text[end]);
  }
}

// The uses in the lines of `table` that start it or follow an LF, up to the
// line `stop` (0: all of them).
void add_uses(std::string_view table, rule_uses* uses, uint64_t stop = 0) {
  uint64_t line = 1;
  for (size_t at = 0; at < table.size() && line != stop; ++line) {
    unsigned char start[kLineStartBytes] = {};
    std::memcpy(start, table.data() + at,
                std::min(kLineStartBytes, table.size() - at));
    size_t end = std::min(table.find('\n', at), table.size());
    const size_t next = end + 1;
    if (end > at && table[end - 1] == '\r') --end;
    if (is_data_line(start)) {
      const std::string_view text = table.substr(at, end - at);
      const line_tokens tokens = tokenize_table_line(text);
      for (int t = 0; t < tokens.count; ++t) {
        note_token(text, tokens.token[t], t, uses);
      }
    } else {
      uses->not_data.insert(start[0]);
    }
    at = next;
  }
}

// The uses in the lines of `table` that come before its stop, which alone
// give mapping lines.
rule_uses uses_before_stop(std::string_view table) {
  rule_uses uses;
  add_uses(table, &uses, reference_conversion(table).stop.line);
  return uses;
}

// Expects each separator to end a token in each place where it does, and
// each byte that separates in one place only to stand in a token in the
// other. The LF that the definitions hold ends the line, not a token.
void expect_every_separator(const rule_uses& uses) {
  const std::string_view first = kFirstTokenDelimiters;
  const std::string_view later = kLaterTokenDelimiters;
  for (const char c : first) {
    if (c == '\n') continue;
    EXPECT_TRUE(uses.ending_first.contains(c))
        << "no token 0 ends at byte " << byte_value(c);
    if (later.find(c) == std::string_view::npos) {
      EXPECT_TRUE(uses.in_later.contains(c))
          << "no later token holds byte " << byte_value(c);
    }
  }
  for (const char c : later) {
    if (c == '\n') continue;
    EXPECT_TRUE(uses.ending_later.contains(c))
        << "no later token ends at byte " << byte_value(c);
    if (first.find(c) == std::string_view::npos) {
      EXPECT_TRUE(uses.in_first.contains(c))
          << "no token 0 holds byte " << byte_value(c);
    }
  }
}

// Expects a line that is not a data line to open with every byte that can
// open one, the CR left out when the table has LF line ends only.
void expect_every_line_kind(const rule_uses& uses, bool with_cr) {
  for (int first = 0; first < 256; ++first) {
    if (!with_cr && first == '\r') continue;
    bool opens_other = false;
    for (int next = 0; next < 256 && !opens_other; ++next) {
      if (!with_cr && next == '\r') continue;
      unsigned char start[kLineStartBytes];
      start[0] = static_cast<unsigned char>(first);
      std::fill(start + 1, start + kLineStartBytes,
                static_cast<unsigned char>(next));
      opens_other = !is_data_line(start);
    }
    if (opens_other) {
      EXPECT_TRUE(uses.not_data.contains(static_cast<unsigned char>(first)))
          << "no line that is not a data line opens with byte " << first;
    }
  }
}

TEST(RuleSamples, ThePeersTableHoldsEverySeparatorAndLineKind) {
  // The peers read LF line ends only (their test takes the CRs out).
  const rule_uses uses = uses_before_stop(read_file(kSeparatorTable));
  expect_every_separator(uses);
  expect_every_line_kind(uses, false);
}

TEST(RuleSamples, TheSeedCorpusHoldsEverySeparatorAndLineKind) {
  expect_every_separator(uses_before_stop(seed_table(kCorpus + "/separators")));
  rule_uses corpus;
  for (const auto& seed : std::filesystem::directory_iterator(kCorpus)) {
    add_uses(seed_table(seed.path()), &corpus);
  }
  expect_every_line_kind(corpus, true);
}

}  // namespace
}  // namespace tabulor
