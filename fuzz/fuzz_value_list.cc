// Value lists: the first two bytes give the expected count, the rest is the
// list text. The output is exactly as large as the count, so any write past
// it is caught.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "fuzz/quiet_log.h"
#include "hixutil/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hixutil_fuzz::QuietLog();
  if (size < 2) return 0;
  unsigned short count = static_cast<unsigned short>(data[0] | (data[1] << 8));
  std::vector<char> text(data + 2, data + size);
  text.push_back('\0');
  std::unique_ptr<unsigned char[]> out(new unsigned char[count == 0 ? 1 : count]);
  hix_util_parse_string2array(count, text.data(), out.get());
  return 0;
}
