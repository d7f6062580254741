// The system layer for Windows. Names are UTF-8 inside the tool, taken from
// the UTF-16 command line (main_windows.cc), and each is converted back
// exactly, or refused; every file call is a wide call on a full path with
// the \\?\ prefix, so that names past MAX_PATH work and a table named
// NUL.cp or COM1.cp is a file in its directory, never a device, on every
// version of Windows. A console shows standard output and standard error
// through WriteConsoleW; redirected, each gets its UTF-8 bytes through the
// C runtime's text mode, which ends each line with CR LF.

#define _CRT_RAND_S  // for rand_s, before stdlib.h
#include <stdlib.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/system.h"
#include "platform/temporary_name.h"
#include "platform/unicode.h"
#include "platform/windows_path.h"
#include "platform/windows_replace.h"

namespace tabulor {
namespace {

// The most bytes one ReadFile or WriteFile call is given.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

// The longest name of a file in its directory, on NTFS, FAT and ReFS alike.
constexpr size_t kMaxNameLength = 255;

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The temporary file to remove when the console is interrupted or closed:
// the console control handler runs on a thread of its own and must reach
// it, so it is global. Both are only touched while holding the lock, which
// the run holds while it creates, moves or overwrites a file, so that the
// handler waits for those to end.
SRWLOCK g_interruption_lock = SRWLOCK_INIT;
std::wstring* g_temporary_path = nullptr;  // never freed: see publish()

BOOL WINAPI remove_temporary_file(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Never released: the process ends once the handler returns, and the
      // run must not start another file meanwhile.
      AcquireSRWLockExclusive(&g_interruption_lock);
      if (g_temporary_path != nullptr && !g_temporary_path->empty()) {
        // The file is open with FILE_SHARE_DELETE: it goes when the
        // process ends, which the default handler does next.
        DeleteFileW(g_temporary_path->c_str());
      }
      break;
  }
  return FALSE;
}

// Where a Windows error code becomes a kind, for every failed call whose
// kind the tool does not decide itself.
io_result failure(DWORD error) {
  const int code = static_cast<int>(error);
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_ACCESS_DENIED:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_WRITE_PROTECT:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANT_ACCESS_FILE:
      return {error_kind::refused, code};
    default:  // no room, I/O, memory, an interruption, ...
      return {error_kind::failed, code};
  }
}

io_result last_failure() { return failure(GetLastError()); }

// What a file_handle holds here: the HANDLE, and for a directory its full
// path, by which the files in it are named; for a file opened by name, the
// path of its directory, which names its volume.
struct windows_file {
  HANDLE handle;
  std::wstring path;
};

windows_file& record_of(const file_handle& file) {
  return *reinterpret_cast<windows_file*>(file.native());
}

HANDLE handle_of(const file_handle& file) { return record_of(file).handle; }

// Takes the open `handle` into a file_handle of `owner`.
file_handle adopt(system_calls& owner, HANDLE handle, std::wstring path = {}) {
  windows_file* record = nullptr;
  try {
    record = new windows_file{handle, std::move(path)};
  } catch (...) {
    CloseHandle(handle);
    throw;
  }
  return file_handle(owner, reinterpret_cast<intptr_t>(record));
}

// A file_handle's native value is its record, which goes with the file.
BOOL close_native(intptr_t native) {
  windows_file* record = reinterpret_cast<windows_file*>(native);
  const BOOL closed = CloseHandle(record->handle);
  delete record;
  return closed;
}

// `name` as Windows holds names; a name that is not well-formed UTF-8 (an
// unpaired surrogate from the command line) is refused, never changed
// into another.
io_result wide_name(const std::string& name, std::wstring* wide) {
  if (utf16_from_utf8(name, wide)) return {};
  return failure(ERROR_INVALID_NAME);
}

// The full path of `path`, which may be relative to the current directory,
// or "" when there is none.
std::wstring full_path(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return L"";
  std::wstring full(size, L'\0');
  const DWORD got = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return L"";
  full.resize(got);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  return full;
}

// The path of `name` in `directory`, in *path.
io_result inside(const directory_handle& directory, const std::string& name,
                 std::wstring* path) {
  std::wstring wide;
  if (io_result r = wide_name(name, &wide); !r.ok()) return r;
  *path = long_path(path_in(record_of(directory.handle).path, wide));
  return {};
}

// The status of an open file. Only a file on a disk is a file; a console,
// a serial port or the null device is a character device, a pipe a FIFO.
io_result status_of(HANDLE handle, file_status* status) {
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return last_failure();
  }
  *status = file_status{};
  if (type != FILE_TYPE_DISK) {
    status->type = type == FILE_TYPE_CHAR   ? file_type::character_device
                   : type == FILE_TYPE_PIPE ? file_type::fifo
                                            : file_type::other;
    return {};
  }
  if (!GetFileInformationByHandle(handle, &info)) return last_failure();
  status->type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? file_type::directory
                     : file_type::regular;
  status->volume = info.dwVolumeSerialNumber;
  status->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  status->size = uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow;
  return {};
}

// 32 bits from the system's random source, or, without it, bits that
// differ from run to run.
unsigned int random_part() {
  unsigned int part = 0;
  if (rand_s(&part) != 0) part = GetTickCount() ^ GetCurrentProcessId();
  return part;
}

// The calls that create the temporary file and put it in place, made
// once for the run, in the directory of the mapping file.
class system_windows_calls : public windows_calls {
 public:
  // Everything create() and publish() need is allocated here, before a
  // file exists, so that neither can fail for want of memory once it
  // does, and nothing after it: the record of the file, and room in the
  // published path.
  system_windows_calls(system_calls& owner, std::wstring directory)
      : owner_(owner),
        directory_(std::move(directory)),
        record_(std::make_unique<windows_file>()) {
    interruptions_held held(owner_);
    if (g_temporary_path == nullptr) g_temporary_path = new std::wstring;
    g_temporary_path->reserve(directory_.size() + kTemporaryNameSize + 16);
  }

  uint32_t replace(const std::wstring& target, const std::wstring& replacement,
                   const std::wstring& backup) override {
    return ReplaceFileW(target.c_str(), replacement.c_str(), backup.c_str(),
                        REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
               ? 0
               : GetLastError();
  }
  uint32_t move(const std::wstring& from, const std::wstring& to) override {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : GetLastError();
  }
  uint32_t remove(const std::wstring& name) override {
    return DeleteFileW(name.c_str()) ? 0 : GetLastError();
  }
  void pause(int milliseconds) override {
    Sleep(static_cast<DWORD>(milliseconds));
  }

  std::wstring temporary_path() override {
    char name[kTemporaryNameSize];
    format_temporary_name(name,
                          static_cast<unsigned long>(GetCurrentProcessId()),
                          uint64_t{random_part()} << 32 | random_part());
    return long_path(
        path_in(directory_, std::wstring(name, name + std::strlen(name))));
  }
  uint32_t create(const std::wstring& path) override {
    // The new file takes its directory's inherited security, as any new
    // file there would; ReplaceFile gives it the replaced file's.
    const HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError();
    record_->handle = handle;
    created_ =
        file_handle(owner_, reinterpret_cast<intptr_t>(record_.release()));
    return 0;
  }
  void publish(const std::wstring& path) override {
    // One string for the whole process, so that the handler never reads
    // one that is freed; within the room the constructor made.
    *g_temporary_path = path;
  }
  void hold_interruptions() override { owner_.hold_interruptions(); }
  void release_interruptions() override { owner_.release_interruptions(); }

  file_handle created_;

 private:
  system_calls& owner_;
  std::wstring directory_;
  std::unique_ptr<windows_file> record_;
};

// Writes `text` through the C runtime's text mode, which ends each line
// with CR LF and changes no other byte.
io_result write_text(FILE* stream, std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() ||
      std::fflush(stream) != 0) {
    return last_failure();
  }
  return {};
}

// Writes `text`, UTF-8, to the standard stream `which`: through
// WriteConsoleW to a console, which shows every character whatever its code
// pages, and as bytes through `stream` to anything else.
io_result write_standard(DWORD which, FILE* stream, std::string_view text) {
  const HANDLE handle = GetStdHandle(which);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !GetConsoleMode(handle, &mode)) {
    return write_text(stream, text);
  }
  const std::wstring wide = utf16_for_display(text);
  DWORD written = 0;
  return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()),
                       &written, nullptr)
             ? io_result{}
             : last_failure();
}

// How many characters of `path` name its root: 3 for "C:\\", 2 for "C:",
// all of "\\\\server\\share\\", 1 for "\\", none for a relative path.
size_t root_size(const std::string& path) {
  const auto separator = [&](size_t i) {
    return i < path.size() && (path[i] == '\\' || path[i] == '/');
  };
  if (separator(0) && separator(1)) {  // \\server\share
    size_t at = path.find_first_of("\\/", 2);
    if (at != std::string::npos) at = path.find_first_of("\\/", at + 1);
    return at == std::string::npos ? path.size() : at + 1;
  }
  if (separator(0)) return 1;
  if (path.size() >= 2 && path[1] == ':') return separator(2) ? 3 : 2;
  return 0;
}

// Opens the directory at the full path `full`, with its status, and holds
// it open for `owner`.
io_result open_directory_at(system_calls& owner, const std::wstring& full,
                            directory_handle* directory, file_status* status) {
  const HANDLE handle =
      CreateFileW(long_path(full).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_failure();
  file_handle held = adopt(owner, handle, full);
  if (io_result r = status_of(handle, status); !r.ok()) return r;
  if (status->type != file_type::directory) {
    return decided(error_kind::refused, reason::not_a_directory);
  }
  directory->handle = std::move(held);
  return {};
}

class windows_system : public system_calls {
 public:
  void prepare_process() override {
    SetConsoleCtrlHandler(remove_temporary_file, TRUE);
  }

  io_result write_standard_output(std::string_view text) override {
    return write_standard(STD_OUTPUT_HANDLE, stdout, text);
  }

  io_result write_standard_error(std::string_view text) override {
    return write_standard(STD_ERROR_HANDLE, stderr, text);
  }

  std::string error_text(int code) override {
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
            FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&text),
        0, nullptr);
    if (size == 0 || text == nullptr) return "error " + std::to_string(code);
    std::string words = utf8_from_utf16(std::wstring_view(text, size));
    LocalFree(text);
    while (!words.empty() && (words.back() == '\n' || words.back() == '\r' ||
                              words.back() == ' ' || words.back() == '.')) {
      words.pop_back();
    }
    return words;
  }

  uint64_t random_bits() override {
    return uint64_t{random_part()} << 32 | random_part();
  }

  std::string_view separators() const override { return "/\\"; }

  io_result open_start(const std::string& path, directory_handle* directory,
                       file_status* status, size_t* root) override {
    *root = root_size(path);
    std::wstring root_path = L".";
    if (*root != 0) {
      if (io_result r = wide_name(path.substr(0, *root), &root_path); !r.ok()) {
        return r;
      }
    }
    const std::wstring full = full_path(root_path);
    if (full.empty()) return last_failure();
    return open_directory_at(*this, full, directory, status);
  }

  io_result open_directory(const directory_handle& from,
                           const std::string& name, directory_handle* directory,
                           file_status* status) override {
    // Windows follows a link here itself: look_up() never reports one.
    std::wstring wide;
    if (io_result r = wide_name(name, &wide); !r.ok()) return r;
    const std::wstring& from_path = record_of(from.handle).path;
    // A name is taken as it is, as look_up() takes it: "sub." is not
    // "sub", which GetFullPathName would make of it. Only . and .. are
    // resolved.
    if (wide != L"." && wide != L"..") {
      return open_directory_at(*this, path_in(from_path, wide), directory,
                               status);
    }
    const std::wstring full =
        wide == L"." ? from_path : full_path(path_in(from_path, wide));
    if (full.empty()) return last_failure();
    return open_directory_at(*this, full, directory, status);
  }

  io_result look_up(const directory_handle& directory, const std::string& name,
                    file_status* status) override {
    std::wstring path;
    if (io_result r = inside(directory, name, &path); !r.ok()) return r;
    // Too long a name for any Windows file system, which wine reports as
    // merely missing until the rename into it fails.
    if (path.size() - path.find_last_of(L'\\') - 1 > kMaxNameLength) {
      return failure(ERROR_FILENAME_EXCED_RANGE);
    }
    const HANDLE handle =
        CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return last_failure();
      *status = file_status{};
      return {};
    }
    const io_result result = status_of(handle, status);
    CloseHandle(handle);
    return result;
  }

  // Never called: look_up() never reports a link, which Windows follows.
  io_result read_link(const directory_handle&, const std::string&,
                      std::string*) override {
    return decided(error_kind::failed, reason::not_supported);
  }

  // Files have no POSIX owner here; may_use() looks at none.
  uint32_t user() const override { return 0; }

  io_result open_for_reading(const directory_handle& directory,
                             const std::string& name, file_handle* file,
                             file_status* status) override {
    if (io_result r = open_file(directory, name, GENERIC_READ, file); !r.ok()) {
      return r;
    }
    if (io_result r = status_of(handle_of(*file), status); !r.ok()) return r;
    // Only a file on a disk is a table: a device would be read forever, or
    // wait for input that never comes.
    if (status->type != file_type::regular) {
      return decided(error_kind::refused, reason::is_a_device);
    }
    return {};
  }

  // A file on a disk, the only table here, never waits.
  io_result begin_reading(file_handle&) override { return {}; }

  io_result read(file_handle& file, char* buffer, size_t capacity,
                 size_t* got) override {
    DWORD read_bytes = 0;
    const DWORD want =
        capacity < kMaxTransfer ? static_cast<DWORD>(capacity) : kMaxTransfer;
    if (!ReadFile(handle_of(file), buffer, want, &read_bytes, nullptr)) {
      return last_failure();
    }
    *got = read_bytes;
    return {};
  }

  io_result open_for_writing(const directory_handle& directory,
                             const std::string& name, file_handle* file,
                             file_status* status) override {
    if (io_result r = open_file(directory, name, GENERIC_WRITE, file);
        !r.ok()) {
      return r;
    }
    const HANDLE handle = handle_of(*file);
    BY_HANDLE_FILE_INFORMATION info;
    // Windows refuses to write a read-only file; wine, run by root, may not.
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
      return failure(ERROR_ACCESS_DENIED);
    }
    return status_of(handle, status);
  }

  io_result create_temporary(const directory_handle& directory, new_file_access,
                             file_handle* file, std::string* name) override {
    // Everything the temporary file's removal needs is made now, before it
    // exists: removing it must not fail, as a destructor does it.
    calls_ = std::make_unique<system_windows_calls>(
        *this, record_of(directory.handle).path);
    std::wstring path;
    // Room for the name beforehand: once the file exists, nothing may fail
    // before its name is the caller's to remove.
    name->reserve(kTemporaryNameSize);
    const uint32_t error = create_temporary_file(*calls_, &path);
    if (error == kErrorAccessDenied) {
      // Refused under every one of the many names tried.
      return {error_kind::refused, static_cast<int>(error),
              reason::refuses_new_files};
    }
    if (error != 0) return failure(error);
    *file = std::move(calls_->created_);
    // The name alone, which is ASCII, within the room reserved.
    name->clear();
    for (size_t i = path.find_last_of(L'\\') + 1; i < path.size(); ++i) {
      name->push_back(static_cast<char>(path[i]));
    }
    kept_.clear();
    return {};
  }

  io_result write(file_handle& file, std::string_view data) override {
    while (!data.empty()) {
      const DWORD want = data.size() < kMaxTransfer
                             ? static_cast<DWORD>(data.size())
                             : kMaxTransfer;
      DWORD wrote = 0;
      if (!WriteFile(handle_of(file), data.data(), want, &wrote, nullptr)) {
        return last_failure();
      }
      if (wrote == 0) {
        return decided(error_kind::failed, reason::file_takes_no_more);
      }
      data.remove_prefix(wrote);
    }
    return {};
  }

  io_result examine_layout(file_handle& file, file_layout* layout) override {
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_of(file), &size)) return last_failure();
    // NTFS overwrites a block where it is; holes and ReFS's shared blocks
    // are not looked for.
    *layout = file_layout{};
    layout->size = static_cast<uint64_t>(size.QuadPart);
    return {};
  }

  io_result write_at(file_handle& file, uint64_t offset,
                     std::string_view data) override {
    if (io_result r = move_to(file, offset); !r.ok()) return r;
    return write(file, data);
  }

  io_result set_size(file_handle& file, uint64_t size) override {
    if (io_result r = move_to(file, size); !r.ok()) return r;
    return SetEndOfFile(handle_of(file)) ? io_result{} : last_failure();
  }

  // Never asked for: no file system here counts as copying, and none
  // reports holes.
  io_result allocate(file_handle&, const byte_range&) override {
    return decided(error_kind::failed, reason::not_supported);
  }
  io_result deallocate(file_handle&, const byte_range&) override {
    return decided(error_kind::failed, reason::not_supported);
  }

  io_result free_space(file_handle& file, uint64_t* bytes) override {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(record_of(file).path.c_str(), &available, nullptr,
                             nullptr)) {
      return last_failure();
    }
    *bytes = available.QuadPart;
    return {};
  }

  // No file system here counts as copying: none is asked to commit.
  io_result commit_file_system(file_handle&) override { return {}; }

  void hold_interruptions() override {
    if (held_depth_++ == 0) AcquireSRWLockExclusive(&g_interruption_lock);
  }
  void release_interruptions() override {
    if (--held_depth_ == 0) ReleaseSRWLockExclusive(&g_interruption_lock);
  }

  io_result copy_attributes(file_handle&, const file_status&,
                            file_handle&) override {
    return {};  // ReplaceFile gives the new file the old one's
  }

  io_result sync(file_handle& file) override {
    return FlushFileBuffers(handle_of(file)) ? io_result{} : last_failure();
  }

  // Opens the existing `name` in `directory` with `access`, sharing it.
  // The handle keeps the path of its directory.
  io_result open_file(const directory_handle& directory,
                      const std::string& name, DWORD access,
                      file_handle* file) {
    std::wstring path;
    if (io_result r = inside(directory, name, &path); !r.ok()) return r;
    const HANDLE handle =
        CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_failure();
    *file =
        adopt(*this, handle, path_in(record_of(directory.handle).path, L""));
    return {};
  }

  // Moves the file position of `file` to `offset`.
  io_result move_to(file_handle& file, uint64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN)
               ? io_result{}
               : last_failure();
  }

  void discard(intptr_t native) noexcept override { close_native(native); }

  io_result close(file_handle& file) override {
    return close_native(file.release()) ? io_result{} : last_failure();
  }

  io_result rename_temporary(const directory_handle& directory,
                             const std::string& temporary,
                             const std::string& target,
                             bool replaces) override {
    const std::string backup = temporary.substr(0, temporary.size() - 4);
    std::wstring target_path, temporary_path, backup_path;
    io_result r = inside(directory, target, &target_path);
    if (r.ok()) r = inside(directory, temporary, &temporary_path);
    if (r.ok()) r = inside(directory, backup + ".old", &backup_path);
    if (!r.ok()) return r;
    const placement placed = put_in_place(*calls_, target_path, temporary_path,
                                          backup_path, replaces);
    if (placed.keep_replacement) kept_ = temporary;
    return placed.error == 0 ? io_result{} : failure(placed.error);
  }

  // Allocates nothing: the file to remove is the one published, whose path
  // create_temporary() made.
  io_result remove_temporary(const directory_handle&,
                             const std::string& temporary) override {
    if (temporary == kept_) return {};  // the only copy of the new content
    interruptions_held held(*this);
    if (g_temporary_path == nullptr || g_temporary_path->empty()) return {};
    const BOOL removed = DeleteFileW(g_temporary_path->c_str());
    const DWORD error = GetLastError();
    g_temporary_path->clear();
    return removed ? io_result{} : failure(error);
  }

  // MoveFileExW wrote its move through; ReplaceFileW offers no such flag,
  // and the directory cannot be flushed from here.
  io_result sync_directory(const directory_handle&,
                           const std::string&) override {
    return {};
  }

 private:
  std::unique_ptr<system_windows_calls> calls_;  // once a temporary file
  std::string kept_;  // a temporary file that rename_temporary kept
  int held_depth_ = 0;
};

}  // namespace

system_calls& real_system() {
  static windows_system system;
  return system;
}

}  // namespace tabulor
