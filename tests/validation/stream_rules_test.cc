// The rules every configuration meets: the device, the capture and playback
// streams, the frame file and the fuzzing parameters.

#include <gtest/gtest.h>

#include "validation_cases.h"

namespace hixutil_validation_test {
namespace {

// Builds a table of configurations, each made by one small change to a baseline, and runs each of
// them as a separate parameterized test. A row holds a lambda that edits the us_all_info settings
// and the FormStruct in place, followed by the expected result and the expected reports. Rows that
// expect 1 come with report lines, and rows that expect 0 have an empty list. The helpers before
// the table set up larger playback layouts, and a row may adjust single fields after calling them,
// so the order of those calls matters.
constexpr Baseline F0 = Baseline::kFormat0;

// Four speakers, for the pattern sizes that need more than two ports.
void FourSpeakers(us_all_info& in, FormStruct& form) {
  // The speaker count, the two extra ids, the port count and the port list change together,
  // because a port is accepted only if the form factor knows it. The pattern size is left alone,
  // which RxPatternSizeFollowsPorts relies on: 4 ports x group 3 x frame size 100 gives 1200,
  // while the field still holds 600.
  form.num_of_speakers = 4;
  form.speaker_port_ids[2] = 7;
  form.speaker_port_ids[3] = 8;
  in.vek_rx_port_count = 4;
  SetText(in.vek_rx_ports, "5,6,7,8");
}

// 4 ports x group 10 x frame size 2000 = 80000 samples, 14464 in 16 bits.
void LargePattern(us_all_info& in, FormStruct& form) {
  FourSpeakers(in, form);
  // Has to equal the frame size coded in the transparent data below, or the frame size mismatch is
  // reported instead of a pattern or buffer error.
  in.vek_rx_port_data_size = 2000;
  // Two numbers, each with its low byte first: 208 + 7 * 256 = 2000 is the frame size and 10 + 0 *
  // 256 = 10 is the group, the largest one allowed.
  SetText(in.vek_rx_transparent_data, "208,7,10,0");
  // 80000 samples of 2 bytes each. The full product counts here, not the 14464 left after the cut
  // to 16 bits. The pattern size itself is left for the calling case to set.
  in.vek_rx_buf_size = 160000;
}

// A form factor that counts 100000 speakers, 65535 ports of 65535 samples
// in groups of 10: B = 10 * 2 * 65535 * 65535 wraps around in 32 bits.
void HugePlayback(us_all_info& in, FormStruct& form) {
  // Only needs to be at least the port count of 65535, so that the limit on supported speakers
  // does not fail first. The port list keeps its baseline entries, so these cases also depend on a
  // list shorter than the count being accepted.
  form.num_of_speakers = 100000;
  in.vek_rx_port_count = 65535;
  in.vek_rx_port_data_size = 65535;
  // 255 + 255 * 256 = 65535, which matches the port data size set above.
  SetText(in.vek_rx_transparent_data, "255,255,10,0");
  // 65535 is -1 modulo 65536, so the product is (-1) * 10 * (-1) = 10. With this value the pattern
  // rule passes and the buffer size rule decides the result.
  in.vek_rx_pattern_size = 10;  // 65535 * 10 * 65535 modulo 65536
}

// The table is a function-local static: it is built on the first call, and the returned reference
// stays valid for all later ones. The arguments of Report are the field, the expected value and
// the value found, and the texts must match what the validator prints, including its own spelling
// of a field name.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Device.
      {"DeviceIdTwo",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_device_id = 2; },
       1,
       {Report("vek_device_id", "1", "2")}},
      {"DeviceIdZero",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_device_id = 0; },
       1,
       {Report("vek_device_id", "1", "0")}},

      // Capture stream.
      {"TxDataFormatNegative",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tx_data_format = -1; },
       1,
       {Report("vek_tx_data_format", "0 or 1", "-1")}},
      {"TxDataFormatTwo",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tx_data_format = 2; },
       1,
       {Report("vek_tx_data_format", "0 or 1", "2")}},
      {"TxSampleWidth",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tx_sample_width = 8; },
       1,
       {Report("vek_tx_sample_width", "16", "8")}},
      {"TxPortCountZero",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tx_port_count = 0; },
       1,
       {Report("vek_tx_port_count", "positive", "0")}},
      {"TxPortCountAboveMics",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) {
         // With two microphones a count of 3 is just over the limit. The report quotes the limit
         // from the form factor, not a fixed number.
         form.num_of_mics = 2;
         in.vek_tx_port_count = 3;
       },
       1,
       {Report("vek_tx_port_count", "max supported mics: 2", "3")}},
      {"TxPortCountWithNegativeMics",
       F0,
       "tamo",
       [](us_all_info&, FormStruct& form) { form.num_of_mics = -1; },
       1,
       {Report("vek_tx_port_count", "max supported mics: -1", "2")}},
      {"TxPortNotInFormFactor",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_ports, "1,7"); },
       1,
       {Report("vek_tx_ports", "match form factor ids", "7")}},
      {"TxPortOnlyAmongCountedMics",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) {
         // Id 3 is known when all baseline microphones count, as TxPortsBeyondCountPass shows.
         // Lowering the count to 2 leaves the id in the array but outside the part that is
         // searched, so port 3 is reported.
         form.num_of_mics = 2;
         SetText(in.vek_tx_ports, "1,3");
       },
       1,
       {Report("vek_tx_ports", "match form factor ids", "3")}},
      {"TxPortsEmptyItemsSkipped",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // Leading, doubled and trailing commas give no entries, so this reads as ports 1 and 3.
         // An empty item is thus not the same as an item without digits, which becomes port 0 and
         // is rejected.
         SetText(in.vek_tx_ports, ",1,,3,");
         // Keeps the idle detect port among the ports listed above, so that only the parsing of
         // the list is on trial.
         in.ps_idle_detect_port = 3;
       },
       0,
       {}},
      {"TxPortWithoutDigitsIsZero",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_ports, "1,x"); },
       1,
       {Report("vek_tx_ports", "match form factor ids", "0")}},
      {"TxPortsAllEntriesLookedUp",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_ports, "1,2,3,4,9"); },
       1,
       {Report("vek_tx_ports", "match form factor ids", "9")}},
      {"TxPortsBeyondCountPass",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_ports, "1,2,3,4,1"); },
       0,
       {}},
      {"TxPortBeyondIntRangeSaturates",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_ports, "1,99999999999"); },
       1,
       {Report("vek_tx_ports", "match form factor ids", "2147483647")}},
      {"OneMicrophone",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) {
         // The smallest valid capture setup. The port list, buffer size and idle detect port have
         // to follow the count down to one microphone for the configuration to pass.
         form.num_of_mics = 1;
         in.vek_tx_port_count = 1;
         SetText(in.vek_tx_ports, "1");
         in.vek_tx_buf_size = 2088;
         in.ps_idle_detect_port = 1;
       },
       0,
       {}},
      {"TxPortNegative",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_ports, "1, -2"); },
       1,
       {Report("vek_tx_ports", "match form factor ids", "-2")}},
      {"NoCaptureStreamSkipsCaptureRules",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // A sample width of 8 and a port count of 0 are each reported while capture is on. Here
         // only the sample rate is, so that rule still runs with the stream off while the other
         // two are skipped.
         in.use_tx = 0;
         in.vek_tx_sample_rate = 0;
         in.vek_tx_sample_width = 8;
         in.vek_tx_port_count = 0;
       },
       1,
       {Report("vek_tx_sample_rate", "192000", "0")}},
      {"NoCaptureStreamUnderFormat1",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // The data format still selects the allowed rates when capture is off: format 1 adds
         // 96000 to the 192000 of format 0, and the expected text changes with it.
         in.use_tx = 0;
         in.vek_tx_sample_rate = 0;
         in.vek_tx_data_format = 1;
       },
       1,
       {Report("vek_tx_sample_rate", "192000 or 96000", "0")}},
      {"NoCaptureStreamNegativeFormatIsFormat1",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // With capture on, -1 is rejected as a data format. With it off that check is skipped,
         // and the rate rule treats -1 like 1, not like 0, so both rates are offered.
         in.use_tx = 0;
         in.vek_tx_sample_rate = 0;
         in.vek_tx_data_format = -1;
       },
       1,
       {Report("vek_tx_sample_rate", "192000 or 96000", "0")}},

      // Playback stream.
      {"RxDataFormat",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_data_format = 0; },
       1,
       {Report("vek_rx_data_format", "1", "0")}},
      {"RxSampleRate",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_sample_rate = 48000; },
       1,
       {Report("vek_rx_sample_rate", "96000 or 192000", "48000")}},
      {"RxSampleRate96000",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_sample_rate = 96000; },
       0,
       {}},
      {"RxFrameHdrSize",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_frame_hdr_size = 4; },
       1,
       {Report("vek_rx_frame_hdr_size", "0", "4")}},
      {"RxSampleWidth",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_sample_width = 24; },
       1,
       {Report("vek_rx_sample_width", "16", "24")}},
      {"RxPortCountZero",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_port_count = 0; },
       1,
       {Report("vek_rx_port_count", "positive", "0")}},
      {"RxPortCountAboveSpeakers",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_port_count = 3; },
       1,
       {Report("vek_rx_port_count", "max supported speakers: 2", "3")}},
      {"OneSpeaker",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) {
         // The sizes follow the single port: 1 port x group 3 x frame size 100 = 300 samples, and
         // 600 bytes at 2 bytes per sample.
         form.num_of_speakers = 1;
         in.vek_rx_port_count = 1;
         SetText(in.vek_rx_ports, "5");
         in.vek_rx_pattern_size = 300;
         in.vek_rx_buf_size = 600;
       },
       0,
       {}},
      {"RxPortNotInFormFactor",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_rx_ports, "5,1"); },
       1,
       {Report("vek_rx_ports", "match form factor ids", "1")}},
      {"RxTransparentDataSize",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_transparent_data_size = 3; },
       1,
       {Report("vek_rx_transparent_data_size", "4", "3")}},
      {"RxTransparentDataMissingItem", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_rx_transparent_data, "100,0,3"); }, 1,
       MissingItemLines("100", 3, 4)},
      {"RxTransparentDataEmpty", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_rx_transparent_data, ""); }, 1,
       MissingItemLines("", 0, 4)},
      {"RxTransparentDataNotANumber", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_rx_transparent_data, "100,0,x,0"); }, 1,
       BadItemLines("100", 2, 4, 0)},
      {"RxTransparentDataBlankItem", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_rx_transparent_data, "100, ,3,0"); }, 1,
       BadItemLines("100", 1, 4, -1)},
      {"RxGroupZero",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_rx_transparent_data, "100,0,0,0"); },
       1,
       {Report("vek_rx_transparent_data group", "between 1 and 10", "0")}},
      {"RxGroupOne",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // Group 1 is the lower limit. The sizes shrink with it: 2 ports x 1 x 100 = 200 samples
         // and 400 bytes.
         SetText(in.vek_rx_transparent_data, "100,0,1,0");
         in.vek_rx_pattern_size = 200;
         in.vek_rx_buf_size = 400;
       },
       0,
       {}},
      {"RxGroupEleven",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_rx_transparent_data, "100,0,11,0"); },
       1,
       {Report("vek_rx_transparent_data group", "between 1 and 10", "11")}},
      {"RxGroupHighByte",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_rx_transparent_data, "100,0,3,1"); },
       1,
       {Report("vek_rx_transparent_data group", "between 1 and 10", "259")}},
      {"RxFrameSizeHighByte",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_rx_transparent_data, "0,1,3,0"); },
       1,
       {Report("vek_rx_trasparent_data frame size", "100", "256")}},
      {"RxPatternSize",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_pattern_size = 601; },
       1,
       {Report("vek_rx_pattern_size", "600", "601")}},
      {"RxPatternSizeFollowsPorts",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) { FourSpeakers(in, form); },
       1,
       {Report("vek_rx_pattern_size", "1200", "600")}},
      {"RxPatternSizeWrapsTo16Bits",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) {
         LargePattern(in, form);
         // The uncut product is rejected: the expected value is reduced to 16 bits, 80000 - 65536
         // = 14464, but the configured value is compared in full.
         in.vek_rx_pattern_size = 80000;
       },
       1,
       {Report("vek_rx_pattern_size", "14464", "80000")}},
      {"RxPatternSizeOddWrapsTo16Bits",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // 1 port x group 3 x frame size 65535 = 196605, 65533 in 16 bits:
         // odd and above 32767, so any other cut shows.
         in.vek_rx_port_count = 1;
         // The list is cut to one port to fit the count, which makes the product odd. A signed
         // 16-bit cut would give -3 instead of 65533.
         SetText(in.vek_rx_ports, "5");
         in.vek_rx_port_data_size = 65535;
         SetText(in.vek_rx_transparent_data, "255,255,3,0");
         in.vek_rx_pattern_size = 196605;
         // Twice the full product of 196605, so the buffer size agrees with the layout and the
         // pattern size is the only error.
         in.vek_rx_buf_size = 393210;
       },
       1,
       {Report("vek_rx_pattern_size", "65533", "196605")}},
      {"RxPatternSizeWrappedPasses",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) {
         LargePattern(in, form);
         // The counterpart of RxPatternSizeWrapsTo16Bits: the cut value passes, together with a
         // buffer of 160000 bytes that was not cut.
         in.vek_rx_pattern_size = 14464;
       },
       0,
       {}},
      {"RxBufSize",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_rx_buf_size = 1201; },
       1,
       {Report("vek_rx_buf_size", "1200", "1201")}},
      {"RxBufSizeFollowsLayout",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) {
         LargePattern(in, form);
         // The wrapped pattern size is valid, so the check gets as far as the buffer size. The
         // expected 160000 comes from ports, group and frame size. Twice the stored pattern size
         // would be only 28928.
         in.vek_rx_pattern_size = 14464;
         in.vek_rx_buf_size = 80000;
       },
       1,
       {Report("vek_rx_buf_size", "160000", "80000")}},
      {"RxBufSizeWraps32Bits",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) {
         HugePlayback(in, form);
         // Any value other than the wrapped one would do. The report shows the expected size as a
         // signed number: 65535 * 65535 is -131071 modulo 2^32, and 20 times that is -2621420.
         in.vek_rx_buf_size = 0;
       },
       1,
       {Report("vek_rx_buf_size", "-2621420", "0")}},
      {"RxBufSizeWrappedPasses",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct& form) {
         HugePlayback(in, form);
         // A negative buffer size is accepted when it equals the wrapped product, so the rule is a
         // plain comparison with no check of the sign.
         in.vek_rx_buf_size = -2621420;
       },
       0,
       {}},
      {"NoPlaybackStreamSkipsPlaybackRules",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // A wrong data format, an unknown port and empty transparent data would each be an error
         // with playback on. Unlike the capture side, where the sample rate is still checked, none
         // of these is reported once the stream is off.
         in.use_rx = 0;
         in.vek_rx_data_format = 0;
         SetText(in.vek_rx_ports, "99");
         SetText(in.vek_rx_transparent_data, "");
       },
       0,
       {}},

      // Frame file and fuzzing parameters.
      {"FrameCountWithoutFile",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_frame_count = 5; },
       1,
       {Report("vek_frame_count", "0 since vek_frame_file is null", "5")}},
      {"NegativeFrameCountWithoutFile",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_frame_count = -1; },
       1,
       {Report("vek_frame_count", "0 since vek_frame_file is null", "-1")}},
      {"FrameCountWithFile",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) {
         // The same count of 5 is an error in FrameCountWithoutFile. Naming a file is what lifts
         // the rule that the count must be 0.
         in.vek_frame_count = 5;
         SetText(in.vek_frame_file, "frames.raw");
       },
       0,
       {}},
      {"FuzzParamsNegative",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_fuzz_params, "1,-2,3"); },
       1,
       {Report("vek_fuzz_params", "be positive or 0", "1,-2,3")}},
      {"FuzzParamsFirstNegative",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_fuzz_params, "-1,2,3"); },
       1,
       {Report("vek_fuzz_params", "be positive or 0", "-1,2,3")}},
      {"FuzzParamsBlanksAfterCommas",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_fuzz_params, " 1, 2, -3 rest"); },
       1,
       {Report("vek_fuzz_params", "be positive or 0", " 1, 2, -3 rest")}},
      {"FuzzParamsBlankBeforeCommaEndsScan",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_fuzz_params, "1 ,2,-3"); },
       0,
       {}},
      {"FuzzParamsTwoNumbers",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_fuzz_params, "-1,-2"); },
       0,
       {}},
      {"FuzzParamsWords",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_fuzz_params, "a,b,c"); },
       0,
       {}},
      {"FuzzParamsZeros",
       F0,
       "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_fuzz_params, "0,0,0"); },
       0,
       {}},
  };
  // The fuzzing rows show that signs are judged only when three numbers can be read. Blanks before
  // a number and text after the third are accepted, but a blank before a comma stops the reading,
  // so "1 ,2,-3" passes despite its -3. Two numbers or plain words pass for the same reason, and a
  // report quotes the whole text as given.
  return cases;
}

class StreamRulesTest : public ::testing::TestWithParam<Case> {};

TEST_P(StreamRulesTest, Validates) {
  // The row carries both the change and the expectations, so a new rule needs a new row in Cases()
  // and no new test body.
  RunCase(GetParam());
}

// GoogleTest needs the generated names to be unique and made of letters, digits and underscores,
// so whatever CaseName returns for a row has to meet that.
INSTANTIATE_TEST_SUITE_P(Rules, StreamRulesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return CaseName(p.param); });

}  // namespace
}  // namespace hixutil_validation_test
