// Test controls of the driver-layer stand-in: a library of the tests only,
// never installed. Linked into a test, it answers libhix's five operations
// through hixutil_hix_test_hooks() as the controls say, and configure keeps
// a deep copy of what it was handed, since the caller's record and bytes are
// gone once the call returns. One mutex guards all of it, so daemons and
// tests may call in from any thread.
//
// Nothing throws out of it: a copy that cannot be made (memory runs out) is
// a failed call with a log line, like every other failure.

#include <unistd.h>

#include <mutex>
#include <new>
#include <string>

#include "hixutil/hix.h"
#include "platform/hix/hix_control.h"
#include "platform/hix/hix_hooks.h"

// The log of the process, where there is one: libhixutil brings it on a
// host, the platform's log library on a device.
extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((weak));

namespace hixutil {
namespace hix {

const char* const kDefaultVekVersion = kVekVersion;
const char* const kDefaultHixVersion = kHixVersion;

namespace {

constexpr int kCalls = static_cast<int>(Call::kStartRx) + 1;

struct State {
  std::mutex mutex;
  bool allocation_failing = false;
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

// One line "E/hix: <operation>: <text>": to the process's log, or to
// standard error in a process without one.
void LogFailure(const char* operation, const char* text) {
  constexpr int kError = 6;  // ANDROID_LOG_ERROR
  if (__android_log_print != nullptr) {
    __android_log_print(kError, "hix", "%s: %s", operation, text);
    return;
  }
  char line[200];
  int n = snprintf(line, sizeof(line), "E/hix: %s: %s\n", operation, text);
  if (n <= 0) return;
  size_t size = static_cast<size_t>(n) < sizeof(line) ? static_cast<size_t>(n) : sizeof(line) - 1;
  ssize_t written = write(STDERR_FILENO, line, size);
  (void)written;
}

// Where the stand-in allocates; fails as memory running out would while the
// test control says so.
void MayAllocate(const State& s) {
  if (s.allocation_failing) throw std::bad_alloc();
}

// Counts the call and says whether it is to succeed; the caller holds the lock.
bool Answer(State& s, Call call) {
  int i = static_cast<int>(call);
  ++s.counts[i];
  return !s.failing[i];
}

// Keeps a deep copy of what configure was handed. The two records share
// their head, under different field names. May throw std::bad_alloc, and
// then leaves no record kept.
template <typename Record>
void Keep(State& s, Seen<Record>* seen, const Record& record, const char* client_name,
          const uint8_t* transparent, uint16_t transparent_size) {
  *seen = Seen<Record>();
  MayAllocate(s);
  seen->record = record;
  seen->client_name_null = client_name == nullptr;
  seen->client_name = client_name != nullptr ? client_name : "";
  seen->transparent_data_null = transparent == nullptr;
  if (transparent != nullptr) {
    seen->transparent_data.assign(transparent, transparent + transparent_size);
  }
  seen->valid = true;
}

// Sets a version text. May throw std::bad_alloc, and then leaves the text
// unset, so that hix_get_version() does not hand it out.
void SetText(const State& s, bool* set, std::string* text, const char* value) {
  *set = false;
  MayAllocate(s);
  *text = value != nullptr ? value : "";
  *set = value != nullptr;
}

// Runs `body(state)` with the state locked and returns its result. No
// exception leaves: memory running out (or a lock that cannot be taken)
// returns `on_failure`, after a line naming `operation`.
template <typename Result, typename Body>
Result Locked(const char* operation, Result on_failure, Body body) {
  try {
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return body(s);
  } catch (const std::bad_alloc&) {
    LogFailure(operation, "out of memory");
  } catch (...) {
    LogFailure(operation, "internal failure");
  }
  return on_failure;
}

}  // namespace

void SetFailing(Call call, bool failing) {
  Locked("SetFailing", 0, [&](State& s) {
    s.failing[static_cast<int>(call)] = failing;
    return 0;
  });
}

void SetAllocationFailing(bool failing) {
  Locked("SetAllocationFailing", 0, [&](State& s) {
    s.allocation_failing = failing;
    return 0;
  });
}

void SetVekVersion(const char* text) {
  Locked("SetVekVersion", 0, [&](State& s) {
    SetText(s, &s.vek_set, &s.vek_ver, text);
    return 0;
  });
}

void SetHixVersion(const char* text) {
  Locked("SetHixVersion", 0, [&](State& s) {
    SetText(s, &s.hix_set, &s.hix_ver, text);
    return 0;
  });
}

int CallCount(Call call) {
  return Locked("CallCount", -1, [&](State& s) { return s.counts[static_cast<int>(call)]; });
}

SeenTx LastTx() {
  return Locked("LastTx", SeenTx(), [](State& s) {
    MayAllocate(s);
    return s.tx;
  });
}

SeenRx LastRx() {
  return Locked("LastRx", SeenRx(), [](State& s) {
    MayAllocate(s);
    return s.rx;
  });
}

void Reset() {
  Locked("Reset", 0, [](State& s) {
    s.allocation_failing = false;
    for (int i = 0; i < kCalls; ++i) {
      s.failing[i] = false;
      s.counts[i] = 0;
    }
    SetText(s, &s.vek_set, &s.vek_ver, kDefaultVekVersion);
    SetText(s, &s.hix_set, &s.hix_ver, kDefaultHixVersion);
    s.tx = SeenTx();
    s.rx = SeenRx();
    return 0;
  });
}

}  // namespace hix
}  // namespace hixutil

namespace {

using hixutil::hix::Call;
using hixutil::hix::State;

int GetVersion(us_versions_type* out) {
  us_versions_type& versions = *out;
  return hixutil::hix::Locked("hix_get_version", 0, [&](State& s) {
    hixutil::hix::Answer(s, Call::kGetVersion);
    if (s.vek_set) versions.vek_ver = s.vek_ver.c_str();
    if (s.hix_set) versions.hix_ver = s.hix_ver.c_str();
    return 1;
  });
}

int ConfigureTx(us_tx_info_type* info) {
  return hixutil::hix::Locked("hix_configure_TX", 0, [&](State& s) {
    bool ok = hixutil::hix::Answer(s, Call::kConfigureTx);
    if (info == nullptr) return 0;
    hixutil::hix::Keep(s, &s.tx, *info, info->client_name, info->vek_tx_transparent_data,
                       info->vek_tx_transparent_data_size);
    return ok ? 1 : 0;
  });
}

int StartTx() {
  return hixutil::hix::Locked(
      "hix_start_TX", 0, [](State& s) { return hixutil::hix::Answer(s, Call::kStartTx) ? 1 : 0; });
}

int ConfigureRx(us_rx_info_type* info) {
  return hixutil::hix::Locked("hix_configure_RX", 0, [&](State& s) {
    bool ok = hixutil::hix::Answer(s, Call::kConfigureRx);
    if (info == nullptr) return 0;
    hixutil::hix::Keep(s, &s.rx, *info, info->client_name, info->vek_rx_transparent_data,
                       info->vek_rx_transparent_data_size);
    return ok ? 1 : 0;
  });
}

int StartRx() {
  return hixutil::hix::Locked(
      "hix_start_RX", 0, [](State& s) { return hixutil::hix::Answer(s, Call::kStartRx) ? 1 : 0; });
}

const hixutil_hix_hooks kHooks = {GetVersion, ConfigureTx, StartTx, ConfigureRx, StartRx};

}  // namespace

extern "C" HIX_EXPORT const hixutil_hix_hooks* hixutil_hix_test_hooks() {
  return &kHooks;
}
