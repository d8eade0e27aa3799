#include "socket/stale_socket.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hixutil {

PathHolds ExaminePath(sockaddr_un const& address, socklen_t length) {
  struct stat st;
  if (lstat(address.sun_path, &st) != 0)
    return errno == ENOENT ? PathHolds::kNothing : PathHolds::kOther;
  if (!S_ISSOCK(st.st_mode)) return PathHolds::kOther;
  // The kernel's own answer, asked without a connection: a datagram
  // socket's connect() to the file finds whatever socket is bound to it
  // (in any network namespace) and is refused with EPROTOTYPE for a stream
  // socket, listening or not yet, without queueing anything on it. Only
  // ECONNREFUSED proves that no socket holds the file. A stream probe would
  // take a live daemon's only client place; the text of /proc/net/unix,
  // which prints names raw, would take another user's abstract socket whose
  // name holds a newline and a copy of a line for a live socket at any
  // path. A probe we cannot make, or may not (EACCES), leaves the file
  // counted as live.
  int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return PathHolds::kLiveSocket;
  int result = connect(probe, reinterpret_cast<sockaddr const*>(&address), length);
  int error = errno;
  close(probe);
  return result != 0 && error == ECONNREFUSED ? PathHolds::kStaleSocket : PathHolds::kLiveSocket;
}

}  // namespace hixutil
