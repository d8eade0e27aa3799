// The write loop that the library's writers share: a whole buffer to a
// descriptor.
#ifndef HIXUTIL_UTIL_WRITE_ALL_H_
#define HIXUTIL_UTIL_WRITE_ALL_H_

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

namespace hixutil {

// Writes all `size` bytes of `data` to `fd`, again after a short write and
// after EINTR. Returns how many bytes were written: fewer than `size` when a
// write failed or wrote nothing, with errno set (EAGAIN where a descriptor in
// O_NONBLOCK mode takes nothing more at once).
inline size_t WriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(fd, bytes + written, size - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    break;
  }
  return written;
}

}  // namespace hixutil

#endif  // HIXUTIL_UTIL_WRITE_ALL_H_
