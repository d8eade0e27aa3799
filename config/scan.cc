#include "config/scan.h"

#include <ctype.h>
#include <string.h>

namespace hixutil {
namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

int ScanDecimal(const char* text, bool is_signed, uint64_t* bits, const char** end) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  if (end != nullptr) *end = p;
  if (*p == '\0') return -1;
  const char* q = p;
  bool negative = false;
  if (*q == '+' || *q == '-') negative = *q++ == '-';
  if (!IsDigit(*q)) return 0;
  // The magnitude, held at 2^32 once past it: beyond every limit below.
  constexpr uint64_t kHeld = uint64_t{1} << 32;
  uint64_t magnitude = 0;
  for (; IsDigit(*q); ++q) {
    magnitude = magnitude * 10 + static_cast<uint64_t>(*q - '0');
    if (magnitude > kHeld) magnitude = kHeld;
  }
  if (end != nullptr) *end = q;
  if (is_signed) {
    // strtol with a 32-bit long: saturated at its range.
    int64_t value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
    if (value < INT32_MIN) value = INT32_MIN;
    if (value > INT32_MAX) value = INT32_MAX;
    *bits = static_cast<uint64_t>(value);
  } else {
    // strtoul with a 32-bit long: a magnitude beyond its range gives the
    // largest value, a negative one in range wraps.
    uint32_t value = magnitude > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(magnitude);
    if (negative && magnitude <= UINT32_MAX) value = 0u - value;
    *bits = value;
  }
  return 1;
}

int32_t LowInt32(uint64_t bits) {
  uint32_t low = static_cast<uint32_t>(bits);
  int32_t value;
  memcpy(&value, &low, sizeof(value));
  return value;
}

}  // namespace hixutil
