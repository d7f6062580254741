#include "front_end/path_walk.h"

#include <utility>

namespace tabulor {
namespace {

// Symbolic links followed before a path counts as a loop, as Linux counts
// them.
constexpr int kMaxLinks = 40;

// How often a name is walked and opened again after another process
// changed it under the run.
constexpr int kWalkAttempts = 8;

constexpr uint32_t kSticky = 01000;
constexpr uint32_t kGroupWrite = 0020;
constexpr uint32_t kOthersWrite = 0002;

io_result refused(reason why) { return decided(error_kind::refused, why); }

// The next part of `rest` and what follows it, separator included.
struct path_part {
  std::string name;
  std::string after;
  bool last = false;
};

path_part next_part(const std::string& rest, std::string_view separators) {
  path_part part;
  const size_t begin = rest.find_first_not_of(separators);
  if (begin == std::string::npos) {
    part.last = true;  // nothing but separators: an empty last part
    return part;
  }
  const size_t end = rest.find_first_of(separators, begin);
  part.name = rest.substr(begin, end - begin);
  part.last = end == std::string::npos;
  if (!part.last) part.after = rest.substr(end);
  return part;
}

// Starts `end` over at the root or current directory where `path` starts;
// *rest receives what is left of it.
io_result start(system_calls& system, const std::string& path, walk_end* end,
                std::string* rest) {
  size_t root_size = 0;
  if (io_result r = system.open_start(path, &end->directory,
                                      &end->directory_status, &root_size);
      !r.ok()) {
    return r;
  }
  end->path = path.substr(0, root_size);
  *rest = path.substr(root_size);
  return {};
}

// Follows the link `part`, whose status is `link`, from end->directory:
// *rest becomes its target and what followed it in the path, and a target
// that is absolute starts again from the root.
io_result follow_link(system_calls& system, const path_part& part,
                      const file_status& link, walk_end* end,
                      std::string* rest) {
  if (!may_use(link, end->directory_status, system.user())) {
    return refused(reason::others_link);
  }
  std::string target;
  if (io_result r = system.read_link(end->directory, part.name, &target);
      !r.ok()) {
    return r;
  }
  *rest = std::move(target) + part.after;
  if (rest->find_first_of(system.separators()) != 0) return {};
  return start(system, *rest, end, rest);
}

// Moves end->directory into the directory `part`, whose status is
// `status`; changed when another directory, or none, is there by now.
open_attempt enter_directory(system_calls& system, const path_part& part,
                             const file_status& status, walk_end* end) {
  if (status.type == file_type::missing) {
    return refuse(reason::no_such_directory);
  }
  if (status.type != file_type::directory) {
    return refuse(reason::not_a_directory);
  }
  // Whatever another user's directory holds is theirs to plant.
  if (!may_use(status, end->directory_status, system.user())) {
    return refuse(reason::others_directory);
  }
  directory_handle next;
  file_status next_status;
  if (io_result r =
          system.open_directory(end->directory, part.name, &next, &next_status);
      !r.ok()) {
    return {open_attempt::failed, r};
  }
  if (!same_file(next_status, status)) return {open_attempt::changed, {}};
  end->directory = std::move(next);
  end->directory_status = next_status;
  end->path.append(part.name).push_back(system.separators().front());
  return {};
}

}  // namespace

bool may_use(const file_status& file, const file_status& directory,
             uint32_t user) {
  const bool shared = (directory.mode & kSticky) != 0 &&
                      (directory.mode & (kOthersWrite | kGroupWrite)) != 0;
  return !shared || file.owner == user || file.owner == directory.owner;
}

bool may_replace(const file_status& file, const file_status& directory,
                 uint32_t user) {
  return (directory.mode & kSticky) == 0 || user == 0 || file.owner == user ||
         directory.owner == user;
}

io_result walk(system_calls& system, const std::string& path, walk_end* end) {
  std::string rest;
  if (io_result r = start(system, path, end, &rest); !r.ok()) return r;
  int links = 0;
  int swaps = 0;
  for (;;) {
    path_part part = next_part(rest, system.separators());
    if (part.name.empty()) return refused(reason::is_a_directory);
    file_status status;
    if (io_result r = system.look_up(end->directory, part.name, &status);
        !r.ok()) {
      return r;
    }
    if (status.type == file_type::link) {
      if (++links > kMaxLinks) return refused(reason::too_many_links);
      if (io_result r = follow_link(system, part, status, end, &rest);
          !r.ok()) {
        return r;
      }
    } else if (part.last) {
      end->name = std::move(part.name);
      end->status = status;
      return {};
    } else {
      const open_attempt entered = enter_directory(system, part, status, end);
      if (entered.outcome == open_attempt::failed) {
        end->name = std::move(part.name);
        return entered.failure;
      }
      if (entered.outcome == open_attempt::changed) {
        if (++swaps > kWalkAttempts) return refused(reason::keeps_changing);
        continue;  // look it up again
      }
      rest = std::move(part.after);
    }
  }
}

open_attempt confirm(system_calls& system, const walk_end& end,
                     const io_result& result, const file_status& opened,
                     file_handle* file) {
  if (result.ok() && same_file(opened, end.status)) return {};
  file->reset();
  if (result.ok()) return {open_attempt::changed, {}};
  // A failure to open another file, or none, than the one found says
  // nothing of this one.
  file_status now;
  const bool changed =
      system.look_up(end.directory, end.name, &now).ok() &&
      (now.type != end.status.type || !same_file(now, end.status));
  return {changed ? open_attempt::changed : open_attempt::failed, result};
}

io_result open_walked(system_calls& system, const std::string& path,
                      const std::function<open_attempt(walk_end&)>& open,
                      std::string* missing_directory) {
  for (int attempt = 0; attempt < kWalkAttempts; ++attempt) {
    walk_end end;
    if (io_result r = walk(system, path, &end); !r.ok()) {
      if (r.why == reason::no_such_directory && missing_directory != nullptr) {
        *missing_directory = end.path + end.name;
      }
      return r;
    }
    if (end.status.type == file_type::directory) {
      return refused(reason::is_a_directory);
    }
    const open_attempt tried = open(end);
    if (tried.outcome != open_attempt::changed) return tried.failure;
  }
  return refused(reason::keeps_changing);
}

}  // namespace tabulor
