#include "platform/posix_io.h"

#include <fcntl.h>
#include <unistd.h>

namespace tabulor {
namespace {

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

// Linux keeps the append-only and immutable flags (chattr +a, +i) out of
// struct stat; statx reports them where the file system does. A system
// without statx, or a file system that does not say, leaves them unknown,
// as unset.
file_lock lock_of_descriptor(int fd) {
#if defined(__linux__) && defined(STATX_ATTR_APPEND) && \
    defined(STATX_ATTR_IMMUTABLE)
  struct statx sx;
  if (retrying([&] { return statx(fd, "", AT_EMPTY_PATH, 0, &sx); }) != 0) {
    return file_lock::none;
  }
  if (sx.stx_attributes & STATX_ATTR_IMMUTABLE) return file_lock::immutable;
  if (sx.stx_attributes & STATX_ATTR_APPEND) return file_lock::append_only;
#else
  (void)fd;
#endif
  return file_lock::none;
}

}  // namespace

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

io_result write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n =
        retrying([&] { return ::write(fd, data.data(), data.size()); });
    if (n < 0) return last_failure();
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

file_status status_of(const struct stat& st) {
  file_status status;
  status.type = type_of(st.st_mode);
  status.volume = static_cast<uint64_t>(st.st_dev);
  status.index = static_cast<uint64_t>(st.st_ino);
  status.owner = static_cast<uint32_t>(st.st_uid);
  status.group = static_cast<uint32_t>(st.st_gid);
  status.mode = static_cast<uint32_t>(st.st_mode & 07777);
  status.size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
#if defined(UF_IMMUTABLE) && defined(SF_IMMUTABLE) && defined(UF_APPEND) && \
    defined(SF_APPEND)
  // The BSDs and macOS keep the flags in the status itself.
  if (st.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE)) {
    status.lock = file_lock::immutable;
  } else if (st.st_flags & (UF_APPEND | SF_APPEND)) {
    status.lock = file_lock::append_only;
  }
#endif
  return status;
}

io_result status_of_descriptor(int fd, file_status* status) {
  struct stat st;
  if (retrying([&] { return fstat(fd, &st); }) != 0) return last_failure();
  *status = status_of(st);
  // Only a directory's flags decide anything: whether the mapping file can
  // be replaced in it.
  if (status->type == file_type::directory && status->lock == file_lock::none) {
    status->lock = lock_of_descriptor(fd);
  }
  return {};
}

}  // namespace tabulor
