// Host stand-in for the driver layer libhix. It owns no streams: configure
// and start only answer as the test controls in hix_control.h say, and
// configure keeps a deep copy of what it was handed, since the caller's
// record and bytes are gone once the call returns. One mutex guards all of
// it, so daemons and tests may call in from any thread.

#include <mutex>
#include <string>

#include "hixutil/stream.h"
#include "platform/hix/hix_control.h"

namespace hixutil {
namespace hix {

const char* const kDefaultVekVersion = "host";
const char* const kDefaultHixVersion = "host stand-in";

namespace {

constexpr int kCalls = static_cast<int>(Call::kStartRx) + 1;

struct State {
  std::mutex mutex;
  bool failing[kCalls] = {};
  int counts[kCalls] = {};
  bool vek_set = true;
  bool hix_set = true;
  std::string vek_ver = kDefaultVekVersion;
  std::string hix_ver = kDefaultHixVersion;
  SeenTx tx;
  SeenRx rx;
};

State& TheState() {
  static State state;
  return state;
}

// Counts the call and says whether it is to succeed; the caller holds the lock.
bool Answer(State& s, Call call) {
  int i = static_cast<int>(call);
  ++s.counts[i];
  return !s.failing[i];
}

// The two records share their head, under different field names.
template <typename Record>
void Keep(Seen<Record>* seen, const Record& record, const char* client_name,
          const uint8_t* transparent, uint16_t transparent_size) {
  seen->valid = true;
  seen->record = record;
  seen->client_name_null = client_name == nullptr;
  seen->client_name = client_name != nullptr ? client_name : "";
  seen->transparent_data_null = transparent == nullptr;
  if (transparent != nullptr) {
    seen->transparent_data.assign(transparent, transparent + transparent_size);
  } else {
    seen->transparent_data.clear();
  }
}

void SetText(bool* set, std::string* text, const char* value) {
  *set = value != nullptr;
  *text = value != nullptr ? value : "";
}

}  // namespace

void SetFailing(Call call, bool failing) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.failing[static_cast<int>(call)] = failing;
}

void SetVekVersion(const char* text) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  SetText(&s.vek_set, &s.vek_ver, text);
}

void SetHixVersion(const char* text) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  SetText(&s.hix_set, &s.hix_ver, text);
}

int CallCount(Call call) {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.counts[static_cast<int>(call)];
}

SeenTx LastTx() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.tx;
}

SeenRx LastRx() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.rx;
}

void Reset() {
  State& s = TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  for (int i = 0; i < kCalls; ++i) {
    s.failing[i] = false;
    s.counts[i] = 0;
  }
  SetText(&s.vek_set, &s.vek_ver, kDefaultVekVersion);
  SetText(&s.hix_set, &s.hix_ver, kDefaultHixVersion);
  s.tx = SeenTx();
  s.rx = SeenRx();
}

}  // namespace hix
}  // namespace hixutil

using hixutil::hix::Call;

int hix_get_version(us_versions_type& versions) {
  hixutil::hix::State& s = hixutil::hix::TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  hixutil::hix::Answer(s, Call::kGetVersion);
  if (s.vek_set) versions.vek_ver = s.vek_ver.c_str();
  if (s.hix_set) versions.hix_ver = s.hix_ver.c_str();
  return 1;
}

int hix_configure_TX(us_tx_info_type* info) {
  hixutil::hix::State& s = hixutil::hix::TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool ok = hixutil::hix::Answer(s, Call::kConfigureTx);
  if (info == nullptr) return 0;
  hixutil::hix::Keep(&s.tx, *info, info->client_name, info->vek_tx_transparent_data,
                     info->vek_tx_transparent_data_size);
  return ok ? 1 : 0;
}

int hix_start_TX() {
  hixutil::hix::State& s = hixutil::hix::TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return hixutil::hix::Answer(s, Call::kStartTx) ? 1 : 0;
}

int hix_configure_RX(us_rx_info_type* info) {
  hixutil::hix::State& s = hixutil::hix::TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  bool ok = hixutil::hix::Answer(s, Call::kConfigureRx);
  if (info == nullptr) return 0;
  hixutil::hix::Keep(&s.rx, *info, info->client_name, info->vek_rx_transparent_data,
                     info->vek_rx_transparent_data_size);
  return ok ? 1 : 0;
}

int hix_start_RX() {
  hixutil::hix::State& s = hixutil::hix::TheState();
  std::lock_guard<std::mutex> lock(s.mutex);
  return hixutil::hix::Answer(s, Call::kStartRx) ? 1 : 0;
}
