/*
 * Stands between callers and six system calls, injecting faults that tests arm beforehand. The
 * setters at the end store counts, errors and callbacks in process-wide state, and the wrappers
 * consult it on whichever thread makes the call. Counted faults are used up through TakeOne(),
 * while callbacks run once and are then gone. A call that no armed fault matches goes to the real
 * function with its arguments unchanged.
 */
#include "socket/faults.h"

#include <errno.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "socket/socket_test_util.h"

extern "C" {
int __real_pthread_create(pthread_t*, pthread_attr_t const*, void* (*)(void*), void*);
ssize_t __real_recvfrom(int, void*, size_t, int, sockaddr*, socklen_t*);
ssize_t __real_send(int, void const*, size_t, int);
int __real_accept4(int, sockaddr*, socklen_t*, int);
int __real_bind(int, sockaddr const*, socklen_t);
int __real_socket(int, int, int);
}

namespace {

std::atomic<int> g_thread_failures{0};
std::atomic<int> g_thread_error{0};
std::mutex g_hold_mutex;
std::function<bool()> g_hold_until;  // guarded by g_hold_mutex
std::atomic<int> g_receive_fd{-1};
std::atomic<int> g_receive_failures{0};
std::atomic<int> g_receive_error{0};
std::atomic<int> g_short_every{0};
std::atomic<size_t> g_short_bytes{0};
std::atomic<unsigned> g_sends{0};
std::atomic<int> g_shortened{0};
std::atomic<size_t> g_stall_bytes{0};
std::atomic<int> g_stalled_fd{-1};  // the descriptor that has no room left
std::atomic<int> g_accept_failures{0};
std::atomic<int> g_accept_error{0};
std::atomic<int> g_accepts_failed{0};
std::mutex g_bind_mutex;
std::function<void(const std::string&)> g_after_bind;  // guarded by g_bind_mutex
std::atomic<bool> g_no_netlink{false};

// Takes one from `count` unless it is 0 already.
bool TakeOne(std::atomic<int>& count) {
  int left = count.load();
  while (left > 0) {
    // A failed exchange reloads `left`, so the loop decides again on the current value. If two
    // threads race for a count of 1, one takes it and the other sees 0 and returns false.
    if (count.compare_exchange_weak(left, left - 1)) return true;
  }
  return false;
}

}  // namespace

extern "C" int __wrap_pthread_create(pthread_t* thread, pthread_attr_t const* attributes,
                                     void* (*start)(void*), void* argument) {
  // Thread functions return their error instead of setting errno. A creation failed here leaves a
  // pending hold in place for a later one.
  if (TakeOne(g_thread_failures)) return g_thread_error.load();
  std::function<bool()> until;
  {
    std::lock_guard<std::mutex> lock(g_hold_mutex);
    // Taking the condition out makes it apply to one creation, and lets it run below without the
    // mutex held.
    until = std::exchange(g_hold_until, nullptr);
  }
  int result = __real_pthread_create(thread, attributes, start, argument);
  if (until) hixutil_test::WaitFor(until);
  return result;
}

extern "C" ssize_t __wrap_recvfrom(int fd, void* buffer, size_t size, int flags, sockaddr* from,
                                   socklen_t* from_length) {
  // The descriptor is compared first, so receives on other descriptors use up none of the
  // failures.
  if (fd == g_receive_fd.load() && TakeOne(g_receive_failures)) {
    errno = g_receive_error.load();
    return -1;
  }
  return __real_recvfrom(fd, buffer, size, flags, from, from_length);
}

// KeepSendsWholeOnThisThread().
static thread_local bool t_sends_whole = false;

extern "C" ssize_t __wrap_send(int fd, void const* data, size_t size, int flags) {
  if ((flags & MSG_DONTWAIT) != 0) {
    if (fd == g_stalled_fd.load()) {
      errno = EAGAIN;
      return -1;
    }
    size_t stall = g_stall_bytes.load();
    // The exchange to 0 lets a single send win the stall. After StallSends(10), a 28-byte send
    // moves 10 bytes, and its descriptor is then refused by the check above.
    if (stall > 0 && size > stall && g_stall_bytes.compare_exchange_strong(stall, 0)) {
      ssize_t sent = __real_send(fd, data, stall, flags);
      g_stalled_fd = fd;
      return sent;
    }
  }
  int every = g_short_every.load(std::memory_order_relaxed);
  size_t bytes = g_short_bytes.load(std::memory_order_relaxed);
  // The counter comes last in the condition, so only sends that could be shortened advance it.
  // With `every` 3, counts 0 and 1 go out whole and count 2 is cut, then count 5, and so on.
  if (every > 0 && !t_sends_whole && (flags & MSG_DONTWAIT) != 0 && size > bytes &&
      g_sends.fetch_add(1, std::memory_order_relaxed) % static_cast<unsigned>(every) ==
          static_cast<unsigned>(every) - 1) {
    ssize_t sent = __real_send(fd, data, bytes, flags);
    // A cut send that moved nothing, or failed, is not counted as shortened.
    if (sent > 0) g_shortened.fetch_add(1, std::memory_order_relaxed);
    return sent;
  }
  return __real_send(fd, data, size, flags);
}

extern "C" int __wrap_accept4(int fd, sockaddr* address, socklen_t* length, int flags) {
  if (TakeOne(g_accept_failures)) {
    g_accepts_failed.fetch_add(1);
    errno = g_accept_error.load();
    return -1;
  }
  return __real_accept4(fd, address, length, flags);
}

extern "C" int __wrap_bind(int fd, sockaddr const* address, socklen_t length) {
  int result = __real_bind(fd, address, length);
  // A failed bind, or one of another address family, leaves the callback armed for the next.
  if (result != 0 || address->sa_family != AF_UNIX) return result;
  std::function<void(const std::string&)> swap;
  {
    std::lock_guard<std::mutex> lock(g_bind_mutex);
    swap = std::exchange(g_after_bind, nullptr);
  }
  if (swap) {
    // The callback may make system calls of its own; restoring errno hides their effect from the
    // caller of bind().
    int saved = errno;
    swap(reinterpret_cast<sockaddr_un const*>(address)->sun_path);
    errno = saved;
  }
  return result;
}

extern "C" int __wrap_socket(int domain, int type, int protocol) {
  if (domain == AF_NETLINK && g_no_netlink.load()) {
    errno = EPROTONOSUPPORT;
    return -1;
  }
  return __real_socket(domain, type, protocol);
}

namespace hixutil_test {

void StallSends(size_t bytes) {
  // Forgetting the stalled descriptor first means StallSends(0) both frees it and cancels a stall
  // that has not happened yet.
  g_stalled_fd = -1;
  g_stall_bytes = bytes;
}

void FailAccepts(int count, int error) {
  // Ending the failures with 0 keeps the tally, so AcceptsFailed() can still be read afterwards.
  if (count > 0) g_accepts_failed = 0;
  g_accept_error = error;
  // The count is stored last because it arms the fault: a thread that takes a failure then finds
  // its error already set.
  g_accept_failures = count;
}

int AcceptsFailed() {
  return g_accepts_failed.load();
}

void AfterNextBind(std::function<void(const std::string& path)> swap) {
  std::lock_guard<std::mutex> lock(g_bind_mutex);
  g_after_bind = std::move(swap);
}

void NoNetlink(bool off) {
  g_no_netlink = off;
}

void ShortenSends(int every, size_t bytes) {
  // Shortening is off while the size and counters are reset, and is switched on again by the last
  // store.
  g_short_every = 0;
  if (every <= 0) return;  // the count so far stays readable
  g_short_bytes = bytes;
  g_sends = 0;
  g_shortened = 0;
  g_short_every = every;
}

int SendsShortened() {
  return g_shortened.load();
}

void KeepSendsWholeOnThisThread() {
  // Nothing sets this back, so it holds for the rest of the thread's life.
  t_sends_whole = true;
}

void FailThreadCreation(int count, int error) {
  g_thread_error = error;
  g_thread_failures = count;
}

void HoldThreadCreation(std::function<bool()> until) {
  std::lock_guard<std::mutex> lock(g_hold_mutex);
  // A second call before any thread is created replaces the earlier condition.
  g_hold_until = std::move(until);
}

void FailReceives(int fd, int count, int error) {
  g_receive_error = error;
  g_receive_fd = fd;
  // Armed last, once the descriptor and error it relies on are in place.
  g_receive_failures = count;
}

int ReceivesToFail() {
  return g_receive_failures.load();
}

}  // namespace hixutil_test
