// The seam between the driver-layer stand-in (libhix) and its test controls
// (the test-only library hix_control). libhix answers every call with its
// defaults unless the process also carries hix_control, which then answers
// them instead. Both sides are built from this tree; nothing else sees it.
#ifndef HIXUTIL_PLATFORM_HIX_HOOKS_H_
#define HIXUTIL_PLATFORM_HIX_HOOKS_H_

#include "hixutil/hix.h"

namespace hixutil {
namespace hix {

// The version texts that hix_get_version() hands out by default.
constexpr const char* kVekVersion = "host";
constexpr const char* kHixVersion = "host stand-in";

}  // namespace hix
}  // namespace hixutil

extern "C" {

// The five driver operations, as the test controls answer them.
struct hixutil_hix_hooks {
  int (*get_version)(us_versions_type* versions);
  int (*configure_tx)(us_tx_info_type* info);
  int (*start_tx)();
  int (*configure_rx)(us_rx_info_type* info);
  int (*start_rx)();
};

// Defined by hix_control; libhix refers to it weakly and finds it null in a
// process without the controls.
const hixutil_hix_hooks* hixutil_hix_test_hooks();

}  // extern "C"

#endif  // HIXUTIL_PLATFORM_HIX_HOOKS_H_
