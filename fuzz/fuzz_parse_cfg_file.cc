// The configuration parser on a file of any bytes.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "config/layout.h"
#include "fuzz/quiet_log.h"
#include "hixutil/config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hixutil_fuzz::QuietLog();
  hixutil::ResetLayoutForTesting();
  // fmemopen wants a non-empty buffer; an empty file is a temporary file.
  std::vector<uint8_t> copy(data, data + size);
  FILE* file = size > 0 ? fmemopen(copy.data(), copy.size(), "r") : tmpfile();
  if (file == nullptr) return 0;
  us_all_info info;
  hix_util_parse_cfg_file(file, &info);
  fclose(file);
  // Every text field of the record must end within itself.
  if (memchr(info.vek_tx_ports, '\0', sizeof(info.vek_tx_ports)) == nullptr) __builtin_trap();
  if (memchr(info.ps_act_state_params, '\0', sizeof(info.ps_act_state_params)) == nullptr) {
    __builtin_trap();
  }
  return 0;
}
