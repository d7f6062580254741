#include "platform/posix_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/temporary_name.h"

namespace tabulor {
namespace {

// The signals that end a process by default and can be caught: each
// removes the temporary file before the process dies of it, whoever sent
// it. The real-time signals, from SIGRTMIN to SIGRTMAX, are added where the
// system has them.
constexpr int kTerminatingSignals[] = {
    SIGALRM,   SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
    SIGABRT,   SIGBUS, SIGFPE, SIGILL,  SIGSEGV, SIGTRAP,
#ifdef SIGSYS
    SIGSYS,
#endif
#ifdef SIGXCPU
    SIGXCPU,
#endif
#ifdef SIGVTALRM
    SIGVTALRM,
#endif
#ifdef SIGPROF
    SIGPROF,
#endif
#ifdef SIGPOLL
    SIGPOLL,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGLOST
    SIGLOST,
#endif
};

constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN, SIGTTOU};

// Those of them that a fault of the process's own raises, as well as
// kill(1): a handler that another part of the process installed for them
// (a sanitizer's) is kept.
bool raised_by_faults(int signal_number) {
  return signal_number == SIGBUS || signal_number == SIGFPE ||
         signal_number == SIGILL || signal_number == SIGSEGV ||
         signal_number == SIGTRAP;
}

// Calls `act` with each terminating signal.
template <typename Action>
void for_each_terminating_signal(Action act) {
  for (int s : kTerminatingSignals) act(s);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) act(s);
#endif
}

sigset_t terminating_signals() {
  sigset_t set;
  sigemptyset(&set);
  for_each_terminating_signal([&](int s) { sigaddset(&set, s); });
  return set;
}

// The temporary file to remove on a terminating signal: a name inside the
// directory of a descriptor. The signal handler must reach it, so it is
// global; it changes only while those signals are held.
struct published_temporary {
  volatile sig_atomic_t present;
  int directory_fd;
  char name[kTemporaryNameSize];
};
published_temporary g_temporary = {};

// Runs with every terminating signal blocked (the handler's mask), so that
// a second one, of the same kind or another, waits until the file is gone
// instead of meeting the default action. Only then does the process die
// of its signal, as shells and make expect: with the default action
// restored, the signal raised again and let through.
extern "C" void remove_temporary_file_and_die(int signal_number) {
  if (g_temporary.present) {
    unlinkat(g_temporary.directory_fd, g_temporary.name, 0);
  }
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  sigaction(signal_number, &default_action, nullptr);
  raise(signal_number);
  sigset_t this_signal;
  sigemptyset(&this_signal);
  sigaddset(&this_signal, signal_number);
  sigprocmask(SIG_UNBLOCK, &this_signal, nullptr);
  // Not reached, unless the signal could not be raised.
  _exit(128 + signal_number);
}

}  // namespace

void install_signal_handlers() {
  // A file size limit must fail the write, so that the run can report it;
  // a reader of the message that went away must not change the status.
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  const sigset_t all_of_them = terminating_signals();
  for_each_terminating_signal([&](int s) {
    struct sigaction old_action;
    if (sigaction(s, nullptr, &old_action) != 0 ||
        old_action.sa_handler == SIG_IGN) {
      return;  // nohup and background jobs ignore some of them: keep that
    }
    if (raised_by_faults(s) && ((old_action.sa_flags & SA_SIGINFO) != 0 ||
                                old_action.sa_handler != SIG_DFL)) {
      return;
    }
    struct sigaction action = {};
    action.sa_handler = remove_temporary_file_and_die;
    action.sa_mask = all_of_them;
    action.sa_flags = 0;
    sigaction(s, &action, nullptr);
  });
}

void publish_temporary(int directory_fd, const char* name) {
  std::strncpy(g_temporary.name, name, sizeof g_temporary.name - 1);
  g_temporary.directory_fd = directory_fd;
  g_temporary.present = 1;
}

void unpublish_temporary() { g_temporary.present = 0; }

signals_held::signals_held(held_signals which) {
  sigset_t set = terminating_signals();
  if (which == held_signals::terminating_and_stops) {
    for (int s : kStopSignals) sigaddset(&set, s);
  }
  saved_ok_ = sigprocmask(SIG_BLOCK, &set, &saved_) == 0;
}

signals_held::~signals_held() {
  if (saved_ok_) sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

}  // namespace tabulor
