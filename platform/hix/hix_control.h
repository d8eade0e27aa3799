// Test controls of the host driver-layer stand-in (libhix), in the test-only
// library hix_control, which is never installed. Not part of the driver
// interface: neither the installed stand-in nor a device's libhix has any of
// this. A process that links hix_control has libhix answer as these controls
// say; one that does not gets the stand-in's defaults.
//
// By default every configure and start succeeds (returns 1) and
// hix_get_version() hands out both version texts. All functions here and the
// driver operations are safe to call from any thread, and none throws.
#ifndef HIXUTIL_PLATFORM_HIX_CONTROL_H_
#define HIXUTIL_PLATFORM_HIX_CONTROL_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "hixutil/hix.h"

namespace hixutil {
namespace hix {

enum class Call { kGetVersion, kConfigureTx, kStartTx, kConfigureRx, kStartRx };

// The version texts that hix_get_version() hands out by default.
HIX_EXPORT extern const char* const kDefaultVekVersion;
HIX_EXPORT extern const char* const kDefaultHixVersion;

// Makes every allocation of the stand-in fail from now on (`failing` true),
// as when memory runs out, or succeed again: configure then returns 0 and
// keeps no record, the version setters leave their text unset, LastTx() and
// LastRx() return an invalid record, each with a line "E/hix: <call>: out of
// memory" in the log. Nothing throws.
HIX_EXPORT void SetAllocationFailing(bool failing);

// Makes `call` return 0 from now on (`failing` true) or succeed again.
// hix_get_version() has no result that callers look at: use the version
// setters for it.
HIX_EXPORT void SetFailing(Call call, bool failing);

// Sets what hix_get_version() stores into vek_ver or hix_ver; null makes it
// leave that pointer as it was (null, for a caller that cleared it). The text
// is copied; pointers handed out stay valid until the next set or reset.
HIX_EXPORT void SetVekVersion(const char* text);
HIX_EXPORT void SetHixVersion(const char* text);

// How often `call` has been made since load or the last reset.
HIX_EXPORT int CallCount(Call call);

// A TX or RX record as the driver saw it during the configure call: the
// record itself (its pointers are not to be followed afterwards) and deep
// copies of the texts and bytes it pointed to.
template <typename Record>
struct Seen {
  bool valid = false;  // a configure call with a record has been made
  Record record{};
  bool client_name_null = true;
  std::string client_name;
  bool transparent_data_null = true;
  std::vector<uint8_t> transparent_data;  // the record's transparent data size in bytes
};
using SeenTx = Seen<us_tx_info_type>;
using SeenRx = Seen<us_rx_info_type>;

// The record of the last hix_configure_TX() or hix_configure_RX() call,
// whether or not that call was made to fail.
HIX_EXPORT SeenTx LastTx();
HIX_EXPORT SeenRx LastRx();

// Back to the state at load: everything succeeds, default versions, no
// calls counted, no records seen.
HIX_EXPORT void Reset();

}  // namespace hix
}  // namespace hixutil

#endif  // HIXUTIL_PLATFORM_HIX_CONTROL_H_
