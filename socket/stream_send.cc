#include "socket/stream_send.h"

#include <android/log.h>
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <time.h>

namespace hixutil {
namespace {

ssize_t SystemWrite(int fd, void const* data, size_t size, int flags) {
  return send(fd, data, size, flags);
}

int SystemWaitWritable(int fd, int timeout_ms) {
  pollfd p = {fd, POLLOUT, 0};
  return poll(&p, 1, timeout_ms);
}

}  // namespace

int64_t MonotonicMs() {
  timespec now = {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

StreamCalls const kSystemStreamCalls = {&SystemWrite, &SystemWaitWritable};

RecordResult WriteRecord(int fd, unsigned char const* record, size_t size, int wait_ms,
                         StreamCalls const& calls) {
  size_t done = 0;
  int64_t first_wait = -1;  // when the client first had no room
  for (;;) {
    // MSG_NOSIGNAL: a client that has gone away yields EPIPE here instead
    // of a SIGPIPE that would end the daemon. MSG_DONTWAIT: a client that
    // does not read never holds up the daemon's thread beyond the waits
    // below.
    ssize_t written = calls.write(fd, record + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (written > 0) {
      size_t taken = static_cast<size_t>(written);
      done += taken < size - done ? taken : size - done;
      if (done == size) return {RecordFate::kSent, static_cast<int>(size), 0};
      continue;  // a short write: the rest follows
    }
    int error = errno;
    if (written < 0 && error == EINTR) continue;  // nothing went out
    RecordFate lost = done == 0 ? RecordFate::kFailed : RecordFate::kTorn;
    if (written == 0 || (error != EAGAIN && error != EWOULDBLOCK)) {
      return {lost, static_cast<int>(written), error};
    }
    // No room. Nothing sent yet: wait as long as the object allows (maybe
    // not at all). Part of the record sent: the reader must never see the
    // record boundaries move, so the rest is worth a short wait of its own.
    int64_t now = MonotonicMs();
    if (first_wait < 0) first_wait = now;
    int limit = done == 0 ? wait_ms : (wait_ms > kFinishWaitMs ? wait_ms : kFinishWaitMs);
    int64_t left = first_wait + limit - now;
    if (left <= 0) return {done == 0 ? RecordFate::kDropped : RecordFate::kTorn, -1, error};
    if (calls.wait_writable(fd, static_cast<int>(left)) < 0 && errno != EINTR) {
      return {lost, -1, errno};
    }
  }
}

bool AdmitLine(std::atomic<int64_t>& last_ms, std::atomic<int>& held, int64_t now_ms, int* unsent) {
  int64_t last = last_ms.load(std::memory_order_relaxed);
  // Of the threads that fail at once, only the one that moves the time on
  // logs; the others are counted in its line or the next.
  if ((last != kNoLineYet && now_ms - last < kLineIntervalMs) ||
      !last_ms.compare_exchange_strong(last, now_ms, std::memory_order_relaxed)) {
    held.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  *unsent = held.exchange(0, std::memory_order_relaxed);
  return true;
}

void ReportRecord(RecordResult const& result, std::atomic<int64_t>& last_ms, std::atomic<int>& held,
                  char const* operation, int64_t now_ms) {
  if (result.fate == RecordFate::kSent) return;
  int unsent = 0;
  if (!AdmitLine(last_ms, held, now_ms, &unsent)) return;
  if (unsent == 0) {
    __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: write() failed, %s", operation,
                        strerror(result.error));
  } else {
    __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag,
                        "%s: write() failed, %s (%d more records not sent since the last line)",
                        operation, strerror(result.error), unsent);
  }
}

}  // namespace hixutil
