/*
 * Checks that path_in and long_path together leave one separator, whether or not the directory
 * ends in one, for drive roots, shares and an already prefixed directory.
 */
#include "platform/windows_path.h"

#include <gtest/gtest.h>

namespace tabulor {
namespace {

TEST(WindowsPath, PutsOneSeparatorUnderTheLongPrefix) {
  const struct {
    std::wstring directory, name, path;
  } cases[] = {
      {L"C:\\", L".tabulor-7-0.tmp", L"\\\\?\\C:\\.tabulor-7-0.tmp"},
      {L"C:\\w", L"300.cp", L"\\\\?\\C:\\w\\300.cp"},
      {L"\\\\server\\share", L".tabulor-7-0.tmp",
       L"\\\\?\\UNC\\server\\share\\.tabulor-7-0.tmp"},
      {L"\\\\server\\share\\", L"300.cp", L"\\\\?\\UNC\\server\\share\\300.cp"},
      {L"\\\\server\\share\\w", L"300.cp",
       L"\\\\?\\UNC\\server\\share\\w\\300.cp"},
      {L"\\\\?\\C:\\w", L"300.cp", L"\\\\?\\C:\\w\\300.cp"},
  };
  for (const auto& c : cases) {
    // path_in runs first, so the separator is settled on the directory before its prefix.
    EXPECT_EQ(long_path(path_in(c.directory, c.name)), c.path);
  }
}

}  // namespace
}  // namespace tabulor
