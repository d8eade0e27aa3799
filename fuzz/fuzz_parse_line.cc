// The line splitter on any line.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "hixutil/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> line(data, data + size);
  line.push_back('\0');
  paramStruct param;
  memset(&param, 0x55, sizeof(param));
  if (hix_util_parse_line(line.data(), &param) == 0) {
    // Both texts must be terminated within their fields.
    if (memchr(param.name, '\0', sizeof(param.name)) == nullptr) __builtin_trap();
    if (memchr(param.value, '\0', sizeof(param.value)) == nullptr) __builtin_trap();
  }
  return 0;
}
