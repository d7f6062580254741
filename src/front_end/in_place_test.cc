// The write in place over one file in memory, on a file system that counts
// its room byte by byte: the order of its steps, and what each failure
// leaves of the file and of the room.

#include "front_end/in_place.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "fake_systems.h"

namespace tabulor {
namespace {

// Size of the whole file system in bytes; free() is what is left of it after the file's allocated
// bytes, the room set aside past its end and the bytes of other files.
constexpr uint64_t kCapacity = 1 << 20;

// EDQUOT on Linux, which not every system names.
constexpr int kQuotaExceeded = 122;

// One regular file, byte by byte allocated or a hole, with room set aside
// past its end, on a file system of kCapacity bytes. It notes each call,
// and fails the call named in `failing` with `failure`.
class file_in_memory : public unsupported_system {
 public:
  std::string content;
  std::vector<bool> allocated;  // of each byte of the content
  uint64_t set_aside = 0;       // past the end
  // Bytes held by other files; each test sets this so that free() starts at exactly the room the
  // case wants.
  uint64_t taken_by_others = 0;
  overwrite_kind file_system = overwrite_kind::in_place;
  bool no_copy_flag = false;
  bool shared_extents = false;
  bool can_allocate = true;
  uint64_t size_limit = UINT64_MAX;
  // A prefix of a noted entry, such as "write_at 7" or "allocate 3"; the first call whose entry
  // starts with it fails with `failure`, and so does any later one. Empty fails nothing.
  std::string failing;
  io_result failure = {error_kind::failed, EIO};
  std::vector<std::string> calls;

  // Every byte of the old content starts allocated; tests punch holes by clearing entries of
  // `allocated`.
  explicit file_in_memory(const std::string& old)
      : content(old), allocated(old.size(), true) {}

  // The files here are small: their offsets fit a size_t anywhere.
  static size_t small(uint64_t offset) { return static_cast<size_t>(offset); }

  uint64_t used() const {
    uint64_t bytes = set_aside + taken_by_others;
    for (const bool b : allocated) bytes += b ? 1 : 0;
    return bytes;
  }
  uint64_t free() const { return kCapacity - used(); }

  // Reports each run of unallocated bytes as one hole, with blocks of 4 bytes: for "old\0\0 c"
  // with bytes 3 and 4 unallocated, that is the single hole {3, 2}.
  io_result examine_layout(file_handle&, file_layout* layout) override {
    if (io_result r = note("examine"); !r.ok()) return r;
    *layout = {};
    layout->size = content.size();
    layout->block_size = 4;
    for (size_t at = 0; at < content.size(); ++at) {
      if (allocated[at]) continue;
      if (at > 0 && !allocated[at - 1]) {
        ++layout->holes.back().length;
      } else {
        layout->holes.push_back({at, 1});
      }
    }
    layout->file_system = file_system;
    layout->no_copy_flag = no_copy_flag;
    layout->size_limit = size_limit;
    layout->shared_extents = shared_extents;
    return {};
  }
  // Needs one byte of room for each byte past the end and each hole byte it fills. Where free()
  // has fewer, it fails with ENOSPC and changes nothing. Otherwise every byte it writes becomes
  // allocated.
  io_result write_at(file_handle&, uint64_t offset,
                     std::string_view data) override {
    if (io_result r = note("write_at", offset, data.size()); !r.ok()) return r;
    const size_t begin = small(offset);
    const size_t end = begin + data.size();
    size_t more = end > content.size() ? end - content.size() : 0;
    for (size_t at = begin; at < end && at < content.size(); ++at) {
      more += allocated[at] ? 0 : 1;
    }
    if (more > free()) return {error_kind::failed, ENOSPC};
    if (end > content.size()) {
      content.resize(end, '\0');
      allocated.resize(end, false);
    }
    content.replace(begin, data.size(), data);
    for (size_t at = begin; at < end; ++at) allocated[at] = true;
    return {};
  }
  io_result set_size(file_handle&, uint64_t size) override {
    if (io_result r = note("set_size", size); !r.ok()) return r;
    content.resize(small(size), '\0');
    allocated.resize(small(size), false);
    set_aside = 0;  // as ftruncate gives it back
    return {};
  }
  // Bytes inside the file get their blocks, and bytes past max(begin, size) are added to
  // set_aside. For 12+16404 on an 11-byte file, all 16404 bytes are set aside. The whole need is
  // checked against free() first, so the call is all or nothing.
  io_result allocate(file_handle&, const byte_range& range) override {
    if (io_result r = note("allocate", range.offset, range.length); !r.ok()) {
      return r;
    }
    if (!can_allocate) {
      return decided(error_kind::failed, reason::not_supported);
    }
    const size_t begin = small(range.offset);
    const size_t end = begin + small(range.length);
    // The part of the range past the file's end: zero when the range ends inside the file.
    const size_t past = end - std::min(end, std::max(begin, content.size()));
    size_t more = past;
    for (size_t at = begin; at < end && at < content.size(); ++at) {
      more += allocated[at] ? 0 : 1;
    }
    if (more > free()) return {error_kind::failed, ENOSPC};
    for (size_t at = begin; at < end && at < content.size(); ++at) {
      allocated[at] = true;
    }
    set_aside += past;
    return {};
  }
  // Turns the bytes inside the file into zeroed holes and gives back up to `past` bytes of room,
  // never below zero. So a deallocate after a failed allocate frees nothing that was not taken.
  io_result deallocate(file_handle&, const byte_range& range) override {
    if (io_result r = note("deallocate", range.offset, range.length); !r.ok()) {
      return r;
    }
    const size_t begin = small(range.offset);
    const size_t end = begin + small(range.length);
    for (size_t at = begin; at < end && at < content.size(); ++at) {
      content[at] = '\0';
      allocated[at] = false;
    }
    if (end > content.size()) {
      const size_t past = end - std::max(begin, content.size());
      set_aside -= std::min<uint64_t>(set_aside, past);
    }
    return {};
  }
  io_result free_space(file_handle&, uint64_t* bytes) override {
    if (io_result r = note("free_space"); !r.ok()) return r;
    *bytes = free();
    return {};
  }
  io_result sync(file_handle&) override { return note("sync"); }
  io_result commit_file_system(file_handle&) override { return note("commit"); }
  void hold_interruptions() override { calls.push_back("hold"); }
  void release_interruptions() override { calls.push_back("release"); }

  // Writes `new_content` over the file in place.
  io_result write_in_place(std::string_view new_content) {
    file_handle file(*this, 3);
    return tabulor::write_in_place(*this, file, new_content);
  }

 private:
  // Notes the call's name, with "offset+length" where either is nonzero, or with the size for
  // set_size. The check against `failing` comes after noting, so a failed call still shows in
  // `calls`, and the file is untouched by it.
  io_result note(const char* call, uint64_t a = 0, uint64_t b = 0) {
    std::string entry = call;
    if (std::string_view(call) == "set_size") {
      entry += " " + std::to_string(a);
    } else if (a != 0 || b != 0) {
      entry += " " + std::to_string(a) + "+" + std::to_string(b);
    }
    calls.push_back(entry);
    if (!failing.empty() && entry.starts_with(failing)) return failure;
    return {};
  }
};

using call_list = std::vector<std::string>;

// Each case compares the whole call list. Blocks for holes and for growth are taken and flushed
// before the write at offset 0 touches an old byte, and no room stays set aside.
TEST(WriteInPlace, TakesItsRoomBeforeItOverwritesAnOldByte) {
  const struct {
    const char* name;
    std::string old_content;
    std::vector<byte_range> holes;
    std::string new_content;
    call_list calls;
  } cases[] = {
      {"growing",
       "old",
       {},
       "new content",
       {"examine", "hold", "write_at 3+8", "sync", "write_at 0+3", "sync",
        "release"}},
      {"shrinking",
       "old content",
       {},
       "new",
       {"examine", "hold", "write_at 0+3", "set_size 3", "sync", "release"}},
      {"the same size",
       "old",
       {},
       "new",
       {"examine", "hold", "write_at 0+3", "sync", "release"}},
      {"holes in the part overwritten, and past it",
       std::string("o\0\0d cont\0\0t\0\0", 14),
       {{1, 2}, {9, 2}, {12, 2}},
       "new content",
       {"examine", "hold", "allocate 1+2", "allocate 9+2", "sync",
        "write_at 0+11", "set_size 11", "sync", "release"}},
  };
  // In the case with holes, the hole at 12 lies past the 11 bytes overwritten. holes_before()
  // leaves it out, and set_size 11 cuts it off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file_in_memory file(c.old_content);
    // Marks the case's holes as unallocated; their bytes in old_content are already zeros.
    for (const byte_range& hole : c.holes) {
      for (uint64_t at = hole.offset; at < hole.offset + hole.length; ++at) {
        file.allocated[file_in_memory::small(at)] = false;
      }
    }
    EXPECT_TRUE(file.write_in_place(c.new_content).ok());
    EXPECT_EQ(file.content, c.new_content);
    EXPECT_EQ(file.calls, c.calls);
    EXPECT_EQ(file.set_aside, 0u);
  }
}

// With room 7, allocate 3+2 takes 2 bytes, then write_at 7+6 finds only 5 free and fails.
// give_back() then cuts the file to 7 bytes and deallocates 3+2, so free() is 7 again. The copying
// cases first ask for allocate 8+16400: the 7-byte end rounded up to 4-byte blocks, and
// with_margin(13) = 16397 rounded up.
TEST(WriteInPlace, LeavesTheFileAndItsRoomAsTheyWereWhenItFindsNoRoom) {
  // Growing "old\0\0 c", with a hole of 2 bytes, by 6 bytes: each failure
  // before the overwrite leaves the old content, the old size and the room
  // as they were.
  const std::string old_content("old\0\0 c", 7);
  const std::string new_content = "new content!!";
  constexpr overwrite_kind kInPlace = overwrite_kind::in_place;
  constexpr overwrite_kind kCopying = overwrite_kind::anew;
  const struct {
    const char* name;
    overwrite_kind file_system;
    const char* failing;
    uint64_t room;  // free before the run
  } cases[] = {
      {"no room for the growth", kInPlace, "", 7},
      {"a quota", kInPlace, "write_at 7", kCapacity},
      {"the hole cannot get its blocks", kInPlace, "allocate 3", kCapacity},
      {"the flush of the growth", kInPlace, "sync", kCapacity},
      {"no room to copy", kCopying, "", 12},
      {"a quota, copying", kCopying, "allocate 8", kCapacity},
      {"the growth, copying", kCopying, "write_at 7", kCapacity},
      {"the file cannot be examined", kInPlace, "examine", kCapacity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file_in_memory file(old_content);
    file.allocated[3] = file.allocated[4] = false;
    file.file_system = c.file_system;
    file.failing = c.failing;
    // Every failing call answers with this code, not only the quota cases.
    file.failure = {error_kind::failed, kQuotaExceeded};
    // Makes free() start at exactly the room of the case, since used() counts the 5 allocated
    // bytes.
    file.taken_by_others = kCapacity - c.room - file.used();
    const uint64_t free_before = file.free();
    const io_result written = file.write_in_place(new_content);
    EXPECT_EQ(written.kind, error_kind::failed);
    // Every failure here, the failed examine too, is reported at step make_room.
    EXPECT_EQ(written.at, step::make_room);
    EXPECT_EQ(file.content, old_content);
    EXPECT_EQ(file.free(), free_before);
    EXPECT_FALSE(file.allocated[3] || file.allocated[4]);
    // No write at offset 0 took place, so no old byte was overwritten.
    for (const std::string& call : file.calls) {
      EXPECT_FALSE(call.starts_with("write_at 0+")) << call;
    }
  }
}

TEST(WriteInPlace, SetsRoomAsideToCopyOnlyWhereOverwritingCopies) {
  const struct {
    const char* name;
    overwrite_kind file_system;
    bool no_copy_flag;
    bool shared_extents;
    bool copies;
  } cases[] = {
      {"ext4, XFS, tmpfs", overwrite_kind::in_place, false, false, false},
      {"a reflinked copy on XFS", overwrite_kind::in_place, false, true, true},
      {"btrfs", overwrite_kind::anew_unless_flagged, false, false, true},
      {"btrfs, No_COW", overwrite_kind::anew_unless_flagged, true, false,
       false},
      {"btrfs, No_COW, in a snapshot", overwrite_kind::anew_unless_flagged,
       true, true, true},
      {"ZFS", overwrite_kind::anew, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file_layout layout;
    layout.file_system = c.file_system;
    layout.no_copy_flag = c.no_copy_flag;
    layout.shared_extents = c.shared_extents;
    // ZFS copies even with no_copy_flag set, since anew ignores the flag. Shared extents make any
    // kind copy.
    EXPECT_EQ(copies_on_write(layout), c.copies);

    file_in_memory file("old content");
    file.file_system = c.file_system;
    file.no_copy_flag = c.no_copy_flag;
    file.shared_extents = c.shared_extents;
    ASSERT_TRUE(file.write_in_place("new content, longer").ok());
    // Room for the 8 bytes of growth and the 11 overwritten, with the
    // margin of 16 KiB, past the old end from its next block on, given back
    // and committed before either is written.
    const call_list copying = {"examine",
                               "hold",
                               "allocate 12+16404",
                               "deallocate 12+16404",
                               "commit",
                               "write_at 11+8",
                               "sync",
                               "write_at 0+11",
                               "sync",
                               "release"};
    const call_list in_place = {"examine", "hold",          "write_at 11+8",
                                "sync",    "write_at 0+11", "sync",
                                "release"};
    // Numbers for the copying list: with_margin(8 + 11) = 19 + 0 + 16384 = 16403. Rounded up to
    // 4-byte blocks, that is 16404, starting at 12, the first whole block past the 11-byte end.
    EXPECT_EQ(file.calls, c.copies ? copying : in_place);
    EXPECT_EQ(file.set_aside, 0u);
  }
}

// With allocate unsupported, room_to_copy compares with_margin(19) = 16403, not rounded to blocks,
// against free_space. 20000 is enough and 16000 is not, so the second run stops before any write.
TEST(WriteInPlace, CountsTheFreeSpaceWhereRoomCannotBeSetAside) {
  for (const uint64_t room : {uint64_t{20000}, uint64_t{16000}}) {
    SCOPED_TRACE(room);
    file_in_memory file("old content");
    file.file_system = overwrite_kind::anew;
    file.can_allocate = false;
    // Leaves free() at exactly `room`, the 11 allocated bytes counted.
    file.taken_by_others = kCapacity - room - file.used();
    const io_result written = file.write_in_place("new content, longer");
    // The growth takes 8 of the room, and the overwrite 11 more, and the
    // file system's own records up to 16 KiB.
    if (room == 20000) {
      EXPECT_TRUE(written.ok());
      EXPECT_EQ(file.content, "new content, longer");
    } else {
      EXPECT_EQ(written.why, reason::no_space);
      EXPECT_EQ(written.at, step::make_room);
      EXPECT_EQ(file.content, "old content");
    }
  }
}

TEST(WriteInPlace, RefusesContentPastTheFileSizeLimitBeforeItWrites) {
  // No longer than the old content: no growth would find the limit, but
  // the overwrite would, part of the way.
  file_in_memory file(std::string(100, 'o'));
  file.size_limit = 50;
  // 80 bytes exceed the limit of 50, so the run stops after examine alone, before hold and before
  // any room is taken.
  const io_result written = file.write_in_place(std::string(80, 'n'));
  EXPECT_EQ(written.why, reason::file_too_large);
  EXPECT_EQ(written.at, step::make_room);
  EXPECT_EQ(file.content, std::string(100, 'o'));
  EXPECT_EQ(file.calls, call_list{"examine"});
}

TEST(WriteInPlace, SaysAFailureOfTheOverwriteItself) {
  file_in_memory file("old");
  // This prefix matches only the overwrite's "write_at 0+3", not the growth's "write_at 3+8", so
  // the growth succeeds before the failure.
  file.failing = "write_at 0";
  const io_result written = file.write_in_place("new content");
  EXPECT_EQ(written.at, step::overwrite);
  EXPECT_EQ(written.code, EIO);
  // The calls still end with release: the interruptions are released after a failed overwrite too.
  EXPECT_EQ(file.calls.back(), "release");
}

}  // namespace
}  // namespace tabulor
