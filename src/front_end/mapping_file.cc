#include "front_end/mapping_file.h"

#include <utility>

#include "front_end/in_place.h"
#include "front_end/path_walk.h"

namespace tabulor {
namespace {

// Whether new content goes straight into a file of `type`: one without
// content of its own to keep.
bool written_directly(file_type type) {
  return type != file_type::missing && type != file_type::regular;
}

// Why no file can be added to or replaced in a directory with `lock`.
reason locked_directory(file_lock lock) {
  return lock == file_lock::immutable ? reason::immutable_directory
                                      : reason::append_only_directory;
}

}  // namespace

mapping_file::~mapping_file() {
  out_.reset();
  (void)remove_temporary();
}

io_result mapping_file::remove_temporary() {
  if (temporary_.empty()) return {};
  out_.reset();
  const io_result removed = system_.remove_temporary(directory_, temporary_);
  if (removed.ok()) temporary_.clear();
  return at_step(step::remove, removed);
}

io_result mapping_file::prepare(const std::string& name,
                                const file_status& table) {
  if (io_result r = open_walked(
          system_, name, [&](walk_end& end) { return open_target(end, table); },
          &missing_directory_);
      !r.ok()) {
    return r;
  }
  return written_directly(target_status_.type) ? io_result{} : choose_method();
}

// Takes the target that `end` found, opened if it exists: a FIFO or
// character device as out_, to be written directly, and a regular file as
// old_.
open_attempt mapping_file::open_target(walk_end& end,
                                       const file_status& table) {
  file_status status = end.status;
  if (end.status.type != file_type::missing) {
    const open_attempt tried = open_existing_target(end, table, &status);
    if (tried.outcome != open_attempt::opened) return tried;
  }
  directory_ = std::move(end.directory);
  directory_status_ = end.directory_status;
  target_ = std::move(end.name);
  target_status_ = status;
  return {};
}

open_attempt mapping_file::open_existing_target(const walk_end& end,
                                                const file_status& table,
                                                file_status* opened) {
  switch (end.status.type) {
    case file_type::socket:
      return refuse(reason::is_a_socket);
    case file_type::block_device:  // a disk: never the place for a mapping
      return refuse(reason::is_a_device);
    default:
      break;
  }
  if (same_file(end.status, table)) return refuse(reason::is_the_table);
  if (!may_use(end.status, end.directory_status, system_.user())) {
    return refuse(reason::others_file);
  }
  // A FIFO or device is written directly (method_ stays direct).
  file_handle& file = written_directly(end.status.type) ? out_ : old_;
  const io_result r =
      at_step(step::open_for_writing,
              system_.open_for_writing(end.directory, end.name, &file, opened));
  return confirm(system_, end, r, *opened, &file);
}

// How a new or regular file gets its content.
io_result mapping_file::choose_method() {
  const bool replaces = target_status_.type == file_type::regular;
  // No name can be removed from an append-only or immutable directory, nor
  // one replaced: a temporary file there could neither take the old file's
  // place nor go again. A new file could not go again either, should the
  // run fail after creating it.
  const file_lock lock = directory_status_.lock;
  if (lock != file_lock::none) {
    if (!replaces) {
      return at_step(step::create,
                     decided(error_kind::refused, locked_directory(lock)));
    }
    method_ = method::in_place;
    return {};
  }
  // A sticky directory lets no one replace another's file, though they may
  // write it: a plain open would write into it, and so does the run.
  if (replaces &&
      !may_replace(target_status_, directory_status_, system_.user())) {
    method_ = method::in_place;
    return {};
  }
  // Private while it is written: a new file is created as it would be
  // directly; one that replaces a file gets that file's mode at commit.
  const io_result created = at_step(
      step::create,
      system_.create_temporary(directory_,
                               replaces ? new_file_access::owner_only
                                        : new_file_access::as_any_new_file,
                               &out_, &temporary_));
  if (created.ok()) {
    method_ = method::temporary;
    return {};
  }
  // A directory whose permissions refuse the user new files, holding a
  // file the user may write: a plain open would write into the file, and so
  // does the run. Any other failure to create the temporary file keeps the
  // replacement all or nothing, and is reported.
  if (replaces && created.why == reason::refuses_new_files) {
    method_ = method::in_place;
    return {};
  }
  return created;
}

bool mapping_file::write(std::string_view data) {
  if (!write_failure_.ok()) return false;
  if (method_ != method::temporary) {
    held_.append(data);
    return true;
  }
  write_failure_ = at_step(step::write, system_.write(out_, data));
  return write_failure_.ok();
}

io_result mapping_file::commit() {
  switch (method_) {
    case method::direct:
      return commit_direct();
    case method::in_place: {
      const io_result written = write_in_place(system_, old_, held_);
      return first_failure(written, at_step(step::close, system_.close(old_)));
    }
    case method::temporary:
      break;
  }
  return commit_temporary();
}

// Only now that the content is complete does a reader of the FIFO or
// device get any of it.
io_result mapping_file::commit_direct() {
  const io_result written = at_step(step::write, system_.write(out_, held_));
  return first_failure(written, at_step(step::close, system_.close(out_)));
}

io_result mapping_file::commit_temporary() {
  const bool replaces = old_.is_open();
  io_result r;
  if (replaces) {
    r = at_step(step::copy_attributes,
                system_.copy_attributes(old_, target_status_, out_));
  }
  if (r.ok()) r = at_step(step::sync, system_.sync(out_));
  r = first_failure(r, at_step(step::close, system_.close(out_)));
  if (replaces) {
    r = first_failure(r, at_step(step::close_old, system_.close(old_)));
  }
  if (!r.ok()) return r;
  r = at_step(
      step::put_in_place,
      system_.rename_temporary(directory_, temporary_, target_, replaces));
  if (!r.ok()) return r;
  temporary_.clear();
  return at_step(step::sync_directory,
                 system_.sync_directory(directory_, target_));
}

}  // namespace tabulor
