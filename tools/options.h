// Command-line helpers shared by the host tools.
#ifndef HIXUTIL_TOOLS_OPTIONS_H_
#define HIXUTIL_TOOLS_OPTIONS_H_

#include <errno.h>
#include <stdlib.h>

namespace tools {

// Reads the whole of `text` as a decimal number from `min` to `max` into
// `*out`. Returns false, leaving `*out` alone, for anything else.
inline bool ParseLong(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace tools

#endif  // HIXUTIL_TOOLS_OPTIONS_H_
