// Runs in a shared sticky directory, such as /tmp, where any user may plant
// a link, a FIFO or a file under the names a run uses; and runs that share
// a directory with each other. The rows that plant files as another user
// need root and skip without it.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

#include "e2e_fixture.h"
#include "test_util.h"

namespace tabulor {
namespace {

// A user who is neither the tester nor nobody.
constexpr uid_t kThirdUser = 4242;

// The whole mapping file a run over the small table writes; the cases that create a file compare
// against it.
const std::string kMappingOfSmallTable = mapping_with("300", kSmallCharmap);

// One row of the shared-directory test: a name for the trace, the code page given to the tool, how
// the directory is set up, which message the run must print, and what must hold of the files
// afterwards.
struct shared_case {
  const char* name;
  // The part before the last '/' is a directory made before the table is written. The mapping name
  // is "zel-" + number + "_p100-2006.ucm", so "sub/9" writes zel-sub/9_p100-2006.ucm, and
  // "zel-sub" becomes a directory part of the path.
  std::string number;
  // Prepares the run directory, which is sticky and open to all and holds
  // NUMBER.cp; may set the options.
  std::function<void(child_options&)> prepare;
  // Either way the exit status must be 0; only the message differs.
  bool created;  // or else not found
  // Checks the files afterwards.
  std::function<void()> check;
};

class SharedDirectoryTest : public TabulorTest {
 protected:
  // A directory beside the run directory, outside it, that planted links point into; the checks
  // look there for writes that must not happen.
  std::string elsewhere() const { return run_directory() + "/../elsewhere"; }

  // A link `name` to `target` in the run directory, owned by `owner`.
  void plant_link(const std::string& target, const std::string& name,
                  uid_t owner) const {
    ASSERT_EQ(symlink(target.c_str(), path(name).c_str()), 0);
    // lchown gives the link itself the owner, whether or not its target exists, so a case can vary
    // who owns a link independently of what it points to.
    ASSERT_EQ(lchown(path(name).c_str(), owner, owner), 0);
  }

  // Empties the run directory and the one beside it.
  void clear() const {
    // Undoes the sticky bit, the group-only mode and the other owner that an earlier case may have
    // set, so each case starts from the same directory.
    ASSERT_EQ(chmod(run_directory().c_str(), 0755), 0);
    ASSERT_EQ(chown(run_directory().c_str(), 0, 0), 0);
    // Only the path is quoted; the globs that follow stay outside the quotes so the shell expands
    // them.
    const std::string quoted = "'" + run_directory() + "'";
    ASSERT_EQ(std::system(("rm -rf " + quoted + "/* " + quoted + "/.[!.]* " +
                           quoted + "/../elsewhere")
                              .c_str()),
              0);
    // Made anew and empty, so a check that nothing arrived there sees only this case's writes.
    ASSERT_EQ(mkdir(elsewhere().c_str(), 0777), 0);
  }
};

TEST_F(SharedDirectoryTest, UsesOnlyTheUsersOrTheOwnersLinksAndFiles) {
  TABULOR_POSIX_ONLY();
  // The cases hand files and links to nobody and to a third user, which only root may do.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files as others";
  const auto elsewhere_is_empty = [this] {
    EXPECT_EQ(files("../elsewhere"), std::set<std::string>{});
  };
  const shared_case cases[] = {
      {"another user's link as a directory part", "sub/9",
       [this](child_options&) {
         // Nobody's link takes the place of the mapping path's directory part in a sticky
         // directory; the run must not follow it into elsewhere.
         plant_link("../elsewhere", "zel-sub", kNobody);
       },
       false, elsewhere_is_empty},
      {"the user's link through another user's directory link", "300",
       [this](child_options&) {
         plant_link("../elsewhere", "hop", kNobody);
         // The user's own link, but it resolves through nobody's link "hop", so the write would
         // still leave the run directory by way of another user's link.
         plant_link("hop/real.ucm", kMapping300, 0);
       },
       false, elsewhere_is_empty},
      {"another user's link as the table", "300",
       [this](child_options&) {
         write_file(elsewhere() + "/secret", kSmallTable);
         ASSERT_EQ(unlink(path("300.cp").c_str()), 0);
         // files() must then list only the link itself: no mapping file and no temporary file.
         plant_link("../elsewhere/secret", "300.cp", kNobody);
       },
       false, [this] { EXPECT_EQ(files(), std::set<std::string>{"300.cp"}); }},
      {"another user's link as the mapping file", "300",
       [this](child_options&) {
         write_file(elsewhere() + "/victim", "precious");
         plant_link("../elsewhere/victim", kMapping300, kNobody);
       },
       false,
       [this] { EXPECT_EQ(read_file(elsewhere() + "/victim"), "precious"); }},
      {"another user's FIFO, with a reader", "300",
       [this](child_options&) {
         ASSERT_EQ(mkfifo(path(kMapping300).c_str(), 0666), 0);
         // A reader is opened on this FIFO before the run; the loop then checks that no byte
         // reached it.
         ASSERT_EQ(chown(path(kMapping300).c_str(), kNobody, kNobody), 0);
       },
       false, [] {}},
      {"another user's regular file, replaced by root", "300",
       [this](child_options&) {
         write_file(path(kMapping300), "theirs");
         ASSERT_EQ(chmod(path(kMapping300).c_str(), 0666), 0);
         // Writable by everyone yet owned by nobody: root running the tool must neither replace it
         // nor change its owner.
         ASSERT_EQ(chown(path(kMapping300).c_str(), kNobody, kNobody), 0);
       },
       false,
       [this] {
         EXPECT_EQ(read_file(path(kMapping300)), "theirs");
         struct stat st;
         ASSERT_EQ(lstat(path(kMapping300).c_str(), &st), 0);
         EXPECT_EQ(st.st_uid, kNobody);
       }},
      {"another user's regular file, replaced by a user", "300",
       [this](child_options& options) {
         // The directory and the file both belong to users other than nobody, who runs the tool,
         // even though mode 0666 lets nobody write the file.
         ASSERT_EQ(chown(run_directory().c_str(), kThirdUser, kThirdUser), 0);
         write_file(path(kMapping300), "theirs");
         ASSERT_EQ(chmod(path(kMapping300).c_str(), 0666), 0);
         options.as_nobody = true;
       },
       false, [this] { EXPECT_EQ(read_file(path(kMapping300)), "theirs"); }},
      {"another member's file in a group's sticky directory", "300",
       [this](child_options&) {
         // 01770 makes a sticky directory writable by its group only, as a shared group directory
         // would be.
         ASSERT_EQ(chmod(run_directory().c_str(), 01770), 0);
         write_file(path(kMapping300), "theirs");
         ASSERT_EQ(chown(path(kMapping300).c_str(), kNobody, kNobody), 0);
       },
       false, [this] { EXPECT_EQ(read_file(path(kMapping300)), "theirs"); }},
      {"another member's FIFO in a group's sticky directory", "300",
       [this](child_options&) {
         ASSERT_EQ(chmod(run_directory().c_str(), 01770), 0);
         ASSERT_EQ(mkfifo(path(kMapping300).c_str(), 0666), 0);
         ASSERT_EQ(chown(path(kMapping300).c_str(), kNobody, kNobody), 0);
       },
       false, [] {}},
      {"another member's link as the mapping file, in a group's directory",
       "300",
       [this](child_options&) {
         ASSERT_EQ(chmod(run_directory().c_str(), 01770), 0);
         write_file(elsewhere() + "/victim", "precious");
         plant_link("../elsewhere/victim", kMapping300, kNobody);
       },
       false,
       [this] { EXPECT_EQ(read_file(elsewhere() + "/victim"), "precious"); }},
      {"another member's link as the table, in a group's directory", "300",
       [this](child_options&) {
         ASSERT_EQ(chmod(run_directory().c_str(), 01770), 0);
         write_file(elsewhere() + "/secret", kSmallTable);
         ASSERT_EQ(unlink(path("300.cp").c_str()), 0);
         plant_link("../elsewhere/secret", "300.cp", kNobody);
       },
       false, [this] { EXPECT_EQ(files(), std::set<std::string>{"300.cp"}); }},
      {"another member's directory, holding a link of theirs", "sub/300",
       [this](child_options&) {
         ASSERT_EQ(chmod(run_directory().c_str(), 01770), 0);
         write_file(elsewhere() + "/victim", "precious");
         ASSERT_EQ(mkdir(path("zel-sub").c_str(), 0755), 0);
         ASSERT_EQ(chown(path("zel-sub").c_str(), kNobody, kNobody), 0);
         // The path matches the mapping name for "sub/300", so the link sits where the tool would
         // write, inside nobody's directory.
         plant_link("../../elsewhere/victim", "zel-sub/300_p100-2006.ucm",
                    kNobody);
       },
       false,
       [this] { EXPECT_EQ(read_file(elsewhere() + "/victim"), "precious"); }},
      {"another user's directory as the table's", "theirs/300",
       [this](child_options&) {
         // The loop has already made "theirs" and put theirs/300.cp in it; this case only gives
         // the directory to nobody.
         ASSERT_EQ(chown(path("theirs").c_str(), kNobody, kNobody), 0);
       },
       false, [] {}},
      {"the user's own link, in a group's directory", "300",
       [this](child_options&) {
         ASSERT_EQ(chmod(run_directory().c_str(), 01770), 0);
         write_file(elsewhere() + "/mine", "old");
         // Owned by the running user, so in the group directory this link is followed and its
         // target gets the mapping.
         plant_link("../elsewhere/mine", kMapping300, 0);
       },
       true,
       [this] {
         EXPECT_TRUE(same_bytes(kMappingOfSmallTable,
                                read_file(elsewhere() + "/mine")));
       }},
      {"another user's device as the table, which reads forever", "300",
       [this](child_options&) {
         ASSERT_EQ(unlink(path("300.cp").c_str()), 0);
         ASSERT_EQ(mknod(path("300.cp").c_str(), S_IFCHR | 0666,
                         makedev(1, 5)),  // /dev/zero
                   0);
         // Reading this table never reaches an end; the run must give up with the not-found
         // message rather than hang.
         ASSERT_EQ(chown(path("300.cp").c_str(), kNobody, kNobody), 0);
       },
       false, [this] { EXPECT_EQ(files(), std::set<std::string>{"300.cp"}); }},
      {"another user's FIFO as the table, which no one may ever write", "300",
       [this](child_options&) {
         ASSERT_EQ(unlink(path("300.cp").c_str()), 0);
         ASSERT_EQ(mkfifo(path("300.cp").c_str(), 0666), 0);
         // No process ever opens this FIFO for writing, so an open for reading that waits for a
         // writer would never return.
         ASSERT_EQ(chown(path("300.cp").c_str(), kNobody, kNobody), 0);
       },
       false, [this] { EXPECT_EQ(files(), std::set<std::string>{"300.cp"}); }},
      {"another user's table, read like any other", "300",
       [this](child_options&) {
         // The owner of a table does not stop it being read; only where the output goes is
         // restricted.
         ASSERT_EQ(chown(path("300.cp").c_str(), kNobody, kNobody), 0);
       },
       true,
       [this] {
         EXPECT_TRUE(
             same_bytes(kMappingOfSmallTable, read_file(path(kMapping300))));
       }},
      {"the user's own link", "300",
       [this](child_options&) {
         write_file(elsewhere() + "/mine", "old");
         plant_link("../elsewhere/mine", kMapping300, 0);
       },
       true,
       [this] {
         EXPECT_TRUE(same_bytes(kMappingOfSmallTable,
                                read_file(elsewhere() + "/mine")));
       }},
      {"the directory owner's link, to the user's directory", "sub/9",
       [this](child_options&) {
         ASSERT_EQ(chown(run_directory().c_str(), kThirdUser, kThirdUser), 0);
         // The link belongs to the directory's owner, so it is followed as a directory part, and
         // the mapping lands in elsewhere as 9_p100-2006.ucm.
         plant_link("../elsewhere", "zel-sub", kThirdUser);
       },
       true,
       [this] {
         EXPECT_TRUE(same_bytes(mapping_with("sub/9", kSmallCharmap),
                                read_file(elsewhere() + "/9_p100-2006.ucm")));
       }},
  };
  for (const shared_case& c : cases) {
    SCOPED_TRACE(c.name);
    clear();
    const size_t cut = c.number.rfind('/');
    if (cut != std::string::npos) {
      // The table's directory must exist before write_file puts NUMBER.cp in it.
      ASSERT_EQ(mkdir(path(c.number.substr(0, cut)).c_str(), 0755), 0);
    }
    write_file(path(c.number + ".cp"), kSmallTable);
    // Sticky and open to all after the table is written; prepare may narrow it to 01770.
    ASSERT_EQ(chmod(run_directory().c_str(), 01777), 0);
    child_options options;
    c.prepare(options);
    // A reader of the FIFO, where there is one: it must get nothing.
    struct stat st;
    const bool fifo =
        lstat(path(kMapping300).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    // O_NONBLOCK lets this open return at once with no writer present; with a reader present, an
    // open for writing by the tool would succeed rather than fail.
    const int reader = fifo ? open(path(kMapping300).c_str(),
                                   O_RDONLY | O_NONBLOCK | O_CLOEXEC)
                            : -1;
    const child_result result = run({c.number}, options);
    EXPECT_EQ(result.status, 0);
    const std::string mapping = "zel-" + c.number + "_p100-2006.ucm";
    EXPECT_EQ(result.output, c.created ? created_message(mapping)
                                       : not_found_message(c.number + ".cp"));
    if (reader >= 0) {
      char byte;
      const ssize_t got = read(reader, &byte, 1);
      // 0 means no writer is left; EAGAIN means a writer is open but nothing was written. Either
      // way no byte arrived.
      EXPECT_TRUE(got == 0 || (got < 0 && errno == EAGAIN)) << got;
      close(reader);
    }
    // Neither a refused nor a finished run may leave its temporary file behind.
    EXPECT_EQ(temporary_file(), "");
    c.check();
  }
}

TEST_F(TabulorTest, TakesNoTemporaryNameThatAnotherUserPlanted) {
  TABULOR_POSIX_ONLY();
  // Process ids are handed out in order: another user may know the run's
  // before it creates its temporary file, and take the names first.
  ASSERT_EQ(chmod(run_directory().c_str(), 01777), 0);
  write_file(path(kMapping300), "old");
  const std::string table = distinct_pairs(1000);
  std::set<std::string> planted;
  // The run gets only half its table first, so it is still reading when the callback, given its
  // process id, plants 200 names of the temporary-file form under that id.
  held_run held =
      start_held("300", table.substr(0, table.size() / 2), {}, [&](pid_t pid) {
        for (int n = 0; n < 200; ++n) {
          const std::string name = ".tabulor-" + std::to_string(pid) + "-" +
                                   std::to_string(n) + ".tmp";
          write_file(path(name), "planted");
          // Only root can hand the planted files to nobody; otherwise they stay owned by the
          // tester.
          if (geteuid() == 0) {
            ASSERT_EQ(chown(path(name).c_str(), kNobody, kNobody), 0);
          }
          planted.insert(name);
        }
      });
  const std::string rest = table.substr(table.size() / 2);
  // The rest of the table lets the held run go on to create its temporary file and finish.
  ASSERT_EQ(write(held.table_fd, rest.data(), rest.size()),
            static_cast<ssize_t>(rest.size()));
  EXPECT_EQ(finish_held(held).output, created_message(kMapping300));
  EXPECT_TRUE(same_bytes(mapping_with("300", distinct_charmap(1000)),
                         read_file(path(kMapping300))));
  planted.insert({"300.cp", kMapping300});
  // Every planted file is still there and nothing besides them, the table and the mapping: the run
  // removed none of them, used none as its own, and left no temporary file.
  EXPECT_EQ(files(), planted);
}

TEST_F(TabulorTest, RunsOfOneCodePageAtOnceEachCreateTheWholeFile) {
  // Each run may find the file that another has just put in place between
  // looking at the name and opening it.
  if (testing_windows_build()) {
    GTEST_SKIP() << "ReplaceFile moves the old file aside and the new one "
                    "in, one after the other: runs at once can fail with "
                    "Not Written";
  }
  // Eight runs over 100 rounds give the runs many chances to overlap between looking at the name
  // and opening it.
  constexpr int kRuns = 8;
  write_file(path("300.cp"), distinct_pairs(200));
  write_file(path(kMapping300), "old");
  const std::string expected = mapping_with("300", distinct_charmap(200));
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    started_run runs[kRuns];
    // All eight are started before the first is waited for, so they can run at the same time.
    for (started_run& r : runs) r = start({"300"}, {});
    for (const started_run& r : runs) {
      const child_result result = finish(r);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.output, created_message(kMapping300));
    }
    // After each round the file holds one complete mapping, not a mix of several runs' writes.
    EXPECT_TRUE(same_bytes(expected, read_file(path(kMapping300))));
  }
  EXPECT_EQ(files(), (std::set<std::string>{"300.cp", kMapping300}));
}

}  // namespace
}  // namespace tabulor
