// The system layer for POSIX systems, with Linux's extended attributes and
// random source where the system has them. Every name is looked up relative
// to a descriptor of its directory, so that a directory renamed or swapped
// during the run cannot redirect a write.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "front_end/system.h"

namespace tabulor {
namespace {

// The signals that end a process by default and can be caught, as GNU sort
// lists them: each removes the temporary file before the process dies of
// it. SIGPIPE and SIGXFSZ are ignored instead, so that they fail a write.
constexpr int kTerminatingSignals[] = {
    SIGALRM,   SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
};

// Creation attempts before giving up on finding a free temporary name.
constexpr int kTempNameAttempts = 100;

// A descriptor of a directory that needs no permission to read it, where
// the system has such a thing.
#if defined(O_PATH)
constexpr int kDirectoryAccess = O_PATH;
#elif defined(O_SEARCH)
constexpr int kDirectoryAccess = O_SEARCH;
#else
constexpr int kDirectoryAccess = O_RDONLY;
#endif

// The temporary file to remove on a terminating signal: a name inside the
// directory of a descriptor. The signal handler must reach it, so it is
// global; it changes only while those signals are blocked.
struct published_temporary {
  volatile sig_atomic_t present;
  int directory_fd;
  char name[64];
};
published_temporary g_temporary = {};

extern "C" void remove_temporary_file_and_die(int signal_number) {
  if (g_temporary.present)
    unlinkat(g_temporary.directory_fd, g_temporary.name, 0);
  // SA_RESETHAND has restored the default action, and SA_NODEFER lets the
  // signal through at once: the process dies of it, as callers expect.
  raise(signal_number);
}

// Blocks the terminating signals for its lifetime, so that the temporary
// file and g_temporary always change together. A mask that could not be
// saved is never restored.
class signals_blocked {
 public:
  signals_blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kTerminatingSignals) sigaddset(&set, s);
    saved_ok_ = sigprocmask(SIG_BLOCK, &set, &saved_) == 0;
  }
  ~signals_blocked() {
    if (saved_ok_) sigprocmask(SIG_SETMASK, &saved_, nullptr);
  }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;

 private:
  sigset_t saved_;
  bool saved_ok_ = false;
};

// The one place where errno becomes a kind.
io_result failure(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case ENAMETOOLONG:
    case ETXTBSY:
      return {error_kind::not_found, error};
    case ENOSPC:
    case EFBIG:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return {error_kind::no_room, error};
    case EINTR:
      return {error_kind::interrupted, error};
    case ENOMEM:
      return {error_kind::out_of_memory, error};
    default:
      return {error_kind::io, error};
  }
}

io_result last_failure() { return failure(errno); }

// Repeats a call that a signal interrupted. Not for close(), whose
// descriptor is gone after EINTR.
template <typename Call>
auto retrying(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

file_type type_of(mode_t mode) {
  if (S_ISREG(mode)) return file_type::regular;
  if (S_ISDIR(mode)) return file_type::directory;
  if (S_ISLNK(mode)) return file_type::link;
  return file_type::other;
}

file_status status_of(const struct stat& st) {
  file_status status;
  status.type = type_of(st.st_mode);
  status.volume = static_cast<uint64_t>(st.st_dev);
  status.index = static_cast<uint64_t>(st.st_ino);
  status.owner = static_cast<uint32_t>(st.st_uid);
  status.group = static_cast<uint32_t>(st.st_gid);
  status.mode = static_cast<uint32_t>(st.st_mode & 07777);
  return status;
}

int fd_of(const file_handle& file) { return static_cast<int>(file.fd); }
int fd_of(const directory_handle& directory) {
  return static_cast<int>(directory.fd);
}

// The owner of a replaced file where the user may give it: root may; others
// may only keep a group they belong to.
io_result copy_owner(int to, const file_status& from) {
  if (retrying([&] { return fchown(to, from.owner, from.group); }) == 0) {
    return {};
  }
  if (errno != EPERM) return last_failure();
  if (retrying([&] {
        return fchown(to, static_cast<uid_t>(-1), from.group);
      }) == 0 ||
      errno == EPERM) {
    return {};
  }
  return last_failure();
}

#if defined(__linux__)
constexpr const char* kAccessAcl = "system.posix_acl_access";

// Whether an attribute could not have been set or read by this user, or
// on this file system, anyway: then not copying it is no failure.
bool out_of_reach(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP ||
         error == EOPNOTSUPP;
}

// A new file takes its directory's default ACL, which the file it replaces
// may not have had: then the new one has none either.
io_result drop_acl_unless_kept(int from, int to) {
  if (retrying([&] { return fgetxattr(from, kAccessAcl, nullptr, 0); }) >= 0) {
    return {};
  }
  if (errno != ENODATA) {
    return out_of_reach(errno) ? io_result{} : last_failure();
  }
  if (retrying([&] { return fremovexattr(to, kAccessAcl); }) == 0 ||
      errno == ENODATA || out_of_reach(errno)) {
    return {};
  }
  return last_failure();
}

// The value of the attribute `name` of `from`; *gone when it is out of
// reach or was removed meanwhile.
io_result attribute_value(int from, const char* name, std::vector<char>* value,
                          bool* gone) {
  *gone = false;
  for (;;) {
    const ssize_t size =
        retrying([&] { return fgetxattr(from, name, nullptr, 0); });
    if (size >= 0) {
      value->resize(static_cast<size_t>(size));
      const ssize_t got = retrying(
          [&] { return fgetxattr(from, name, value->data(), value->size()); });
      if (got >= 0) {
        value->resize(static_cast<size_t>(got));
        return {};
      }
    }
    if (errno == ERANGE) continue;  // it grew between the two calls
    *gone = errno == ENODATA || out_of_reach(errno);
    return *gone ? io_result{} : last_failure();
  }
}

// Every extended attribute of `from` on `to`, the POSIX ACL among them.
io_result copy_extended_attributes(int from, int to) {
  if (io_result r = drop_acl_unless_kept(from, to); !r.ok()) return r;
  std::vector<char> names;
  for (;;) {
    const ssize_t size = retrying([&] { return flistxattr(from, nullptr, 0); });
    if (size < 0) return out_of_reach(errno) ? io_result{} : last_failure();
    names.resize(static_cast<size_t>(size));
    const ssize_t got =
        retrying([&] { return flistxattr(from, names.data(), names.size()); });
    if (got >= 0) {
      names.resize(static_cast<size_t>(got));
      break;
    }
    if (errno != ERANGE) return last_failure();
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    bool gone = false;
    if (io_result r = attribute_value(from, name, &value, &gone); !r.ok()) {
      return r;
    }
    if (gone) continue;
    if (retrying([&] {
          return fsetxattr(to, name, value.data(), value.size(), 0);
        }) != 0 &&
        !out_of_reach(errno)) {
      return last_failure();
    }
  }
  return {};
}
#else
// Elsewhere mode and owner are all that is kept.
io_result copy_extended_attributes(int, int) { return {}; }
#endif

class posix_file_system : public file_system {
 public:
  std::string_view separators() const override { return "/"; }

  io_result open_directory(const directory_handle* from,
                           const std::string& path,
                           directory_handle* directory) override {
    const int base = from == nullptr ? AT_FDCWD : fd_of(*from);
    const int fd = retrying([&] {
      return openat(base, path.empty() ? "." : path.c_str(),
                    kDirectoryAccess | O_DIRECTORY | O_CLOEXEC);
    });
    if (fd < 0) return last_failure();
    directory->fd = fd;
    return {};
  }

  void close_directory(directory_handle& directory) override {
    ::close(fd_of(directory));
    directory.fd = -1;
  }

  io_result directory_status(const directory_handle& directory,
                             file_status* status) override {
    struct stat st;
    if (retrying([&] { return fstat(fd_of(directory), &st); }) != 0) {
      return last_failure();
    }
    *status = status_of(st);
    return {};
  }

  io_result look_up(const directory_handle& directory, const std::string& name,
                    file_status* status) override {
    struct stat st;
    if (retrying([&] {
          return fstatat(fd_of(directory), name.c_str(), &st,
                         AT_SYMLINK_NOFOLLOW);
        }) == 0) {
      *status = status_of(st);
      return {};
    }
    if (errno != ENOENT) return last_failure();
    *status = file_status{};
    return {};
  }

  io_result read_link(const directory_handle& directory,
                      const std::string& name, std::string* contents) override {
    std::vector<char> buffer(256);
    for (;;) {
      const ssize_t size = retrying([&] {
        return readlinkat(fd_of(directory), name.c_str(), buffer.data(),
                          buffer.size());
      });
      if (size < 0) return last_failure();
      if (static_cast<size_t>(size) < buffer.size()) {
        contents->assign(buffer.data(), static_cast<size_t>(size));
        return {};
      }
      buffer.resize(buffer.size() * 2);
    }
  }

  uint32_t user() const override { return static_cast<uint32_t>(geteuid()); }

  io_result open_existing(const directory_handle& directory,
                          const std::string& name, file_handle* file,
                          file_status* status) override {
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO), where a
    // plain open would wait for one.
    const int fd = retrying([&] {
      return openat(fd_of(directory), name.c_str(),
                    O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) return last_failure();
    file->fd = fd;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (retrying([&] { return fstat(fd, &st); }) != 0 || flags == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
      return last_failure();
    }
    *status = status_of(st);
    return {};
  }

  io_result create_temporary(const directory_handle& directory,
                             bool private_mode, file_handle* file,
                             std::string* name) override {
    signals_blocked blocked;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      // A short name of its own, so that it fits wherever the target's name
      // fits; hidden, so that listings and globs for *.ucm pass it by.
      char candidate[sizeof g_temporary.name];
      std::snprintf(candidate, sizeof candidate, ".tabulor-%ld-%d.tmp",
                    static_cast<long>(getpid()), attempt);
      const int fd = retrying([&] {
        return openat(
            fd_of(directory), candidate,
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
            private_mode ? 0600 : 0666);
      });
      if (fd >= 0) {
        file->fd = fd;
        *name = candidate;
        std::memcpy(g_temporary.name, candidate, sizeof candidate);
        g_temporary.directory_fd = fd_of(directory);
        g_temporary.present = 1;
        return {};
      }
      // A name left by an earlier, killed run with the same process id.
      if (errno != EEXIST) return last_failure();
    }
    return failure(EEXIST);
  }

  io_result write(file_handle& file, std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = retrying(
          [&] { return ::write(fd_of(file), data.data(), data.size()); });
      if (n < 0) return last_failure();
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  io_result truncate(file_handle& file) override {
    if (retrying([&] { return ftruncate(fd_of(file), 0); }) != 0 ||
        lseek(fd_of(file), 0, SEEK_SET) != 0) {
      return last_failure();
    }
    return {};
  }

  io_result copy_attributes(file_handle& from, const file_status& from_status,
                            file_handle& to) override {
    if (io_result r = copy_owner(fd_of(to), from_status); !r.ok()) return r;
    // After fchown, which may clear set-id bits; before the ACL, which sets
    // the group bits itself.
    if (retrying([&] { return fchmod(fd_of(to), from_status.mode); }) != 0) {
      return last_failure();
    }
    return copy_extended_attributes(fd_of(from), fd_of(to));
  }

  io_result flush(file_handle& file) override {
#if defined(F_FULLFSYNC)
    // Where fsync stops at the drive's cache (macOS), this goes through it.
    if (retrying([&] { return fcntl(fd_of(file), F_FULLFSYNC); }) == 0) {
      return {};
    }
#endif
    if (retrying([&] { return fsync(fd_of(file)); }) != 0) {
      return last_failure();
    }
    return {};
  }

  io_result close(file_handle& file) override {
    const int result = ::close(fd_of(file));
    file.fd = -1;
    // EINTR: the descriptor is gone, but whether the data went with it is
    // not known.
    return result == 0 ? io_result{} : last_failure();
  }

  io_result rename_temporary(const directory_handle& directory,
                             const std::string& temporary,
                             const std::string& target, bool) override {
    signals_blocked blocked;
    if (retrying([&] {
          return renameat(fd_of(directory), temporary.c_str(), fd_of(directory),
                          target.c_str());
        }) != 0) {
      return last_failure();
    }
    g_temporary.present = 0;
    return {};
  }

  io_result remove_temporary(const directory_handle& directory,
                             const std::string& temporary) override {
    signals_blocked blocked;
    const int result = retrying(
        [&] { return unlinkat(fd_of(directory), temporary.c_str(), 0); });
    const int error = errno;
    g_temporary.present = 0;
    return result == 0 ? io_result{} : failure(error);
  }

  io_result sync_directory(const directory_handle& directory) override {
    const int fd = retrying([&] {
      return openat(fd_of(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (fd < 0) {
      // A drop box, which the user may write but not read: the rename is
      // as far as the run can see to it.
      return errno == EACCES ? io_result{} : last_failure();
    }
    file_handle file{fd};
    io_result synced;
    if (retrying([&] { return fsync(fd); }) != 0 && errno != EINVAL) {
      synced = last_failure();  // EINVAL: a directory cannot be synced here
    }
    const io_result closed = close(file);
    return synced.ok() ? closed : synced;
  }
};

}  // namespace

file_system& system_file_system() {
  static posix_file_system system;
  return system;
}

void prepare_process() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      // The lowest free descriptor, which is this one.
      const int opened =
          ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (opened != fd) break;  // nothing else can be done about it
    }
  }
  // A file size limit must fail the write, so that the run can report it;
  // a reader of the message that went away must not change the status.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  for (int s : kTerminatingSignals) {
    struct sigaction old_action;
    if (sigaction(s, nullptr, &old_action) != 0 ||
        old_action.sa_handler == SIG_IGN) {
      continue;  // nohup and background jobs ignore some of them: keep that
    }
    struct sigaction action = {};
    action.sa_handler = remove_temporary_file_and_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(s, &action, nullptr);
  }
}

hash_seed random_seed() {
  hash_seed seed;
#if defined(__linux__)
  if (getrandom(&seed, sizeof seed, 0) == sizeof seed) return seed;
#endif
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t got =
        retrying([&] { return ::read(fd, &seed, sizeof seed); });
    ::close(fd);
    if (got == sizeof seed) return seed;
  }
  // No random source: a key that differs from run to run still keeps a
  // table written in advance from colliding on purpose.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  seed.k0 = static_cast<uint64_t>(now.tv_nsec) ^
            static_cast<uint64_t>(now.tv_sec) << 30;
  seed.k1 =
      static_cast<uint64_t>(getpid()) ^ reinterpret_cast<uintptr_t>(&seed);
  return seed;
}

bool console_sink::write(std::string_view data) {
  file_handle out{STDOUT_FILENO};
  return system_file_system().write(out, data).ok();
}

table_file::~table_file() {
  if (file_.is_open()) ::close(fd_of(file_));
}

io_result table_file::open(const std::string& name, file_status* status) {
  const int fd = retrying(
      [&] { return ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); });
  if (fd < 0) return last_failure();
  file_.fd = fd;
  struct stat st;
  // A table whose identity is not known could be the mapping file itself.
  if (retrying([&] { return fstat(fd, &st); }) != 0) return last_failure();
  if (S_ISDIR(st.st_mode)) return failure(EISDIR);
  *status = status_of(st);
  return {};
}

std::ptrdiff_t table_file::read(char* buffer, size_t capacity) {
  return retrying([&] { return ::read(fd_of(file_), buffer, capacity); });
}

}  // namespace tabulor
