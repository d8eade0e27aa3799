#include "socket/stream_send.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "socket/tags.h"

#define HIXUTIL_LOG_TAG ::hixutil::kUnSocketTag
#include "util/log.h"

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

bool LosesClient(RecordResult const& result) {
  if (result.fate == RecordFate::kTorn) return true;
  return result.fate == RecordFate::kFailed &&
         (result.error == EPIPE || result.error == ECONNRESET || result.error == ENOTCONN);
}

namespace {

void LogHeld(char const* operation, int unsent) {
  HIXUTIL_LOG(ANDROID_LOG_ERROR, operation, "%d more records not sent since the last line", unsent);
}

}  // namespace

void ReportRecord(RecordResult const& result, LineLimiter& lines, char const* operation,
                  int64_t now_ms) {
  int unsent = 0;
  if (result.fate == RecordFate::kSent) {
    if (lines.Release(now_ms, false, &unsent)) LogHeld(operation, unsent);
    return;
  }
  // A client is lost once: its line is never held back.
  if (LosesClient(result)) {
    unsent = lines.Force(now_ms);
  } else if (!lines.Admit(now_ms, &unsent)) {
    return;
  }
  char const* torn = result.fate == RecordFate::kTorn
                         ? " (part of the record went out: the client is given up)"
                         : "";
  char held[64] = "";
  if (unsent != 0) snprintf(held, sizeof(held), HIXUTIL_UNSENT_SUFFIX, unsent);
  HIXUTIL_LOG(ANDROID_LOG_ERROR, operation, "write() failed, %s%s%s", strerror(result.error), torn,
              held);
}

void ReportHeld(LineLimiter& lines, char const* operation, int64_t now_ms) {
  int unsent = 0;
  if (lines.Release(now_ms, true, &unsent)) LogHeld(operation, unsent);
}

}  // namespace hixutil
