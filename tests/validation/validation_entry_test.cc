// The entry point: its arguments, the selection of rules by daemon name, the
// order of the rule groups and the report line.

#include <gtest/gtest.h>
#include <limits.h>

#include "hixutil/validation.h"
#include "support/log_capture.h"
#include "validation/validation_internal.h"
#include "validation_cases.h"

namespace hixutil_validation_test {
namespace {

using hixutil_test::LogCapture;

constexpr Baseline F0 = Baseline::kFormat0;
constexpr Baseline F1 = Baseline::kFormat1;

// RunCase calls the change function without a null check, so a case that edits nothing still needs
// one.
void Unchanged(us_all_info&, FormStruct&) {}

const std::vector<Case>& Cases() {
  // Built on the first call, so the table does not depend on the order in which globals are
  // initialised. The lambdas capture nothing, which lets them convert to the plain function
  // pointer in Case.
  static const std::vector<Case> cases = {
      // Both baselines hold for every daemon name.
      {"Format0Tamo", F0, "tamo", Unchanged, 0, {}},
      {"Format0Gesture", F0, "Gesture", Unchanged, 0, {}},
      {"Format0Hovering", F0, "hovering", Unchanged, 0, {}},
      {"Format0P2p", F0, "P2P", Unchanged, 0, {}},
      {"Format0OtherName", F0, "tester", Unchanged, 0, {}},
      {"Format0EmptyName", F0, "", Unchanged, 0, {}},
      {"Format1Tamo", F1, "tamo", Unchanged, 0, {}},
      {"Format1Gesture", F1, "Gesture", Unchanged, 0, {}},
      {"Format1Hovering", F1, "hovering", Unchanged, 0, {}},
      {"Format1P2p", F1, "P2P", Unchanged, 0, {}},
      {"Format1OtherName", F1, "tester", Unchanged, 0, {}},

      // The first fault in rule order is the one reported.
      {"DeviceBeforeCapture",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // This case and the ones below break two rules at once. The single expected line shows
         // which rule ran first and that validation stopped there; with the rules swapped, the
         // sample width would be reported instead.
         in.vek_device_id = 2;
         in.vek_tx_sample_width = 8;
       },
       1,
       {Report("vek_device_id", "1", "2")}},
      {"CaptureRulesInOrder",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // The port count is spoiled first but the sample width is reported: the order of the
         // rules decides, not the order of these assignments.
         in.vek_tx_port_count = 0;
         in.vek_tx_sample_width = 8;
       },
       1,
       {Report("vek_tx_sample_width", "16", "8")}},
      {"CaptureBeforePlayback",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // Port 9 is not among the microphone ports 1 to 4. The report gives the unmatched id as
         // the actual value.
         SetText(in.vek_tx_ports, "9");
         in.vek_rx_data_format = 0;
       },
       1,
       {Report("vek_tx_ports", "match form factor ids", "9")}},
      {"PlaybackBeforeFrameFile",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         in.vek_rx_buf_size = 1;
         in.vek_frame_count = 1;
       },
       1,
       {Report("vek_rx_buf_size", "1200", "1")}},
      {"FrameFileBeforeFuzzParams",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // The baseline leaves vek_frame_file empty, so a frame count other than 0 contradicts it.
         in.vek_frame_count = 1;
         SetText(in.vek_fuzz_params, "-1,-1,-1");
       },
       1,
       {Report("vek_frame_count", "0 since vek_frame_file is null", "1")}},
      {"FuzzParamsBeforeDataFormat",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // The report echoes the whole list, not just the first negative number.
         SetText(in.vek_fuzz_params, "-1,-1,-1");
         in.vek_tx_sample_rate = 1;
       },
       1,
       {Report("vek_fuzz_params", "be positive or 0", "-1,-1,-1")}},
      {"DataFormatBeforeDaemon",
       F1,
       "P2P",
       [](us_all_info& in, FormStruct&) {
         // The report carries the computed size: 12 + 2 * 384 * 2 = 1548 bytes, times group 4 =
         // 6192.
         in.vek_tx_buf_size = 1;
         in.vek_p2p_device_uid = 3;
       },
       1,
       {Report("vek_tx_buf_size", "6192 (match computation in readme)", "1")}},
      {"UnreadableListBeforeLaterRules", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         // The list holds item 0 only, while data format 0 needs four, so the reader fails at j =
         // 1. Its two lines are the whole log: no report line follows, yet the result is still 1.
         SetText(in.vek_tx_transparent_data, "3");
         in.vek_event_type = 9;
       },
       1, MissingItemLines("3", 1, 4)},
  };
  return cases;
}

class ValidationEntryTest : public ::testing::TestWithParam<Case> {};

TEST_P(ValidationEntryTest, Validates) {
  RunCase(GetParam());
}

// The case name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Entry, ValidationEntryTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return CaseName(p.param); });

// A null argument gives -1, which keeps misuse apart from the 1 of a broken rule. One capture
// spans all five calls, so the final check covers each of them.
TEST(ValidationArgumentsTest, NullArgumentsGiveMinusOneWithoutALine) {
  const us_all_info info = Format0Record();
  const FormStruct form = ReferenceForm();
  LogCapture log;
  EXPECT_EQ(vek_validation_cfg_file(nullptr, "tamo", &info, &form), -1);
  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, nullptr, &info, &form), -1);
  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, "tamo", nullptr, &form), -1);
  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, "tamo", &info, nullptr), -1);
  EXPECT_EQ(vek_validation_cfg_file(nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_TRUE(log.lines().empty());
}

// The name is only echoed in the report: no such file has to exist, and the path appears in full,
// with its directories.
TEST(ValidationArgumentsTest, ReportNamesTheConfigurationFile) {
  us_all_info info = Format0Record();
  info.vek_device_id = 2;
  const FormStruct form = ReferenceForm();
  LogCapture log;
  EXPECT_EQ(vek_validation_cfg_file("/data/vek/tamo.cfg", "tamo", &info, &form), 1);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"W/: Cfg file: /data/vek/tamo.cfg for parameter "
                                                  "vek_device_id expected: 1, actual: 2"});
}

TEST(ReportTest, NullTextGivesTheNullParametersLine) {
  LogCapture log;
  hixutil::print_error_message(nullptr, "p", "e", "a");
  hixutil::print_error_message("f", nullptr, "e", "a");
  hixutil::print_error_message("f", "p", nullptr, "a");
  hixutil::print_error_message("f", "p", "e", nullptr);
  // Four copies of the line, one for each call with a different argument null.
  EXPECT_EQ(log.lines(), std::vector<std::string>(4, "E/: print_error_message, null parameters"));
}

// INT_MIN is the edge value: printed as unsigned it would read 2147483648 without the sign.
TEST(ReportTest, IntegerActualIsSigned32Bit) {
  LogCapture log;
  hixutil::print_error_message_int("f", "p", "e", INT_MIN);
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "W/: Cfg file: f for parameter p expected: e, actual: -2147483648"});
}

// A formatted expected text is cut to its 100-byte buffer: 99 characters
// and the NUL.
TEST(ReportTest, ExpectedTextIsCutToItsBuffer) {
  constexpr int32_t kLong = -1000000000, kShort = 1000000000;  // 11 and 10 characters
  struct Row {
    std::initializer_list<int32_t> allowed;
    size_t length;  // of the whole text
  };
  const Row rows[] = {
      {{kLong, kLong, kLong, kLong, kLong, kShort, kShort}, 99},
      {{kLong, kLong, kLong, kLong, kLong, kLong, kShort}, 100},
      {{kLong, kLong, kLong, kLong, kLong, kLong, kLong}, 101},
  };
  for (const Row& row : rows) {
    std::string whole;
    for (int32_t value : row.allowed)
      whole += (whole.empty() ? "" : " or ") + std::to_string(value);
    ASSERT_EQ(whole.size(), row.length);
    LogCapture log;
    EXPECT_FALSE(hixutil::RuleChecker("f").OneOf("p", 7, row.allowed));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"W/: Cfg file: f for parameter p expected: " +
                                                    whole.substr(0, 99) + ", actual: 7"})
        << row.length;
  }
}

}  // namespace
}  // namespace hixutil_validation_test
