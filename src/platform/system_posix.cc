// The system layer for POSIX systems, with Linux's extended attributes,
// random source and preallocation where the system has them. Every name is
// looked up relative to a descriptor of its directory, so that a directory
// renamed or swapped during the run cannot redirect a write.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/system.h"
#include "platform/temporary_name.h"

namespace tabulor {
namespace {

// The signals that end a process by default and can be caught: each
// removes the temporary file before the process dies of it, whoever sent
// it. The real-time signals, from SIGRTMIN to SIGRTMAX, are added where the
// system has them. SIGPIPE and SIGXFSZ are ignored instead, so that they
// fail a write.
constexpr int kTerminatingSignals[] = {
    SIGALRM,   SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGABRT,   SIGBUS, SIGFPE, SIGILL,  SIGSEGV, SIGTRAP,
#ifdef SIGSYS
    SIGSYS,
#endif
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
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

// Those of them that a fault of the process's own raises, as well as
// kill(1): a handler that another part of the process installed for them
// (a sanitizer's) is kept.
bool raised_by_faults(int signal_number) {
  return signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL || signal_number == SIGSEGV ||
         signal_number == SIGTRAP;
}

// The signals that stop a process from its terminal: held off, with the
// terminating ones, while a file is overwritten in place, so that no one
// sees it half written for as long as the run is stopped.
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Calls `act` with each terminating signal.
template <typename Action>
void for_each_terminating_signal(Action act) {
  for (int s : kTerminatingSignals) act(s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) act(s);
#endif
}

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
  char name[kTemporaryNameSize];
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
// file and g_temporary always change together, and, with the stop signals
// too, so that a write in place is not cut short. A signal that arrives
// meanwhile is delivered at the end. A mask that could not be saved is
// never restored.
class signals_blocked {
 public:
  explicit signals_blocked(bool stops_too = false) {
    sigset_t set;
    sigemptyset(&set);
    for_each_terminating_signal([&](int s) { sigaddset(&set, s); });
    if (stops_too) {
      for (int s : kStopSignals) sigaddset(&set, s);
    }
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

// Where errno becomes a kind, for every failed call whose kind the tool
// does not decide itself.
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
      return {error_kind::refused, error};
    default:  // no room, I/O, memory, an interruption, ...
      return {error_kind::failed, error};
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
  if (S_ISFIFO(mode)) return file_type::fifo;
  if (S_ISSOCK(mode)) return file_type::socket;
  if (S_ISCHR(mode)) return file_type::character_device;
  if (S_ISBLK(mode)) return file_type::block_device;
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

int fd_of(const file_handle& file) { return static_cast<int>(file.native()); }
int fd_of(const directory_handle& directory) { return fd_of(directory.handle); }

// The status of an open descriptor.
io_result status_of_descriptor(int fd, file_status* status) {
  struct stat st;
  if (retrying([&] { return fstat(fd, &st); }) != 0) return last_failure();
  *status = status_of(st);
  return {};
}

// 64 bits from the system's random source, or, without one, bits that
// differ from run to run and process to process.
uint64_t random_source_bits() {
  uint64_t bits = 0;
#if defined(__linux__)
  if (getrandom(&bits, sizeof bits, 0) == sizeof bits) return bits;
#endif
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const ssize_t got =
        retrying([&] { return ::read(fd, &bits, sizeof bits); });
    ::close(fd);
    if (got == sizeof bits) return bits;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_nsec) ^
         static_cast<uint64_t>(now.tv_sec) << 30 ^
         static_cast<uint64_t>(getpid()) << 40 ^
         reinterpret_cast<uintptr_t>(&bits);
}

// The owner of a replaced file where the user may give it: root may; others
// may only keep a group they belong to.
io_result copy_owner(int to, const file_status& from) {
  const uid_t owner = static_cast<uid_t>(from.owner);
  const gid_t group = static_cast<gid_t>(from.group);
  if (retrying([&] { return fchown(to, owner, group); }) == 0) return {};
  if (errno != EPERM) return last_failure();
  if (retrying([&] { return fchown(to, static_cast<uid_t>(-1), group); }) ==
          0 ||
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

// Asks a "size, then fetch" call (fgetxattr, flistxattr) for its whole
// answer: `call(buffer, size)` as the system's call. Repeats it when the
// answer grew between the two (ERANGE).
template <typename Call>
ssize_t fetch_whole(std::vector<char>* answer, Call call) {
  for (;;) {
    const ssize_t size = retrying([&] { return call(nullptr, 0); });
    if (size <= 0) {
      answer->clear();
      return size;
    }
    answer->resize(static_cast<size_t>(size));
    const ssize_t got =
        retrying([&] { return call(answer->data(), answer->size()); });
    if (got >= 0) {
      answer->resize(static_cast<size_t>(got));
      return got;
    }
    if (errno != ERANGE) return got;
  }
}

// The access ACL of `from` on `to`, or none on `to` when `from` has none
// (a new file takes its directory's default ACL). Either is done, or the
// call fails: a file whose ACL is lost would show its mask as the group's
// bits, and the owning group could gain access it never had.
io_result copy_access_acl(int from, int to) {
  std::vector<char> acl;
  if (fetch_whole(&acl, [&](char* buffer, size_t size) {
        return fgetxattr(from, kAccessAcl, buffer, size);
      }) < 0) {
    if (errno != ENODATA && errno != ENOTSUP && errno != EOPNOTSUPP) {
      return {error_kind::failed, errno};
    }
    // No ACL, or none on this file system at all.
    if (retrying([&] { return fremovexattr(to, kAccessAcl); }) == 0 ||
        errno == ENODATA || errno == ENOTSUP || errno == EOPNOTSUPP) {
      return {};
    }
    return {error_kind::failed, errno};
  }
  if (retrying([&] {
        return fsetxattr(to, kAccessAcl, acl.data(), acl.size(), 0);
      }) != 0) {
    return {error_kind::failed, errno};
  }
  return {};
}

// Every extended attribute of `from` on `to`: the access ACL without fail,
// the others as far as they are within reach.
io_result copy_extended_attributes(int from, int to) {
  if (io_result r = copy_access_acl(from, to); !r.ok()) return r;
  std::vector<char> names;
  if (fetch_whole(&names, [&](char* buffer, size_t size) {
        return flistxattr(from, buffer, size);
      }) < 0) {
    return out_of_reach(errno) ? io_result{} : last_failure();
  }
  std::vector<char> value;
  for (size_t at = 0; at < names.size();) {
    const char* name = names.data() + at;
    at += std::strlen(name) + 1;
    if (std::strcmp(name, kAccessAcl) == 0) continue;
    if (fetch_whole(&value, [&](char* buffer, size_t size) {
          return fgetxattr(from, name, buffer, size);
        }) < 0) {
      // Out of reach, or removed meanwhile.
      if (errno == ENODATA || out_of_reach(errno)) continue;
      return last_failure();
    }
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

// Whether the file system holding `fd` writes an overwritten block to a new
// place (copy on write), where room set aside for a file does not cover
// overwriting its own blocks: btrfs, ZFS, bcachefs, XFS (whose extents may
// be shared), F2FS and NILFS.
io_result copies_on_write(int fd, bool* copies) {
  *copies = false;
#if defined(__linux__)
  struct statfs fs;
  if (retrying([&] { return fstatfs(fd, &fs); }) != 0) return last_failure();
  // Each magic number fits 32 bits; f_type is signed and 32 bits wide on
  // some systems.
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x9123683E:  // btrfs
    case 0x2FC12FC1:  // ZFS
    case 0xCA451A4E:  // bcachefs
    case 0x58465342:  // XFS
    case 0xF2F52010:  // F2FS
    case 0x3434:      // NILFS
      *copies = true;
  }
#else
  (void)fd;
#endif
  return {};
}

// Whether the file system holding `fd` has `size` bytes free for it:
// counting the blocks the file holds already where `held_count`. A file
// system that reports no blocks at all (ramfs) has no limit to check.
io_result check_free_space(int fd, uint64_t size, bool held_count) {
  struct statvfs fs;
  struct stat st;
  if (retrying([&] { return fstatvfs(fd, &fs); }) != 0 ||
      retrying([&] { return fstat(fd, &st); }) != 0) {
    return last_failure();
  }
  if (fs.f_blocks == 0) return {};
  const uint64_t free_bytes =
      static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
  const uint64_t held =
      held_count ? static_cast<uint64_t>(st.st_blocks) * 512 : 0;
  return size <= free_bytes + held ? io_result{}
                                   : io_result{error_kind::failed, ENOSPC};
}

// write() may take less than it is given: a pipe, a signal, a full disk.
io_result write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n =
        retrying([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return last_failure();
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

class posix_system : public system_calls {
 public:
  void prepare_process() override;

  io_result write_standard_output(std::string_view text) override {
    return write_all(STDOUT_FILENO, text);
  }

  io_result write_standard_error(std::string_view text) override {
    return write_all(STDERR_FILENO, text);
  }

  std::string error_text(int code) override { return std::strerror(code); }

  uint64_t random_bits() override { return random_source_bits(); }

  std::string_view separators() const override { return "/"; }

  io_result open_start(const std::string& path, directory_handle* directory,
                       file_status* status, size_t* root_size) override {
    *root_size = path.find_first_not_of('/');
    if (*root_size == std::string::npos) *root_size = path.size();
    const int fd = retrying([&] {
      return ::open(*root_size > 0 ? "/" : ".",
                    kDirectoryAccess | O_DIRECTORY | O_CLOEXEC);
    });
    return adopt(fd, &directory->handle, status);
  }

  io_result open_directory(const directory_handle& from,
                           const std::string& name, directory_handle* directory,
                           file_status* status) override {
    const int fd = retrying([&] {
      return openat(fd_of(from), name.c_str(),
                    kDirectoryAccess | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    });
    return adopt(fd, &directory->handle, status);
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

  io_result open_for_reading(const directory_handle& directory,
                             const std::string& name, file_handle* file,
                             file_status* status) override {
    const int fd = retrying([&] {
      return openat(fd_of(directory), name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    });
    // A table whose identity is not known could be the mapping file itself.
    return adopt(fd, file, status);
  }

  io_result read(file_handle& file, char* buffer, size_t capacity,
                 size_t* got) override {
    const ssize_t n =
        retrying([&] { return ::read(fd_of(file), buffer, capacity); });
    if (n < 0) return last_failure();
    *got = static_cast<size_t>(n);
    return {};
  }

  io_result open_for_writing(const directory_handle& directory,
                             const std::string& name, file_handle* file,
                             file_status* status) override {
    // O_NONBLOCK: a FIFO without a reader fails at once (ENXIO), where a
    // plain open would wait for one.
    const int fd = retrying([&] {
      return openat(fd_of(directory), name.c_str(),
                    O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    });
    if (fd < 0) {
      return errno == ENXIO ? why_no_device(directory, name) : last_failure();
    }
    *file = file_handle(*this, fd);
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
      return last_failure();
    }
    return status_of_descriptor(fd, status);
  }

  io_result create_temporary(const directory_handle& directory,
                             bool private_mode, file_handle* file,
                             std::string* name) override {
    // Room for the name beforehand: once the file exists, nothing may fail
    // before its name is published for the signal handler and the caller.
    name->reserve(sizeof g_temporary.name);
    signals_blocked blocked;
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      char candidate[kTemporaryNameSize];
      format_temporary_name(candidate, static_cast<unsigned long>(getpid()),
                            random_source_bits());
      const int fd = retrying([&] {
        return openat(
            fd_of(directory), candidate,
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
            private_mode ? 0600 : 0666);
      });
      if (fd >= 0) {
        std::memcpy(g_temporary.name, candidate, sizeof candidate);
        g_temporary.directory_fd = fd_of(directory);
        g_temporary.present = 1;
        *file = file_handle(*this, fd);
        name->assign(candidate);  // within the room reserved
        return {};
      }
      // Taken, by chance or by another user: try other random bits.
      if (errno != EEXIST) return creation_failure(directory, errno);
    }
    return decided(error_kind::failed, reason::no_free_name);
  }

  // Why no new file could be created in `directory`, for errno `error`:
  // that the directory refuses this user new files, where its permissions
  // say so.
  io_result creation_failure(const directory_handle& directory, int error) {
    io_result failed = failure(error);
    if (failed.kind == error_kind::refused &&
        faccessat(fd_of(directory), ".", W_OK | X_OK, AT_EACCESS) != 0 &&
        errno == EACCES) {
      failed.why = reason::refuses_new_files;
    }
    return failed;
  }

  io_result write(file_handle& file, std::string_view data) override {
    return write_all(fd_of(file), data);
  }

  io_result reserve(file_handle& file, uint64_t size) override {
    rlimit limit;
    if (getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY &&
        size > static_cast<uint64_t>(limit.rlim_cur)) {
      return {error_kind::failed, EFBIG};
    }
    if (size == 0) return {};
    // A copy-on-write file system needs room for every block written.
    bool copies = false;
    if (io_result r = copies_on_write(fd_of(file), &copies); !r.ok()) return r;
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // Blocks for the whole new content, past the end of the old content
    // without moving it, so that the overwrite cannot run out of room.
    if (retrying([&] {
          return fallocate(fd_of(file), FALLOC_FL_KEEP_SIZE, 0,
                           static_cast<off_t>(size));
        }) == 0) {
      return copies ? check_free_space(fd_of(file), size, false) : io_result{};
    }
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
      return last_failure();
    }
#endif
    return check_free_space(fd_of(file), size, !copies);
  }

  io_result overwrite(file_handle& file, std::string_view content) override {
    signals_blocked blocked(true);
    if (lseek(fd_of(file), 0, SEEK_SET) != 0) return last_failure();
    if (io_result r = write(file, content); !r.ok()) return r;
    if (retrying([&] {
          return ftruncate(fd_of(file), static_cast<off_t>(content.size()));
        }) != 0) {
      return last_failure();
    }
    return sync(file);
  }

  io_result copy_attributes(file_handle& from, const file_status& from_status,
                            file_handle& to) override {
    if (io_result r = copy_owner(fd_of(to), from_status); !r.ok()) return r;
    // After fchown, which may clear set-id bits; before the ACL, which sets
    // the group bits itself.
    const mode_t mode = static_cast<mode_t>(from_status.mode);
    if (retrying([&] { return fchmod(fd_of(to), mode); }) != 0) {
      return last_failure();
    }
    return copy_extended_attributes(fd_of(from), fd_of(to));
  }

  io_result sync(file_handle& file) override {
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

  // Why opening `name` for writing found no device or address behind it
  // (ENXIO): a FIFO without a reader and a socket say so.
  io_result why_no_device(const directory_handle& directory,
                          const std::string& name) {
    io_result failed{error_kind::refused, ENXIO};
    file_status status;
    if (look_up(directory, name, &status).ok()) {
      if (status.type == file_type::fifo) {
        failed.why = reason::fifo_without_reader;
      }
      if (status.type == file_type::socket) failed.why = reason::is_a_socket;
    }
    return failed;
  }

  // Takes `fd`, the result of an open, into *handle and reads its status;
  // a failed open's errno becomes the result.
  io_result adopt(int fd, file_handle* handle, file_status* status) {
    if (fd < 0) return last_failure();
    *handle = file_handle(*this, fd);
    return status_of_descriptor(fd, status);
  }

  void discard(intptr_t native) noexcept override {
    ::close(static_cast<int>(native));
  }

  io_result close(file_handle& file) override {
    const int result = ::close(static_cast<int>(file.release()));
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

  io_result sync_directory(const directory_handle& directory,
                           const std::string& renamed) override {
    const int fd = retrying([&] {
      return openat(fd_of(directory), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    });
    if (fd < 0) {
      return errno == EACCES ? sync_file_system(directory, renamed)
                             : last_failure();
    }
    file_handle file(*this, fd);
    io_result synced;
    if (retrying([&] { return fsync(fd); }) != 0 && errno != EINVAL) {
      synced = last_failure();  // EINVAL: a directory cannot be synced here
    }
    const io_result closed = close(file);
    return synced.ok() ? closed : synced;
  }

  // In a drop box, which the user may write but not read, the directory
  // cannot be opened to sync it: Linux flushes the whole file system that
  // holds `renamed` instead, and with it the rename. Elsewhere, and when
  // the user may neither read nor write the file, the rename is as far as
  // the run can see to it.
  io_result sync_file_system(const directory_handle& directory,
                             const std::string& renamed) {
#if defined(__linux__)
    int fd = -1;
    for (const int access : {O_RDONLY, O_WRONLY}) {
      fd = retrying([&] {
        return openat(fd_of(directory), renamed.c_str(),
                      access | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
      });
      if (fd >= 0 || errno != EACCES) break;
    }
    if (fd < 0) return errno == EACCES ? io_result{} : last_failure();
    file_handle file(*this, fd);
    io_result synced;
    if (retrying([&] { return syncfs(fd); }) != 0) synced = last_failure();
    const io_result closed = close(file);
    return synced.ok() ? closed : synced;
#else
    (void)directory;
    (void)renamed;
    return {};
#endif
  }
};

void posix_system::prepare_process() {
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
  for_each_terminating_signal([](int s) {
    struct sigaction old_action;
    if (sigaction(s, nullptr, &old_action) != 0 ||
        old_action.sa_handler == SIG_IGN) {
      return;  // nohup and background jobs ignore some of them: keep that
    }
    if (raised_by_faults(s) && ((old_action.sa_flags & SA_SIGINFO) != 0 ||
                                old_action.sa_handler != SIG_DFL)) {
      return;
    }
    struct sigaction action = {};
    action.sa_handler = remove_temporary_file_and_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigaction(s, &action, nullptr);
  });
}

}  // namespace

system_calls& real_system() {
  static posix_system system;
  return system;
}

}  // namespace tabulor
