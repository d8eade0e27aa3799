// Validation of an arbitrary record and form factor: the input's bytes are
// laid over both records (repeated where it is shorter), the first byte
// choosing the daemon.
#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "fuzz/quiet_log.h"
#include "hixutil/validation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  hixutil_fuzz::QuietLog();
  if (size < 2) return 0;
  static const char* const kDaemons[] = {"tamo", "Gesture", "hovering", "P2P", "tester"};
  const char* daemon = kDaemons[data[0] % 5];
  ++data;
  --size;
  // Separate heap blocks of the exact sizes, so a read past either is caught.
  std::unique_ptr<us_all_info> info(new us_all_info);
  std::unique_ptr<FormStruct> form(new FormStruct);
  auto* info_bytes = reinterpret_cast<uint8_t*>(info.get());
  auto* form_bytes = reinterpret_cast<uint8_t*>(form.get());
  size_t pos = 0;
  for (size_t i = 0; i < sizeof(us_all_info); ++i) info_bytes[i] = data[pos++ % size];
  for (size_t i = 0; i < sizeof(FormStruct); ++i) form_bytes[i] = data[pos++ % size];
  vek_validation_cfg_file("fuzz.cfg", daemon, info.get(), form.get());
  return 0;
}
