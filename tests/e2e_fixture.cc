/*
 * Runs the tool as a child process in a fresh temporary directory and captures what it prints.
 * SetUp makes a base directory holding a work directory and a private copy of the binary; TearDown
 * unmounts anything mounted over the work directory and deletes the base. start forks and execs
 * the emulator words, the binary and the arguments inside the work directory under the limits in
 * child_options, and finish drains both pipes and reaps the child; run chains the two. start_held
 * feeds the table through a FIFO so a test can act while a run is still in progress. The message
 * helpers build the exact console text, with CR LF line ends for a Windows build.
 */
#include "e2e_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace tabulor {
namespace {

// The command every run uses: words to put before the binary, the binary itself, and whether the
// build targets Windows.
struct tool_command {
  std::vector<std::string> emulator;
  std::string binary;
  bool windows = false;
};

// Empty words are dropped and a null list gives none, so "a;;b" gives a and b.
std::vector<std::string> split_list(const char* list) {
  std::vector<std::string> words;
  std::stringstream in(list == nullptr ? "" : list);
  for (std::string word; std::getline(in, word, ';');) {
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// Built once on first use, so later changes to the environment are not seen. TABULOR_E2E_BINARY
// overrides the compiled-in path, and only the exact value "windows" marks a Windows build.
const tool_command& the_tool() {
  static const tool_command command = [] {
    tool_command c;
    const char* binary = std::getenv("TABULOR_E2E_BINARY");
    c.binary = binary != nullptr ? binary : TABULOR_BINARY;
    c.emulator = split_list(std::getenv("TABULOR_E2E_EMULATOR"));
    const char* system = std::getenv("TABULOR_E2E_SYSTEM");
    c.windows = system != nullptr && std::string_view(system) == "windows";
    return c;
  }();
  return command;
}

// On a Windows build each LF becomes CR LF, so "\nA\n" becomes "\r\nA\r\n"; otherwise the text is
// returned unchanged.
std::string console_text(std::string message) {
  if (!testing_windows_build()) return message;
  std::string text;
  for (char c : message)
    text += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return text;
}

}  // namespace

bool testing_windows_build() { return the_tool().windows; }
bool testing_emulated_build() { return !the_tool().emulator.empty(); }

std::string usage_message() {
  return console_text("\nCode Page Number Expected. Example: tabulor 300\n\n");
}

std::string not_found_message(std::string_view table) {
  return console_text("\nFile " + std::string(table) + " Not Found.\n\n");
}

std::string created_message(std::string_view mapping) {
  return console_text("\nUCM File " + std::string(mapping) + " created\n\n");
}

std::string not_written_message(std::string_view mapping) {
  return console_text("\nFile " + std::string(mapping) + " Not Written.\n\n");
}

std::string diagnostic(std::string_view text) {
  return console_text("tabulor: " + std::string(text) + "\n");
}

// Keeps the permission bits together with setuid, setgid and sticky; -1 when stat fails, as for a
// missing file.
int mode_of(const std::string& file) {
  struct stat st;
  return stat(file.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777)
                                      : -1;
}

// One line "x i u i" for each i from 0, so count 2 gives "x 0 u 0\nx 1 u 1\n"; a count of 0 or
// less gives "".
std::string distinct_pairs(int count) {
  std::string table;
  for (int i = 0; i < count; ++i) {
    table += "x " + std::to_string(i) + " u " + std::to_string(i) + "\n";
  }
  return table;
}

// The same decimal text in both fields, matching distinct_pairs: count 1 gives "<U000> \x0
// |0\r\n".
std::string distinct_charmap(int count) {
  std::string charmap;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    charmap += "<U00" + n + "> \\x" + n + " |0\r\n";
  }
  return charmap;
}

std::string mapping_with(std::string_view number, std::string_view charmap) {
  // The header as the writer's own test pins it down byte for byte.
  const std::string file =
      read_file(TABULOR_EXAMPLES_DIR "/zel-300_p100-2006.ucm");
  // 9 is the length of "CHARMAP\r\n", so the header ends just after that line.
  std::string header = file.substr(0, file.find("CHARMAP\r\n") + 9);
  const std::string code_set = "zel-300_p100-2006";
  // Only the first occurrence of each name is replaced.
  header.replace(header.find(code_set), code_set.size(),
                 "zel-" + std::string(number) + "_p100-2006");
  const std::string alias = "zel-300_STD";
  header.replace(header.find(alias), alias.size(),
                 "zel-" + std::string(number) + "_STD");
  return header + std::string(charmap) + "END CHARMAP\r\n";
}

void TabulorTest::SetUp() {
  char pattern[] = "/tmp/tabulor-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  base_ = pattern;
  // mkdtemp creates the directory as 0700; 0755 lets a child running as nobody reach the binary
  // and the work directory.
  ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
  dir_ = base_ + "/work";
  ASSERT_EQ(mkdir(dir_.c_str(), 0755), 0);
  // The copy sits outside the work directory, so files() never lists it and a mount over the work
  // directory does not hide it.
  binary_ = base_ + (testing_windows_build() ? "/tabulor.exe" : "/tabulor");
  write_file(binary_, read_file(the_tool().binary));
  ASSERT_EQ(chmod(binary_.c_str(), 0755), 0);
}

bool TabulorTest::mount_tmpfs(const std::string& options) {
  return mount_file_system("tmpfs", options);
}

bool TabulorTest::mount_file_system(const char* type,
                                    const std::string& options) {
  // Only root may mount; the new file system hides whatever the work directory held. mounted_
  // tells TearDown to unmount.
  mounted_ = geteuid() == 0 && mount("tabulor-test", dir_.c_str(), type, 0,
                                     (options + ",mode=0755").c_str()) == 0;
  return mounted_;
}

void TabulorTest::TearDown() {
  // Unmount first, so that rm removes the mount point along with the rest of the base.
  if (mounted_) umount(dir_.c_str());
  ASSERT_EQ(std::system(("rm -rf '" + base_ + "'").c_str()), 0);
}

std::string TabulorTest::path(std::string_view name) const {
  return dir_ + "/" + std::string(name);
}

// Sorted names, without "." and ".."; an empty set when the directory cannot be opened.
std::set<std::string> TabulorTest::files(std::string_view subdir) const {
  std::set<std::string> names;
  DIR* d = opendir(path(subdir).c_str());
  if (d == nullptr) return names;
  while (dirent* entry = readdir(d)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(d);
  return names;
}

// The first name starting with ".tabulor-" in sorted order, or "" when there is none.
std::string TabulorTest::temporary_file() const {
  for (const std::string& name : files()) {
    if (name.starts_with(".tabulor-")) return name;
  }
  return "";
}

std::vector<std::string> TabulorTest::command(
    const std::vector<std::string>& args) const {
  std::vector<std::string> words = the_tool().emulator;
  words.push_back(binary_);
  words.insert(words.end(), args.begin(), args.end());
  return words;
}

started_run TabulorTest::start(const std::vector<std::string>& args,
                               const child_options& options) const {
  std::vector<std::string> words = command(args);
  std::vector<char*> argv;
  // argv points into words, which must stay alive until execvp.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  started_run started;
  int output[2];
  int errors[2];
  // A failed pipe returns the default started_run; run then fails its check that pid is positive.
  if (pipe(output) != 0) return started;
  if (pipe(errors) != 0) {
    close(output[0]);
    close(output[1]);
    return started;
  }
  const pid_t pid = fork();
  // In the child the streams are redirected before the pipe ends are closed, and the limits and
  // identity are set before exec. Any failure exits with 127. setgid comes before setuid, because
  // once the child runs as nobody it may no longer change its group.
  if (pid == 0) {
    dup2(output[1], STDOUT_FILENO);
    dup2(errors[1], STDERR_FILENO);
    for (int fd : {output[0], output[1], errors[0], errors[1]}) close(fd);
    umask(options.umask);
    const rlimit limit{options.file_size_limit, options.file_size_limit};
    const rlimit memory{options.address_space_limit,
                        options.address_space_limit};
    if (chdir(dir_.c_str()) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        setrlimit(RLIMIT_AS, &memory) != 0 ||
        (options.as_nobody && (setgid(kNobody) != 0 || setuid(kNobody) != 0))) {
      _exit(127);
    }
    for (int s : options.ignored_signals) signal(s, SIG_IGN);
    for (const std::string& variable : options.environment) {
      const size_t equals = variable.find('=');
      setenv(variable.substr(0, equals).c_str(),
             variable.substr(equals + 1).c_str(), 1);
    }
    // Done after redirection, so the tool starts with descriptors 0 to 2 all closed.
    if (options.standard_streams_closed) {
      for (int fd = 0; fd <= 2; ++fd) close(fd);
    }
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(output[1]);
  close(errors[1]);
  // With the read end closed, the child's writes to standard output fail. /dev/null takes its
  // place so finish reads end of file at once.
  if (options.output_closed) {
    close(output[0]);
    output[0] = open("/dev/null", O_RDONLY);
  }
  started.pid = pid;
  started.output_fd = output[0];
  started.error_fd = errors[0];
  return started;
}

child_result TabulorTest::finish(const started_run& started) {
  child_result result;
  // Both at once: a run that fills one pipe while the test waits on the
  // other would wait for ever.
  pollfd fds[2] = {{started.output_fd, POLLIN, 0},
                   {started.error_fd, POLLIN, 0}};
  std::string* texts[2] = {&result.output, &result.errors};
  // A pipe is dropped at end of file or on a read error. The loop ends when both are dropped, or
  // when poll fails for a reason other than EINTR.
  for (int open_pipes = 2; open_pipes > 0;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;  // a signal the test itself handles
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  // waitpid is retried on EINTR. status and signal are set only for a normal exit or a kill by a
  // signal.
  while (waitpid(started.pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

child_result TabulorTest::run(const std::vector<std::string>& args,
                              const child_options& options) const {
  const started_run started = start(args, options);
  EXPECT_GT(started.pid, 0);
  return finish(started);
}

held_run TabulorTest::start_held(
    const std::string& number, const std::string& first_part,
    const child_options& options,
    const std::function<void(pid_t)>& before_feeding) const {
  held_run held;
  // The run may die while the test still feeds it.
  signal(SIGPIPE, SIG_IGN);
  // The child will block when it opens this FIFO as its table.
  EXPECT_EQ(mkfifo(path(number + ".cp").c_str(), 0644), 0);
  static_cast<started_run&>(held) = start({number}, options);
  // The run waits to open its table until it has a writer.
  if (before_feeding) before_feeding(held.pid);
  // Blocks until the child opens the FIFO for reading.
  held.table_fd = open(path(number + ".cp").c_str(), O_WRONLY);
  EXPECT_GE(held.table_fd, 0);
  EXPECT_EQ(write(held.table_fd, first_part.data(), first_part.size()),
            static_cast<ssize_t>(first_part.size()));
  // Not a guess at timing: this waits for the file, however long it takes
  // to come.
  for (int waited_ms = 0; temporary_file().empty(); ++waited_ms) {
    // The check runs once a millisecond, so 60000 checks is about a minute.
    if (waited_ms == 60000) {
      ADD_FAILURE() << "no temporary file after a minute";
      break;
    }
    usleep(1000);
  }
  return held;
}

child_result TabulorTest::finish_held(held_run& held) {
  // Closing the only writer gives the run end of file on its table, so it can finish.
  close(held.table_fd);
  return finish(held);
}

}  // namespace tabulor
