// A read-only stream over a string, for code that reads a FILE* whose size,
// seeks or read errors a plain file would not give.
#ifndef HIXUTIL_TESTS_SUPPORT_TEXT_STREAM_H_
#define HIXUTIL_TESTS_SUPPORT_TEXT_STREAM_H_

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <string>

namespace hixutil_test {

// The stream gives `text`, then ends, or fails with EIO when `fails`. It
// seeks only when `end`, the size it claims, is not negative; otherwise a
// seek fails with ESPIPE.
struct TextStream {
  std::string text;
  bool fails = false;
  off64_t end = -1;
  size_t at = 0;
  off64_t pos = 0;
};

namespace text_stream {

inline ssize_t Read(void* cookie, char* buf, size_t size) {
  auto* s = static_cast<TextStream*>(cookie);
  if (s->at == s->text.size()) {
    if (!s->fails) return 0;
    errno = EIO;
    return -1;
  }
  const size_t n = std::min(size, s->text.size() - s->at);
  memcpy(buf, s->text.data() + s->at, n);
  s->at += n;
  return static_cast<ssize_t>(n);
}

inline int Seek(void* cookie, off64_t* offset, int whence) {
  auto* s = static_cast<TextStream*>(cookie);
  if (s->end < 0) {
    errno = ESPIPE;
    return -1;
  }
  s->pos = whence == SEEK_END ? s->end + *offset : whence == SEEK_SET ? *offset : s->pos + *offset;
  *offset = s->pos;
  return 0;
}

}  // namespace text_stream

// A stream over `source`, which must outlive it; nullptr when it cannot be
// made.
inline FILE* OpenTextStream(TextStream* source) {
  cookie_io_functions_t io = {text_stream::Read, nullptr, text_stream::Seek, nullptr};
  return fopencookie(source, "r", io);
}

}  // namespace hixutil_test

#endif  // HIXUTIL_TESTS_SUPPORT_TEXT_STREAM_H_
