// The driver-layer stand-in and its test controls.

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "hixutil/stream.h"
#include "platform/hix/hix_control.h"
#include "support/log_capture.h"

namespace {

using hixutil::hix::Call;

TEST(HixStandInTest, SucceedsByDefault) {
  hixutil::hix::Reset();
  us_tx_info_type tx{};
  us_rx_info_type rx{};
  EXPECT_NE(hix_configure_TX(&tx), 0);
  EXPECT_NE(hix_start_TX(), 0);
  EXPECT_NE(hix_configure_RX(&rx), 0);
  EXPECT_NE(hix_start_RX(), 0);
  us_versions_type v = {nullptr, nullptr};
  // The structure goes in by reference: no address is taken, yet the two pointers are filled in
  // afterwards.
  hix_get_version(v);
  EXPECT_STREQ(v.vek_ver, hixutil::hix::kDefaultVekVersion);
  EXPECT_STREQ(v.hix_ver, hixutil::hix::kDefaultHixVersion);
  // One count for each kind of call, so a call counted under another's name would show up as 0 or
  // 2.
  for (Call c : {Call::kGetVersion, Call::kConfigureTx, Call::kStartTx, Call::kConfigureRx,
                 Call::kStartRx}) {
    EXPECT_EQ(hixutil::hix::CallCount(c), 1) << static_cast<int>(c);
  }
}

TEST(HixStandInTest, EachCallCanBeMadeToFail) {
  struct Case {
    Call call;
    // A plain function pointer is enough because the lambdas capture nothing. Those that configure
    // build a fresh zeroed record each time, so a case can be run again and again.
    int (*make)();
  };
  const Case cases[] = {
      {Call::kConfigureTx,
       [] {
         us_tx_info_type r{};
         return hix_configure_TX(&r);
       }},
      {Call::kStartTx, [] { return hix_start_TX(); }},
      {Call::kConfigureRx,
       [] {
         us_rx_info_type r{};
         return hix_configure_RX(&r);
       }},
      {Call::kStartRx, [] { return hix_start_RX(); }},
  };
  for (const Case& c : cases) {
    hixutil::hix::Reset();
    hixutil::hix::SetFailing(c.call, true);
    for (const Case& other : cases) {
      // Both sides are bools, so this checks two things at once: the chosen call returns 0, and
      // the other three do not.
      EXPECT_EQ(other.make() == 0, other.call == c.call) << static_cast<int>(other.call);
    }
    hixutil::hix::SetFailing(c.call, false);
    EXPECT_NE(c.make(), 0);
    // One failed call from the inner loop and one good call after it: failures are counted too.
    EXPECT_EQ(hixutil::hix::CallCount(c.call), 2);
  }
}

TEST(HixStandInTest, VersionPointersCanBeSetAndCleared) {
  hixutil::hix::Reset();
  hixutil::hix::SetVekVersion("1.2.3");
  // Null is a value to hand out, not a request for the default; only Reset() below brings the
  // default back.
  hixutil::hix::SetHixVersion(nullptr);
  us_versions_type v = {nullptr, nullptr};
  hix_get_version(v);
  EXPECT_STREQ(v.vek_ver, "1.2.3");
  EXPECT_EQ(v.hix_ver, nullptr);
  hixutil::hix::SetVekVersion(nullptr);
  hixutil::hix::SetHixVersion("h");
  v = {nullptr, nullptr};
  hix_get_version(v);
  EXPECT_EQ(v.vek_ver, nullptr);
  EXPECT_STREQ(v.hix_ver, "h");
  hixutil::hix::Reset();
  // Here v still holds null and "h", so the default vek version checked next must have been
  // written by this call.
  hix_get_version(v);
  EXPECT_STREQ(v.vek_ver, hixutil::hix::kDefaultVekVersion);
  // Two earlier calls were made in this test; Reset() took them out of the count.
  EXPECT_EQ(hixutil::hix::CallCount(Call::kGetVersion), 1);
}

TEST(HixStandInTest, KeepsDeepCopiesOfTheConfiguredRecords) {
  hixutil::hix::Reset();
  {
    // Room for six letters and the zero, which the strcpy() of "other!" below fills exactly.
    char name[] = "client";
    uint8_t bytes[3] = {1, 2, 3};
    us_tx_info_type tx{};
    tx.client_name = name;
    tx.vek_device_id = 42;
    tx.vek_tx_transparent_data = bytes;
    // One less than the array holds: the copy must stop at the stated size, so the 3 may not
    // appear in it.
    tx.vek_tx_transparent_data_size = 2;
    hixutil::hix::SetFailing(Call::kConfigureTx, true);  // kept all the same
    EXPECT_EQ(hix_configure_TX(&tx), 0);
    // The caller's storage changes and goes away after the call.
    strcpy(name, "other!");
    bytes[0] = 9;
  }
  const hixutil::hix::SeenTx tx = hixutil::hix::LastTx();
  EXPECT_TRUE(tx.valid);
  EXPECT_EQ(tx.record.vek_device_id, 42);
  EXPECT_FALSE(tx.client_name_null);
  EXPECT_EQ(tx.client_name, "client");
  EXPECT_FALSE(tx.transparent_data_null);
  EXPECT_EQ(tx.transparent_data, (std::vector<uint8_t>{1, 2}));
  // Configuring TX leaves the RX record unset; the two are kept apart.
  EXPECT_FALSE(hixutil::hix::LastRx().valid);

  us_rx_info_type rx{};
  rx.vek_rx_sample_rate = 48000;
  EXPECT_NE(hix_configure_RX(&rx), 0);
  const hixutil::hix::SeenRx seen_rx = hixutil::hix::LastRx();
  EXPECT_TRUE(seen_rx.valid);
  EXPECT_EQ(seen_rx.record.vek_rx_sample_rate, 48000);
  // Name and data were null in the zeroed record. The flags keep that apart from a name or data
  // that is present but empty.
  EXPECT_TRUE(seen_rx.client_name_null);
  EXPECT_TRUE(seen_rx.transparent_data_null);
  EXPECT_TRUE(seen_rx.transparent_data.empty());

  hixutil::hix::Reset();
  EXPECT_FALSE(hixutil::hix::LastTx().valid);
  EXPECT_FALSE(hixutil::hix::LastRx().valid);
}

TEST(HixStandInTest, NullRecordIsAFailure) {
  hixutil::hix::Reset();
  EXPECT_EQ(hix_configure_TX(nullptr), 0);
  EXPECT_EQ(hix_configure_RX(nullptr), 0);
  EXPECT_FALSE(hixutil::hix::LastTx().valid);
}

// Memory running out inside the stand-in is a failed call with a log line,
// never an exception.
TEST(HixStandInTest, AllocationFailureIsAFailedCall) {
  hixutil::hix::Reset();
  hixutil_test::LogCapture log;
  // Stays on for every call below until it is switched off again, including calls that only read
  // state back.
  hixutil::hix::SetAllocationFailing(true);
  char name[] = "client";
  us_tx_info_type tx{};
  tx.client_name = name;
  us_rx_info_type rx{};
  EXPECT_EQ(hix_configure_TX(&tx), 0);
  EXPECT_EQ(hix_configure_RX(&rx), 0);
  hixutil::hix::SetVekVersion("1.2.3");
  // LastTx() needs memory for its own copies, so it fails here as well and adds the fourth log
  // line.
  EXPECT_FALSE(hixutil::hix::LastTx().valid);
  const std::vector<std::string> lines = {
      "E/hix: hix_configure_TX: out of memory", "E/hix: hix_configure_RX: out of memory",
      "E/hix: SetVekVersion: out of memory", "E/hix: LastTx: out of memory"};
  EXPECT_EQ(log.lines(), lines);

  // What needs no memory still works; the unset version is not handed out.
  EXPECT_NE(hix_start_TX(), 0);
  us_versions_type v = {nullptr, nullptr};
  EXPECT_EQ(hix_get_version(v), 1);
  EXPECT_EQ(v.vek_ver, nullptr);
  EXPECT_STREQ(v.hix_ver, hixutil::hix::kDefaultHixVersion);
  // The call that ran out of memory still counts as made.
  EXPECT_EQ(hixutil::hix::CallCount(Call::kConfigureTx), 1);

  hixutil::hix::SetAllocationFailing(false);
  EXPECT_NE(hix_configure_TX(&tx), 0);
  EXPECT_EQ(hixutil::hix::LastTx().client_name, "client");
  // Unchanged lines: once memory is back, the successful calls log nothing.
  EXPECT_EQ(log.lines(), lines);
}

TEST(HixStandInTest, CallsFromSeveralThreads) {
  hixutil::hix::Reset();
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      for (int i = 0; i < kRounds; ++i) {
        us_tx_info_type tx{};
        tx.vek_device_id = t;
        hix_configure_TX(&tx);
        hix_start_TX();
        // No thread calls hix_start_RX(), so flipping its switch competes for the shared state
        // without changing any result.
        hixutil::hix::SetFailing(Call::kStartRx, (i & 1) != 0);
        hixutil::hix::LastTx();
        us_versions_type v = {nullptr, nullptr};
        hix_get_version(v);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 threads of 200 rounds make 800 calls of each kind; an update lost between threads would
  // leave a smaller number.
  EXPECT_EQ(hixutil::hix::CallCount(Call::kConfigureTx), kThreads * kRounds);
  EXPECT_EQ(hixutil::hix::CallCount(Call::kStartTx), kThreads * kRounds);
  EXPECT_EQ(hixutil::hix::CallCount(Call::kGetVersion), kThreads * kRounds);
}

}  // namespace
