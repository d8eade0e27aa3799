// Fuzz targets log a great deal; drop the lines so the fuzzer's own output
// stays readable.
#ifndef HIXUTIL_FUZZ_QUIET_LOG_H_
#define HIXUTIL_FUZZ_QUIET_LOG_H_

#include "hixutil/log_sink.h"

namespace hixutil_fuzz {

inline void Discard(void*, int, const char*, const char*) {}

inline void QuietLog() {
  static bool done = (hixutil_log_set_sink(&Discard, nullptr), true);
  (void)done;
}

}  // namespace hixutil_fuzz

#endif  // HIXUTIL_FUZZ_QUIET_LOG_H_
