// Decimal numbers as the C library of the 32-bit target converts them: an
// optional sign and a run of digits, the value as strtol and strtoul give it
// with a 32-bit long (saturated at that long's range). Each reader of the
// library (configuration values, validation's lists, pattern files) takes
// its characters from where they are and hands the sign and the digits to a
// DecimalNumber, so that the rule is written once.
#ifndef HIXUTIL_UTIL_DECIMAL_H_
#define HIXUTIL_UTIL_DECIMAL_H_

#include <stdint.h>

namespace hixutil {

inline bool IsDecimalDigit(int c) {
  return c >= '0' && c <= '9';
}

// A number read one digit at a time. Any count of digits is taken without
// overflow: the magnitude is held at 2^32 once past it, beyond every limit.
class DecimalNumber {
 public:
  explicit DecimalNumber(bool negative) : negative_(negative) {}

  // Appends the digit `c` ('0' to '9').
  void Add(int c) {
    magnitude_ = magnitude_ * 10 + static_cast<uint64_t>(c - '0');
    if (magnitude_ > kHeld) magnitude_ = kHeld;
  }

  // As strtol with a 32-bit long: saturated at INT32_MIN and INT32_MAX.
  int32_t Signed() const;

  // As strtoul with a 32-bit long: a magnitude beyond its range gives
  // UINT32_MAX; a negative one within it wraps.
  uint32_t Unsigned() const;

 private:
  static constexpr uint64_t kHeld = uint64_t{1} << 32;

  bool negative_;
  uint64_t magnitude_ = 0;
};

// Reads an optional sign and the digits that follow at `text` (no white
// space is skipped) into `*number`. Returns the position after the last
// digit, or null, with `*number` unchanged, when no digit follows the sign.
const char* ReadDecimal(const char* text, DecimalNumber* number);

}  // namespace hixutil

#endif  // HIXUTIL_UTIL_DECIMAL_H_
