// Decimal number conversion for configuration values.
//
// The values of configuration keys, form-factor entries and value lists are
// read the way scanf's "%d", "%hu" and "%u" read them: leading white space
// skipped, an optional sign, the longest run of decimal digits, the rest
// ignored. scanf leaves a number that does not fit its target undefined, so
// the library converts through strtoimax/strtoumax instead and keeps the low
// bits of the result, which is what the C libraries of the target device do
// for such numbers. For every number that fits, the result equals scanf's.
#ifndef HIXUTIL_CONFIG_SCAN_H_
#define HIXUTIL_CONFIG_SCAN_H_

#include <stdint.h>

namespace hixutil {

// Converts the number at the start of `text`. Returns the count scanf would
// return for one conversion: 1 when a number was converted (its value, as a
// two's-complement 64-bit pattern, in `*bits`), 0 when the text does not
// start with a number, -1 when it is empty or all white space. `*bits` is
// written only on 1. When `end` is given it receives the position after the
// number (after the white space for results 0 and -1).
int ScanDecimal(const char* text, bool is_signed, uint64_t* bits, const char** end = nullptr);

// The low 32 bits of `bits` as a signed number.
int32_t LowInt32(uint64_t bits);

}  // namespace hixutil

#endif  // HIXUTIL_CONFIG_SCAN_H_
