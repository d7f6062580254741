// The system layer for Windows. Names arrive as the C runtime passed the
// arguments, in the ANSI code page, and are widened once; every file call
// is a wide call on a full path with the \\?\ prefix, so that names past
// MAX_PATH work and a table named NUL or COM1 is a file name like any
// other. The console goes through the C runtime's text mode, which ends
// each line with CR LF.

#define _CRT_RAND_S  // for rand_s, before stdlib.h
#include <stdlib.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "front_end/system.h"
#include "front_end/windows_replace.h"

namespace tabulor {
namespace {

// The most bytes one ReadFile or WriteFile call is given.
constexpr DWORD kMaxTransfer = DWORD{1} << 30;

// ERROR_DISK_QUOTA_EXCEEDED, which not every MinGW's headers define.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// The longest name of a file in its directory, on NTFS, FAT and ReFS alike.
constexpr size_t kMaxNameLength = 255;

// Creation attempts before giving up on finding a free temporary name.
constexpr int kTempNameAttempts = 100;

constexpr DWORD kShareAll =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The temporary file to remove when the console is interrupted or closed,
// or null. The console control handler runs on a thread of its own and
// must reach it, so it is global. A published path is never freed, so the
// handler cannot read freed memory: a run publishes at most one.
std::atomic<const wchar_t*> g_temporary_path{nullptr};

BOOL WINAPI remove_temporary_file(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (const wchar_t* path = g_temporary_path.exchange(nullptr)) {
        // The file is open with FILE_SHARE_DELETE: it goes when the
        // process ends, which the default handler does next.
        DeleteFileW(path);
      }
      break;
  }
  return FALSE;
}

// The one place where a Windows error code becomes a kind.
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
      return {error_kind::not_found, code};
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case kErrorDiskQuotaExceeded:
    case ERROR_FILE_TOO_LARGE:
      return {error_kind::no_room, code};
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return {error_kind::out_of_memory, code};
    case ERROR_OPERATION_ABORTED:
      return {error_kind::interrupted, code};
    default:
      return {error_kind::io, code};
  }
}

io_result last_failure() { return failure(GetLastError()); }

HANDLE handle_of(const file_handle& file) {
  return reinterpret_cast<HANDLE>(file.fd);
}

std::wstring widened(const std::string& text) {
  if (text.empty()) return L"";
  const int size = MultiByteToWideChar(
      CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                      wide.data(), size);
  return wide;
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

// A full path as the file calls take it past MAX_PATH: with \\?\, where
// no name is a device and nothing is changed.
std::wstring long_path(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring inside(const directory_handle& directory,
                    const std::string& name) {
  std::wstring path = directory.path;
  if (!path.ends_with(L'\\')) path += L'\\';
  return long_path(path + widened(name));
}

bool is_absolute(const std::wstring& path) {
  return path.starts_with(L"\\") || path.starts_with(L"/") ||
         (path.size() >= 2 && path[1] == L':');
}

// The status of an open file. Only a file on a disk is a file; a console,
// a serial port or the null device is `other`.
io_result status_of(HANDLE handle, file_status* status) {
  BY_HANDLE_FILE_INFORMATION info;
  const DWORD type = GetFileType(handle);
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return last_failure();
  }
  *status = file_status{};
  if (type != FILE_TYPE_DISK) {
    status->type = file_type::other;
    return {};
  }
  if (!GetFileInformationByHandle(handle, &info)) return last_failure();
  status->type = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                     ? file_type::directory
                     : file_type::regular;
  status->volume = info.dwVolumeSerialNumber;
  status->index = uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return {};
}

class windows_replace_calls : public replace_calls {
 public:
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
};

class windows_file_system : public file_system {
 public:
  std::string_view separators() const override { return "/\\"; }

  io_result open_directory(const directory_handle* from,
                           const std::string& path,
                           directory_handle* directory) override {
    std::wstring wide = widened(path);
    if (from != nullptr && !is_absolute(wide)) {
      wide = from->path + L"\\" + wide;
    }
    const std::wstring full = full_path(wide.empty() ? L"." : wide);
    if (full.empty()) return last_failure();
    const DWORD attributes = GetFileAttributesW(long_path(full).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_failure();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return failure(ERROR_DIRECTORY);
    }
    directory->path = full;
    return {};
  }

  void close_directory(directory_handle& directory) override {
    directory.path.clear();
  }

  io_result directory_status(const directory_handle&,
                             file_status* status) override {
    *status = file_status{};
    status->type = file_type::directory;
    return {};
  }

  io_result look_up(const directory_handle& directory, const std::string& name,
                    file_status* status) override {
    // Too long a name for any Windows file system, which wine reports as
    // merely missing until the rename into it fails.
    if (widened(name).size() > kMaxNameLength) {
      return failure(ERROR_FILENAME_EXCED_RANGE);
    }
    const HANDLE handle =
        CreateFileW(inside(directory, name).c_str(), 0, kShareAll, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_FILE_NOT_FOUND) return last_failure();
      *status = file_status{};
      return {};
    }
    const io_result result = status_of(handle, status);
    CloseHandle(handle);
    return result;
  }

  io_result read_link(const directory_handle&, const std::string&,
                      std::string*) override {
    // look_up never reports a link: Windows follows them itself.
    return failure(ERROR_NOT_SUPPORTED);
  }

  uint32_t user() const override { return 0; }

  io_result open_existing(const directory_handle& directory,
                          const std::string& name, file_handle* file,
                          file_status* status) override {
    const HANDLE handle =
        CreateFileW(inside(directory, name).c_str(), GENERIC_WRITE, kShareAll,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_failure();
    file->fd = reinterpret_cast<intptr_t>(handle);
    BY_HANDLE_FILE_INFORMATION info;
    // Windows refuses to write a read-only file; wine, run by root, may not.
    if (GetFileInformationByHandle(handle, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) {
      return failure(ERROR_ACCESS_DENIED);
    }
    return status_of(handle, status);
  }

  io_result create_temporary(const directory_handle& directory, bool,
                             file_handle* file, std::string* name) override {
    const std::string prefix =
        ".tabulor-" + std::to_string(GetCurrentProcessId()) + "-";
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      std::string candidate = prefix + std::to_string(attempt) + ".tmp";
      const std::wstring path = inside(directory, candidate);
      // The new file takes its directory's inherited security, as any new
      // file there would; ReplaceFile gives it the replaced file's.
      const HANDLE handle =
          CreateFileW(path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_DELETE,
                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) {
        file->fd = reinterpret_cast<intptr_t>(handle);
        *name = std::move(candidate);
        // Published as a copy that lives as long as the process.
        g_temporary_path = (new std::wstring(path))->c_str();
        return {};
      }
      // A name left by an earlier, killed run with the same process id.
      if (GetLastError() != ERROR_FILE_EXISTS) return last_failure();
    }
    return failure(ERROR_FILE_EXISTS);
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
      if (wrote == 0) return failure(ERROR_WRITE_FAULT);
      data.remove_prefix(wrote);
    }
    return {};
  }

  io_result truncate(file_handle& file) override {
    const LARGE_INTEGER start = {};
    if (!SetFilePointerEx(handle_of(file), start, nullptr, FILE_BEGIN) ||
        !SetEndOfFile(handle_of(file))) {
      return last_failure();
    }
    return {};
  }

  io_result copy_attributes(file_handle&, const file_status&,
                            file_handle&) override {
    return {};  // ReplaceFile gives the new file the old one's
  }

  io_result flush(file_handle& file) override {
    return FlushFileBuffers(handle_of(file)) ? io_result{} : last_failure();
  }

  io_result close(file_handle& file) override {
    const BOOL closed = CloseHandle(handle_of(file));
    file.fd = -1;
    return closed ? io_result{} : last_failure();
  }

  io_result rename_temporary(const directory_handle& directory,
                             const std::string& temporary,
                             const std::string& target,
                             bool replaces) override {
    const std::wstring from = inside(directory, temporary);
    const std::wstring to = inside(directory, target);
    DWORD error = 0;
    if (replaces) {
      windows_replace_calls calls;
      const std::string backup = temporary.substr(0, temporary.size() - 4);
      error = replace_existing_file(calls, to, from,
                                    inside(directory, backup + ".old"));
    } else if (!MoveFileExW(
                   from.c_str(), to.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      error = GetLastError();
    }
    if (error != 0) return failure(error);
    g_temporary_path = nullptr;
    return {};
  }

  io_result remove_temporary(const directory_handle& directory,
                             const std::string& temporary) override {
    g_temporary_path = nullptr;
    return DeleteFileW(inside(directory, temporary).c_str()) ? io_result{}
                                                             : last_failure();
  }

  io_result sync_directory(const directory_handle&) override {
    return {};  // the move was written through
  }
};

}  // namespace

file_system& system_file_system() {
  static windows_file_system system;
  return system;
}

void prepare_process() { SetConsoleCtrlHandler(remove_temporary_file, TRUE); }

hash_seed random_seed() {
  hash_seed seed;
  unsigned int part[4] = {};
  for (unsigned int& p : part) {
    if (rand_s(&p) != 0) p = GetTickCount() ^ GetCurrentProcessId();
  }
  seed.k0 = uint64_t{part[0]} << 32 | part[1];
  seed.k1 = uint64_t{part[2]} << 32 | part[3];
  return seed;
}

bool console_sink::write(std::string_view data) {
  return std::fwrite(data.data(), 1, data.size(), stdout) == data.size() &&
         std::fflush(stdout) == 0;
}

table_file::~table_file() {
  if (file_.is_open()) CloseHandle(handle_of(file_));
}

io_result table_file::open(const std::string& name, file_status* status) {
  const std::wstring full = full_path(widened(name));
  if (full.empty()) return last_failure();
  const HANDLE handle =
      CreateFileW(long_path(full).c_str(), GENERIC_READ, kShareAll, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_failure();
  file_.fd = reinterpret_cast<intptr_t>(handle);
  if (io_result r = status_of(handle, status); !r.ok()) return r;
  // Only a file on a disk is a table: a device would be read forever, or
  // wait for input that never comes.
  if (status->type != file_type::regular) return failure(ERROR_FILE_NOT_FOUND);
  return {};
}

std::ptrdiff_t table_file::read(char* buffer, size_t capacity) {
  DWORD got = 0;
  const DWORD want =
      capacity < kMaxTransfer ? static_cast<DWORD>(capacity) : kMaxTransfer;
  if (!ReadFile(handle_of(file_), buffer, want, &got, nullptr)) {
    // A pipe whose writer has gone is at its end, not in error.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

}  // namespace tabulor
