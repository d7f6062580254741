#include "platform/posix_attributes.h"

#include <unistd.h>
#if defined(__linux__)
#include <sys/xattr.h>
#endif

#include <cstring>
#include <vector>

#include "platform/posix_io.h"

namespace tabulor {
namespace {

// The owner of a replaced file where the user may give it: root may; others
// may only keep a group they belong to. *group_kept tells whether `to` has
// the group of `from`.
io_result copy_owner(int to, const file_status& from, bool* group_kept) {
  const uid_t owner = static_cast<uid_t>(from.owner);
  const gid_t group = static_cast<gid_t>(from.group);
  *group_kept = true;
  if (retrying([&] { return fchown(to, owner, group); }) == 0) return {};
  if (errno != EPERM) return last_failure();
  if (retrying([&] { return fchown(to, static_cast<uid_t>(-1), group); }) ==
      0) {
    return {};
  }
  if (errno != EPERM) return last_failure();
  *group_kept = false;
  return {};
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
// bits, and the owning group could gain access it never had. So it fails
// too where `to` could not be given the group of `from`: the ACL's entry
// for the owning group would go to another group.
io_result copy_access_acl(int from, int to, bool group_kept) {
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
  if (!group_kept) return {error_kind::failed, EPERM};
  if (retrying([&] {
        return fsetxattr(to, kAccessAcl, acl.data(), acl.size(), 0);
      }) != 0) {
    return {error_kind::failed, errno};
  }
  return {};
}

// Every extended attribute of `from` on `to`: the access ACL without fail,
// the others as far as they are within reach.
io_result copy_extended_attributes(int from, int to, bool group_kept) {
  if (io_result r = copy_access_acl(from, to, group_kept); !r.ok()) return r;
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
io_result copy_extended_attributes(int, int, bool) { return {}; }
#endif

}  // namespace

io_result copy_attributes(int from, const file_status& from_status, int to) {
  bool group_kept = true;
  if (io_result r = copy_owner(to, from_status, &group_kept); !r.ok()) {
    return r;
  }
  // After fchown, which may clear set-id bits. After the ACL too, which
  // sets the group bits to its mask: the file stays 0600 until then.
  if (io_result r = copy_extended_attributes(from, to, group_kept); !r.ok()) {
    return r;
  }
  mode_t mode = static_cast<mode_t>(from_status.mode);
  // The old group's bits are not for the user's own group, which the new
  // file has instead: none, and so, under an ACL, a mask that grants none.
  if (!group_kept) mode &= static_cast<mode_t>(~S_IRWXG);
  if (retrying([&] { return fchmod(to, mode); }) != 0) return last_failure();
  return {};
}

}  // namespace tabulor
