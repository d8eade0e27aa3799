// The rules of the two capture data formats and of the daemons.

#include <gtest/gtest.h>

#include "validation_cases.h"

namespace hixutil_validation_test {
namespace {

// Cases built on this baseline change only the fields named in their function, so each other field
// has to keep satisfying the format 0 rules. Its layout works out to 2 groups * 2 ports * 522
// samples * 2 bytes = 4176, the buffer size that the F0 cases below start from.
constexpr Baseline F0 = Baseline::kFormat0;
// The format 1 counterpart. Each group carries a 12-byte header here, so the starting buffer size
// is 4 * (12 + 2 * 384 * 2) = 6192. A case that changes group, ports or frame must set the buffer
// size again, unless it expects a report from a rule that comes before the size check.
constexpr Baseline F1 = Baseline::kFormat1;

// Shared by the Gesture, hovering and P2P skip cases: each daemon's own skip field has to equal
// the skip in the transparent data, and all three rules use the same wording.
const std::string kSkipPhrase = "to match skip in transparent data";

// Data format 1 at 96000: skip 2, group 4, frame 480, two ports.
void Format1At96000(us_all_info& in, FormStruct&) {
  // The fields from here to the end of the function belong together. The frame size must suit the
  // rate, the transparent data must repeat the frame size, and the buffer size follows from both,
  // so changing one alone trips a rule.
  in.vek_tx_sample_rate = 96000;
  // At 96000 one millisecond is 96 samples, and 480 is exactly 5 of them. At 192000 the same 480
  // would be 2.5 milliseconds, which F1PortDataSizeAt192000 expects to be refused.
  in.vek_tx_port_data_size = 480;
  // Numbers are spelled as decimal bytes, lowest first: skip is 2 + 0 * 256, group is 4 + 0 * 256,
  // and the last four bytes give the frame, 224 + 1 * 256 = 480, which has to equal the port data
  // size above.
  SetText(in.vek_tx_transparent_data, "2,0,4,0,224,1,0,0");
  // 4 groups * (12 header bytes + 2 ports * 480 samples * 2 bytes) = 4 * 1932 = 7728.
  in.vek_tx_buf_size = 7728;
}

// Without a capture stream the capture rules do not bound the layout: 65535
// ports of 65535-bit samples make B0 wrap around in 32 bits.
void HugeFormat0Capture(us_all_info& in, FormStruct&) {
  // Must stay off for these values: with a capture stream in use, the capture rules would limit
  // the width and port count before the buffer size is compared.
  in.use_tx = 0;
  // The width counts as whole bytes, rounded down: 65535 / 8 gives 8191 bytes per sample. The
  // wrapped sizes expected below depend on that rounding.
  in.vek_tx_sample_width = 65535;
  in.vek_tx_port_count = 65535;
  // Group 10 is the largest allowed and makes the product as large as the rules permit. Skip 1
  // does not enter the size.
  SetText(in.vek_tx_transparent_data, "1,0,10,0");
}

// The same for B1, with frames of 65472 samples (341 ms at 192000).
void HugeFormat1Capture(us_all_info& in, FormStruct&) {
  in.use_tx = 0;
  in.vek_tx_sample_width = 65535;
  in.vek_tx_port_count = 65535;
  // A multiple of the 192 samples in a millisecond (341 * 192), so the frame size rule lets it
  // through and the buffer size is reached.
  in.vek_tx_port_data_size = 65472;
  // The frame bytes are 192 + 255 * 256 = 65472, equal to the port data size. Without that match
  // the frame rule would report first and the wrapped size would never be tested.
  SetText(in.vek_tx_transparent_data, "1,0,10,0,192,255,0,0");
}

// 128 one-digit items: the longest list a text field can hold.
void LongestTxPortList(us_all_info& in) {
  std::string list = "1";
  // Starts at 1 because the list already holds its first item. The result is 128 digits and 127
  // commas, 255 characters in all.
  for (int i = 1; i < 128; ++i) list += ",1";
  SetText(in.vek_tx_ports, list.c_str());
}

// The table is built on the first call and the same list is returned after that. Each row gives a
// name, a baseline, the daemon name, the change to make, the expected result and the expected log
// lines. Rows expecting 0 list no lines, rows expecting 1 list the report of the first rule
// broken, so the order of the rules is tested as well.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Data format 0.
      {"F0SampleRate", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tx_sample_rate = 96000; }, 1,
       {Report("vek_tx_sample_rate", "192000", "96000")}},
      {"F0PortDataSize", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tx_port_data_size = 480; }, 1,
       {Report("vek_tx_port_data_size", "522", "480")}},
      {"F0FrameHdrSize", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tx_frame_hdr_size = 12; }, 1,
       {Report("vek_tx_frame_hdr_size", "0", "12")}},
      {"F0TransparentDataSize", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tx_transparent_data_size = 8; }, 1,
       {Report("vek_tx_transparent_data_size", "4", "8")}},
      {"F0TransparentDataMissingItem", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_transparent_data, "3,0,2"); }, 1,
       MissingItemLines("3", 3, 4)},
      {"F0GroupOne", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         // Group 1 is the lower limit and has to be accepted.
         SetText(in.vek_tx_transparent_data, "3,0,1,0");
         // Half the baseline size, since the group drops from 2 to 1: 1 * 2 ports * 522 * 2 bytes
         // = 2088. Left at 4176, the case would fail on the buffer size and say nothing about the
         // group.
         in.vek_tx_buf_size = 2088;
       },
       0, {}},
      {"F0GroupEleven", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_transparent_data, "3,0,11,0"); }, 1,
       {Report("vek_tx_transparent_data - group", "between 1 and 10", "11")}},
      {"F0GroupBeforeSkip", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_transparent_data, "0,0,0,0"); }, 1,
       {Report("vek_tx_transparent_data - group", "between 1 and 10", "0")}},
      {"F0SkipZero", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_transparent_data, "0,0,2,0"); }, 1,
       {Report("vek_tx_transparent_data - skip", "between 1 and 5", "0")}},
      {"F0SkipFive", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_transparent_data, "5,0,2,0"); }, 0,
       {}},
      {"F0SkipSix", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_transparent_data, "6,0,2,0"); }, 1,
       {Report("vek_tx_transparent_data - skip", "between 1 and 5", "6")}},
      {"F0SkipHighByte", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tx_transparent_data, "1,1,2,0"); }, 1,
       {Report("vek_tx_transparent_data - skip", "between 1 and 5", "257")}},
      {"F0BufSize", F0, "tamo", [](us_all_info& in, FormStruct&) { in.vek_tx_buf_size = 4177; },
       1, {Report("vek_tx_buf_size", "4176 (match computation in readme)", "4177")}},
      {"F0BufSizeFollowsLayout", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         // Three ports and group 5 change the computed size to 5 * 3 * 522 * 2 = 15660, while the
         // buffer size stays at 4176 on purpose. The report then shows that the expected size
         // comes from the configured layout and is no fixed number.
         in.vek_tx_port_count = 3;
         SetText(in.vek_tx_ports, "1,2,3");
         SetText(in.vek_tx_transparent_data, "1,0,5,0");
       },
       1, {Report("vek_tx_buf_size", "15660 (match computation in readme)", "4176")}},
      {"F0BufSizeWraps32Bits", F0, "tamo",
       [](us_all_info& in, FormStruct& form) {
         HugeFormat0Capture(in, form);
         // Any value other than the wrapped one would do. The full product is 10 * 65535 * 522 *
         // 8191 = 2802081305700, and taking away 652 * 2^32 leaves 1762628708, the number in the
         // report.
         in.vek_tx_buf_size = 0;
       },
       1, {Report("vek_tx_buf_size", "1762628708 (match computation in readme)", "0")}},
      {"F0BufSizeWrappedPasses", F0, "Gesture",
       [](us_all_info& in, FormStruct& form) {
         // This row runs as Gesture because tamo would go on to look up the idle port, and the
         // port list cannot supply 65535 items.
         HugeFormat0Capture(in, form);
         // The comparison is made with the wrapped size, so the remainder itself is accepted.
         in.vek_tx_buf_size = 1762628708;
       },
       0, {}},
      {"F0OnScreenSizeNegative", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tamo_on_screen_size, "-1,5"); }, 1,
       {Report("vek_tamo_on_screen_size", "not negative", "(-1, 5)")}},
      {"F0OnScreenSizeOneNumber", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tamo_on_screen_size, "-1"); }, 0, {}},
      {"F0OnScreenSizeEmpty", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tamo_on_screen_size, ""); }, 0, {}},
      // The integers are read as "%d,%d" reads them.
      {"F0OnScreenSizeNegativeAfterHundred", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tamo_on_screen_size, "100,-5"); }, 1,
       {Report("vek_tamo_on_screen_size", "not negative", "(100, -5)")}},
      {"F0OnScreenSizeNegativeAfterZero", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tamo_on_screen_size, "0,-5"); }, 1,
       {Report("vek_tamo_on_screen_size", "not negative", "(0, -5)")}},
      {"F0OnScreenSizeEmptyFirstItem", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tamo_on_screen_size, ",-5"); }, 0, {}},
      {"F0OnScreenSizeNotCommaSeparated", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tamo_on_screen_size, "100 -5"); }, 0,
       {}},
      {"F0OnScreenSizeBelowIntRangeSaturates", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         // Below the smallest int, so the value is held at -2147483648 and still counts as
         // negative. Wrapping to 32 bits would give 1294967296 instead, and the size would pass.
         SetText(in.vek_tamo_on_screen_size, "-3000000000,5");
       },
       1, {Report("vek_tamo_on_screen_size", "not negative", "(-2147483648, 5)")}},
      {"F0OffScreenSizeNegative", F0, "tamo",
       [](us_all_info& in, FormStruct&) { SetText(in.vek_tamo_off_screen_size, "3, -4"); }, 1,
       {Report("vek_tamo_off_screen_size", "not negative", "(3, -4)")}},
      {"F0EventType3", F0, "tamo", [](us_all_info& in, FormStruct&) { in.vek_event_type = 3; }, 1,
       {Report("vek_event_type", "0 or 1 or 2", "3")}},
      {"F0EventTypeBeyondSignedRange", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_event_type = 4294967295u; }, 1,
       {Report("vek_event_type", "0 or 1 or 2", "-1")}},
      {"F0EventType2", F0, "tamo", [](us_all_info& in, FormStruct&) { in.vek_event_type = 2; }, 0,
       {}},
      {"F0TamoPort1023", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tamo_event_out_port = 1023; }, 1,
       {Report("vek_tamo_event_out_port", "between 1024 and 49151", "1023")}},
      {"F0TamoPort1024", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tamo_event_out_port = 1024; }, 0, {}},
      {"F0TamoPort49151", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tamo_event_out_port = 49151; }, 0, {}},
      {"F0TamoPort49152", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tamo_event_out_port = 49152; }, 1,
       {Report("vek_tamo_event_out_port", "between 1024 and 49151", "49152")}},
      {"F0TamoPortNegative", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.vek_tamo_event_out_port = -1; }, 1,
       {Report("vek_tamo_event_out_port", "between 1024 and 49151", "-1")}},
      {"F0TamoPortOffScreenDestination", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         // With the on-screen destination at 0, only the off-screen one can ask for the port. Its
         // value 3 contains the bit of value 2, which is enough to bring the port range into
         // force.
         in.vek_tamo_on_screen_event_dest = 0;
         in.vek_tamo_off_screen_event_dest = 3;
         in.vek_tamo_event_out_port = 1023;
       },
       1, {Report("vek_tamo_event_out_port", "between 1024 and 49151", "1023")}},
      {"F0TamoPortUnusedWithoutBit", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         // The value 1 lacks the bit of value 2 in both destinations, so the port is not in use
         // and even -1 is accepted.
         in.vek_tamo_on_screen_event_dest = 1;
         in.vek_tamo_off_screen_event_dest = 1;
         in.vek_tamo_event_out_port = -1;
       },
       0, {}},
      {"F0TamoIdlePort300", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.ps_idle_detect_port = 300; }, 1,
       {Report("ps_idle_detect_port", "match tx ports", "300")}},
      {"F0TamoIdlePortNotByteWrapped", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.ps_idle_detect_port = 258; }, 1,
       {Report("ps_idle_detect_port", "match tx ports", "258")}},
      {"F0TamoIdlePortZero", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.ps_idle_detect_port = 0; }, 1,
       {Report("ps_idle_detect_port", "match tx ports", "0")}},
      {"F0TamoIdlePortFirst", F0, "tamo",
       [](us_all_info& in, FormStruct&) { in.ps_idle_detect_port = 1; }, 0, {}},
      {"F0TamoIdlePortOnlyAmongCounted", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         // The list grows to three items but the port count stays at 2, so item 3 is present in
         // the text and still not a tx port. The idle port below must therefore be refused.
         SetText(in.vek_tx_ports, "1,2,3");
         in.ps_idle_detect_port = 3;
       },
       1, {Report("ps_idle_detect_port", "match tx ports", "3")}},
      {"F0TamoTxPortsUnreadable", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         // One more port than the baseline list has items. The list is read when the idle port is
         // looked up, and the third item is missing.
         in.vek_tx_port_count = 3;
         // 2 * 3 * 522 * 2 = 6264 keeps the buffer size right for three ports, so that the check
         // gets as far as the port list.
         in.vek_tx_buf_size = 6264;
       },
       1, MissingItemLines("1", 2, 3)},
      {"F0TamoPortCountBeyondLongestList", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         // 200 ports are possible only without a capture stream, as in the huge layouts above.
         in.use_tx = 0;
         in.vek_tx_port_count = 200;
         LongestTxPortList(in);
         // 2 * 200 * 522 * 2 = 417600, needed to get past the buffer size rule.
         in.vek_tx_buf_size = 417600;
         // Equal to the first item, yet the case fails: the list has to yield all 200 counted
         // items, and a match early in it does not make up for the 72 that are missing.
         in.ps_idle_detect_port = 1;
       },
       1, MissingItemLines("1", 128, 200)},
      {"F0TamoLongestTxPortList", F0, "tamo",
       [](us_all_info& in, FormStruct&) {
         in.use_tx = 0;
         // Exactly as many ports as the longest list has items, the largest count whose list can
         // still be read in full.
         in.vek_tx_port_count = 128;
         LongestTxPortList(in);
         // 2 * 128 * 522 * 2 = 267264.
         in.vek_tx_buf_size = 267264;
         in.ps_idle_detect_port = 1;
       },
       0, {}},
      {"F0OtherDaemonSkipsIdlePort", F0, "Gesture",
       [](us_all_info& in, FormStruct&) { in.ps_idle_detect_port = 300; }, 0, {}},
      {"F0TamoNameIsCaseSensitive", F0, "Tamo",
       [](us_all_info& in, FormStruct&) { in.ps_idle_detect_port = 300; }, 0, {}},
      {"F0GestureGetsNoGestureRules", F0, "Gesture",
       [](us_all_info& in, FormStruct&) {
         // Under format 1 these three values would break the Gesture rules: destination 2 brings
         // the port into use, port 1 is below 1024, and skip 99 differs from the transparent data.
         // Under format 0 none of that is looked at.
         in.vek_gesture_event_dest = 2;
         in.vek_gesture_event_out_port = 1;
         in.vek_gesture_skip = 99;
       },
       0, {}},
      {"F0GestureHeldToTamoFields", F0, "Gesture",
       [](us_all_info& in, FormStruct&) { in.vek_tamo_event_out_port = 1; }, 1,
       {Report("vek_tamo_event_out_port", "between 1024 and 49151", "1")}},
      {"F0GestureWithTamoFieldsUnset", F0, "Gesture",
       [](us_all_info& in, FormStruct&) {
         // Format 0 holds Gesture to the tamo fields too, as the case before shows, so this one
         // proves that a configuration leaving them at zero still passes.
         in.vek_event_type = 0;
         in.vek_tamo_on_screen_event_dest = 0;
         in.vek_tamo_off_screen_event_dest = 0;
         // Outside 1024 to 49151, but accepted because neither destination above has the bit that
         // uses the port.
         in.vek_tamo_event_out_port = 0;
         SetText(in.vek_tamo_on_screen_size, "");
         SetText(in.vek_tamo_off_screen_size, "");
       },
       0, {}},

      // Data format 1.
      {"F1SampleRate", F1, "Gesture",
       [](us_all_info& in, FormStruct&) { in.vek_tx_sample_rate = 48000; }, 1,
       {Report("vek_tx_sample_rate", "192000 or 96000", "48000")}},
      {"F1PortDataSizeAt192000", F1, "hovering",
       [](us_all_info& in, FormStruct&) { in.vek_tx_port_data_size = 480; }, 1,
       {Report("vek_tx_port_data_size", "to be devided without a remainder by vek_tx_sample_rate",
               "480")}},
      {"F1At96000", F1, "hovering", Format1At96000, 0, {}},
      {"F1PortDataSizeAt96000", F1, "hovering",
       [](us_all_info& in, FormStruct& form) {
         Format1At96000(in, form);
         // 500 is 5 * 96 + 20, so not a whole number of milliseconds. It also no longer equals the
         // frame of 480 in the transparent data, but the port data size rule comes first and gives
         // the only report.
         in.vek_tx_port_data_size = 500;
       },
       1,
       {Report("vek_tx_port_data_size", "to be devided without a remainder by vek_tx_sample_rate",
               "500")}},
      {"F1FrameHdrSize", F1, "hovering",
       [](us_all_info& in, FormStruct&) { in.vek_tx_frame_hdr_size = 0; }, 1,
       {Report("vek_tx_frame_hdr_size", "12", "0")}},
      {"F1TransparentDataSize", F1, "hovering",
       [](us_all_info& in, FormStruct&) { in.vek_tx_transparent_data_size = 4; }, 1,
       {Report("vek_tx_transparent_data_size", "8", "4")}},
      {"F1TransparentDataMissingItem", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // Seven items where format 1 needs eight: the highest byte of the frame is missing.
         SetText(in.vek_tx_transparent_data, "2,0,4,0,128,1,0");
       },
       1, MissingItemLines("2", 7, 8)},
      {"F1SkipZero", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         SetText(in.vek_tx_transparent_data, "0,0,4,0,128,1,0,0");
       },
       1, {Report("vek_tx_transparent_data - skip", "between 1 and 5", "0")}},
      {"F1SkipFive", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // The upper limit for skip. The buffer size can stay as it is, because skip plays no part
         // in it.
         SetText(in.vek_tx_transparent_data, "5,0,4,0,128,1,0,0");
         // The daemon's own skip has to follow the transparent data, otherwise the hovering rule
         // would refuse the case.
         in.vek_hovering_skip = 5;
       },
       0, {}},
      {"F1SkipBeforeGroup", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // Skip 6 and group 0 are both out of range, and only skip is reported. Format 0 checks
         // the other way round: F0GroupBeforeSkip breaks both and expects the group.
         SetText(in.vek_tx_transparent_data, "6,0,0,0,128,1,0,0");
       },
       1, {Report("vek_tx_transparent_data - skip", "between 1 and 5", "6")}},
      {"F1FrameMismatch", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // 129 + 1 * 256 = 385, one more than the port data size of 384.
         SetText(in.vek_tx_transparent_data, "2,0,4,0,129,1,0,0");
       },
       1, {Report("vek_tx_transparent_data - frame", "match vek_tx_port_data_size", "385")}},
      {"F1FrameThirdByte", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // 128 + 256 + 1 * 65536 = 65920. The two low bytes alone still give 384, so this fails
         // only if the third byte is counted.
         SetText(in.vek_tx_transparent_data, "2,0,4,0,128,1,1,0");
       },
       1, {Report("vek_tx_transparent_data - frame", "match vek_tx_port_data_size", "65920")}},
      {"F1Frame32Bits", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // 128 + 256 + 1 * 2^24 = 16777600, which shows that the fourth byte counts as well.
         SetText(in.vek_tx_transparent_data, "2,0,4,0,128,1,0,1");
       },
       1, {Report("vek_tx_transparent_data - frame", "match vek_tx_port_data_size", "16777600")}},
      {"F1GroupZero", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         SetText(in.vek_tx_transparent_data, "2,0,0,0,128,1,0,0");
       },
       1, {Report("vek_tx_transparent_data - group", "between 1 and 10", "0")}},
      {"F1GroupOne", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // Group 1 is accepted under format 1 too, and the smaller layout needs its own buffer
         // size.
         SetText(in.vek_tx_transparent_data, "2,0,1,0,128,1,0,0");
         in.vek_tx_buf_size = 1548;  // 1 * (12 + 2 * 384 * 2)
       },
       0, {}},
      {"F1GroupHighByte", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // The high byte makes the group 4 + 1 * 256 = 260. Reading the low byte alone would give
         // the valid baseline group 4.
         SetText(in.vek_tx_transparent_data, "2,0,4,1,128,1,0,0");
       },
       1, {Report("vek_tx_transparent_data - group", "between 1 and 10", "260")}},
      {"F1GroupEleven", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // The buffer size no longer fits eleven groups either, but the group range is checked
         // before the size.
         SetText(in.vek_tx_transparent_data, "2,0,11,0,128,1,0,0");
       },
       1, {Report("vek_tx_transparent_data - group", "between 1 and 10", "11")}},
      {"F1BufSize", F1, "hovering", [](us_all_info& in, FormStruct&) { in.vek_tx_buf_size = 6193; },
       1, {Report("vek_tx_buf_size", "6192 (match computation in readme)", "6193")}},
      {"F1BufSizeAt96000", F1, "hovering",
       [](us_all_info& in, FormStruct& form) {
         Format1At96000(in, form);
         // The right size for the 192000 baseline, but not for this rate, whose longer frame of
         // 480 samples needs 7728.
         in.vek_tx_buf_size = 6192;
       },
       1, {Report("vek_tx_buf_size", "7728 (match computation in readme)", "6192")}},
      {"F1BufSizeWraps32Bits", F1, "hovering",
       [](us_all_info& in, FormStruct& form) {
         HugeFormat1Capture(in, form);
         // The full size is 10 * (12 + 65535 * 65472 * 8191). Its low 32 bits are 3269066232,
         // which is above the largest int and so appears in the report as 3269066232 - 2^32 =
         // -1025901064.
         in.vek_tx_buf_size = 0;
       },
       1, {Report("vek_tx_buf_size", "-1025901064 (match computation in readme)", "0")}},
      {"F1BufSizeWrappedPasses", F1, "tamo",
       [](us_all_info& in, FormStruct& form) {
         // Run as tamo, which has no rules of its own under format 1. For hovering, the skip of 1
         // set here would differ from the daemon's skip and fail the case after the size had
         // passed.
         HugeFormat1Capture(in, form);
         // A negative size is accepted here because it is the same 32-bit value that the
         // computation yields.
         in.vek_tx_buf_size = -1025901064;
       },
       0, {}},

      // Gesture.
      {"GesturePortInRange", F1, "Gesture",
       [](us_all_info& in, FormStruct&) { in.vek_gesture_event_out_port = 1023; }, 1,
       {Report("vek_gesture_event_out_port", "between 1024 and 49151", "1023")}},
      {"GesturePort1024", F1, "Gesture",
       [](us_all_info& in, FormStruct&) { in.vek_gesture_event_out_port = 1024; }, 0, {}},
      {"GesturePort49151", F1, "Gesture",
       [](us_all_info& in, FormStruct&) { in.vek_gesture_event_out_port = 49151; }, 0, {}},
      {"GesturePort49152", F1, "Gesture",
       [](us_all_info& in, FormStruct&) { in.vek_gesture_event_out_port = 49152; }, 1,
       {Report("vek_gesture_event_out_port", "between 1024 and 49151", "49152")}},
      {"GesturePortUnusedWithoutBit", F1, "Gesture",
       [](us_all_info& in, FormStruct&) {
         // Destination 1 leaves out the bit of value 2, so port 1023, refused in
         // GesturePortInRange, is ignored.
         in.vek_gesture_event_dest = 1;
         in.vek_gesture_event_out_port = 1023;
       },
       0, {}},
      {"GestureSkip", F1, "Gesture", [](us_all_info& in, FormStruct&) { in.vek_gesture_skip = 3; },
       1, {Report("vek_gesture_skip", kSkipPhrase, "3")}},
      {"GestureSampleRate", F1, "Gesture",
       [](us_all_info& in, FormStruct& form) { Format1At96000(in, form); }, 1,
       {Report("vek_tx_sample_rate", "192000", "96000")}},
      {"GestureNameIsCaseSensitive", F1, "gesture",
       [](us_all_info& in, FormStruct&) { in.vek_gesture_skip = 3; }, 0, {}},

      // Hovering.
      {"HoveringPortInRange", F1, "hovering",
       [](us_all_info& in, FormStruct&) {
         // 3 includes the bit of value 2 along with another, so the port is still checked when it
         // is not the only destination.
         in.vek_hovering_event_dest = 3;
         in.vek_hovering_event_out_port = 49152;
       },
       1, {Report("vek_hovering_event_out_port", "between 1024 and 49151", "49152")}},
      {"HoveringPort1023", F1, "hovering",
       [](us_all_info& in, FormStruct&) { in.vek_hovering_event_out_port = 1023; }, 1,
       {Report("vek_hovering_event_out_port", "between 1024 and 49151", "1023")}},
      {"HoveringPort1024", F1, "hovering",
       [](us_all_info& in, FormStruct&) { in.vek_hovering_event_out_port = 1024; }, 0, {}},
      {"HoveringPort49151", F1, "hovering",
       [](us_all_info& in, FormStruct&) { in.vek_hovering_event_out_port = 49151; }, 0, {}},
      {"HoveringSkip", F1, "hovering",
       [](us_all_info& in, FormStruct&) { in.vek_hovering_skip = 1; }, 1,
       {Report("vek_hovering_skip", kSkipPhrase, "1")}},
      {"HoveringAt96000", F1, "hovering",
       [](us_all_info& in, FormStruct& form) { Format1At96000(in, form); }, 0, {}},

      // P2P.
      {"P2pPortInRange", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_event_out_port = -1; }, 1,
       {Report("vek_p2p_event_out_port", "between 1024 and 49151", "-1")}},
      {"P2pPort1023", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_event_out_port = 1023; }, 1,
       {Report("vek_p2p_event_out_port", "between 1024 and 49151", "1023")}},
      {"P2pPort1024", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_event_out_port = 1024; }, 0, {}},
      {"P2pPort49151", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_event_out_port = 49151; }, 0, {}},
      {"P2pPort49152", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_event_out_port = 49152; }, 1,
       {Report("vek_p2p_event_out_port", "between 1024 and 49151", "49152")}},
      {"P2pDeviceUidZero", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_device_uid = 0; }, 0, {}},
      {"P2pDeviceUidTwo", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_device_uid = 2; }, 0, {}},
      {"P2pDeviceUid", F1, "P2P", [](us_all_info& in, FormStruct&) { in.vek_p2p_device_uid = 3; },
       1, {Report("vek_p2p_device_uid", "0 or 1 or 2", "3")}},
      {"P2pDeviceUidNegative", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_device_uid = -1; }, 1,
       {Report("vek_p2p_device_uid", "0 or 1 or 2", "-1")}},
      {"P2pPatternType", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_pattern_type = 3; }, 1,
       {Report("vek_p2p_pattern_type", "0 or 1 or 2", "3")}},
      {"P2pPatternTypeZero", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_pattern_type = 0; }, 0, {}},
      {"P2pPatternTypeNegative", F1, "P2P",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_pattern_type = -1; }, 1,
       {Report("vek_p2p_pattern_type", "0 or 1 or 2", "-1")}},
      {"P2pSkip", F1, "P2P", [](us_all_info& in, FormStruct&) { in.vek_p2p_skip = 0; }, 1,
       {Report("vek_p2p_skip", kSkipPhrase, "0")}},
      {"P2pNameIsCaseSensitive", F1, "p2p",
       [](us_all_info& in, FormStruct&) { in.vek_p2p_device_uid = 3; }, 0, {}},

      // Daemons without rules of their own under data format 1.
      {"F1TamoGetsNoTamoRules", F1, "tamo",
       [](us_all_info& in, FormStruct&) {
         // The idle port, the screen size and the event type would each be refused for tamo under
         // format 0, and the gesture skip for Gesture under format 1. All four pass together here,
         // so a rule applied to the wrong daemon or format makes this row fail.
         in.ps_idle_detect_port = 300;
         SetText(in.vek_tamo_on_screen_size, "-1,5");
         in.vek_event_type = 7;
         in.vek_gesture_skip = 3;
       },
       0, {}},
  };
  return cases;
}

// Holds no state of its own: everything a test needs comes from its Case.
class DataFormatRulesTest : public ::testing::TestWithParam<Case> {};

// Runs once for each row of the table as a separate test, so one broken rule does not hide the
// results of the others.
TEST_P(DataFormatRulesTest, Validates) {
  RunCase(GetParam());
}

// The row's name becomes part of the test name. GoogleTest wants these names unique within the
// suite and made of letters, digits and underscores, which a new row has to respect.
INSTANTIATE_TEST_SUITE_P(Rules, DataFormatRulesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& p) { return CaseName(p.param); });

}  // namespace
}  // namespace hixutil_validation_test
