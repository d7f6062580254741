/*
 * Gives the fakes of system_calls their shared pieces: the mapping file that kFakeTable yields, a
 * base whose every file call fails, and a base that passes calls on to another system.
 * unsupported_system answers each file call with the same failed, not_supported result and never
 * touches its output parameters. forwarding_system sends each call to `target_`; most file calls
 * first ask intercept() for their name and return its failure instead of calling through. The
 * calls that cannot fail go straight to `target_`, as do close, remove_temporary and the
 * interruption calls, each in its own way.
 */
#include "fake_systems.h"

#include "test_util.h"

namespace tabulor {

// The header is the stored sample up to and including its "CHARMAP\r\n" line: the 9 is that line's
// length with its CR LF, so the cut keeps it. The sample must hold that line. kFakeCharmap and the
// closing line follow.
std::string fake_mapping_file() {
  const std::string sample =
      read_file(TABULOR_EXAMPLES_DIR "/zel-300_p100-2006.ucm");
  return sample.substr(0, sample.find("CHARMAP\r\n") + 9) + kFakeCharmap +
         "END CHARMAP\r\n";
}

namespace {
// The single result every file call of unsupported_system gives: error_kind::failed for
// reason::not_supported.
io_result unsupported() {
  return decided(error_kind::failed, reason::not_supported);
}
}  // namespace

// A text built only from the number, so 13 gives "error 13", and a test can match a message
// without depending on the platform's wording.
std::string unsupported_system::error_text(int code) {
  return "error " + std::to_string(code);
}
// This and each file call below ignore their arguments and leave every output parameter as the
// caller set it, so a caller must not read an output after the failure.
io_result unsupported_system::open_start(const std::string&, directory_handle*,
                                         file_status*, size_t*) {
  return unsupported();
}
io_result unsupported_system::open_directory(const directory_handle&,
                                             const std::string&,
                                             directory_handle*, file_status*) {
  return unsupported();
}
io_result unsupported_system::look_up(const directory_handle&,
                                      const std::string&, file_status*) {
  return unsupported();
}
io_result unsupported_system::read_link(const directory_handle&,
                                        const std::string&, std::string*) {
  return unsupported();
}
io_result unsupported_system::open_for_reading(const directory_handle&,
                                               const std::string&, file_handle*,
                                               file_status*) {
  return unsupported();
}
io_result unsupported_system::begin_reading(file_handle&) {
  return unsupported();
}
io_result unsupported_system::read(file_handle&, char*, size_t, size_t*) {
  return unsupported();
}
io_result unsupported_system::open_for_writing(const directory_handle&,
                                               const std::string&, file_handle*,
                                               file_status*) {
  return unsupported();
}
io_result unsupported_system::create_temporary(const directory_handle&,
                                               new_file_access, file_handle*,
                                               std::string*) {
  return unsupported();
}
io_result unsupported_system::write(file_handle&, std::string_view) {
  return unsupported();
}
io_result unsupported_system::examine_layout(file_handle&, file_layout*) {
  return unsupported();
}
io_result unsupported_system::write_at(file_handle&, uint64_t,
                                       std::string_view) {
  return unsupported();
}
io_result unsupported_system::set_size(file_handle&, uint64_t) {
  return unsupported();
}
io_result unsupported_system::allocate(file_handle&, const byte_range&) {
  return unsupported();
}
io_result unsupported_system::deallocate(file_handle&, const byte_range&) {
  return unsupported();
}
io_result unsupported_system::free_space(file_handle&, uint64_t*) {
  return unsupported();
}
io_result unsupported_system::commit_file_system(file_handle&) {
  return unsupported();
}
io_result unsupported_system::copy_attributes(file_handle&, const file_status&,
                                              file_handle&) {
  return unsupported();
}
io_result unsupported_system::sync(file_handle&) { return unsupported(); }
io_result unsupported_system::close(file_handle&) { return unsupported(); }
io_result unsupported_system::rename_temporary(const directory_handle&,
                                               const std::string&,
                                               const std::string&, bool) {
  return unsupported();
}
io_result unsupported_system::remove_temporary(const directory_handle&,
                                               const std::string&) {
  return unsupported();
}
io_result unsupported_system::sync_directory(const directory_handle&,
                                             const std::string&) {
  return unsupported();
}

// These five calls cannot fail, so they pass to `target_` without asking intercept().
std::string forwarding_system::error_text(int code) {
  return target_.error_text(code);
}
uint64_t forwarding_system::random_bits() { return target_.random_bits(); }
std::string_view forwarding_system::separators() const {
  return target_.separators();
}
uint32_t forwarding_system::user() const { return target_.user(); }
void forwarding_system::discard(intptr_t native) noexcept {
  target_.discard(native);
}

// The calls that can fail: intercepted, then made.
#define TABULOR_FORWARD(call, ...)                       \
  if (io_result r = intercept(#call); !r.ok()) return r; \
  return target_.call(__VA_ARGS__)

// intercept() receives "open_start", the text of the macro's first argument. That text matches
// __func__ in each method here, so a fake can compare it with the name of any call.
io_result forwarding_system::open_start(const std::string& path,
                                        directory_handle* directory,
                                        file_status* status,
                                        size_t* root_size) {
  // A failure from intercept() returns before `target_` runs, so `directory`, `status` and
  // `root_size` stay untouched.
  TABULOR_FORWARD(open_start, path, directory, status, root_size);
}
io_result forwarding_system::open_directory(const directory_handle& from,
                                            const std::string& name,
                                            directory_handle* directory,
                                            file_status* status) {
  TABULOR_FORWARD(open_directory, from, name, directory, status);
}
io_result forwarding_system::look_up(const directory_handle& directory,
                                     const std::string& name,
                                     file_status* status) {
  TABULOR_FORWARD(look_up, directory, name, status);
}
io_result forwarding_system::read_link(const directory_handle& directory,
                                       const std::string& name,
                                       std::string* contents) {
  TABULOR_FORWARD(read_link, directory, name, contents);
}
io_result forwarding_system::open_for_reading(const directory_handle& directory,
                                              const std::string& name,
                                              file_handle* file,
                                              file_status* status) {
  TABULOR_FORWARD(open_for_reading, directory, name, file, status);
}
// begin_reading, read and write each pass through intercept() once per call. A fake that fails on
// the nth "read" therefore counts every read, including short ones.
io_result forwarding_system::begin_reading(file_handle& file) {
  TABULOR_FORWARD(begin_reading, file);
}
io_result forwarding_system::read(file_handle& file, char* buffer,
                                  size_t capacity, size_t* got) {
  TABULOR_FORWARD(read, file, buffer, capacity, got);
}
io_result forwarding_system::open_for_writing(const directory_handle& directory,
                                              const std::string& name,
                                              file_handle* file,
                                              file_status* status) {
  TABULOR_FORWARD(open_for_writing, directory, name, file, status);
}
io_result forwarding_system::create_temporary(const directory_handle& directory,
                                              new_file_access access,
                                              file_handle* file,
                                              std::string* name) {
  // When intercept() fails this call, no temporary file exists and `name` is left unset, so the
  // run has nothing to remove.
  TABULOR_FORWARD(create_temporary, directory, access, file, name);
}
io_result forwarding_system::write(file_handle& file, std::string_view data) {
  TABULOR_FORWARD(write, file, data);
}
io_result forwarding_system::examine_layout(file_handle& file,
                                            file_layout* layout) {
  TABULOR_FORWARD(examine_layout, file, layout);
}
io_result forwarding_system::write_at(file_handle& file, uint64_t offset,
                                      std::string_view data) {
  // The offset passes through unchanged. Failing "write_at" and failing "write" are separate
  // choices for a fake, as each call gives its own name.
  TABULOR_FORWARD(write_at, file, offset, data);
}
io_result forwarding_system::set_size(file_handle& file, uint64_t size) {
  TABULOR_FORWARD(set_size, file, size);
}
io_result forwarding_system::allocate(file_handle& file,
                                      const byte_range& range) {
  TABULOR_FORWARD(allocate, file, range);
}
io_result forwarding_system::deallocate(file_handle& file,
                                        const byte_range& range) {
  TABULOR_FORWARD(deallocate, file, range);
}
io_result forwarding_system::free_space(file_handle& file, uint64_t* bytes) {
  TABULOR_FORWARD(free_space, file, bytes);
}
io_result forwarding_system::commit_file_system(file_handle& file) {
  TABULOR_FORWARD(commit_file_system, file);
}
io_result forwarding_system::copy_attributes(file_handle& from,
                                             const file_status& from_status,
                                             file_handle& to) {
  TABULOR_FORWARD(copy_attributes, from, from_status, to);
}
io_result forwarding_system::sync(file_handle& file) {
  TABULOR_FORWARD(sync, file);
}
// `replaces` reaches `target_` unchanged, so whether an existing target may be overwritten is
// decided by the real system, never by the fake.
io_result forwarding_system::rename_temporary(const directory_handle& directory,
                                              const std::string& temporary,
                                              const std::string& target,
                                              bool replaces) {
  TABULOR_FORWARD(rename_temporary, directory, temporary, target, replaces);
}
io_result forwarding_system::sync_directory(const directory_handle& directory,
                                            const std::string& renamed) {
  TABULOR_FORWARD(sync_directory, directory, renamed);
}

#undef TABULOR_FORWARD

// The file is closed on `target_` whatever intercept() says. If intercept() lets the call through,
// `target_`'s own result comes back, so a real close failure still shows; otherwise the fake's
// failure replaces it.
io_result forwarding_system::close(file_handle& file) {
  const io_result closed = target_.close(file);
  const io_result failed = intercept("close");
  return failed.ok() ? closed : failed;
}

// Holding and releasing interruptions pass through without intercept(), so a fake never sees these
// names and cannot fail them.
void forwarding_system::hold_interruptions() { target_.hold_interruptions(); }
void forwarding_system::release_interruptions() {
  target_.release_interruptions();
}

// Not routed through intercept(), so a fake that watches calls by name never sees
// "remove_temporary", and the result is always the real one.
io_result forwarding_system::remove_temporary(const directory_handle& directory,
                                              const std::string& temporary) {
  return target_.remove_temporary(directory, temporary);
}

}  // namespace tabulor
