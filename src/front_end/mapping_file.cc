#include "front_end/mapping_file.h"

#include <utility>

namespace tabulor {
namespace {

// Symbolic links followed before a name counts as a loop, as the kernel
// counts them.
constexpr int kMaxLinks = 40;

constexpr uint32_t kSticky = 01000;
constexpr uint32_t kOthersWrite = 0002;

io_result refused() { return {error_kind::not_found, 0}; }

// Whether a link may be followed where it sits. In a sticky directory that
// anyone may write, such as /tmp, anyone can plant a link to a file of the
// user's, so only a link of the user or of the directory's owner is
// followed: Linux's protected_symlinks rule, kept whatever the system is
// set to.
bool may_follow(const file_status& link, const file_status& directory,
                uint32_t user) {
  const bool shared =
      (directory.mode & kSticky) != 0 && (directory.mode & kOthersWrite) != 0;
  return !shared || link.owner == user || link.owner == directory.owner;
}

// The first failure of a sequence of steps.
io_result first_failure(io_result a, io_result b) { return a.ok() ? b : a; }

}  // namespace

mapping_file::~mapping_file() {
  if (out_.is_open()) system_.close(out_);
  if (old_.is_open()) system_.close(old_);
  if (!temporary_.empty()) system_.remove_temporary(directory_, temporary_);
  if (directory_.is_open()) system_.close_directory(directory_);
}

io_result mapping_file::open(const std::string& name,
                             const file_status& table) {
  if (io_result r = resolve(name); !r.ok()) return r;
  switch (target_status_.type) {
    case file_type::missing:
      break;
    case file_type::directory:
    case file_type::link:  // a loop; resolve() does not return one
      return refused();
    case file_type::regular:
    case file_type::other: {
      if (same_file(target_status_, table)) return refused();
      file_status opened;
      file_handle& file =
          target_status_.type == file_type::regular ? old_ : out_;
      if (io_result r =
              system_.open_existing(directory_, target_, &file, &opened);
          !r.ok()) {
        return r;
      }
      // Swapped for another file since it was looked at.
      if (!same_file(opened, target_status_)) return refused();
      target_status_ = opened;
      if (target_status_.type == file_type::other) {
        method_ = method::direct;  // no content to keep: opened once
        return {};
      }
      break;
    }
  }
  const bool replaces = target_status_.type == file_type::regular;
  // Private while it is written: a new file is created as it would be
  // directly; one that replaces a file gets that file's mode at commit.
  io_result created =
      system_.create_temporary(directory_, replaces, &out_, &temporary_);
  if (created.ok()) {
    method_ = method::temporary;
    return {};
  }
  // A directory the user may not write, holding a file the user may: a
  // plain open would write into the file, and so does the run.
  if (replaces && created.kind == error_kind::not_found) {
    method_ = method::in_place;
    return {};
  }
  return created;
}

// Leaves directory_ and target_ at the file that writing `name` would
// write, and target_status_ at its status.
io_result mapping_file::resolve(const std::string& name) {
  std::string rest = name;
  for (int links = 0;; ++links) {
    const size_t cut = rest.find_last_of(system_.separators());
    const std::string path =
        cut == std::string::npos ? "" : rest.substr(0, cut + 1);
    target_ = cut == std::string::npos ? rest : rest.substr(cut + 1);
    directory_handle next;
    const directory_handle* from = links == 0 ? nullptr : &directory_;
    if (io_result r = system_.open_directory(from, path, &next); !r.ok()) {
      return r;
    }
    if (links > 0) system_.close_directory(directory_);
    directory_ = std::move(next);
    if (target_.empty()) return refused();  // a name ending in a separator
    if (io_result r = system_.look_up(directory_, target_, &target_status_);
        !r.ok() || target_status_.type != file_type::link) {
      return r;
    }
    if (links == kMaxLinks) return refused();
    if (io_result r = follow_link(&rest); !r.ok()) return r;
  }
}

// Sets *name to the contents of the link target_ in directory_, if it may
// be followed.
io_result mapping_file::follow_link(std::string* name) {
  file_status directory;
  if (io_result r = system_.directory_status(directory_, &directory); !r.ok()) {
    return r;
  }
  if (!may_follow(target_status_, directory, system_.user())) return refused();
  return system_.read_link(directory_, target_, name);
}

bool mapping_file::write(std::string_view data) {
  if (method_ == method::in_place) {
    held_.append(data);
    return true;
  }
  return system_.write(out_, data).ok();
}

io_result mapping_file::commit() {
  switch (method_) {
    case method::direct:
      return system_.close(out_);
    case method::in_place:
      return commit_in_place();
    case method::temporary:
      break;
  }
  return commit_temporary();
}

io_result mapping_file::commit_temporary() {
  const bool replaces = old_.is_open();
  io_result r;
  if (replaces) r = system_.copy_attributes(old_, target_status_, out_);
  if (r.ok()) r = system_.flush(out_);
  r = first_failure(r, system_.close(out_));
  if (replaces) r = first_failure(r, system_.close(old_));
  if (!r.ok()) return r;
  r = system_.rename_temporary(directory_, temporary_, target_, replaces);
  if (!r.ok()) return r;
  temporary_.clear();
  return system_.sync_directory(directory_);
}

// Truncates only now that the content is complete, so that every failure
// before it keeps the old content.
io_result mapping_file::commit_in_place() {
  io_result r = system_.truncate(old_);
  if (r.ok()) r = system_.write(old_, held_);
  if (r.ok()) r = system_.flush(old_);
  return first_failure(r, system_.close(old_));
}

}  // namespace tabulor
