// Form-factor entries: the first byte picks the kind and the index (out of
// range ones included), the rest is the entry value.
#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "config/layout.h"
#include "fuzz/quiet_log.h"
#include "hixutil/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hixutil_fuzz::QuietLog();
  if (size < 1) return 0;
  int index = static_cast<int8_t>(data[0]) / 2;
  std::vector<char> value(data + 1, data + size);
  value.push_back('\0');
  if (data[0] & 1) {
    hix_util_fill_speaker_info(index, value.data());
  } else {
    hix_util_fill_mic_info(index, value.data());
  }
  return 0;
}
