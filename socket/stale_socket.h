// What a socket object's path holds before it binds: nothing, a stale
// socket file (one that no socket is bound to, left by an earlier run), a
// live socket, or a file that is not a socket. The constructor removes only
// a stale socket; a bind() that finds the path taken says which of the
// others is there.
#ifndef HIXUTIL_SOCKET_STALE_SOCKET_H_
#define HIXUTIL_SOCKET_STALE_SOCKET_H_

#include <sys/socket.h>
#include <sys/un.h>

namespace hixutil {

enum class PathHolds { kNothing, kStaleSocket, kLiveSocket, kOther };

// Looks at `address` (`length` bytes of it) without connecting to whatever
// listens there: a live daemon's client place is never taken. A file that
// cannot be told stale counts as live.
PathHolds ExaminePath(sockaddr_un const& address, socklen_t length);

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_STALE_SOCKET_H_
