/*
 * Scans text into a 32-bit number widened to 64 bits, which LowInt32 narrows back to a signed
 * value.
 */
#include "config/scan.h"

#include <ctype.h>
#include <string.h>

#include "util/decimal.h"

namespace hixutil {

int ScanDecimal(const char* text, bool is_signed, uint64_t* bits, const char** end) {
  const char* p = text;
  while (isspace(static_cast<unsigned char>(*p))) ++p;
  // Stored ahead of both failure returns; only a converted number moves it further.
  if (end != nullptr) *end = p;
  if (*p == '\0') return -1;
  DecimalNumber number(false);
  const char* after = ReadDecimal(p, &number);
  if (after == nullptr) return 0;
  if (end != nullptr) *end = after;
  // Sign-extended or zero-extended from 32 bits.
  *bits = is_signed ? static_cast<uint64_t>(int64_t{number.Signed()}) : uint64_t{number.Unsigned()};
  return 1;
}

int32_t LowInt32(uint64_t bits) {
  uint32_t low = static_cast<uint32_t>(bits);
  int32_t value;
  // Copying the bits avoids converting an out-of-range value: 0xFFFFFFFF becomes -1.
  memcpy(&value, &low, sizeof(value));
  return value;
}

}  // namespace hixutil
