// The pattern reader on a file of any bytes. The first byte picks a text or a
// binary file and the sample width, the next two the pattern size; the rest
// is the file. The buffer is exactly as large as the pattern needs, so any
// write past it is caught.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "fuzz/quiet_log.h"
#include "hixutil/config.h"
#include "hixutil/stream.h"

namespace {

// One directory for the whole run, removed at exit.
const std::string& Dir() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/hixutil-fuzz-pattern-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) abort();
    std::string d = std::string(tmpl) + "/";
    static std::string to_remove = d;
    atexit([] {
      unlink((to_remove + "p.txt").c_str());
      unlink((to_remove + "p.bin").c_str());
      rmdir(to_remove.c_str());
    });
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hixutil_fuzz::QuietLog();
  if (size < 3) return 0;
  bool binary = data[0] & 1;
  uint16_t width = static_cast<uint16_t>((data[0] >> 1) * 4);  // 0 to 508 bits
  int32_t samples = (data[1] | data[2] << 8) % 2048;
  const char* name = binary ? "p.bin" : "p.txt";
  std::string path = Dir() + name;
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data + 3, 1, size - 3, f);
  fclose(f);

  us_all_info info;
  memset(&info, 0, sizeof(info));
  strcpy(info.vek_rx_pattern, name);
  info.vek_rx_pattern_size = samples;
  info.vek_rx_sample_width = width;
  size_t need = binary ? static_cast<size_t>(width / 8) * static_cast<size_t>(samples)
                       : 2 * static_cast<size_t>(samples);
  std::unique_ptr<unsigned char[]> buf(new unsigned char[need == 0 ? 1 : need]);
  std::string dir = Dir();
  hix_util_read_pattern(buf.get(), &info, &dir[0]);
  hix_util_read_pattern(buf.get(), need, &info, &dir[0]);
  return 0;
}
