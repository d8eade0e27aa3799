#include "socket/wire.h"

#include <math.h>

namespace hixutil {

uint16_t FloatToWire16(float value) {
  double rounded = round(static_cast<double>(value));  // halves away from zero
  // Converting a double outside the int32_t range is undefined, so the
  // limits (and the infinities) are caught before the conversion.
  int32_t whole = 0;
  if (isnan(rounded)) {
    whole = 0;
  } else if (rounded >= 2147483647.0) {
    whole = INT32_MAX;
  } else if (rounded <= -2147483648.0) {
    whole = INT32_MIN;
  } else {
    whole = static_cast<int32_t>(rounded);
  }
  return static_cast<uint16_t>(static_cast<uint32_t>(whole) & 0xFFFFu);
}

}  // namespace hixutil
