#include "util/decimal.h"

namespace hixutil {

int32_t DecimalNumber::Signed() const {
  if (negative_) {
    return magnitude_ >= uint64_t{1} << 31 ? INT32_MIN : -static_cast<int32_t>(magnitude_);
  }
  return magnitude_ > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude_);
}

uint32_t DecimalNumber::Unsigned() const {
  if (magnitude_ > UINT32_MAX) return UINT32_MAX;
  const uint32_t value = static_cast<uint32_t>(magnitude_);
  return negative_ ? 0u - value : value;
}

const char* ReadDecimal(const char* text, DecimalNumber* number) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (!IsDecimalDigit(*p)) return nullptr;
  DecimalNumber read(negative);
  for (; IsDecimalDigit(*p); ++p) read.Add(*p);
  *number = read;
  return p;
}

}  // namespace hixutil
