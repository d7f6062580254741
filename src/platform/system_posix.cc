// The system layer for POSIX systems: the files. Every name is looked up
// relative to a descriptor of its directory, so that a directory renamed
// or swapped during the run cannot redirect a write. The signals, the
// attributes handed on to a replacing file and the layout of a file on its
// file system are in posix_signals, posix_attributes and posix_layout.

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/posix_attributes.h"
#include "platform/posix_io.h"
#include "platform/posix_layout.h"
#include "platform/posix_signals.h"
#include "platform/system.h"
#include "platform/temporary_name.h"

namespace tabulor {
namespace {

// A descriptor of a directory that needs no permission to read it, where
// the system has such a thing.
#if defined(O_PATH)
constexpr int kDirectoryAccess = O_PATH;
#elif defined(O_SEARCH)
constexpr int kDirectoryAccess = O_SEARCH;
#else
constexpr int kDirectoryAccess = O_RDONLY;
#endif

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

// Waits until `fd`, opened for reading without waiting, has something to
// read or has reached its end: for a FIFO, until a writer wrote or went
// away, as a plain open and read would wait.
io_result wait_for_input(int fd) {
  pollfd waiting = {fd, POLLIN, 0};
  if (retrying([&] { return poll(&waiting, 1, -1); }) < 0) {
    return last_failure();
  }
  return {};
}

// How long a file's lease is waited for, past the time that Linux gives its
// holder to let go (lease-break-time, 45 seconds unless set otherwise).
constexpr int kLeaseWaitMs = 60 * 1000;

// Opens `name` in `directory_fd` with O_NONBLOCK added to `flags`, so that
// no FIFO holds the open. A file under a lease (a Samba oplock, an NFS
// delegation) then refuses the open (EWOULDBLOCK) until its holder lets go,
// which the refused open asks of it: tried again, as a plain open would
// wait.
int open_without_waiting(int directory_fd, const char* name, int flags) {
  for (int waited_ms = 0;; waited_ms += 10) {
    const int fd = retrying(
        [&] { return openat(directory_fd, name, flags | O_NONBLOCK); });
    if (fd >= 0 || errno != EWOULDBLOCK || waited_ms >= kLeaseWaitMs) {
      return fd;
    }
    const timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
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
    // O_NONBLOCK: where O_DIRECTORY is looked at only after the open, a
    // FIFO put at the name meanwhile is not waited for.
    const int fd = retrying([&] {
      return openat(
          fd_of(from), name.c_str(),
          kDirectoryAccess | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    const int fd =
        open_without_waiting(fd_of(directory), name.c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    // A table whose identity is not known could be the mapping file itself.
    return adopt(fd, file, status);
  }

  io_result begin_reading(file_handle& file) override {
    // A regular file is ready at once; a FIFO once it has a writer.
    if (io_result r = wait_for_input(fd_of(file)); !r.ok()) return r;
    return blocking(fd_of(file));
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
    const int fd =
        open_without_waiting(fd_of(directory), name.c_str(),
                             O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      return errno == ENXIO ? why_no_device(directory, name) : last_failure();
    }
    *file = file_handle(*this, fd);
    if (io_result r = blocking(fd); !r.ok()) return r;
    return status_of_descriptor(fd, status);
  }

  io_result create_temporary(const directory_handle& directory,
                             new_file_access access, file_handle* file,
                             std::string* name) override {
    // Room for the name beforehand: once the file exists, nothing may fail
    // before its name is published for the signal handler and the caller.
    name->reserve(kTemporaryNameSize);
    const mode_t mode = access == new_file_access::owner_only ? 0600 : 0666;
    signals_held held(held_signals::terminating);
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
      char candidate[kTemporaryNameSize];
      format_temporary_name(candidate, static_cast<unsigned long>(getpid()),
                            random_source_bits());
      const int fd = retrying([&] {
        return openat(
            fd_of(directory), candidate,
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
            mode);
      });
      if (fd >= 0) {
        publish_temporary(fd_of(directory), candidate);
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

  io_result examine_layout(file_handle& file, file_layout* layout) override {
    return tabulor::examine_layout(fd_of(file), layout);
  }

  io_result write_at(file_handle& file, uint64_t offset,
                     std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = retrying([&] {
        return pwrite(fd_of(file), data.data(), data.size(),
                      static_cast<off_t>(offset));
      });
      if (n < 0) return last_failure();
      data.remove_prefix(static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
    }
    return {};
  }

  io_result set_size(file_handle& file, uint64_t size) override {
    if (retrying([&] {
          return ftruncate(fd_of(file), static_cast<off_t>(size));
        }) != 0) {
      return last_failure();
    }
    return {};
  }

  io_result allocate(file_handle& file, const byte_range& range) override {
    return tabulor::allocate(fd_of(file), range.offset, range.length);
  }

  io_result deallocate(file_handle& file, const byte_range& range) override {
    return tabulor::deallocate(fd_of(file), range.offset, range.length);
  }

  io_result free_space(file_handle& file, uint64_t* bytes) override {
    return tabulor::free_space(fd_of(file), bytes);
  }

  io_result commit_file_system(file_handle& file) override {
#if defined(__linux__)
    if (retrying([&] { return syncfs(fd_of(file)); }) != 0) {
      return last_failure();
    }
#else
    (void)file;
#endif
    return {};
  }

  void hold_interruptions() override {
    if (held_depth_++ == 0) held_.emplace(held_signals::terminating_and_stops);
  }

  void release_interruptions() override {
    if (--held_depth_ == 0) held_.reset();
  }

  io_result copy_attributes(file_handle& from, const file_status& from_status,
                            file_handle& to) override {
    return tabulor::copy_attributes(fd_of(from), from_status, fd_of(to));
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
    signals_held held(held_signals::terminating);
    if (retrying([&] {
          return renameat(fd_of(directory), temporary.c_str(), fd_of(directory),
                          target.c_str());
        }) != 0) {
      return last_failure();
    }
    unpublish_temporary();
    return {};
  }

  io_result remove_temporary(const directory_handle& directory,
                             const std::string& temporary) override {
    signals_held held(held_signals::terminating);
    const int result = retrying(
        [&] { return unlinkat(fd_of(directory), temporary.c_str(), 0); });
    const int error = errno;
    unpublish_temporary();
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
    return first_failure(synced, close(file));
  }

 private:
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
    return first_failure(synced, close(file));
#else
    (void)directory;
    (void)renamed;
    return {};
#endif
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

  // Makes the descriptor `fd`, opened with O_NONBLOCK so that the open
  // could not wait, wait for reads and writes as a plain one does.
  static io_result blocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
      return last_failure();
    }
    return {};
  }

  // Takes `fd`, the result of an open, into *handle and reads its status;
  // a failed open's errno becomes the result.
  io_result adopt(int fd, file_handle* handle, file_status* status) {
    if (fd < 0) return last_failure();
    *handle = file_handle(*this, fd);
    return status_of_descriptor(fd, status);
  }

  int held_depth_ = 0;
  std::optional<signals_held> held_;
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
  install_signal_handlers();
}

}  // namespace

system_calls& real_system() {
  static posix_system system;
  return system;
}

}  // namespace tabulor
