#include "front_end/mapping_file.h"

#include <utility>

#include "front_end/path_walk.h"

namespace tabulor {
namespace {

io_result refused(const char* reason) {
  return decided(error_kind::not_found, reason);
}

// The first failure of a sequence of steps.
io_result first_failure(io_result a, io_result b) { return a.ok() ? b : a; }

}  // namespace

io_result mapping_file::step(const char* step, io_result result) {
  if (!result.ok()) failed_step_ = step;
  return result;
}

mapping_file::~mapping_file() {
  out_.reset();
  if (!temporary_.empty()) system_.remove_temporary(directory_, temporary_);
}

io_result mapping_file::open(const std::string& name,
                             const file_status& table) {
  // Another run may put a new file in place between the look-up and the
  // open; the name is then looked up anew.
  for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
    failed_step_ = nullptr;
    walk_end end;
    if (io_result r = walk(system_, name, &end); !r.ok()) return r;
    directory_ = std::move(end.directory);
    target_ = std::move(end.name);
    target_status_ = end.status;
    bool changed = false;
    io_result r = open_target(end.directory_status, table, &changed);
    if (changed) continue;
    if (!r.ok()) return r;
    return target_status_.type == file_type::other ? io_result{}
                                                   : choose_method();
  }
  return refused("changed by another process each time it was opened");
}

// Opens the target as it exists, if it does: a device or FIFO as out_, to
// be written directly, and a regular file as old_.
io_result mapping_file::open_target(const file_status& directory,
                                    const file_status& table, bool* changed) {
  switch (target_status_.type) {
    case file_type::missing:
      return {};
    case file_type::directory:
      return refused("is a directory");
    case file_type::link:  // walk() does not return one
      return refused("a symbolic link");
    case file_type::regular:
    case file_type::other:
      break;
  }
  if (same_file(target_status_, table)) {
    return refused("leads to the table itself");
  }
  if (!may_use(target_status_, directory, system_.user())) {
    return refused("belongs to another user, in a shared sticky directory");
  }
  const bool direct = target_status_.type == file_type::other;
  file_handle& file = direct ? out_ : old_;
  file_status opened;
  io_result r =
      step("cannot open it for writing",
           system_.open_existing(directory_, target_, &file, &opened));
  if (r.ok() && !same_file(opened, target_status_)) {
    file.reset();
    *changed = true;
    return {};
  }
  if (!r.ok()) {
    *changed = changed_since(system_, directory_, target_, target_status_);
    return r;
  }
  target_status_ = opened;
  method_ = method::direct;  // for a device or FIFO: no content to keep
  return {};
}

// How a new or regular file gets its content.
io_result mapping_file::choose_method() {
  const bool replaces = target_status_.type == file_type::regular;
  // Private while it is written: a new file is created as it would be
  // directly; one that replaces a file gets that file's mode at commit.
  io_result created =
      step("cannot create a temporary file",
           system_.create_temporary(directory_, replaces, &out_, &temporary_));
  if (created.ok()) {
    method_ = method::temporary;
    return {};
  }
  // A directory whose permissions refuse the user new files, holding a
  // file the user may write: a plain open would write into the file, and so
  // does the run. Any other failure to create the temporary file keeps the
  // replacement all or nothing, and is reported.
  if (replaces && created.kind == error_kind::not_found &&
      system_.refuses_new_files(directory_)) {
    method_ = method::in_place;
    failed_step_ = nullptr;
    return {};
  }
  return created;
}

bool mapping_file::write(std::string_view data) {
  if (!write_failure_.ok()) return false;
  if (method_ == method::in_place) {
    held_.append(data);
    return true;
  }
  write_failure_ =
      step("cannot write the new content", system_.write(out_, data));
  return write_failure_.ok();
}

io_result mapping_file::commit() {
  switch (method_) {
    case method::direct:
      return step("cannot close it", system_.close(out_));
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
  if (replaces) {
    r = step("cannot give the new file the old one's attributes",
             system_.copy_attributes(old_, target_status_, out_));
  }
  if (r.ok()) r = step("cannot flush the new file", system_.flush(out_));
  r = first_failure(r, step("cannot close the new file", system_.close(out_)));
  if (replaces) {
    r = first_failure(r,
                      step("cannot close the old file", system_.close(old_)));
  }
  if (!r.ok()) return r;
  r = step("cannot put the new file in place",
           system_.rename_temporary(directory_, temporary_, target_, replaces));
  if (!r.ok()) return r;
  temporary_.clear();
  return step("cannot sync its directory", system_.sync_directory(directory_));
}

// Only now that the content is complete, and its room is set aside, is the
// old content overwritten: every failure before keeps it whole.
io_result mapping_file::commit_in_place() {
  io_result r = step("cannot set aside room for the new content",
                     system_.reserve(old_, held_.size()));
  if (r.ok()) {
    r = step("cannot write the new content in place",
             system_.overwrite(old_, held_));
  }
  return first_failure(r, step("cannot close it", system_.close(old_)));
}

}  // namespace tabulor
