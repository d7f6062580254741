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
    const size_t part = static_cast<size_t>(
        std::min<uint64_t>(kZeros.size(), range.length - done));
    if (io_result r = system.write_at(file, range.offset + done,
                                      std::string_view(kZeros).substr(0, part));
        !r.ok()) {
      return r;
    }
    done += part;
  }
  return {};
}

// Makes sure that `size` more bytes can be written to the file on a file
// system that copies on write: by setting that much room aside past its
// end and giving it back, which also takes what a quota allows into
// account; where the file system cannot set room aside, by the free space
// it reports. Room is set aside from the first whole block past the end:
// the last block, which may be shared with another file, is not touched,
// as cutting the file to its own size would. The room given back is free
// again only once the file system commits (btrfs): it is made to. Changes
// nothing it does not undo.
io_result room_to_copy(system_calls& system, file_handle& file,
                       const file_layout& layout, uint64_t size) {
  // Whole blocks: btrfs frees a block set aside only once no part of it is
  // the file's.
  const uint64_t block = layout.block_size;
  const auto whole_blocks = [block](uint64_t bytes) {
    return (bytes + block - 1) / block * block;
  };
  const byte_range room{whole_blocks(layout.size), whole_blocks(size)};
  const io_result set_aside = system.allocate(file, room);
  if (set_aside.why != reason::not_supported) {
    // A failure may have set part of it aside.
    io_result given_back = system.deallocate(file, room);
    if (given_back.why == reason::not_supported) {
      given_back = system.set_size(file, layout.size);
    }
    if (given_back.ok()) given_back = system.commit_file_system(file);
    return first_failure(set_aside, given_back);
  }
  uint64_t free_bytes = 0;
  if (io_result r = system.free_space(file, &free_bytes); !r.ok()) return r;
  return size <= free_bytes ? io_result{}
                            : decided(error_kind::failed, reason::no_space);
}

// Room for copying `size` bytes on write, with a margin for the records
// the file system writes anew with them (XFS took 36 KiB more to copy 2.2
// MB of a reflinked file): a sixty-fourth more, and 16 KiB.
uint64_t with_margin(uint64_t size) { return size + size / 64 + 16 * 1024; }

// Undoes grow(): the file back at its old size, and the holes that got
// blocks holes again, where the file system can make them.
void give_back(system_calls& system, file_handle& file,
               const file_layout& layout, std::string_view content,
               const std::vector<byte_range>& holes) {
  if (content.size() > layout.size) (void)system.set_size(file, layout.size);
  for (const byte_range& hole : holes) (void)system.deallocate(file, hole);
}

// Takes the blocks the overwrite will need that the file does not have:
// the holes in the part to be overwritten get theirs, and the part past
// the old end is written, and all flushed. Undone on failure.
io_result grow(system_calls& system, file_handle& file,
               const file_layout& layout, std::string_view content,
               const std::vector<byte_range>& holes) {
  io_result r;
  for (const byte_range& hole : holes) {
    if (r = fill_hole(system, file, hole); !r.ok()) break;
  }
  const bool grows = content.size() > layout.size;
  if (r.ok() && grows) {
    // Past the old end, which lies within the content.
    r = system.write_at(file, layout.size,
                        content.substr(static_cast<size_t>(layout.size)));
  }
  if (r.ok() && (grows || !holes.empty())) r = system.sync(file);
  if (!r.ok()) give_back(system, file, layout, content, holes);
  return r;
}

// Step 3 of write_in_place().
io_result overwrite(system_calls& system, file_handle& file,
                    const file_layout& layout, std::string_view content) {
  // No more than the content.
  const size_t overwritten =
      static_cast<size_t>(std::min<uint64_t>(layout.size, content.size()));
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
  // The overwrite itself would run into the limit, past which no write
  // goes, where the new content is no longer than the old.
  if (content.size() > layout.size_limit) {
    return at_step(step::make_room,
                   decided(error_kind::failed, reason::file_too_large));
  }
  const uint64_t overwritten = std::min<uint64_t>(layout.size, content.size());
  const uint64_t grown =
      content.size() > layout.size ? content.size() - layout.size : 0;
  interruptions_held held(system);
  // Where overwriting copies, the room for it all is made sure of first,
  // before the growth changes the file.
  if (overwritten > 0 && copies_on_write(layout)) {
    if (io_result r = room_to_copy(system, file, layout,
                                   with_margin(grown + overwritten));
        !r.ok()) {
      return at_step(step::make_room, r);
    }
  }
  if (io_result r = grow(system, file, layout, content,
                         holes_before(layout, overwritten));
      !r.ok()) {
    return at_step(step::make_room, r);
  }
  return at_step(step::overwrite, overwrite(system, file, layout, content));
}

}  // namespace tabulor
