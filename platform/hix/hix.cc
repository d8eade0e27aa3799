// Host stand-in for the driver layer libhix. It owns no streams: every
// configure with a record and every start succeeds, and hix_get_version()
// hands out the host's version texts. A test that links the controls of
// hix_control.h decides the answers instead (see hix_hooks.h).

#include "hixutil/hix.h"
#include "platform/hix/hix_hooks.h"

// Weak: resolved only in a process that carries the test controls.
extern "C" const hixutil_hix_hooks* hixutil_hix_test_hooks() __attribute__((weak));

namespace {

const hixutil_hix_hooks* Hooks() {
  return hixutil_hix_test_hooks != nullptr ? hixutil_hix_test_hooks() : nullptr;
}

}  // namespace

int hix_get_version(us_versions_type& versions) {
  if (const hixutil_hix_hooks* hooks = Hooks()) return hooks->get_version(&versions);
  versions.vek_ver = hixutil::hix::kVekVersion;
  versions.hix_ver = hixutil::hix::kHixVersion;
  return 1;
}

int hix_configure_TX(us_tx_info_type* info) {
  if (const hixutil_hix_hooks* hooks = Hooks()) return hooks->configure_tx(info);
  return info != nullptr ? 1 : 0;
}

int hix_start_TX() {
  if (const hixutil_hix_hooks* hooks = Hooks()) return hooks->start_tx();
  return 1;
}

int hix_configure_RX(us_rx_info_type* info) {
  if (const hixutil_hix_hooks* hooks = Hooks()) return hooks->configure_rx(info);
  return info != nullptr ? 1 : 0;
}

int hix_start_RX() {
  if (const hixutil_hix_hooks* hooks = Hooks()) return hooks->start_rx();
  return 1;
}
