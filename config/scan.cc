#include "config/scan.h"

#include <ctype.h>
#include <inttypes.h>
#include <string.h>

namespace hixutil {

int ScanDecimal(const char* text, bool is_signed, uint64_t* bits, const char** end) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (end != nullptr) *end = p;
  if (*p == '\0') return -1;
  // Both functions accept exactly what scanf's integer conversions accept,
  // and saturate instead of overflowing.
  char* stop = nullptr;
  uint64_t value = is_signed ? static_cast<uint64_t>(strtoimax(p, &stop, 10))
                             : static_cast<uint64_t>(strtoumax(p, &stop, 10));
  if (stop == p) return 0;
  if (end != nullptr) *end = stop;
  *bits = value;
  return 1;
}

int32_t LowInt32(uint64_t bits) {
  uint32_t low = static_cast<uint32_t>(bits);
  int32_t value;
  memcpy(&value, &low, sizeof(value));
  return value;
}

}  // namespace hixutil
