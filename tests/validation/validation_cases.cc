#include "validation_cases.h"

#include <gtest/gtest.h>
#include <string.h>

#include "hixutil/validation.h"
#include "support/log_capture.h"
#include "validation/validation_internal.h"

namespace hixutil_validation_test {

us_all_info Format0Record() {
  us_all_info in;
  // SetText writes only the text and its terminator. The zeroed rest is what makes byte-for-byte
  // comparison of whole records meaningful.
  memset(&in, 0, sizeof(in));
  in.use_tx = 1;
  in.use_rx = 1;
  in.vek_device_id = 1;
  in.vek_tx_data_format = 0;
  in.vek_tx_sample_rate = 192000;
  in.vek_tx_sample_width = 16;
  in.vek_tx_port_count = 2;
  SetText(in.vek_tx_ports, "1,2");
  in.vek_tx_frame_hdr_size = 0;
  in.vek_tx_port_data_size = 522;
  in.vek_tx_queue_capacity = 8;
  in.vek_tx_transparent_data_size = 4;
  SetText(in.vek_tx_transparent_data, "3,0,2,0");
  // Equals queue capacity 8 times port data size 522.
  in.vek_tx_buf_size = 4176;
  SetText(in.vek_rx_pattern, "pattern.txt");
  in.vek_rx_data_format = 1;
  in.vek_rx_sample_rate = 192000;
  in.vek_rx_sample_width = 16;
  in.vek_rx_port_count = 2;
  SetText(in.vek_rx_ports, "5,6");
  in.vek_rx_frame_hdr_size = 0;
  in.vek_rx_port_data_size = 100;
  in.vek_rx_queue_capacity = 4;
  in.vek_rx_pattern_size = 600;
  in.vek_rx_transparent_data_size = 4;
  SetText(in.vek_rx_transparent_data, "100,0,3,0");
  in.vek_rx_buf_size = 1200;
  in.vek_frame_count = 0;
  in.vek_maxZ = 100;
  in.vek_event_type = 1;
  in.vek_tamo_on_screen_event_dest = 2;
  in.vek_tamo_off_screen_event_dest = 1;
  in.vek_tamo_event_out_port = 5000;
  SetText(in.vek_tamo_on_screen_size, "100,200");
  SetText(in.vek_tamo_off_screen_size, "0,0");
  in.ps_idle_detect_port = 2;
  return in;
}

us_all_info Format1Record() {
  // Playback, tamo and device fields carry over, and so do the two capture ports and the 16-bit
  // width that the buffer size below relies on.
  us_all_info in = Format0Record();
  in.vek_tx_data_format = 1;
  in.vek_tx_port_data_size = 384;  // 2 ms at 192000
  in.vek_tx_frame_hdr_size = 12;
  in.vek_tx_transparent_data_size = 8;
  // Each pair is low byte, then high byte: 128 + 1 * 256 = 384.
  SetText(in.vek_tx_transparent_data, "2,0,4,0,128,1,0,0");  // skip 2, group 4, frame 384
  in.vek_tx_buf_size = 6192;                                 // 4 * (12 + 2 * 384 * 2)
  in.vek_gesture_event_dest = 2;
  in.vek_gesture_event_out_port = 6000;
  in.vek_gesture_skip = 2;
  in.vek_hovering_event_dest = 2;
  in.vek_hovering_event_out_port = 6001;
  in.vek_hovering_skip = 2;
  in.vek_p2p_event_dest = 2;
  in.vek_p2p_event_out_port = 6002;
  in.vek_p2p_device_uid = 1;
  in.vek_p2p_pattern_type = 2;
  in.vek_p2p_skip = 2;
  return in;
}

FormStruct ReferenceForm() {
  FormStruct form;
  memset(&form, 0, sizeof(form));
  form.num_of_mics = 4;
  for (int i = 0; i < 4; ++i) form.mic_port_ids[i] = i + 1;
  form.num_of_speakers = 2;
  form.speaker_port_ids[0] = 5;
  form.speaker_port_ids[1] = 6;
  return form;
}

std::string Report(const std::string& param, const std::string& expected,
                   const std::string& actual) {
  return "W/: Cfg file: " + std::string(kCfgFile) + " for parameter " + param +
         " expected: " + expected + ", actual: " + actual;
}

std::vector<std::string> MissingItemLines(const std::string& first_item, int j, int size) {
  const std::string prefix = "E/hix_util: hix_util_parse_string2array: ";
  // With ("3", 1, 4) the second line ends in "data_string=[3]; j=1; data_size=4".
  return {prefix + "wrong data format; data_string=[" + first_item + "]",
          prefix + "data_string=[" + first_item + "]; j=" + std::to_string(j) +
              "; data_size=" + std::to_string(size)};
}

std::vector<std::string> BadItemLines(const std::string& first_item, int j, int size, int count) {
  const std::string prefix = "E/hix_util: hix_util_parse_string2array: ";
  return {prefix + "sscanf return " + std::to_string(count) + ", Should return 1.",
          prefix + "data_string=[" + first_item + "]; j=" + std::to_string(j) +
              "; data_size=" + std::to_string(size)};
}

std::string CaseName(const Case& c) {
  return c.name;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

std::vector<Failure> EveryFailure(const char* daemon_name, const us_all_info& info,
                                  const FormStruct& form, int* result) {
  std::vector<Failure> failures;
  auto sink = [](void* ctx, const hixutil::RuleFailure& f) {
    static_cast<std::vector<Failure>*>(ctx)->push_back(
        {f.param, f.expected != nullptr ? f.expected : "", f.actual != nullptr ? f.actual : "",
         f.expected == nullptr, f.list_count, f.stops_validation});
  };
  *result = hixutil::EvaluateEveryRule(kCfgFile, daemon_name, &info, &form, sink, &failures);
  return failures;
}

void RunCase(const Case& c) {
  us_all_info info = c.baseline == Baseline::kFormat1 ? Format1Record() : Format0Record();
  FormStruct form = ReferenceForm();
  c.change(info, form);
  us_all_info info_before;
  FormStruct form_before;
  memcpy(&info_before, &info, sizeof(info));
  memcpy(&form_before, &form, sizeof(form));

  hixutil_test::LogCapture log;
  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, c.daemon_name, &info, &form), c.result);
  EXPECT_EQ(log.lines(), c.lines);
  // Validation only reads.
  EXPECT_EQ(memcmp(&info, &info_before, sizeof(info)), 0);
  EXPECT_EQ(memcmp(&form, &form_before, sizeof(form)), 0);

  // The evaluation of every rule gives the same result, and its first
  // failure, the one marked, is the failure that validation reports.
  log.clear();
  int every = 0;
  const std::vector<Failure> failures = EveryFailure(c.daemon_name, info, form, &every);
  EXPECT_EQ(every, c.result);
  EXPECT_EQ(failures.empty(), c.result != 1);
  for (size_t i = 0; i < failures.size(); ++i) EXPECT_EQ(failures[i].stops_validation, i == 0);
  std::string reported;
  for (const std::string& line : c.lines) {
    if (line.compare(0, 12, "W/: Cfg file") == 0) reported = line;
  }
  if (!failures.empty()) {
    const Failure& first = failures.front();
    EXPECT_EQ(first.list, reported.empty());
    if (!first.list) {
      EXPECT_EQ(Report(first.param, first.expected, first.actual), reported);
    }
  }
  for (const std::string& line : log.lines()) EXPECT_EQ(line.find("Cfg file"), std::string::npos);
  EXPECT_EQ(memcmp(&info, &info_before, sizeof(info)), 0);
}

}  // namespace hixutil_validation_test
