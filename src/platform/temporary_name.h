// The name of the temporary file that becomes the new mapping file,
// ".tabulor-PID-RANDOM.tmp": at most 40 characters, well within any file
// system's limit; passed over by globs such as *.ucm, and hidden by its
// dot on POSIX systems; random, so that no one can take it first.

#ifndef TABULOR_PLATFORM_TEMPORARY_NAME_H_
#define TABULOR_PLATFORM_TEMPORARY_NAME_H_

#include <cstddef>
#include <cstdint>

namespace tabulor {

// The room a name takes, its final NUL included.
inline constexpr size_t kTemporaryNameSize = 64;

// Names tried, each with new random bits, before giving up.
inline constexpr int kTemporaryNameAttempts = 100;

// Writes the name for process `process` and 64 `random` bits into `name`.
void format_temporary_name(char (&name)[kTemporaryNameSize],
                           unsigned long process, uint64_t random);

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_TEMPORARY_NAME_H_
