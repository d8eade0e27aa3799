// Value lists: comma-separated unsigned numbers stored as bytes.

#include <android/log.h>
#include <stdint.h>
#include <string.h>

#include "config/scan.h"
#include "hixutil/config.h"

namespace {
constexpr const char* kTag = "hix_util";
constexpr const char* kName = "hix_util_parse_string2array";
}  // namespace

int hix_util_parse_string2array(unsigned short data_size, char* data_string, unsigned char* data) {
  if (data_string == nullptr || data == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: wrong data_string=0x%p; data=0x%p", kName,
                        static_cast<void*>(data_string), static_cast<void*>(data));
    return 0;
  }
  // strtok_r skips empty items and keeps its position in `save`, so several
  // threads may convert different texts at once.
  char* save = nullptr;
  for (int j = 0; j < data_size; ++j) {
    char* item = strtok_r(j == 0 ? data_string : nullptr, ",", &save);
    if (item == nullptr) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: wrong data format; data_string=[%s]", kName,
                          data_string);
      __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: data_string=[%s]; j=%d; data_size=%d",
                          kName, data_string, j, data_size);
      return 0;
    }
    // The item is read as sscanf(item, "%u%*[^ ]", ...) reads it: a number,
    // then anything. scan.h gives numbers beyond 32 bits a defined result.
    uint64_t value = 0;
    int n = hixutil::ScanDecimal(item, false, &value);
    if (n != 1) {
      __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: sscanf return %d, Should return 1.", kName,
                          n);
      __android_log_print(ANDROID_LOG_ERROR, kTag, "%s: data_string=[%s]; j=%d; data_size=%d",
                          kName, data_string, j, data_size);
      return 0;
    }
    data[j] = static_cast<unsigned char>(value & 0xFFu);
  }
  return 1;
}
