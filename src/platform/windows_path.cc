/*
 * Builds Windows paths with the long prefix: a share's leading two backslashes become \\?\UNC\,
 * and an already prefixed path passes through.
 */
#include "platform/windows_path.h"

namespace tabulor {

std::wstring long_path(const std::wstring& full) {
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::wstring path_in(const std::wstring& directory, const std::wstring& name) {
  if (directory.ends_with(L'\\') || directory.ends_with(L'/')) {
    return directory + name;
  }
  return directory + L'\\' + name;
}

}  // namespace tabulor
