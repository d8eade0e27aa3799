// The microphone and speaker position queries, answering through the port
// tables that real TX and RX set-up calls publish.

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

using hixutil_test::LogCapture;
using Lines = std::vector<std::string>;

// Writable array, because the set-up functions take a plain char*.
char kClient[] = "tamo";

struct Kind {
  const char* name;
  int (*fill)(int, char*);
  // Pointer to member, so that one fixture can set the entry count of either direction in the
  // global form_factor.
  int32_t FormStruct::*count;
  int (*set_up)(us_all_info*, char*);
  int (*query)(int, float*);
  const char* query_name;
  const char* index_name;  // "micIndex"
  const char* bad_index;   // "Bad mic num parameter."
};

// The position tests build their configuration from zeroes, so the use flag has to be raised here.
// With it at 0 the set-up returns 1 and publishes no ports.
int TxWithPorts(us_all_info* info, char* client) {
  info->use_tx = 1;
  return hix_util_tx_config(info, client);
}

int RxWithPorts(us_all_info* info, char* client) {
  info->use_rx = 1;
  return hix_util_rx_config(info, client);
}

const Kind kMic = {"Mic",       hix_util_fill_mic_info,  &FormStruct::num_of_mics,
                   TxWithPorts, hix_util_get_mic_config, "hix_util_get_mic_config",
                   "micIndex",  "Bad mic num parameter."};
const Kind kSpeaker = {"Speaker",      hix_util_fill_speaker_info,  &FormStruct::num_of_speakers,
                       RxWithPorts,    hix_util_get_speaker_config, "hix_util_get_speaker_config",
                       "speakerIndex", "Bad speaker num parameter."};

// Names the parameter in test output.
void PrintTo(const Kind& p, std::ostream* os) {
  *os << p.name;
}

class PositionTest : public ::testing::TestWithParam<Kind> {
 protected:
  // Layout, port tables and driver state are global, so a stream set up by one test would
  // otherwise still answer the queries of the next.
  void SetUp() override {
    hixutil::ResetLayoutForTesting();
    hixutil::hix::Reset();
    hixutil::SetDisplaySizeForTesting(1080, 2340);
  }

  const Kind& kind() const { return GetParam(); }

  // Fills form-factor entries 0, 1, ... from "port, x, y" values.
  void FillEntries(const std::vector<std::string>& values) {
    // The position in the list becomes the entry index, which is the number the queries report as
    // req_port_index.
    for (size_t i = 0; i < values.size(); ++i) {
      // fill takes a mutable char*, so each text is copied into a buffer of its own and terminated
      // by hand.
      std::vector<char> text(values[i].begin(), values[i].end());
      text.push_back('\0');
      ASSERT_EQ(kind().fill(static_cast<int>(i), text.data()), 1) << values[i];
    }
    // Written after the loop, as fill is given just an index and a text. The queries can then
    // search values.size() entries.
    form_factor.*kind().count = static_cast<int32_t>(values.size());
  }

  // Runs the direction's set-up with the port list `ports` of `count` ports.
  void SetUpStream(const char* ports, uint16_t count) {
    // Zeroed fields leave the transparent data empty with size 0, which set-up accepts.
    us_all_info info;
    memset(&info, 0, sizeof(info));
    // Both directions get the same list, so the helper need not know which one set_up reads.
    strcpy(info.vek_tx_ports, ports);
    strcpy(info.vek_rx_ports, ports);
    info.vek_tx_port_count = count;
    info.vek_rx_port_count = count;
    ASSERT_EQ(kind().set_up(&info, kClient), 0);
    // Drops whatever set-up logged, so the tests compare against the lines of the query alone.
    log_.clear();
  }

  // The queries log this line on success too, at warning level.
  std::string Found(int index, int port, int entry) const {
    return std::string("W/hix_util: ") + kind().query_name + ": " + kind().index_name + "=" +
           std::to_string(index) + "; req_port_id=" + std::to_string(port) +
           "; req_port_index=" + std::to_string(entry);
  }

  std::string BadIndex() const {
    return std::string("W/hix_util: ") + kind().query_name + ": " + kind().bad_index;
  }

  LogCapture log_;
};

// An entry exists for port 1, but the port table is empty, so even index 0 is out of range. The 9
// shows that a refused query leaves the output untouched.
TEST_P(PositionTest, BeforeSetUpEveryIndexIsBad) {
  FillEntries({"1, 1.5, -0.25"});
  float coords[3] = {9, 9, 9};
  EXPECT_EQ(kind().query(0, coords), -1);
  EXPECT_EQ(log_.lines(), Lines{BadIndex()});
  EXPECT_EQ(coords[0], 9);
}

// A query takes two steps: the index picks a port id from the published list, and that id is
// looked up among the entries. Index 0 gives port 3, found in entry 1, hence 2 and 4. The third
// coordinate is written as 0 over the 9.
TEST_P(PositionTest, StreamPositionsMapThroughThePortList) {
  FillEntries({"1, 1.5, -0.25", "3, 2, 4"});
  SetUpStream("3,1", 2);
  float coords[3] = {9, 9, 9};
  EXPECT_EQ(kind().query(0, coords), 0);
  EXPECT_EQ(coords[0], 2.0f);
  EXPECT_EQ(coords[1], 4.0f);
  EXPECT_EQ(coords[2], 0.0f);
  EXPECT_EQ(kind().query(1, coords), 0);
  EXPECT_EQ(coords[0], 1.5f);
  EXPECT_EQ(coords[1], -0.25f);
  EXPECT_EQ(coords[2], 0.0f);
  EXPECT_EQ(log_.lines(), (Lines{Found(0, 3, 1), Found(1, 1, 0)}));
}

TEST_P(PositionTest, IndexesOutsideTheStreamAreBad) {
  FillEntries({"1, 1, 1", "3, 2, 2"});
  SetUpStream("3,1", 2);
  float coords[3];
  // 2 is the first index past a two-port stream, and -1 checks the lower bound.
  for (int index : {2, -1}) {
    log_.clear();
    EXPECT_EQ(kind().query(index, coords), -1) << index;
    EXPECT_EQ(log_.lines(), Lines{BadIndex()});
  }
}

// Port 5 stands in entries 1 and 2. The result is 1, 1 from entry 1, not 7, 8.
TEST_P(PositionTest, DuplicatePortIdsTheLowerEntryWins) {
  FillEntries({"2, 0, 0", "5, 1, 1", "5, 7, 8"});
  SetUpStream("5", 1);
  float coords[3];
  EXPECT_EQ(kind().query(0, coords), 0);
  EXPECT_EQ(coords[0], 1.0f);
  EXPECT_EQ(coords[1], 1.0f);
  EXPECT_EQ(log_.lines(), Lines{Found(0, 5, 1)});
}

// Index 0 is valid here and yields port 4, but no entry has that id. The result is -1 as for a bad
// index, yet without a log line.
TEST_P(PositionTest, PortWithoutEntryFailsSilently) {
  FillEntries({"1, 1, 1"});
  SetUpStream("4", 1);
  float coords[3];
  EXPECT_EQ(kind().query(0, coords), -1);
  EXPECT_TRUE(log_.lines().empty());
}

// Two ports are scanned against a count of 1, so set-up fails before it touches the port table.
// Index 0 still means port 3 in entry 1; had the new list been stored, it would be port 1 in entry
// 0.
TEST_P(PositionTest, FailedCountCheckKeepsTheEarlierStream) {
  FillEntries({"1, 1, 1", "3, 2, 2"});
  SetUpStream("3", 1);
  us_all_info info;
  memset(&info, 0, sizeof(info));
  strcpy(info.vek_tx_ports, "1,3");
  strcpy(info.vek_rx_ports, "1,3");
  info.vek_tx_port_count = 1;
  info.vek_rx_port_count = 1;
  // Called directly, because SetUpStream asserts that set-up succeeds.
  EXPECT_EQ(kind().set_up(&info, kClient), -1);
  float coords[3];
  log_.clear();
  EXPECT_EQ(kind().query(0, coords), 0);
  EXPECT_EQ(log_.lines(), Lines{Found(0, 3, 1)});
}

INSTANTIATE_TEST_SUITE_P(Kinds, PositionTest, ::testing::Values(kMic, kSpeaker),
                         [](const ::testing::TestParamInfo<Kind>& p) { return p.param.name; });

}  // namespace
