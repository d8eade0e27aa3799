// Small routines on text and descriptors that several modules share.
#ifndef HIXUTIL_UTIL_TEXT_H_
#define HIXUTIL_UTIL_TEXT_H_

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

namespace hixutil {

// Copies the text at `from` into `to`, a buffer of `size` bytes (at least
// one): at most size - 1 characters, fewer when a NUL comes first; the rest
// of `to` is zeroed, so the copy always ends within it. At most size - 1
// bytes of `from` are read: it may be a fixed field without a NUL.
inline void CopyBoundedText(char* to, size_t size, const char* from) {
  const size_t len = strnlen(from, size - 1);
  memcpy(to, from, len);
  memset(to + len, 0, size - len);
}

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

#endif  // HIXUTIL_UTIL_TEXT_H_
