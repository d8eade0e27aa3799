// TX and RX set-up, checked through what the driver stand-in saw. The steps
// both directions share are tested once per direction through Side.

#include <gtest/gtest.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/layout.h"
#include "hixutil/config.h"
#include "hixutil/stream.h"
#include "platform/display/display_control.h"
#include "platform/hix/hix_control.h"
#include "support/log_capture.h"

namespace {

using hixutil::hix::Call;
using hixutil_test::LogCapture;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Tests compare this address with the pointer the driver received, so it must be one array and not
// a fresh copy per call.
char kClient[] = "tamo";

// A configuration that both set-ups accept.
us_all_info Accepted() {
  // Each list has as many items as its count says. Tests change one field at a time, so a failure
  // can be traced to that field.
  us_all_info info;
  memset(&info, 0, sizeof(info));
  info.use_tx = 1;
  info.vek_tx_port_count = 2;
  strcpy(info.vek_tx_ports, "1,2");
  info.vek_tx_transparent_data_size = 4;
  strcpy(info.vek_tx_transparent_data, "3,0,2,0");
  info.use_rx = 1;
  info.vek_rx_port_count = 2;
  strcpy(info.vek_rx_ports, "5,6");
  info.vek_rx_transparent_data_size = 4;
  strcpy(info.vek_rx_transparent_data, "100,0,3,0");
  return info;
}

// The shared head of what the driver saw, whichever the direction.
struct SeenHead {
  bool valid;
  // The pointer as the driver received it, compared by address. client_text holds the characters.
  char* client_name;
  std::string client_text;
  uint16_t port_count;
  Bytes ports;  // the first port_count port bytes
  uint16_t transparent_size;
  // Kept apart from the bytes, because an empty list looks the same whether the pointer was null
  // or the size was 0.
  bool transparent_null;
  Bytes transparent;
};

// The TX and RX records name their fields differently, so the callers pass in the differing ones
// and the template reads the rest.
template <typename Seen>
SeenHead Head(const Seen& s, const uint8_t* ports, uint16_t port_count, uint16_t transparent_size) {
  // Stops at four port bytes, so a larger count in the record cannot make the copy read further.
  uint16_t n = port_count <= 4 ? port_count : 4;
  // Filled by position, so the order must follow the fields of SeenHead.
  return {s.valid,
          s.record.client_name,
          s.client_name,
          port_count,
          Bytes(ports, ports + n),
          transparent_size,
          s.transparent_data_null,
          s.transparent_data};
}

// The ports pointer leads into the local s. Head copies the bytes into a vector, so the result
// outlives it.
SeenHead SeenTxHead() {
  hixutil::hix::SeenTx s = hixutil::hix::LastTx();
  return Head(s, s.record.vek_tx_ports, s.record.vek_tx_port_count,
              s.record.vek_tx_transparent_data_size);
}

SeenHead SeenRxHead() {
  hixutil::hix::SeenRx s = hixutil::hix::LastRx();
  return Head(s, s.record.vek_rx_ports, s.record.vek_rx_port_count,
              s.record.vek_rx_transparent_data_size);
}

// One direction of the set-up.
struct Side {
  const char* name;
  const char* function;
  int (*set_up)(us_all_info*, char*);
  uint8_t us_all_info::*use;
  uint16_t us_all_info::*port_count;
  // Points to the whole array and not to its first character, so sizeof on the member gives 256
  // rather than the size of a pointer.
  char (us_all_info::*ports)[256];
  int32_t us_all_info::*transparent_size;
  char (us_all_info::*transparent)[256];
  const uint8_t* table;
  // A pointer to the global count, so each read sees the value current at that moment and not the
  // one from when the Side was built.
  const uint16_t* table_count;
  Call configure;
  Call start;
  const char* use_name;      // "use_tx"
  const char* count_name;    // what the port-count message calls the count
  const char* ports_name;    // "vek_tx_ports"
  const char* driver_names;  // "TX"
  const char* size_name;     // "vek_tx_transparent_data_size"
  // Turns the direction's own record into the common SeenHead.
  SeenHead (*seen)();
};

// Initialised by position. Several neighbouring members share a type, so a swapped pair would
// compile and show up just as failing tests.
const Side kTx = {"Tx",
                  "hix_util_tx_config",
                  hix_util_tx_config,
                  &us_all_info::use_tx,
                  &us_all_info::vek_tx_port_count,
                  &us_all_info::vek_tx_ports,
                  &us_all_info::vek_tx_transparent_data_size,
                  &us_all_info::vek_tx_transparent_data,
                  tx_port_ids,
                  &tx_port_count,
                  Call::kConfigureTx,
                  Call::kStartTx,
                  "use_tx",
                  "port_cnt",
                  "vek_tx_ports",
                  "TX",
                  "vek_tx_transparent_data_size",
                  SeenTxHead};

// The message texts are not fully symmetric: RX calls its count rx_port_cnt, while TX says
// port_cnt.
const Side kRx = {"Rx",
                  "hix_util_rx_config",
                  hix_util_rx_config,
                  &us_all_info::use_rx,
                  &us_all_info::vek_rx_port_count,
                  &us_all_info::vek_rx_ports,
                  &us_all_info::vek_rx_transparent_data_size,
                  &us_all_info::vek_rx_transparent_data,
                  rx_port_ids,
                  &rx_port_count,
                  Call::kConfigureRx,
                  Call::kStartRx,
                  "use_rx",
                  "rx_port_cnt",
                  "vek_rx_ports",
                  "RX",
                  "vek_rx_transparent_data_size",
                  SeenRxHead};

// Names the parameter in test output.
void PrintTo(const Side& p, std::ostream* os) {
  *os << p.name;
}

class SetUpTest : public ::testing::TestWithParam<Side> {
 protected:
  // The port tables and the driver's call counts are global, and tests expect both to start at
  // zero.
  void SetUp() override {
    hixutil::ResetLayoutForTesting();
    hixutil::hix::Reset();
    hixutil::SetDisplaySizeForTesting(1080, 2340);
  }

  const Side& side() const { return GetParam(); }

  std::string Warn(const std::string& text) const {
    return "W/hix_util: " + std::string(side().function) + ": " + text;
  }

  // The requested count comes first and the scanned number second. For TX, "1,2" with a count of 3
  // ends in "port_cnt=3, ret from scnf of vek_tx_ports=2".
  std::string PortLine(int count, int n) const {
    return Warn("Port count does not match to number of ports given in " +
                std::string(side().ports_name) + "." + side().count_name + "=" +
                std::to_string(count) + ", ret from scnf of " + side().ports_name + "=" +
                std::to_string(n));
  }

  // Text and count are set independently, so a test can make them disagree.
  void SetPorts(us_all_info* info, const char* text, uint16_t count) const {
    // Clears the previous list first, so no tail of a longer one stays behind a shorter text.
    memset(info->*side().ports, 0, sizeof(info->*side().ports));
    strcpy(info->*side().ports, text);
    info->*side().port_count = count;
  }

  void SetTransparent(us_all_info* info, const char* text, int32_t size) const {
    memset(info->*side().transparent, 0, sizeof(info->*side().transparent));
    strcpy(info->*side().transparent, text);
    info->*side().transparent_size = size;
  }

  // Copies the published ids, so the result does not change with a later set-up.
  Bytes Table() const { return Bytes(side().table, side().table + *side().table_count); }

  int Calls(Call call) const { return hixutil::hix::CallCount(call); }
  int Configures() const { return Calls(side().configure); }
  int Starts() const { return Calls(side().start); }

  LogCapture log_;
};

// The null check comes before the use flag is looked at: a null client with use 0 gives -1, not
// the 1 of an unused stream. Both pointers share one message, logged once even when both are null.
TEST_P(SetUpTest, NullPointersAreRefusedFirst) {
  struct Case {
    bool null_info;
    bool null_client;
    uint8_t use;
  };
  for (const Case& c :
       {Case{true, false, 1}, Case{false, true, 1}, Case{false, true, 0}, Case{true, true, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.null_info << c.null_client << int(c.use));
    // The capture gathers lines across cases, so it is emptied for each.
    log_.clear();
    us_all_info info = Accepted();
    info.*side().use = c.use;
    EXPECT_EQ(side().set_up(c.null_info ? nullptr : &info, c.null_client ? nullptr : kClient), -1);
    EXPECT_EQ(log_.lines(), Lines{Warn("Null parameter.")});
  }
  // The driver is not reset inside the loop, so these zeroes cover all four cases.
  EXPECT_EQ(Configures(), 0);
  EXPECT_EQ(Starts(), 0);
}

// An unused stream returns 1, distinct from 0 for success and -1 for failure. The rest of the
// configuration is acceptable, so the flag alone decides.
TEST_P(SetUpTest, UnusedStreamIsLeftAlone) {
  us_all_info info = Accepted();
  info.*side().use = 0;
  EXPECT_EQ(side().set_up(&info, kClient), 1);
  EXPECT_EQ(log_.lines(),
            Lines{Warn("paramsStruct." + std::string(side().use_name) + " is false.")});
  EXPECT_EQ(Configures(), 0);
  EXPECT_EQ(Starts(), 0);
  EXPECT_EQ(*side().table_count, 0);
}

TEST_P(SetUpTest, ConfiguresThenStarts) {
  us_all_info info = Accepted();
  // Set-up takes a non-const pointer. This copy lets the test prove that nothing was written
  // through it.
  const us_all_info before = info;
  EXPECT_EQ(side().set_up(&info, kClient), 0);
  EXPECT_TRUE(log_.lines().empty());
  EXPECT_EQ(Configures(), 1);
  EXPECT_EQ(Starts(), 1);
  SeenHead seen = side().seen();
  // Stops the test here when the driver saw no record, as the comparisons below would then mean
  // nothing.
  ASSERT_TRUE(seen.valid);
  // The pointer itself is handed over, and the configuration stays as it was.
  EXPECT_EQ(seen.client_name, kClient);
  EXPECT_EQ(seen.client_text, "tamo");
  EXPECT_EQ(memcmp(&info, &before, sizeof(info)), 0);
}

TEST_P(SetUpTest, PortLists) {
  struct Case {
    const char* text;
    uint16_t count;
    int result;
    Bytes ports;  // on success
    int scanned;  // in the message, on failure
  };
  const Case cases[] = {
      {"1,2,3", 3, 0, {1, 2, 3}, 0},
      {"1 , 2 ,3", 3, 0, {1, 2, 3}, 0},
      {"4,5", 2, 0, {4, 5}, 0},
      {" 4 , 5 ", 2, 0, {4, 5}, 0},
      {"1;2", 1, 0, {1}, 0},  // only a comma separates
      {"1 2 3", 1, 0, {1}, 0},
      {"7,8,9,10", 4, 0, {7, 8, 9, 10}, 0},
      {"256,300,257", 3, 0, {0, 44, 1}, 0},  // low 8 bits
      // As on the 32-bit device: saturated at 32 bits first, then 8 bits.
      {"3000000001,4294967297,9223372036854775809", 3, 0, {1, 255, 255}, 0},
      {"x1,2", 0, 0, {}, 0},  // nothing scanned matches a count of 0
      {"", 0, -1, {}, -1},    // blank text scans as -1
      {"  \t ", 0, -1, {}, -1},
      {"1,2", 3, -1, {}, 2},
      {"1,2,3", 2, -1, {}, 3},
      {"1,2,3,4,5", 5, -1, {}, 4},           // at most four are scanned
      {"1,2,3,4,5", 4, 0, {1, 2, 3, 4}, 0},  // more than four ids: published as four
      {"9,8,7,6,5,4,3", 4, 0, {9, 8, 7, 6}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ports [") + c.text + "] count " + std::to_string(c.count));
    hixutil::ResetLayoutForTesting();
    hixutil::hix::Reset();
    log_.clear();
    us_all_info info = Accepted();
    SetPorts(&info, c.text, c.count);
    EXPECT_EQ(side().set_up(&info, kClient), c.result);
    if (c.result == 0) {
      EXPECT_TRUE(log_.lines().empty());
      EXPECT_EQ(Table(), c.ports);
      SeenHead seen = side().seen();
      EXPECT_EQ(seen.port_count, c.count);
      EXPECT_EQ(seen.ports, c.ports);
    } else {
      EXPECT_EQ(log_.lines(), Lines{PortLine(c.count, c.scanned)});
      EXPECT_EQ(*side().table_count, 0);
      EXPECT_EQ(Configures(), 0);
    }
  }
}

// The count is checked before the table is written, so {3, 1} from the first call survives the
// refused "7,8,9".
TEST_P(SetUpTest, CountMismatchKeepsThePortTable) {
  us_all_info info = Accepted();
  SetPorts(&info, "3,1", 2);
  ASSERT_EQ(side().set_up(&info, kClient), 0);
  SetPorts(&info, "7,8,9", 2);
  log_.clear();
  EXPECT_EQ(side().set_up(&info, kClient), -1);
  EXPECT_EQ(log_.lines(), Lines{PortLine(2, 3)});
  EXPECT_EQ(Table(), (Bytes{3, 1}));
  // The one call belongs to the first set-up.
  EXPECT_EQ(Configures(), 1);
}

// Once the count matches, the table is published before the transparent data is parsed and before
// the driver is called. Each later failure therefore returns -1 with the new ports in place, and
// position queries would already use them.
TEST_P(SetUpTest, LaterFailuresLeaveThePortTableUpdated) {
  enum Failure { kTransparent, kConfigure, kStart, kDriverOutOfMemory };
  struct Case {
    Failure failure;
    Lines lines;
    int configures;
    int starts;
  };
  const std::string driver = side().driver_names;
  // The call counts show how far set-up got: 0 and 0 when parsing fails, 1 and 0 when configuring
  // fails, 1 and 1 when starting fails. A failed call is counted as well.
  const Case cases[] = {
      {kTransparent,
       {"E/hix_util: hix_util_parse_string2array: wrong data format; data_string=[1]",
        "E/hix_util: hix_util_parse_string2array: data_string=[1]; j=2; data_size=3"},
       0,
       0},
      {kConfigure, {Warn("hix_configure_" + driver + " failed: rc=0;")}, 1, 0},
      {kStart, {Warn("hix_start_" + driver + " failed: rc=0;")}, 1, 1},
      // The driver running out of memory is a failed configure, not an
      // exception.
      {kDriverOutOfMemory,
       {"E/hix: hix_configure_" + driver + ": out of memory",
        Warn("hix_configure_" + driver + " failed: rc=0;")},
       1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure);
    hixutil::ResetLayoutForTesting();
    hixutil::hix::Reset();
    us_all_info info = Accepted();
    SetPorts(&info, "1,2", 2);
    // Publishes {1, 2} first, so that {7, 8, 9} at the end proves a replacement and not just a
    // first write.
    ASSERT_EQ(side().set_up(&info, kClient), 0);
    // Forgets the calls of the successful set-up; otherwise each count below would be one higher.
    hixutil::hix::Reset();
    log_.clear();
    SetPorts(&info, "7,8,9", 3);
    // Two values for a size of 3, so the parser stops at j=2.
    if (c.failure == kTransparent) SetTransparent(&info, "1,2", 3);
    if (c.failure == kConfigure) hixutil::hix::SetFailing(side().configure, true);
    if (c.failure == kStart) hixutil::hix::SetFailing(side().start, true);
    hixutil::hix::SetAllocationFailing(c.failure == kDriverOutOfMemory);
    EXPECT_EQ(side().set_up(&info, kClient), -1);
    // Switched off at once, so that the shortage covers this one set-up.
    hixutil::hix::SetAllocationFailing(false);
    EXPECT_EQ(log_.lines(), c.lines);
    EXPECT_EQ(Table(), (Bytes{7, 8, 9}));
    EXPECT_EQ(Configures(), c.configures);
    EXPECT_EQ(Starts(), c.starts);
  }
}

// The size decides how many values are taken, not the text: "1,2,3" with size 2 gives two bytes
// and no complaint. Too few values would fail, as LaterFailuresLeaveThePortTableUpdated shows.
TEST_P(SetUpTest, TransparentData) {
  struct Case {
    const char* text;
    int32_t size;
    uint16_t seen_size;
    Bytes bytes;
  };
  std::string sixty_four;
  Bytes sixty_four_bytes;
  for (int i = 0; i < 64; ++i) {
    sixty_four += std::to_string(200 + i) + ",";
    // Values above 255 keep their low byte: at i = 56 the text says 256 and the byte is 0.
    sixty_four_bytes.push_back(static_cast<uint8_t>(200 + i));
  }
  // The last row keeps a pointer into sixty_four, so the string must be complete before this and
  // stay unchanged afterwards.
  const Case cases[] = {
      {"3,0,2,0", 4, 4, {3, 0, 2, 0}},
      {"1,2,3", 2, 2, {1, 2}},
      {"", 0, 0, {}},
      {"9", 0x10001, 1, {9}},  // the low 16 bits count
      {sixty_four.c_str(), 64, 64, sixty_four_bytes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size));
    log_.clear();
    us_all_info info = Accepted();
    SetTransparent(&info, c.text, c.size);
    EXPECT_EQ(side().set_up(&info, kClient), 0);
    EXPECT_TRUE(log_.lines().empty());
    SeenHead seen = side().seen();
    EXPECT_EQ(seen.transparent_size, c.seen_size);
    // Holds for size 0 as well: the driver gets a real pointer even when there are no bytes to
    // read.
    EXPECT_FALSE(seen.transparent_null);
    EXPECT_EQ(seen.transparent, c.bytes);
  }
}

// The limit applies to the low 16 bits of the size, read as unsigned. That is why -1 is reported
// as 65535 and refused as too large, rather than treated as negative.
TEST_P(SetUpTest, TransparentDataBeyondTheBufferIsRefused) {
  std::string long_list;
  // Seventy values are enough for sizes 65 and 70, so those cases fail on the limit and not on
  // missing data.
  for (int i = 0; i < 70; ++i) long_list += "1,";
  struct Case {
    int32_t size;
    unsigned reported;
  };
  for (const Case& c : {Case{65, 65}, Case{70, 70}, Case{-1, 65535}}) {
    SCOPED_TRACE(c.size);
    log_.clear();
    us_all_info info = Accepted();
    // Differs from the ports in Accepted, so the table check below cannot pass by way of the
    // defaults.
    SetPorts(&info, "3,4", 2);
    SetTransparent(&info, long_list.c_str(), c.size);
    EXPECT_EQ(side().set_up(&info, kClient), -1);
    EXPECT_EQ(log_.lines(),
              Lines{Warn(std::string(side().size_name) + "=" + std::to_string(c.reported) +
                         " is above the limit of 64 bytes.")});
    EXPECT_EQ(Configures(), 0);
    EXPECT_EQ(Table(), (Bytes{3, 4}));  // published before the refusal
  }
}

// The name becomes the test's suffix, so it has to be unique and free of spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Directions, SetUpTest, ::testing::Values(kTx, kRx),
                         [](const ::testing::TestParamInfo<Side>& p) { return p.param.name; });

// Every field of the TX record, from a configuration whose fields all differ.
TEST(TxRecordTest, EveryFieldFromItsSource) {
  hixutil::hix::Reset();
  hixutil::SetDisplaySizeForTesting(1080, 2340);
  us_all_info info = Accepted();
  info.vek_device_id = 11;
  info.vek_tx_data_format = 12;
  info.vek_tx_sample_rate = 192000;
  info.vek_tx_buf_size = 4176;
  info.vek_tx_queue_capacity = 8;
  info.vek_tx_port_count = 3;
  // 300 does not fit in 8 bits and arrives as 44.
  strcpy(info.vek_tx_ports, "9,300,4");
  info.vek_tx_sample_width = 24;
  // 0x30003 is 196611; with the upper half dropped, 3 of the four values below are passed on.
  info.vek_tx_transparent_data_size = 0x30003;  // low 16 bits: 3
  strcpy(info.vek_tx_transparent_data, "7,8,9,10");
  info.vek_maxZ = 150;
  // Mixed signs and distinct sizes expose a swapped pair as well as a lost sign.
  const int32_t ranges[6] = {-1, 2, -3, 4, -5, 6};
  memcpy(info.tx_passthrough_ranges, ranges, sizeof(ranges));
  info.vek_event_type = 0x10002;  // low 16 bits: 2
  // The top bit is set in this and the next value. If either were read as signed, it would widen
  // to a negative number in the row table and fail.
  info.tx_passthrough_16 = 0xBEEF;
  info.tx_passthrough_32 = 0xDEADBEEF;
  // Fields the TX record does not carry.
  info.vek_tx_frame_hdr_size = 77;
  info.vek_tx_port_data_size = 78;
  info.vek_rx_buf_size = 79;
  ASSERT_EQ(hix_util_tx_config(&info, kClient), 0);
  const hixutil::hix::SeenTx seen = hixutil::hix::LastTx();
  ASSERT_TRUE(seen.valid);
  // Refers into seen, which therefore has to stay alive until the last check.
  const us_tx_info_type& r = seen.record;

  struct Row {
    const char* field;
    // 64 bits hold both -1 and 0xDEADBEEF exactly, so signed and unsigned fields can share one
    // table.
    int64_t actual;
    int64_t expected;
  };
  // The ranges x, y and z start at 0. Their upper ends come from two sources: the display size for
  // x and y, the configuration for z. The reserved fields must be 0.
  const Row rows[] = {
      {"vek_device_id", r.vek_device_id, 11},
      {"vek_tx_data_format", r.vek_tx_data_format, 12},
      {"vek_tx_sample_rate", r.vek_tx_sample_rate, 192000},
      {"vek_tx_buf_size", r.vek_tx_buf_size, 4176},
      {"vek_tx_queue_capacity", r.vek_tx_queue_capacity, 8},
      {"vek_tx_port_count", r.vek_tx_port_count, 3},
      {"vek_tx_ports[0]", r.vek_tx_ports[0], 9},
      {"vek_tx_ports[1]", r.vek_tx_ports[1], 44},
      {"vek_tx_ports[2]", r.vek_tx_ports[2], 4},
      {"vek_tx_sample_width", r.vek_tx_sample_width, 24},
      {"vek_tx_transparent_data_size", r.vek_tx_transparent_data_size, 3},
      {"x_min", r.x_min, 0},
      {"x_max (display width)", r.x_max, 1080},
      {"y_min", r.y_min, 0},
      {"y_max (display height)", r.y_max, 2340},
      {"z_min", r.z_min, 0},
      {"z_max (vek_maxZ)", r.z_max, 150},
      {"tx_passthrough_ranges[0]", r.tx_passthrough_ranges[0], -1},
      {"tx_passthrough_ranges[1]", r.tx_passthrough_ranges[1], 2},
      {"tx_passthrough_ranges[2]", r.tx_passthrough_ranges[2], -3},
      {"tx_passthrough_ranges[3]", r.tx_passthrough_ranges[3], 4},
      {"tx_passthrough_ranges[4]", r.tx_passthrough_ranges[4], -5},
      {"tx_passthrough_ranges[5]", r.tx_passthrough_ranges[5], 6},
      {"vek_event_type", r.vek_event_type, 2},
      {"reserved_86", r.reserved_86, 0},
      {"tx_passthrough_32", r.tx_passthrough_32, 0xDEADBEEF},
      {"tx_passthrough_16", r.tx_passthrough_16, 0xBEEF},
      {"reserved_94", r.reserved_94, 0},
  };
  // Uses EXPECT, so one run reports every wrong field by name.
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
  EXPECT_EQ(r.client_name, kClient);
  EXPECT_EQ(seen.client_name, "tamo");
  EXPECT_EQ(seen.transparent_data, (Bytes{7, 8, 9}));
}

// A display size of 0 by 0 does not make set-up fail; the stream is configured with empty x and y
// ranges.
TEST(TxRecordTest, UnreadableDisplayGivesZeroRanges) {
  hixutil::hix::Reset();
  hixutil::SetDisplaySizeForTesting(0, 0);
  us_all_info info = Accepted();
  ASSERT_EQ(hix_util_tx_config(&info, kClient), 0);
  // Copies the record, since the value returned by LastTx is gone at the end of the statement.
  const us_tx_info_type r = hixutil::hix::LastTx().record;
  EXPECT_EQ(r.x_max, 0);
  EXPECT_EQ(r.y_max, 0);
}

// Every field of the RX record, from a configuration whose fields all differ.
TEST(RxRecordTest, EveryFieldFromItsSource) {
  // No display size is set, as no RX row below depends on it.
  hixutil::hix::Reset();
  us_all_info info = Accepted();
  info.vek_device_id = 21;
  info.vek_rx_data_format = 22;
  info.vek_rx_sample_rate = 48000;
  info.vek_rx_buf_size = 1200;
  info.vek_rx_queue_capacity = 4;
  info.vek_rx_port_count = 2;
  // Blanks around the comma are allowed, and 257 is cut to 1.
  strcpy(info.vek_rx_ports, "257 , 6");
  info.vek_rx_sample_width = 16;
  // 0x10002 is 65538; its low half, 2, takes 100 and 0 and leaves the 3 behind.
  info.vek_rx_transparent_data_size = 0x10002;  // low 16 bits: 2
  strcpy(info.vek_rx_transparent_data, "100,0,3");
  // Fields of the TX side and others the RX record does not carry.
  info.vek_tx_buf_size = 91;
  info.vek_rx_pattern_size = 92;
  info.vek_rx_frame_hdr_size = 93;
  ASSERT_EQ(hix_util_rx_config(&info, kClient), 0);
  const hixutil::hix::SeenRx seen = hixutil::hix::LastRx();
  ASSERT_TRUE(seen.valid);
  const us_rx_info_type& r = seen.record;

  struct Row {
    const char* field;
    int64_t actual;
    int64_t expected;
  };
  const Row rows[] = {
      {"vek_device_id", r.vek_device_id, 21},
      {"vek_rx_data_format", r.vek_rx_data_format, 22},
      {"vek_rx_sample_rate", r.vek_rx_sample_rate, 48000},
      {"vek_rx_buf_size", r.vek_rx_buf_size, 1200},
      {"vek_rx_queue_capacity", r.vek_rx_queue_capacity, 4},
      {"vek_rx_port_count", r.vek_rx_port_count, 2},
      {"vek_rx_ports[0]", r.vek_rx_ports[0], 1},
      {"vek_rx_ports[1]", r.vek_rx_ports[1], 6},
      {"vek_rx_sample_width", r.vek_rx_sample_width, 16},
      {"vek_rx_transparent_data_size", r.vek_rx_transparent_data_size, 2},
  };
  for (const Row& row : rows) EXPECT_EQ(row.actual, row.expected) << row.field;
  EXPECT_EQ(r.client_name, kClient);
  EXPECT_EQ(seen.client_name, "tamo");
  EXPECT_EQ(seen.transparent_data, (Bytes{100, 0}));
}

// One configuration enables both directions, yet each call handles its own: the RX set-up makes no
// TX driver call.
TEST(DirectionsTest, AreIndependent) {
  hixutil::hix::Reset();
  us_all_info info = Accepted();
  ASSERT_EQ(hix_util_rx_config(&info, kClient), 0);
  EXPECT_EQ(hixutil::hix::CallCount(Call::kConfigureTx), 0);
  EXPECT_EQ(tx_port_count, 0);
  ASSERT_EQ(hix_util_tx_config(&info, kClient), 0);
  // Still 1 after the TX set-up, so that call did not configure RX again.
  EXPECT_EQ(hixutil::hix::CallCount(Call::kConfigureRx), 1);
  EXPECT_EQ(hixutil::hix::CallCount(Call::kConfigureTx), 1);
  // Each direction has a table of its own; the later TX set-up must leave 5 and 6 in place.
  EXPECT_EQ(Bytes(rx_port_ids, rx_port_ids + rx_port_count), (Bytes{5, 6}));
  EXPECT_EQ(Bytes(tx_port_ids, tx_port_ids + tx_port_count), (Bytes{1, 2}));
}

}  // namespace
