// Value lists: comma-separated unsigned numbers stored as bytes.

#include <stdint.h>
#include <string.h>

#include "config/scan.h"
#include "hixutil/config.h"
#include "util/log.h"

namespace {
constexpr char kFunction[] = "hix_util_parse_string2array";
}  // namespace

int hix_util_parse_string2array(unsigned short data_size, char* data_string, unsigned char* data) {
  if (data_string == nullptr || data == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "wrong data_string=0x%p; data=0x%p",
                static_cast<void*>(data_string), static_cast<void*>(data));
    return 0;
  }
  // strtok_r skips empty items and keeps its position in `save`, so several
  // threads may convert different texts at once.
  char* save = nullptr;
  for (int j = 0; j < data_size; ++j) {
    char* item = strtok_r(j == 0 ? data_string : nullptr, ",", &save);
    if (item == nullptr) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "wrong data format; data_string=[%s]", data_string);
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "data_string=[%s]; j=%d; data_size=%d", data_string,
                  j, data_size);
      return 0;
    }
    // The item is read as sscanf(item, "%u%*[^ ]", ...) reads it: a number,
    // then anything. scan.h gives numbers beyond 32 bits a defined result.
    uint64_t value = 0;
    int n = hixutil::ScanDecimal(item, false, &value);
    if (n != 1) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "sscanf return %d, Should return 1.", n);
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "data_string=[%s]; j=%d; data_size=%d", data_string,
                  j, data_size);
      return 0;
    }
    data[j] = static_cast<unsigned char>(value & 0xFFu);
  }
  return 1;
}
