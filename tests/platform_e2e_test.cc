// What differs between the systems the tool runs on: file sizes and dates
// past 32 bits, device names, and paths past Windows' MAX_PATH. Every case
// runs on every build.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "e2e_fixture.h"
#include "test_util.h"

namespace tabulor {
namespace {

constexpr off_t kThreeGiB = off_t{3} << 30;

TEST_F(TabulorTest, ConvertsAndReplacesFilesPastTwoGiBAndPast2038) {
  // Sparse files: a table whose Ctrl-Z ends it long before its size does,
  // and old mapping files that are large, or dated 2040. A 32-bit build
  // without 64-bit file offsets and times cannot even look at them.
  const struct {
    const char* name;
    off_t old_size;
    time_t old_date;
  } cases[] = {
      {"a table of 3 GiB", 3, 0},
      {"an old mapping file of 3 GiB", kThreeGiB, 0},
      {"an old mapping file dated 2040", 3, time_t{2208988800}},
  };
  write_file(path("300.cp"), kSmallTable + "\x1a");
  ASSERT_EQ(truncate(path("300.cp").c_str(), kThreeGiB), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path(kMapping300), "old");
    ASSERT_EQ(truncate(path(kMapping300).c_str(), c.old_size), 0);
    if (c.old_date != 0) {
      const timespec times[2] = {{c.old_date, 0}, {c.old_date, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, path(kMapping300).c_str(), times, 0), 0);
    }
    const child_result result = run({"300"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, created_message(kMapping300));
    EXPECT_TRUE(same_bytes(mapping_with("300", kSmallCharmap),
                           read_file(path(kMapping300))));
  }
}

TEST_F(TabulorTest, TakesNoDeviceForATable) {
  // Names that Windows programs take for devices, whose reads never end or
  // never come. The tool opens the file of that name on every system:
  // there is none here.
  for (const char* number : {"NUL", "nul", "CON", "AUX", "COM1", "LPT1"}) {
    SCOPED_TRACE(number);
    const child_result result = run({number});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, not_found_message(std::string(number) + ".cp"));
    EXPECT_EQ(files(), std::set<std::string>{});
  }
}

TEST_F(TabulorTest, ConvertsTablesDeeperThanMaxPath) {
  // Five levels of 60 characters: past the 260 characters of MAX_PATH,
  // within what every file system takes.
  const std::string level(60, 'd');
  std::string number;
  std::string table_directory = run_directory();
  std::string mapping_directory = path("zel-" + level);
  ASSERT_EQ(mkdir(mapping_directory.c_str(), 0755), 0);
  for (int depth = 0; depth < 5; ++depth) {
    number += level + "/";
    table_directory += "/" + level;
    ASSERT_EQ(mkdir(table_directory.c_str(), 0755), 0);
    if (depth > 0) {
      mapping_directory += "/" + level;
      ASSERT_EQ(mkdir(mapping_directory.c_str(), 0755), 0);
    }
  }
  number += "300";
  write_file(table_directory + "/300.cp", kSmallTable);
  ASSERT_GT(table_directory.size(), 260u);
  const child_result result = run({number});
  const std::string mapping = "zel-" + number + "_p100-2006.ucm";
  EXPECT_EQ(result.output, created_message(mapping));
  EXPECT_TRUE(same_bytes(mapping_with(number, kSmallCharmap),
                         read_file(path(mapping))));
}

}  // namespace
}  // namespace tabulor
