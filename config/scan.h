// Decimal number conversion for configuration values.
//
// The values of configuration keys, form-factor entries and value lists are
// read the way scanf's "%d", "%hu" and "%u" read them on the 32-bit target:
// leading white space skipped, an optional sign, the longest run of decimal
// digits, the rest ignored; the number converted as strtol and strtoul do
// with a 32-bit long, so out of range it saturates at that long's range,
// and the field then keeps the low bits it holds. The result is the same on
// every host, 64-bit ones included. For every number that fits its target,
// it equals scanf's.
#ifndef HIXUTIL_CONFIG_SCAN_H_
#define HIXUTIL_CONFIG_SCAN_H_

#include <stdint.h>

namespace hixutil {

// Converts the number at the start of `text`. Returns the count scanf would
// return for one conversion: 1 when a number was converted (its 32-bit
// value in `*bits`, sign-extended when `is_signed`, else zero-extended), 0
// when the text does not start with a number, -1 when it is empty or all
// white space. `*bits` is
// written only on 1. When `end` is given it receives the position after the
// number (after the white space for results 0 and -1).
int ScanDecimal(const char* text, bool is_signed, uint64_t* bits, const char** end = nullptr);

// The low 32 bits of `bits` as a signed number.
int32_t LowInt32(uint64_t bits);

}  // namespace hixutil

#endif  // HIXUTIL_CONFIG_SCAN_H_
