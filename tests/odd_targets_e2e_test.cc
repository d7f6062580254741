// Mapping files in odd places: FIFOs, full file systems, directories the
// user may not write or read. Rows that need root (to run as another user,
// or to mount) skip without it. Shared sticky directories have a file of
// their own.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "e2e_fixture.h"
#include "test_util.h"

namespace tabulor {
namespace {

const std::string kMappingOfSmallTable = mapping_with("300", kSmallCharmap);

// A directory's inode flags (chattr), set for the lifetime of this object
// and cleared at its end, so that the test's directory can be removed.
class directory_flags {
 public:
  directory_flags(const std::string& directory, int flags)
      : fd_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    int old = 0;
    set_ = fd_ >= 0 && ioctl(fd_, FS_IOC_GETFLAGS, &old) == 0 &&
           (old |= flags, ioctl(fd_, FS_IOC_SETFLAGS, &old) == 0);
    flags_ = flags;
  }
  ~directory_flags() {
    int old = 0;
    if (set_ && ioctl(fd_, FS_IOC_GETFLAGS, &old) == 0) {
      old &= ~flags_;
      ioctl(fd_, FS_IOC_SETFLAGS, &old);
    }
    if (fd_ >= 0) close(fd_);
  }
  directory_flags(const directory_flags&) = delete;
  directory_flags& operator=(const directory_flags&) = delete;

  bool set() const { return set_; }

 private:
  int fd_;
  int flags_ = 0;
  bool set_ = false;
};

// The inode of a file, or 0.
ino_t inode_of(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

struct odd_target {
  const char* name;
  // Prepares the run directory, which holds 300.cp; may set the options.
  std::function<void(child_options&)> prepare;
  // The message the run must give: "created", "not found" or "not written".
  const char* outcome;
  // Checks the files afterwards.
  std::function<void()> check;
};

TEST_F(TabulorTest, EachEndsWithAnHonestMessageAndNothingLeftBehind) {
  TABULOR_POSIX_ONLY();
  const odd_target cases[] = {
      {"a FIFO without a reader",
       [this](child_options&) {
         ASSERT_EQ(mkfifo(path(kMapping300).c_str(), 0644), 0);
       },
       "not found", [] {}},
      {"a directory the user may not write, with a file the user may",
       [this](child_options& options) {
         write_file(path(kMapping300), "old");
         ASSERT_EQ(chmod(path(kMapping300).c_str(), 0666), 0);
         ASSERT_EQ(chmod(run_directory().c_str(), 0555), 0);
         options.as_nobody = geteuid() == 0;  // root may write anywhere
       },
       "created",
       [this] {
         EXPECT_TRUE(
             same_bytes(kMappingOfSmallTable, read_file(path(kMapping300))));
       }},
      {"a directory the user may not write, without the file",
       [this](child_options& options) {
         ASSERT_EQ(chmod(run_directory().c_str(), 0555), 0);
         options.as_nobody = geteuid() == 0;
       },
       "not found", [] {}},
      {"a drop box, which the user may write but not read",
       [this](child_options& options) {
         ASSERT_EQ(chmod(run_directory().c_str(), geteuid() == 0 ? 0733 : 0333),
                   0);
         options.as_nobody = geteuid() == 0;
       },
       "created",
       [this] {
         EXPECT_TRUE(
             same_bytes(kMappingOfSmallTable, read_file(path(kMapping300))));
       }},
  };
  for (const odd_target& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chmod(run_directory().c_str(), 0755), 0);
    ASSERT_EQ(std::system(("rm -rf '" + run_directory() + "'/* '" +
                           run_directory() + "'/.[!.]*")
                              .c_str()),
              0);
    write_file(path("300.cp"), kSmallTable);
    child_options options;
    c.prepare(options);
    const child_result result = run({"300"}, options);
    const std::string expected = std::string(c.outcome) == "created"
                                     ? created_message(kMapping300)
                                 : std::string(c.outcome) == "not found"
                                     ? not_found_message("300.cp")
                                     : not_written_message(kMapping300);
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.status, std::string(c.outcome) == "not written" ? 1 : 0);
    ASSERT_EQ(chmod(run_directory().c_str(), 0755), 0);
    EXPECT_EQ(temporary_file(), "");
    c.check();
  }
}

TEST_F(TabulorTest, WritesIntoAFifoWithAReaderRoundAfterRound) {
  TABULOR_POSIX_ONLY();
  // The reader is the test's own descriptor, open before the run starts,
  // as a waiting `cat` would be; the run must open the FIFO once and never
  // hang, however often it is done.
  write_file(path("300.cp"), kSmallTable);
  ASSERT_EQ(mkfifo(path(kMapping300).c_str(), 0644), 0);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    const int reader =
        open(path(kMapping300).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // A writer of the test's own keeps the reader from seeing the end of
    // the FIFO before the run has written to it.
    const int writer = open(path(kMapping300).c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const child_result result = run({"300"});
    EXPECT_EQ(result.output, created_message(kMapping300));
    close(writer);
    ASSERT_EQ(fcntl(reader, F_SETFL, 0), 0);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<size_t>(n));
    }
    close(reader);
    EXPECT_TRUE(same_bytes(kMappingOfSmallTable, received));
  }
  EXPECT_EQ(files(), (std::set<std::string>{"300.cp", kMapping300}));
}

TEST_F(TabulorTest, KeepsTheNewContentPrivateWhileItIsWritten) {
  TABULOR_POSIX_ONLY();
  // Seen while a FIFO table holds the run mid-conversion: the temporary
  // file of a replaced 0644 file is 0600; that of a new file is what the
  // umask gives any new file.
  const std::string table = distinct_pairs(100000);
  for (const bool replaces : {true, false}) {
    SCOPED_TRACE(replaces ? "replaced" : "new");
    unlink(path(kMapping300).c_str());
    unlink(path("300.cp").c_str());
    if (replaces) {
      write_file(path(kMapping300), "old");
      ASSERT_EQ(chmod(path(kMapping300).c_str(), 0644), 0);
    }
    child_options options;
    options.umask = 022;
    held_run held =
        start_held("300", table.substr(0, table.size() / 2), options);
    EXPECT_EQ(mode_of(path(temporary_file())), replaces ? 0600 : 0644);
    const std::string rest = table.substr(table.size() / 2);
    ASSERT_EQ(write(held.table_fd, rest.data(), rest.size()),
              static_cast<ssize_t>(rest.size()));
    EXPECT_EQ(finish_held(held).output, created_message(kMapping300));
    EXPECT_EQ(mode_of(path(kMapping300)), 0644);
  }
}

TEST_F(TabulorTest, ReportsAFileSystemWithoutAFreeInodeAsNotWritten) {
  TABULOR_POSIX_ONLY();
  // A small tmpfs over the run directory, filled up to its last inode: the
  // temporary file cannot be made, and the old file is kept.
  if (!mount_tmpfs("size=1m,nr_inodes=8")) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  write_file(path("300.cp"), kSmallTable);
  write_file(path(kMapping300), "old");
  for (int i = 0;; ++i) {
    const int fd = open(path("filler" + std::to_string(i)).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      ASSERT_EQ(errno, ENOSPC);
      break;
    }
    close(fd);
  }
  const child_result result = run({"300"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, not_written_message(kMapping300));
  EXPECT_EQ(read_file(path(kMapping300)), "old");
  EXPECT_EQ(temporary_file(), "");
}

}  // namespace
}  // namespace tabulor

namespace tabulor {
namespace {

TEST_F(TabulorTest, KeepsTheOldFileWhenAWriteInPlaceHasNoRoom) {
  TABULOR_POSIX_ONLY();
  // In place, nobody's run in a directory nobody may not write: the room
  // for the new content is known to be there before the old is touched.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody";
  const std::string old_content(5000, 'o');
  const std::string table = distinct_pairs(5000);  // a mapping of 100 KB
  {
    SCOPED_TRACE("a file size limit");
    write_file(path("300.cp"), table);
    write_file(path(kMapping300), old_content);
    ASSERT_EQ(chmod(path(kMapping300).c_str(), 0666), 0);
    ASSERT_EQ(chmod(run_directory().c_str(), 0555), 0);
    child_options options;
    options.as_nobody = true;
    options.file_size_limit = 64 * 1024;
    const child_result result = run({"300"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, not_written_message(kMapping300));
    EXPECT_TRUE(read_file(path(kMapping300)) == old_content);
    ASSERT_EQ(chmod(run_directory().c_str(), 0755), 0);
  }
  SCOPED_TRACE("a full file system");
  if (!mount_tmpfs("size=256k")) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(path("300.cp"), table);
  write_file(path(kMapping300), old_content);
  ASSERT_EQ(chmod(path(kMapping300).c_str(), 0666), 0);
  // What is left, about 40 KB, is less than the new content needs.
  write_file(path("filler"), std::string(150 * 1024, 'f'));
  ASSERT_EQ(chmod(run_directory().c_str(), 0555), 0);
  // The blocks of the file, and of the file system, are given back.
  const auto blocks = [this](struct stat* file, struct statvfs* fs) {
    ASSERT_EQ(stat(path(kMapping300).c_str(), file), 0);
    ASSERT_EQ(statvfs(run_directory().c_str(), fs), 0);
  };
  struct stat file_before, file_after;
  struct statvfs fs_before, fs_after;
  blocks(&file_before, &fs_before);
  child_options options;
  options.as_nobody = true;
  const child_result result = run({"300"}, options);
  blocks(&file_after, &fs_after);
  ASSERT_EQ(chmod(run_directory().c_str(), 0755), 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.output, not_written_message(kMapping300));
  EXPECT_TRUE(read_file(path(kMapping300)) == old_content);
  EXPECT_EQ(file_after.st_blocks, file_before.st_blocks);
  EXPECT_EQ(fs_after.f_bfree, fs_before.f_bfree);
}

TEST_F(TabulorTest, WritesInPlaceAFileThatAStickyDirectoryKeeps) {
  TABULOR_POSIX_ONLY();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody";
  // The directory's owner's file, which nobody may write but, the directory
  // being sticky, not replace: a plain open writes into it.
  write_file(path("300.cp"), kSmallTable);
  write_file(path(kMapping300), "old");
  ASSERT_EQ(chmod(path(kMapping300).c_str(), 0666), 0);
  ASSERT_EQ(chmod(run_directory().c_str(), 01777), 0);
  const ino_t before = inode_of(path(kMapping300));
  child_options options;
  options.as_nobody = true;
  const child_result result = run({"300"}, options);
  EXPECT_EQ(result.output, created_message(kMapping300));
  EXPECT_TRUE(same_bytes(kMappingOfSmallTable, read_file(path(kMapping300))));
  EXPECT_EQ(inode_of(path(kMapping300)), before);
  EXPECT_EQ(temporary_file(), "");
}

TEST_F(TabulorTest, WritesInPlaceWhereTheDirectoryKeepsItsNames) {
  TABULOR_POSIX_ONLY();
  // An append-only directory takes new names but lets none be removed or
  // replaced, an immutable one takes none: a temporary file there could
  // never take the old one's place, nor go again.
  const struct {
    const char* name;
    int flags;
    bool exists;
    const char* outcome;
    const char* reason;
  } cases[] = {
      {"append-only, an existing file", FS_APPEND_FL, true, "created", ""},
      {"append-only, a new file", FS_APPEND_FL, false, "not found",
       "Its directory is append-only"},
      {"immutable, an existing file", FS_IMMUTABLE_FL, true, "created", ""},
      {"an ordinary directory", 0, true, "replaced", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(path("300.cp"), kSmallTable);
    unlink(path(kMapping300).c_str());
    if (c.exists) write_file(path(kMapping300), "old");
    const ino_t before = inode_of(path(kMapping300));
    child_result result;
    {
      directory_flags flags(run_directory(), c.flags);
      if (c.flags != 0 && !flags.set()) {
        GTEST_SKIP() << "cannot set a directory's flags here (needs root, "
                        "and a file system with them)";
      }
      result = run({"300"});
      EXPECT_EQ(temporary_file(), "");
    }
    const std::string outcome = c.outcome;
    if (outcome == "not found") {
      EXPECT_EQ(result.output, not_found_message("300.cp"));
      EXPECT_EQ(result.errors,
                diagnostic(kMapping300 + ": cannot create it: " + c.reason));
      EXPECT_EQ(files(), std::set<std::string>{"300.cp"});
      continue;
    }
    EXPECT_EQ(result.output, created_message(kMapping300));
    EXPECT_TRUE(same_bytes(kMappingOfSmallTable, read_file(path(kMapping300))));
    // In place: the same file; replaced: a new one.
    EXPECT_EQ(inode_of(path(kMapping300)) == before, outcome == "created");
  }
}

TEST_F(TabulorTest, WritesInPlaceOnAFileSystemThatCountsNoBlocks) {
  TABULOR_POSIX_ONLY();
  // ramfs reports no blocks at all: it has no room to check, and cannot
  // set any aside.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as nobody";
  if (!mount_file_system("ramfs", "")) GTEST_SKIP() << "cannot mount ramfs";
  write_file(path("300.cp"), distinct_pairs(5000));
  write_file(path(kMapping300), "old");
  ASSERT_EQ(chmod(path(kMapping300).c_str(), 0666), 0);
  ASSERT_EQ(chmod(run_directory().c_str(), 0555), 0);
  child_options options;
  options.as_nobody = true;
  const child_result result = run({"300"}, options);
  ASSERT_EQ(chmod(run_directory().c_str(), 0755), 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, created_message(kMapping300));
  EXPECT_TRUE(same_bytes(mapping_with("300", distinct_charmap(5000)),
                         read_file(path(kMapping300))));
}

TEST_F(TabulorTest, RefusesABlockDeviceAtTheMappingName) {
  TABULOR_POSIX_ONLY();
  // A loop device over a scratch file: what a disk would be.
  const std::string backing = run_directory() + "/../backing";
  write_file(backing, std::string(64 * 1024, 'd'));
  FILE* attach = popen(
      ("losetup --find --show '" + backing + "' 2>/dev/null").c_str(), "r");
  char device[64] = {};
  const bool attached =
      attach != nullptr && std::fgets(device, sizeof device, attach) != nullptr;
  if (attach != nullptr) pclose(attach);
  if (!attached) GTEST_SKIP() << "cannot make a loop device here (needs root)";
  std::string loop(device);
  loop.pop_back();  // its line end
  write_file(path("300.cp"), kSmallTable);
  // By a relative link from /tmp/tabulor-e2e-*/work, as qemu-user needs
  // (see WritesADeviceDirectly).
  ASSERT_EQ(symlink(("../../.." + loop).c_str(), path(kMapping300).c_str()), 0);
  const child_result result = run({"300"});
  EXPECT_EQ(std::system(("losetup -d " + loop).c_str()), 0);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, not_found_message("300.cp"));
  EXPECT_EQ(result.errors,
            diagnostic(kMapping300 + ": Is a device, not a file"));
  EXPECT_EQ(read_file(backing), std::string(64 * 1024, 'd'));
}

}  // namespace
}  // namespace tabulor
