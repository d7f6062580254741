#include "front_end/path_walk.h"

#include <utility>

namespace tabulor {
namespace {

// Symbolic links followed before a path counts as a loop, as Linux counts
// them.
constexpr int kMaxLinks = 40;

constexpr uint32_t kSticky = 01000;
constexpr uint32_t kOthersWrite = 0002;

io_result refused(const char* reason) {
  return decided(error_kind::not_found, reason);
}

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
  *rest = path.substr(root_size);
  return {};
}

}  // namespace

bool may_use(const file_status& file, const file_status& directory,
             uint32_t user) {
  const bool shared =
      (directory.mode & kSticky) != 0 && (directory.mode & kOthersWrite) != 0;
  return !shared || file.owner == user || file.owner == directory.owner;
}

io_result walk(system_calls& system, const std::string& path, walk_end* end) {
  std::string rest;
  if (io_result r = start(system, path, end, &rest); !r.ok()) return r;
  // Links followed, and directories found swapped between look-up and
  // open: either is bounded.
  for (int detours = 0; detours <= kMaxLinks;) {
    path_part part = next_part(rest, system.separators());
    if (part.name.empty()) return refused("names a directory");
    file_status status;
    if (io_result r = system.look_up(end->directory, part.name, &status);
        !r.ok()) {
      return r;
    }
    if (status.type == file_type::link) {
      if (!may_use(status, end->directory_status, system.user())) {
        return refused(
            "a link in a shared sticky directory that belongs to another "
            "user");
      }
      std::string target;
      if (io_result r = system.read_link(end->directory, part.name, &target);
          !r.ok()) {
        return r;
      }
      ++detours;
      rest = std::move(target) + part.after;
      // A link's target is found from the link's directory, or from the
      // root when it is absolute.
      if (rest.find_first_of(system.separators()) == 0) {
        if (io_result r = start(system, rest, end, &rest); !r.ok()) return r;
      }
      continue;
    }
    if (part.last) {
      end->name = std::move(part.name);
      end->status = status;
      return {};
    }
    if (status.type == file_type::missing) return refused("no such directory");
    if (status.type != file_type::directory) return refused("not a directory");
    directory_handle next;
    file_status next_status;
    if (io_result r = system.open_directory(end->directory, part.name, &next,
                                            &next_status);
        !r.ok()) {
      return r;
    }
    if (!same_file(next_status, status)) {
      ++detours;  // swapped meanwhile: look it up again
      continue;
    }
    end->directory = std::move(next);
    end->directory_status = next_status;
    rest = std::move(part.after);
  }
  return refused("too many levels of symbolic links");
}

bool changed_since(system_calls& system, const directory_handle& directory,
                   const std::string& name, const file_status& seen) {
  file_status now;
  if (!system.look_up(directory, name, &now).ok()) return false;
  return now.type != seen.type || !same_file(now, seen);
}

}  // namespace tabulor
