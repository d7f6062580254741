/*
 * Writes the temporary file's name, the random bits as sixteen zero-padded hex digits, cut short
 * to fit the buffer.
 */
#include "platform/temporary_name.h"

#include <cstdio>

namespace tabulor {

void format_temporary_name(char (&name)[kTemporaryNameSize],
                           unsigned long process, uint64_t random) {
  std::snprintf(name, sizeof name, ".tabulor-%lu-%016llx.tmp", process,
                static_cast<unsigned long long>(random));
}

}  // namespace tabulor
