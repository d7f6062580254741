// How a regular file lies on its file system, as the write in place needs
// to know it on a POSIX system: its holes, whether its blocks are written
// anew when overwritten, and setting blocks aside or giving them back.

#ifndef TABULOR_PLATFORM_POSIX_LAYOUT_H_
#define TABULOR_PLATFORM_POSIX_LAYOUT_H_

#include <cstdint>

#include "platform/system.h"

namespace tabulor {

// See system_calls::examine_layout().
io_result examine_layout(int fd, file_layout* layout);

// See system_calls::allocate() and deallocate(): not_supported where the
// file system, or the system, cannot.
io_result allocate(int fd, uint64_t offset, uint64_t length);
io_result deallocate(int fd, uint64_t offset, uint64_t length);

// See system_calls::free_space().
io_result free_space(int fd, uint64_t* bytes);

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_POSIX_LAYOUT_H_
