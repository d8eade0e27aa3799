// hixutil-listen --wait (wait.h).

#include "tools/listen/wait.h"

#include <errno.h>
#include <time.h>

#include "tools/common/clock.h"

namespace tools {

bool NothingListens(int error) {
  return error == ENOENT || error == ECONNREFUSED;
}

int ConnectWhileNothingListens(int64_t wait_ms, const std::function<int()>& connect_once) {
  const Deadline deadline(wait_ms);
  for (;;) {
    const int r = connect_once();
    const int error = errno;
    if (r == 0 || !NothingListens(error) || deadline.LeftMs() == 0) {
      errno = error;
      return r;
    }
    // A pause never longer than what is left, so the limit is kept.
    const int pause_ms = deadline.LeftMs() < 50 ? deadline.LeftMs() : 50;
    const timespec pause = TimespecOfNs(int64_t{pause_ms} * 1000000);
    nanosleep(&pause, nullptr);
    errno = error;
  }
}

}  // namespace tools
