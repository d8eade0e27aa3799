// Ending a tool by the signal that stopped it, so that its parent sees the
// signal and not an exit status.
#ifndef HIXUTIL_TOOLS_COMMON_SIGNAL_EXIT_H_
#define HIXUTIL_TOOLS_COMMON_SIGNAL_EXIT_H_

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace tools {

// Ends the process by `sig`, which the calling thread may have blocked: its
// default action is put back and it is raised unblocked. Exits with
// 128 + sig should the signal not end the process.
[[noreturn]] inline void EndBySignal(int sig) {
  signal(sig, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(sig);
  _exit(128 + sig);
}

}  // namespace tools

#endif  // HIXUTIL_TOOLS_COMMON_SIGNAL_EXIT_H_
