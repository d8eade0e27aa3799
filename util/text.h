// Bounded text copies that several modules share.
#ifndef HIXUTIL_UTIL_TEXT_H_
#define HIXUTIL_UTIL_TEXT_H_

#include <stddef.h>
#include <string.h>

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

}  // namespace hixutil

#endif  // HIXUTIL_UTIL_TEXT_H_
