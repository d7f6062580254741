// Names as typed, beyond ASCII: the same files, header bytes and messages
// on every build, and the same numbers refused. On Windows, under wine, each
// row runs in a locale whose ANSI code page cannot hold the name, or would turn
// it into another by best fit; the locales are built into the test's own
// directory, as no language pack need be installed.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e_fixture.h"
#include "test_util.h"

namespace tabulor {
namespace {

class NamesTest : public TabulorTest {
 protected:
  // The environment of a run in `locale` ("ru_RU"): on Windows its UTF-8
  // locale, built on first use; false when it cannot be built.
  bool in_locale(const std::string& locale, child_options* options) {
    if (!testing_windows_build()) return true;
    const std::string locales = run_directory() + "/../locales";
    const std::string name = locale + ".UTF-8";
    struct stat st;
    if (stat((locales + "/" + name).c_str(), &st) != 0 &&
        std::system(("mkdir -p '" + locales + "' && localedef -i " + locale +
                     " -f UTF-8 '" + locales + "/" + name + "' 2>/dev/null")
                        .c_str()) != 0) {
      return false;
    }
    options->environment = {"LOCPATH=" + locales, "LC_ALL=" + name};
    return true;
  }

  void make_directory(const std::string& name) {
    ASSERT_EQ(mkdir(path(name).c_str(), 0755), 0);
  }
};

#define TABULOR_IN_LOCALE(locale, options)                          \
  if (!in_locale(locale, &options))                                 \
  GTEST_SKIP() << "cannot build the locale " << locale << " here: " \
               << "localedef, or the locales package, is missing"

const std::string kUmlaut = "\xC3\x84rger";              // Ärger
const std::string kBeetle = "\xD0\x96\xD1\x83\xD0\xBA";  // Жук
const std::string kEuro = "\xE2\x82\xAC";

TEST_F(NamesTest, ConvertsTheTableNamedAndNoOtherThatBestFitWouldGive) {
  // Russian Windows holds no "Ä" in its ANSI code page, 1251, and its best
  // fit makes it "A".
  child_options options;
  TABULOR_IN_LOCALE("ru_RU", options);
  for (const std::string& directory :
       {kUmlaut, std::string("Arger"), "zel-" + kUmlaut,
        std::string("zel-Arger")}) {
    make_directory(directory);
  }
  write_file(path(kUmlaut + "/300.cp"), "A 41 B 41\r\n");
  write_file(path("Arger/300.cp"), "A 42 B 42\r\n");
  const std::string number = kUmlaut + "/300";
  const child_result result = run({number}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, created_message("zel-" + number + "_p100-2006.ucm"));
  EXPECT_EQ(result.errors, "");
  EXPECT_TRUE(same_bytes(mapping_with(number, "<U0041> \\x41 |0\r\n"),
                         read_file(path("zel-" + number + "_p100-2006.ucm"))));
  EXPECT_EQ(files("zel-Arger"), std::set<std::string>{});
}

TEST_F(NamesTest, ConvertsNamesOutsideTheAnsiCodePage) {
  // English Windows holds no Cyrillic in its ANSI code page, 1252; the
  // euro sign it holds at a byte of its own, 0x80, which is not UTF-8.
  for (const std::string& directory : {kBeetle, kEuro + "1"}) {
    SCOPED_TRACE(directory);
    child_options options;
    TABULOR_IN_LOCALE("en_US", options);
    make_directory(directory);
    make_directory("zel-" + directory);
    write_file(path(directory + "/300.cp"), kSmallTable);
    const std::string number = directory + "/300";
    const child_result result = run({number}, options);
    EXPECT_EQ(result.output,
              created_message("zel-" + number + "_p100-2006.ucm"));
    // The code set name and alias carry the name's UTF-8 bytes, as on
    // Linux.
    EXPECT_TRUE(
        same_bytes(mapping_with(number, kSmallCharmap),
                   read_file(path("zel-" + number + "_p100-2006.ucm"))));
  }
}

TEST_F(NamesTest, WritesNamesAsUtf8WhenRedirected) {
  child_options options;
  TABULOR_IN_LOCALE("ru_RU", options);
  const child_result result = run({kBeetle + "/9"}, options);
  EXPECT_EQ(result.output, not_found_message(kBeetle + "/9.cp"));
  EXPECT_EQ(result.errors,
            diagnostic(kBeetle + "/9.cp: No such file or directory"));
}

TEST_F(NamesTest, RefusesANameWindowsCannotHold) {
  if (!testing_windows_build()) GTEST_SKIP() << "Linux holds any name";
  for (const std::string number : {"a|b", "a<b", "a?b"}) {
    SCOPED_TRACE(number);
    const child_result result = run({number});
    EXPECT_EQ(result.output, not_found_message(number + ".cp"));
    EXPECT_TRUE(result.errors.starts_with("tabulor: " + number + ".cp: "))
        << result.errors;
    EXPECT_EQ(files(), std::set<std::string>{});
  }
}

// `code` in UTF-8, surrogates included.
std::string utf8(uint32_t code) {
  const auto byte = [](uint32_t value) { return static_cast<char>(value); };
  if (code < 0x80) return std::string(1, byte(code));
  if (code < 0x800) return {byte(0xC0 | code >> 6), byte(0x80 | (code & 0x3F))};
  if (code < 0x10000) {
    return {byte(0xE0 | code >> 12), byte(0x80 | (code >> 6 & 0x3F)),
            byte(0x80 | (code & 0x3F))};
  }
  return {byte(0xF0 | code >> 18), byte(0x80 | (code >> 12 & 0x3F)),
          byte(0x80 | (code >> 6 & 0x3F)), byte(0x80 | (code & 0x3F))};
}

TEST_F(NamesTest, RefusesANumberThatCouldHideOrForgeALine) {
  child_options options;
  TABULOR_IN_LOCALE("en_US", options);
  const struct {
    const char* name;
    std::vector<uint32_t> codes;
  } classes[] = {
      {"C1 controls", {0x80, 0x85, 0x9B, 0x9D, 0x9F}},
      {"format characters",
       {0x00AD, 0x0600, 0x061C, 0x180E, 0x200B, 0x200D, 0x200E, 0x202E, 0x2060,
        0x2064, 0x2066, 0x2069, 0xFEFF, 0xFFF9, 0x110BD, 0x1D173, 0xE0001,
        0xE0041, 0xE007F}},
      {"line and paragraph separators", {0x2028, 0x2029}},
      {"spaces but U+0020", {0x00A0, 0x1680, 0x2000, 0x200A, 0x202F, 0x3000}},
      {"noncharacters", {0xFDD0, 0xFDEF, 0xFFFE, 0xFFFF, 0x1FFFE, 0x10FFFF}},
      {"private use", {0xE000, 0xF8FF, 0xF0000, 0x10FFFD}},
      {"unassigned", {0x0378, 0x2065, 0xFFF0, 0x1FAFF, 0x323B0, 0xE0080}},
      {"variation selectors", {0x180B, 0xFE00, 0xFE0F, 0xE0100, 0xE01EF}},
      {"Hangul fillers and other default-ignorables",
       {0x115F, 0x1160, 0x3164, 0xFFA0, 0x034F, 0x17B4}},
      {"a blank symbol", {0x2800}},
  };
  // Each character or byte inside a number, with its class.
  std::vector<std::pair<std::string, std::string>> numbers;
  const auto add = [&](const char* why, std::string_view inside) {
    std::string number = "3";
    number.append(inside).append("0");
    numbers.emplace_back(why, number);
  };
  for (const auto& c : classes) {
    for (const uint32_t code : c.codes) add(c.name, utf8(code));
  }
  if (!testing_windows_build()) {
    // Bytes that are not UTF-8, which a Windows command line cannot hold:
    // C1 as bytes, overlong forms, surrogates, values past U+10FFFF, stray
    // and cut sequences.
    for (const char* bytes :
         {"\x80", "\x9B", "\x9F", "\xC0\xAF", "\xC1\x81", "\xE0\x80\xAF",
          "\xF0\x80\x80\xAF", "\xED\xA0\x80", "\xED\xBF\xBF",
          "\xF4\x90\x80\x80", "\xF7\xBF\xBF\xBF", "\xBF", "\xC3", "\xE2\x82",
          "\xFE", "\xFF"}) {
      add("not UTF-8", bytes);
    }
  }
  for (const auto& [why, number] : numbers) {
    SCOPED_TRACE(why + (": " + hex_dump(number)));
    // Were it accepted, the run would convert this table.
    write_file(path(number + ".cp"), kSmallTable);
    const child_result result = run({number}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, usage_message());
    EXPECT_EQ(result.errors, "");
    EXPECT_EQ(files(), std::set<std::string>{number + ".cp"});
    ASSERT_EQ(unlink(path(number + ".cp").c_str()), 0);
  }
}

TEST_F(NamesTest, ConvertsLettersMarksDigitsPunctuationAndSymbols) {
  child_options options;
  TABULOR_IN_LOCALE("en_US", options);
  const std::string numbers[] = {
      kUmlaut,
      kBeetle,
      "\xE4\xB8\xAD\xE6\x96\x87",  // 中文
      kEuro,
      "3 0",
      "e\xCC\x81",                             // e and a combining acute accent
      "\xE0\xA4\x95\xE0\xA5\x8D\xE0\xA4\xB7",  // क्ष, with a virama
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",  // שלום, written right to left
      "\xD9\xA3\xD9\xA0\xD9\xA0",          // 300 in Arabic-Indic digits
      "\xC2\xA1\xC2\xB7!",
      "\xF0\x9F\x98\x80",  // U+1F600, beyond the first plane
      "\xF0\xA0\x80\x80",  // U+20000, a CJK ideograph there
  };
  for (const std::string& number : numbers) {
    SCOPED_TRACE(hex_dump(number));
    const std::string mapping = "zel-" + number + "_p100-2006.ucm";
    write_file(path(number + ".cp"), kSmallTable);
    const child_result result = run({number}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, created_message(mapping));
    EXPECT_EQ(result.errors, "");
    EXPECT_TRUE(same_bytes(mapping_with(number, kSmallCharmap),
                           read_file(path(mapping))));
  }
}

// Single quotes around `word` for sh.
std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

TEST_F(NamesTest, ShowsBothStreamsRightOnAConsole) {
  if (!testing_windows_build())
    GTEST_SKIP() << "a matter of the Windows console";
  child_options options;
  TABULOR_IN_LOCALE("ru_RU", options);
  if (std::system("command -v script > /dev/null") != 0) {
    GTEST_SKIP() << "script(1), which gives wine a terminal, is missing";
  }
  // script(1) runs the tool on a pseudo-terminal, where wine gives it a
  // console; each stream then goes through WriteConsoleW, which wine shows
  // in the terminal's UTF-8. Bytes in the ANSI code page would show as
  // something else.
  std::string line;
  for (const std::string& word : command({kBeetle + "/9"})) {
    line += shell_quoted(word) + " ";
  }
  std::string shell = "cd " + shell_quoted(run_directory()) + " && ";
  for (const std::string& variable : options.environment) {
    shell += "export " + shell_quoted(variable) + " && ";
  }
  shell += "script -qc " + shell_quoted(line) + " /dev/null < /dev/null";
  FILE* terminal = popen(shell.c_str(), "r");
  ASSERT_NE(terminal, nullptr);
  std::string shown;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, terminal)) > 0;) {
    shown.append(buffer, n);
  }
  pclose(terminal);
  EXPECT_NE(shown.find("File " + kBeetle + "/9.cp Not Found."),
            std::string::npos)
      << shown;
  EXPECT_NE(
      shown.find("tabulor: " + kBeetle + "/9.cp: No such file or directory"),
      std::string::npos)
      << shown;
}

}  // namespace
}  // namespace tabulor
