// hixutil-listen --wait: connecting again while nothing listens at a path.
#ifndef HIXUTIL_TOOLS_LISTEN_WAIT_H_
#define HIXUTIL_TOOLS_LISTEN_WAIT_H_

#include <stdint.h>

#include <functional>

namespace tools {

// Whether a failed connect to a Unix-domain socket path says that nothing
// listens there yet: no file (ENOENT), or a file no socket listens on
// (ECONNREFUSED: a socket file left by a process that has gone, one bound
// but not listening yet, or a file that is not a socket).
bool NothingListens(int error);

// Calls `connect_once` (0, or -1 with errno set) until it succeeds, fails
// for a reason other than NothingListens, or `wait_ms` have passed, pausing
// 50 ms between tries; one call when `wait_ms` is 0. Returns the last
// call's result, errno as that call left it.
int ConnectWhileNothingListens(int64_t wait_ms, const std::function<int()>& connect_once);

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_WAIT_H_
