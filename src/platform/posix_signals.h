// The signals of a POSIX process: which of them remove the temporary
// mapping file before the process dies of them, and holding them off
// while a file is created, published, put in place or written in place.

#ifndef TABULOR_PLATFORM_POSIX_SIGNALS_H_
#define TABULOR_PLATFORM_POSIX_SIGNALS_H_

#include <signal.h>

namespace tabulor {

// Makes each signal that terminates a process by default and can be
// caught remove the published temporary file, then end the process with
// that signal; signals ignored from the start stay ignored, and a handler
// that another part of the process (a sanitizer) installed for the
// signals of faults is kept. SIGPIPE and SIGXFSZ are ignored, so that
// they fail a write instead.
void install_signal_handlers();

// Names the file that a terminating signal removes: `name` in the
// directory of `directory_fd`, or none. Call with the terminating signals
// held, so that the file and its name always change together.
void publish_temporary(int directory_fd, const char* name);
void unpublish_temporary();

// Which signals a signals_held holds off.
enum class held_signals : unsigned char {
  terminating,
  // Also those that stop a process from its terminal (SIGTSTP, SIGTTIN,
  // SIGTTOU), so that no one sees a file half written for as long as the
  // run is stopped.
  terminating_and_stops,
};

// Blocks `which` signals for its lifetime. A signal that arrives meanwhile
// is delivered at the end. A mask that could not be saved is never
// restored.
class signals_held {
 public:
  explicit signals_held(held_signals which);
  ~signals_held();
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t saved_;
  bool saved_ok_ = false;
};

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_POSIX_SIGNALS_H_
