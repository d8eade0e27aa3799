// What the one-client and the several-client paths of the Unix-domain event
// sockets share: the client descriptors' atomic accesses, the control
// targets' stores, and the rules for accept() failures.
#ifndef HIXUTIL_SOCKET_UN_SHARED_H_
#define HIXUTIL_SOCKET_UN_SHARED_H_

#include <errno.h>
#include <stdio.h>

namespace hixutil {

// Stores one control target as a single atomic store of its own width, so
// that a daemon reading it with __atomic_load_n never races the worker. A
// null target is skipped rather than written through.
template <typename T>
void StoreTarget(T* target, T value) {
  if (target != nullptr) __atomic_store_n(target, value, __ATOMIC_RELEASE);
}

// A client descriptor is one int that the worker, the senders and the
// destructor share; it is only ever read and written whole, atomically and
// in one total order (so that either the destructor sees a descriptor the
// worker stored and shuts it down, or the worker sees the stop).
inline int LoadFd(int const* fd) {
  return __atomic_load_n(fd, __ATOMIC_SEQ_CST);
}
inline void StoreFd(int* fd, int value) {
  __atomic_store_n(fd, value, __ATOMIC_SEQ_CST);
}
inline int ExchangeFd(int* fd, int value) {
  return __atomic_exchange_n(fd, value, __ATOMIC_SEQ_CST);
}
// Replaces `expected` by -1; true when it was there.
inline bool ClearFd(int* fd, int expected) {
  return __atomic_compare_exchange_n(fd, &expected, -1, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// How long the worker waits after an accept() failure that may pass
// before it tries again: long enough that one that lasts (the process out
// of descriptors) costs nothing, short enough that a client that comes
// meanwhile hardly notices.
constexpr int kAcceptPauseMs = 100;

// What a line of the worker adds for failures held back: " (<n> more
// failures since the last line)", nothing for none.
struct MoreFailures {
  explicit MoreFailures(int held) {
    if (held != 0) snprintf(text, sizeof(text), " (%d more failures since the last line)", held);
  }
  char text[64] = "";
};

// accept() failures that the next accept may not meet: descriptors or
// memory short for a moment, a connection that went away before it was
// taken, a signal, or, on a socket that another process accepts on too (an
// init socket), a connection that the other took first. Any other
// (EBADF, EINVAL: the socket no longer listens) ends the worker.
inline bool AcceptMayPass(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

}  // namespace hixutil

#endif  // HIXUTIL_SOCKET_UN_SHARED_H_
