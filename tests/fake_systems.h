// What the fakes of system_calls share: a table and the mapping file it
// gives, standard streams kept in memory, and a system that forwards every
// call to another, for a fake that steps in before some of them.

#ifndef TABULOR_TESTS_FAKE_SYSTEMS_H_
#define TABULOR_TESTS_FAKE_SYSTEMS_H_

#include <string>
#include <string_view>

#include "platform/system.h"

namespace tabulor {

// A table with a comment and CR LF line ends, the CHARMAP lines it gives,
// and the mapping file's name for code page 300.
inline const std::string kFakeTable = "; t\r\nA 41 B 41\r\nA C1 B C1\r\n";
inline const std::string kFakeCharmap =
    "<U0041> \\x41 |0\r\n<U00C1> \\xC1 |0\r\n";
inline const std::string kFakeMapping = "zel-300_p100-2006.ucm";

// The whole mapping file that kFakeTable gives code page 300.
std::string fake_mapping_file();

// Standard output and standard error in memory, and nothing to prepare.
class console_in_memory : public system_calls {
 public:
  std::string output;
  std::string errors;

  void prepare_process() override {}
  io_result write_standard_output(std::string_view text) override {
    output.append(text);
    return {};
  }
  io_result write_standard_error(std::string_view text) override {
    errors.append(text);
    return {};
  }
};

// Every file call fails, for reason::not_supported: a base for a fake that
// plays only the few calls its test makes.
class unsupported_system : public console_in_memory {
 public:
  std::string error_text(int code) override;
  uint64_t random_bits() override { return 0; }
  std::string_view separators() const override { return "/"; }
  uint32_t user() const override { return 0; }
  void discard(intptr_t) noexcept override {}

  io_result open_start(const std::string&, directory_handle*, file_status*,
                       size_t*) override;
  io_result open_directory(const directory_handle&, const std::string&,
                           directory_handle*, file_status*) override;
  io_result look_up(const directory_handle&, const std::string&,
                    file_status*) override;
  io_result read_link(const directory_handle&, const std::string&,
                      std::string*) override;
  io_result open_for_reading(const directory_handle&, const std::string&,
                             file_handle*, file_status*) override;
  io_result begin_reading(file_handle&) override;
  io_result read(file_handle&, char*, size_t, size_t*) override;
  io_result open_for_writing(const directory_handle&, const std::string&,
                             file_handle*, file_status*) override;
  io_result create_temporary(const directory_handle&, new_file_access,
                             file_handle*, std::string*) override;
  io_result write(file_handle&, std::string_view) override;
  io_result examine_layout(file_handle&, file_layout*) override;
  io_result write_at(file_handle&, uint64_t, std::string_view) override;
  io_result set_size(file_handle&, uint64_t) override;
  io_result allocate(file_handle&, const byte_range&) override;
  io_result deallocate(file_handle&, const byte_range&) override;
  io_result free_space(file_handle&, uint64_t*) override;
  io_result commit_file_system(file_handle&) override;
  void hold_interruptions() override {}
  void release_interruptions() override {}
  io_result copy_attributes(file_handle&, const file_status&,
                            file_handle&) override;
  io_result sync(file_handle&) override;
  io_result close(file_handle&) override;
  io_result rename_temporary(const directory_handle&, const std::string&,
                             const std::string&, bool) override;
  io_result remove_temporary(const directory_handle&,
                             const std::string&) override;
  io_result sync_directory(const directory_handle&,
                           const std::string&) override;
};

// Every call but the console's goes to `target`, once intercept() lets it:
// a fake overrides intercept() to fail the calls it chooses, and the
// calls it watches. A close is made before it is asked about, as a failed
// close has closed the file all the same; the removal of the temporary
// file is never failed, as one that cannot be removed stays whatever the
// run does.
class forwarding_system : public console_in_memory {
 public:
  explicit forwarding_system(system_calls& target) : target_(target) {}

  std::string error_text(int code) override;
  uint64_t random_bits() override;
  std::string_view separators() const override;
  uint32_t user() const override;
  void discard(intptr_t native) noexcept override;

  io_result open_start(const std::string& path, directory_handle* directory,
                       file_status* status, size_t* root_size) override;
  io_result open_directory(const directory_handle& from,
                           const std::string& name, directory_handle* directory,
                           file_status* status) override;
  io_result look_up(const directory_handle& directory, const std::string& name,
                    file_status* status) override;
  io_result read_link(const directory_handle& directory,
                      const std::string& name, std::string* contents) override;
  io_result open_for_reading(const directory_handle& directory,
                             const std::string& name, file_handle* file,
                             file_status* status) override;
  io_result begin_reading(file_handle& file) override;
  io_result read(file_handle& file, char* buffer, size_t capacity,
                 size_t* got) override;
  io_result open_for_writing(const directory_handle& directory,
                             const std::string& name, file_handle* file,
                             file_status* status) override;
  io_result create_temporary(const directory_handle& directory,
                             new_file_access access, file_handle* file,
                             std::string* name) override;
  io_result write(file_handle& file, std::string_view data) override;
  io_result examine_layout(file_handle& file, file_layout* layout) override;
  io_result write_at(file_handle& file, uint64_t offset,
                     std::string_view data) override;
  io_result set_size(file_handle& file, uint64_t size) override;
  io_result allocate(file_handle& file, const byte_range& range) override;
  io_result deallocate(file_handle& file, const byte_range& range) override;
  io_result free_space(file_handle& file, uint64_t* bytes) override;
  io_result commit_file_system(file_handle& file) override;
  void hold_interruptions() override;
  void release_interruptions() override;
  io_result copy_attributes(file_handle& from, const file_status& from_status,
                            file_handle& to) override;
  io_result sync(file_handle& file) override;
  io_result close(file_handle& file) override;
  io_result rename_temporary(const directory_handle& directory,
                             const std::string& temporary,
                             const std::string& target, bool replaces) override;
  io_result remove_temporary(const directory_handle& directory,
                             const std::string& temporary) override;
  io_result sync_directory(const directory_handle& directory,
                           const std::string& renamed) override;

 protected:
  // Asked before `call` (its name, as __func__ gives it) is made: a
  // failure to return instead, or success to make the call.
  virtual io_result intercept(const char* call) = 0;

 private:
  system_calls& target_;
};

}  // namespace tabulor

#endif  // TABULOR_TESTS_FAKE_SYSTEMS_H_
