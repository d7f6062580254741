// Paths as the Windows layer hands them to the file calls: full paths
// with the \\?\ prefix, which Windows takes as they are, with no name
// turned into a device and no separator or dot removed. Plain logic, built
// and tested on every system.

#ifndef TABULOR_PLATFORM_WINDOWS_PATH_H_
#define TABULOR_PLATFORM_WINDOWS_PATH_H_

#include <string>

namespace tabulor {

// `full`, a full path ("C:\dir", "\\server\share\dir"), with the prefix
// that takes it past MAX_PATH: \\?\ for a drive, \\?\UNC\ for a share. A
// path that has a prefix already stays as it is.
std::wstring long_path(const std::wstring& full);

// The path of `name` inside the directory `directory`, with one separator
// between them: a drive's root ("C:\") ends in one already. Since Windows
// changes nothing under \\?\, a doubled separator would name no file.
std::wstring path_in(const std::wstring& directory, const std::wstring& name);

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_WINDOWS_PATH_H_
