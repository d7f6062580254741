#include "front_end/in_place.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tabulor {
namespace {

// The part of each hole that lies in the first `end` bytes.
std::vector<byte_range> holes_before(const file_layout& layout, uint64_t end) {
  std::vector<byte_range> holes;
  for (const byte_range& hole : layout.holes) {
    if (hole.offset >= end) continue;
    holes.push_back({hole.offset, std::min(hole.length, end - hole.offset)});
  }
  return holes;
}

// Gives the hole `range` its blocks without changing what it reads: set
// aside where the file system can, else written with the zeros it reads as.
io_result fill_hole(system_calls& system, file_handle& file,
                    const byte_range& range) {
  const io_result allocated = system.allocate(file, range);
  if (allocated.why != reason::not_supported) return allocated;
  static const std::string kZeros(64 * 1024, '\0');
  for (uint64_t done = 0; done < range.length;) {
    const uint64_t part =
        std::min<uint64_t>(kZeros.size(), range.length - done);
    if (io_result r = system.write_at(file, range.offset + done,
                                      std::string_view(kZeros).substr(0, part));
        !r.ok()) {
      return r;
    }
    done += part;
  }
  return {};
}

// Makes sure that `size` bytes of the file can be written anew, as a
// copying overwrite needs: by setting aside that much room past `end`,
// the file's size, and giving it back at once; where the file system
// cannot set room aside, by the free space it reports.
io_result room_to_copy(system_calls& system, file_handle& file, uint64_t end,
                       uint64_t size) {
  const io_result set_aside = system.allocate(file, {end, size});
  if (set_aside.ok()) return system.set_size(file, end);
  if (set_aside.why != reason::not_supported) return set_aside;
  uint64_t free_bytes = 0;
  if (io_result r = system.free_space(file, &free_bytes); !r.ok()) return r;
  return size <= free_bytes ? io_result{}
                            : decided(error_kind::failed, reason::no_space);
}

// Steps 1 and 2 of write_in_place().
io_result make_room(system_calls& system, file_handle& file,
                    const file_layout& layout, std::string_view content,
                    const std::vector<byte_range>& holes) {
  const uint64_t overwritten = std::min<uint64_t>(layout.size, content.size());
  for (const byte_range& hole : holes) {
    if (io_result r = fill_hole(system, file, hole); !r.ok()) return r;
  }
  if (content.size() > layout.size) {
    if (io_result r =
            system.write_at(file, layout.size, content.substr(layout.size));
        !r.ok()) {
      return r;
    }
  }
  if (!holes.empty() || content.size() > layout.size) {
    if (io_result r = system.sync(file); !r.ok()) return r;
  }
  if (overwritten == 0 || !copies_on_write(layout)) return {};
  return room_to_copy(system, file,
                      std::max<uint64_t>(layout.size, content.size()),
                      overwritten);
}

// Undoes make_room(): the file back at its old size, and the holes that
// got blocks holes again, where the file system can make them.
void give_back(system_calls& system, file_handle& file,
               const file_layout& layout,
               const std::vector<byte_range>& holes) {
  (void)system.set_size(file, layout.size);
  for (const byte_range& hole : holes) (void)system.deallocate(file, hole);
}

// Step 3 of write_in_place().
io_result overwrite(system_calls& system, file_handle& file,
                    const file_layout& layout, std::string_view content) {
  const uint64_t overwritten = std::min<uint64_t>(layout.size, content.size());
  if (io_result r = system.write_at(file, 0, content.substr(0, overwritten));
      !r.ok()) {
    return r;
  }
  if (content.size() < layout.size) {
    if (io_result r = system.set_size(file, content.size()); !r.ok()) return r;
  }
  return system.sync(file);
}

}  // namespace

bool copies_on_write(const file_layout& layout) {
  switch (layout.file_system) {
    case overwrite_kind::anew:
      return true;
    case overwrite_kind::anew_unless_flagged:
      if (!layout.no_copy_flag) return true;
      break;
    case overwrite_kind::in_place:
      break;
  }
  return layout.shared_extents;
}

io_result write_in_place(system_calls& system, file_handle& file,
                         std::string_view content) {
  file_layout layout;
  if (io_result r = system.examine_layout(file, &layout); !r.ok()) {
    return at_step(step::make_room, r);
  }
  const std::vector<byte_range> holes =
      holes_before(layout, std::min<uint64_t>(layout.size, content.size()));
  interruptions_held held(system);
  if (io_result r = make_room(system, file, layout, content, holes); !r.ok()) {
    give_back(system, file, layout, holes);
    return at_step(step::make_room, r);
  }
  return at_step(step::overwrite, overwrite(system, file, layout, content));
}

}  // namespace tabulor
