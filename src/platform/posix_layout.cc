#include "platform/posix_layout.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/vfs.h>
#endif

#include <cstring>
#include <limits>

#include "platform/posix_io.h"

namespace tabulor {
namespace {

// The holes of the first `size` bytes of the file: ranges without blocks,
// which read as zeros. A system or file system that cannot tell
// (SEEK_HOLE) reports none.
io_result find_holes(int fd, uint64_t size, std::vector<byte_range>* holes) {
  holes->clear();
#if defined(SEEK_HOLE) && defined(SEEK_DATA)
  off_t at = 0;
  while (static_cast<uint64_t>(at) < size) {
    const off_t hole = lseek(fd, at, SEEK_HOLE);
    if (hole < 0) return errno == EINVAL ? io_result{} : last_failure();
    if (static_cast<uint64_t>(hole) >= size) break;
    off_t data = lseek(fd, hole, SEEK_DATA);
    if (data < 0) {
      if (errno != ENXIO) return last_failure();
      data = static_cast<off_t>(size);  // a hole to the end
    }
    holes->push_back(
        {static_cast<uint64_t>(hole), static_cast<uint64_t>(data - hole)});
    at = data;
  }
#else
  (void)fd;
  (void)size;
#endif
  return {};
}

#if defined(__linux__)
// What the file system holding `fd` does with an overwritten block.
io_result overwrite_of_file_system(int fd, overwrite_kind* kind) {
  struct statfs fs;
  if (retrying([&] { return fstatfs(fd, &fs); }) != 0) return last_failure();
  // Each magic number fits 32 bits; f_type is signed and 32 bits wide on
  // some systems.
  switch (static_cast<uint32_t>(fs.f_type)) {
    case 0x9123683E:  // btrfs
      *kind = overwrite_kind::anew_unless_flagged;
      break;
    case 0x2FC12FC1:  // ZFS
    case 0xCA451A4E:  // bcachefs
    case 0xF2F52010:  // F2FS, log-structured
    case 0x3434:      // NILFS, log-structured
    // A file system that keeps its data on another, which may copy: one
    // stacked on another (overlayfs, eCryptfs), or a server's (NFS, SMB,
    // 9P, Ceph, FUSE).
    case 0x794C7630:  // overlayfs
    case 0xF15F:      // eCryptfs
    case 0x6969:      // NFS
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x65735546:  // FUSE
      *kind = overwrite_kind::anew;
      break;
    default:
      *kind = overwrite_kind::in_place;
  }
  return {};
}

// Whether the file carries btrfs's No_COW attribute (chattr +C). Where the
// flags cannot be read, it counts as without: its blocks as copied.
bool has_no_copy_flag(int fd) {
  int flags = 0;
  return ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_NOCOW_FL) != 0;
}

// Whether any of the first `size` bytes lie in blocks shared with another
// file (a reflinked copy, a snapshot), which an overwrite must not change,
// in *shared. A file system that cannot map its extents (tmpfs) shares
// none.
io_result find_shared_extents(int fd, uint64_t size, bool* shared) {
  constexpr unsigned kExtents = 64;
  alignas(struct fiemap) unsigned char
      room[sizeof(struct fiemap) + kExtents * sizeof(struct fiemap_extent)];
  struct fiemap* const map = reinterpret_cast<struct fiemap*>(room);
  *shared = false;
  uint64_t start = 0;
  while (start < size) {
    std::memset(room, 0, sizeof room);
    map->fm_start = start;
    map->fm_length = size - start;
    map->fm_extent_count = kExtents;
    if (retrying([&] { return ioctl(fd, FS_IOC_FIEMAP, map); }) != 0) {
      const bool unsupported =
          errno == EOPNOTSUPP || errno == ENOTTY || errno == EINVAL;
      return unsupported ? io_result{} : last_failure();
    }
    const unsigned mapped = map->fm_mapped_extents;
    if (mapped == 0) return {};
    for (unsigned i = 0; i < mapped; ++i) {
      if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) {
        *shared = true;
        return {};
      }
    }
    const struct fiemap_extent& last = map->fm_extents[mapped - 1];
    if (last.fe_flags & FIEMAP_EXTENT_LAST) return {};
    start = last.fe_logical + last.fe_length;
  }
  return {};
}
#endif

// What fallocate() is asked: room set aside without changing the size,
// and room given back as a hole. Where the system has no such modes, none.
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE) && \
    defined(FALLOC_FL_PUNCH_HOLE)
constexpr int kSetAside = FALLOC_FL_KEEP_SIZE;
constexpr int kGiveBack = FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE;
#else
constexpr int kSetAside = 0;
constexpr int kGiveBack = 0;
#endif

// fallocate() of `mode` on the range; not_supported where the system or
// the file system takes no such mode (EINVAL: one that takes no
// FALLOC_FL_KEEP_SIZE).
io_result fallocate_range(int fd, int mode, uint64_t offset, uint64_t length) {
  if (mode == 0) return decided(error_kind::failed, reason::not_supported);
#if defined(__linux__)
  if (retrying([&] {
        return fallocate(fd, mode, static_cast<off_t>(offset),
                         static_cast<off_t>(length));
      }) == 0) {
    return {};
  }
  if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL) {
    return decided(error_kind::failed, reason::not_supported);
  }
  return last_failure();
#else
  (void)fd;
  (void)offset;
  (void)length;
  return decided(error_kind::failed, reason::not_supported);
#endif
}

}  // namespace

io_result examine_layout(int fd, file_layout* layout) {
  struct stat st;
  if (retrying([&] { return fstat(fd, &st); }) != 0) return last_failure();
  *layout = file_layout{};
  layout->size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (st.st_blksize > 0) {
    layout->block_size = static_cast<uint64_t>(st.st_blksize);
  }
  rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    layout->size_limit = static_cast<uint64_t>(limit.rlim_cur);
  }
  if (io_result r = find_holes(fd, layout->size, &layout->holes); !r.ok()) {
    return r;
  }
#if defined(__linux__)
  if (io_result r = overwrite_of_file_system(fd, &layout->file_system);
      !r.ok()) {
    return r;
  }
  if (layout->file_system == overwrite_kind::anew_unless_flagged) {
    layout->no_copy_flag = has_no_copy_flag(fd);
  }
  return find_shared_extents(fd, layout->size, &layout->shared_extents);
#else
  return {};
#endif
}

io_result allocate(int fd, uint64_t offset, uint64_t length) {
  return fallocate_range(fd, kSetAside, offset, length);
}

io_result deallocate(int fd, uint64_t offset, uint64_t length) {
  return fallocate_range(fd, kGiveBack, offset, length);
}

io_result free_space(int fd, uint64_t* bytes) {
  struct statvfs fs;
  if (retrying([&] { return fstatvfs(fd, &fs); }) != 0) return last_failure();
  // A file system that reports no blocks at all (ramfs) has no limit to
  // tell.
  *bytes = fs.f_blocks == 0 ? std::numeric_limits<uint64_t>::max()
                            : static_cast<uint64_t>(fs.f_bavail) *
                                  static_cast<uint64_t>(fs.f_frsize);
  return {};
}

}  // namespace tabulor
