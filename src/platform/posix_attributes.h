// The attributes a replaced file hands on to the file that replaces it on
// a POSIX system: owner and group, permission bits, and on Linux the
// extended attributes, its access ACL among them.

#ifndef TABULOR_PLATFORM_POSIX_ATTRIBUTES_H_
#define TABULOR_PLATFORM_POSIX_ATTRIBUTES_H_

#include "platform/system.h"

namespace tabulor {

// Gives the file `to` the owner, group, mode and extended attributes of
// the file `from`, whose status is `from_status`, as far as they are within
// the user's reach; that the rest is not is no failure, but for the access
// ACL, which is copied or the call fails. A group the user may not give
// `to` gets none of the old group's permissions, which would otherwise go
// to the group `to` has instead; under an ACL, the call fails. At no moment does `to` grant its group or others more
// than it will at the end: the ACL comes before the mode bits, which would
// otherwise open the file to its group for as long as the ACL is not set.
io_result copy_attributes(int from, const file_status& from_status, int to);

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_POSIX_ATTRIBUTES_H_
