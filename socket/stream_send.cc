#include "socket/stream_send.h"

#include <android/log.h>
#include <errno.h>
#include <string.h>

namespace hixutil {

int WriteRecord(int fd, unsigned char const* record, size_t size, char const* operation,
                StreamWriteFn write_fn) {
  size_t remaining = size;
  while (remaining > 0) {
    // MSG_NOSIGNAL: a client that has gone away yields EPIPE here instead
    // of a SIGPIPE that would end the daemon.
    ssize_t written = write_fn(fd, record + (size - remaining), remaining, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;  // nothing went out; the record is intact
    if (written <= 0) {
      __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: write() failed, %s", operation,
                          strerror(errno));
      return static_cast<int>(written);
    }
    // A short write leaves the rest of the record to the next pass; the
    // caller learns only about the whole record.
    size_t taken = static_cast<size_t>(written);
    remaining -= taken < remaining ? taken : remaining;
  }
  return static_cast<int>(size);
}

}  // namespace hixutil
