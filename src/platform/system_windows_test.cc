// The Windows system layer's answer to names it cannot hold exactly.

#include <gtest/gtest.h>

#include "platform/system.h"

namespace tabulor {
namespace {

TEST(WindowsSystem, RefusesANameItCannotHoldExactly) {
  // An unpaired surrogate, as the command line may give one: converted
  // back it would be U+FFFD, the name of another file.
  system_calls& system = real_system();
  directory_handle start;
  file_status status;
  size_t root = 0;
  ASSERT_TRUE(system.open_start("x", &start, &status, &root).ok());
  for (const std::string name : {"a\xED\xA0\x80", "\xFF"}) {
    file_status found;
    const io_result looked = system.look_up(start, name, &found);
    EXPECT_EQ(looked.kind, error_kind::refused);
    file_handle file;
    EXPECT_EQ(system.open_for_reading(start, name, &file, &found).kind,
              error_kind::refused);
    EXPECT_FALSE(file.is_open());
  }
}

}  // namespace
}  // namespace tabulor
