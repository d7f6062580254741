// Names as typed, beyond ASCII: the same files, header bytes and messages
// on every build. On Windows, under wine, each row runs in a locale whose
// ANSI code page cannot hold the name, or would turn it into another by
// best fit; the locales are built into the test's own directory, as no
// language pack need be installed.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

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
