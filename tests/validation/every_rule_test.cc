// The evaluation of every rule: each failure in rule order, the first marked,
// and what an unread value list leaves out.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"
#include "validation_cases.h"

namespace hixutil_validation_test {
namespace {

struct EveryCase {
  const char* name;
  Baseline baseline;
  const char* daemon_name;
  void (*change)(us_all_info& info, FormStruct& form);
  // "param expected actual" of each failure, a list shown as "param list N".
  std::vector<std::string> failures;
};

std::string Shown(const Failure& f) {
  return f.list ? f.param + " list " + std::to_string(f.list_count)
                : f.param + " " + f.expected + " " + f.actual;
}

class EveryRuleTest : public ::testing::TestWithParam<EveryCase> {};

TEST_P(EveryRuleTest, ReportsEachFailureInRuleOrder) {
  const EveryCase& c = GetParam();
  us_all_info info = c.baseline == Baseline::kFormat1 ? Format1Record() : Format0Record();
  FormStruct form = ReferenceForm();
  c.change(info, form);
  hixutil_test::LogCapture log;
  int result = 0;
  std::vector<std::string> shown;
  for (const Failure& f : EveryFailure(c.daemon_name, info, form, &result))
    shown.push_back(Shown(f));
  EXPECT_EQ(shown, c.failures);
  EXPECT_EQ(result, c.failures.empty() ? 0 : 1);
}

const EveryCase kCases[] = {
    {"ThreeFaultsInThreeGroups",
     Baseline::kFormat0,
     "tamo",
     [](us_all_info& in, FormStruct&) {
       in.vek_device_id = 2;
       in.vek_rx_sample_rate = 44100;
       in.vek_event_type = 7;
     },
     {"vek_device_id 1 2", "vek_rx_sample_rate 96000 or 192000 44100",
      "vek_event_type 0 or 1 or 2 7"}},
    {"TwoFaultsInOneGroup",
     Baseline::kFormat0,
     "tamo",
     [](us_all_info& in, FormStruct&) {
       in.vek_tx_sample_width = 8;
       SetText(in.vek_tx_ports, "9,2");
     },
     {"vek_tx_sample_width 16 8", "vek_tx_ports match form factor ids 9",
      // The buffer size is computed from the width.
      "vek_tx_buf_size 2088 (match computation in readme) 4176"}},
    // An unread pair leaves out the rules that read it, not those after them.
    {"UnreadPairLeavesOutItsRulesOnly",
     Baseline::kFormat0,
     "tamo",
     [](us_all_info& in, FormStruct&) {
       SetText(in.vek_tx_transparent_data, "3,0,2");
       in.vek_event_type = 7;
     },
     {"vek_tx_transparent_data list 4", "vek_event_type 0 or 1 or 2 7"}},
    // Format 1's transparent data feeds the rest of its group and the
    // daemon's rules: all of them are left out.
    {"UnreadFormat1DataEndsItsGroup",
     Baseline::kFormat1,
     "Gesture",
     [](us_all_info& in, FormStruct&) {
       SetText(in.vek_tx_transparent_data, "1,0");
       in.vek_gesture_skip = 9;
     },
     {"vek_tx_transparent_data list 8"}},
    {"NoFaultNoFailure", Baseline::kFormat1, "P2P", [](us_all_info&, FormStruct&) {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EveryRuleTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EveryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace hixutil_validation_test
