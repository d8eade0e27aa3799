/*
 * Drives hix_util_parse_cfg_file with whole files and streams, and checks its running result, its
 * log lines, the us_all_info record and the global form_factor. AllKeyExpectations is the central
 * list: one test compares it with a parsed file, another with the key table. Two smaller tables
 * feed short texts through ParseText, one for results and log lines, one for converted values.
 * Later tests use streams that cannot be read, sought or sized as claimed, and finally random
 * bytes. A parse amends form_factor without clearing it, so values read from there can also stem
 * from earlier parses.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/key_table.h"
#include "config/layout.h"
#include "config_test_util.h"
#include "hixutil/config.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/text_stream.h"

// A file too large to allocate for must make malloc fail, not the sanitizer
// abort the test.
extern "C" const char* __asan_default_options() {
  // The sanitizer runtime finds this function by its name at startup, which is why it has C
  // linkage. With the option set, an oversized malloc returns null and the parser's own error path
  // runs.
  return "allocator_may_return_null=1";
}
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

using hixutil_test::FieldText;
using hixutil_test::kEndParsing;
using hixutil_test::KeyedText;
using hixutil_test::kParseWarn;
using hixutil_test::LogCapture;
using hixutil_test::ParseText;
using hixutil_test::TempDir;
using hixutil_test::TextStream;
using Lines = std::vector<std::string>;

// How a test reads one target of a key: the record field of that name, or a
// form-factor value, as text.
using Getter = std::function<std::string(const us_all_info&)>;
// Expands to two items, the field's name and a getter, so one use fills two neighbouring members
// of a table row: key and actual in KeyExpectation, field and actual in FieldCase.
#define NUM(f) #f, [](const us_all_info& i) { return std::to_string(i.f); }
// The field must be a char array, since FieldText deduces its size from the type and stops there
// if no NUL is found.
#define TXT(f) #f, [](const us_all_info& i) { return FieldText(i.f); }

// Gives one microphone as port and three coordinates. %g drops trailing zeros, so port 11 at 1.5,
// -1.25, 0 becomes "11 1.5 -1.25 0"; expected texts must be written in that form.
std::string MicEntry(int i) {
  char text[96];
  snprintf(text, sizeof(text), "%d %g %g %g", form_factor.mic_port_ids[i],
           form_factor.mic_coords[i][0], form_factor.mic_coords[i][1],
           form_factor.mic_coords[i][2]);
  return text;
}

// The speaker counterpart of MicEntry, with the same text form; it reads the global form factor at
// the time of the call.
std::string SpeakerEntry(int i) {
  char text[96];
  snprintf(text, sizeof(text), "%d %g %g %g", form_factor.speaker_port_ids[i],
           form_factor.speaker_coords[i][0], form_factor.speaker_coords[i][1],
           form_factor.speaker_coords[i][2]);
  return text;
}

// The index is captured by value, so the getter stays valid after this function returns. The
// record argument is ignored because microphones live in the global form_factor; the getter must
// therefore run before another parse changes it.
Getter Mic(int i) {
  return [i](const us_all_info&) { return MicEntry(i); };
}
Getter Speaker(int i) {
  return [i](const us_all_info&) { return SpeakerEntry(i); };
}

// The key doubles as the failure message and, in the key table test, as the list of names the
// table must hold.
struct KeyExpectation {
  const char* key;
  Getter actual;
  std::string expected;
};

// What tests/config/all_keys.cfg must yield, key by key. Every number is
// distinct and out of the range of a narrower field, every text names its
// key and is longer than 99 characters, so a key wired to the wrong field
// or the wrong conversion shows here.
std::vector<KeyExpectation> AllKeyExpectations() {
  // 200 characters fit a 256-byte field whole but not a 100-byte one, so a text stored through the
  // shorter limit would come out cut.
  const auto t256 = [](const char* key) { return KeyedText(key, 200); };
  // A 100-byte field keeps 99 characters and the terminating NUL, hence the cut at 99.
  const auto t100 = [](const char* key) { return KeyedText(key, 120).substr(0, 99); };
  // The numbers are chosen to expose a wrong width or sign. 40004 fits an unsigned 16-bit field
  // but would turn negative in a signed one, 110001 exceeds 65535, and 4000000000 needs an
  // unsigned 32-bit field. The frame file format is the exception: it holds only a 0 or 1 derived
  // from text.
  return {
      {NUM(vek_device_id), "-101001"},
      {NUM(vek_tx_data_format), "102001"},
      {NUM(vek_tx_sample_rate), "192000"},
      {NUM(vek_tx_sample_width), "40004"},
      {NUM(vek_tx_port_count), "40005"},
      {TXT(vek_tx_ports), t256("vek_tx_ports")},
      {NUM(vek_tx_frame_hdr_size), "40007"},
      {NUM(vek_tx_port_data_size), "40008"},
      {NUM(vek_tx_queue_capacity), "40009"},
      {NUM(vek_tx_transparent_data_size), "110001"},
      {TXT(vek_tx_transparent_data), t256("vek_tx_transparent_data")},
      {NUM(vek_tx_buf_size), "112001"},
      {TXT(vek_rx_pattern), t256("vek_rx_pattern")},
      {NUM(vek_rx_data_format), "114001"},
      {NUM(vek_rx_sample_rate), "96000"},
      {NUM(vek_rx_sample_width), "40016"},
      {NUM(vek_rx_port_count), "40017"},
      {TXT(vek_rx_ports), t256("vek_rx_ports")},
      {NUM(vek_rx_frame_hdr_size), "40019"},
      {NUM(vek_rx_port_data_size), "40020"},
      {NUM(vek_rx_queue_capacity), "40021"},
      {NUM(vek_rx_pattern_size), "122001"},
      {NUM(vek_rx_transparent_data_size), "-123001"},
      {TXT(vek_rx_transparent_data), t256("vek_rx_transparent_data")},
      {NUM(vek_rx_buf_size), "-125001"},
      {TXT(vek_frame_file), t256("vek_frame_file")},
      {NUM(vek_frame_count), "-127001"},
      {NUM(vek_maxZ), "128001"},
      {TXT(vek_fuzz_params), t256("vek_fuzz_params")},
      {NUM(vek_event_type), "4000000000"},
      {NUM(vek_tester_frame_file_format), "1"},
      {NUM(vek_tamo_on_screen_event_dest), "132001"},
      {NUM(vek_tamo_off_screen_event_dest), "-133001"},
      {NUM(vek_tamo_event_out_port), "134001"},
      {NUM(vek_tamo_coord_type_on_disp), "-135001"},
      {NUM(vek_tamo_coord_type_off_disp), "136001"},
      {TXT(vek_tamo_on_screen_transform_matrix), t256("vek_tamo_on_screen_transform_matrix")},
      {TXT(vek_tamo_off_screen_transform_matrix), t256("vek_tamo_off_screen_transform_matrix")},
      {TXT(vek_tamo_on_screen_size), t256("vek_tamo_on_screen_size")},
      {TXT(vek_tamo_off_screen_size), t256("vek_tamo_off_screen_size")},
      {NUM(vek_tamo_skip), "-141001"},
      {NUM(vek_tamo_cfg_point_downscale), "142001"},
      {TXT(vek_tamo_product_packet), t256("vek_tamo_product_packet")},
      {TXT(vek_tamo_unit_packet), t256("vek_tamo_unit_packet")},
      {TXT(vek_tamo_persistent_packet), t256("vek_tamo_persistent_packet")},
      {TXT(vek_tamo_coord_file), t256("vek_tamo_coord_file")},
      {NUM(vek_tamo_coord_count), "-147001"},
      {NUM(vek_tamo_timeout_to_coord_rec), "148001"},
      {NUM(vek_p2p_device_uid), "-149001"},
      {NUM(vek_p2p_event_dest), "150001"},
      {NUM(vek_p2p_pattern_type), "-151001"},
      {NUM(vek_p2p_event_out_port), "152001"},
      {NUM(vek_p2p_skip), "-153001"},
      {NUM(vek_hovering_event_dest), "154001"},
      {NUM(vek_hovering_event_out_port), "-155001"},
      {NUM(vek_hovering_skip), "156001"},
      {NUM(vek_gesture_event_dest), "-157001"},
      {NUM(vek_gesture_event_out_port), "158001"},
      {NUM(vek_gesture_skip), "-159001"},
      {TXT(vek_gesture_keys), t256("vek_gesture_keys")},
      {TXT(ps_act_state_params), t100("ps_act_state_params")},
      {TXT(ps_standby_state_params), t100("ps_standby_state_params")},
      {TXT(ps_idle_state_params), t100("ps_idle_state_params")},
      {TXT(ps_standby_detect_info), t100("ps_standby_detect_info")},
      {TXT(ps_idle_detect_info), t100("ps_idle_detect_info")},
      {TXT(ps_standby_detect_calibration), t256("ps_standby_detect_calibration")},
      {TXT(ps_idle_detect_calibration), t256("ps_idle_detect_calibration")},
      {NUM(ps_idle_detect_port), "168001"},
      {NUM(ps_idle_detect_period), "-169001"},
      {"num_of_mics", [](const us_all_info&) { return std::to_string(form_factor.num_of_mics); },
       "8"},
      {"mic_info1", Mic(0), "11 1.5 -1.25 0"},
      {"mic_info2", Mic(1), "12 2.5 -2.25 0"},
      {"mic_info3", Mic(2), "13 3.5 -3.25 0"},
      {"mic_info4", Mic(3), "14 4.5 -4.25 0"},
      {"mic_info5", Mic(4), "15 5.5 -5.25 0"},
      {"mic_info6", Mic(5), "16 6.5 -6.25 0"},
      {"mic_info7", Mic(6), "17 7.5 -7.25 0"},
      {"mic_info8", Mic(7), "18 8.5 -8.25 0"},
      {"num_of_speakers",
       [](const us_all_info&) { return std::to_string(form_factor.num_of_speakers); }, "4"},
      {"speaker_info1", Speaker(0), "21 10.75 1.125 0"},
      {"speaker_info2", Speaker(1), "22 20.75 2.125 0"},
      {"speaker_info3", Speaker(2), "23 30.75 3.125 0"},
      {"speaker_info4", Speaker(3), "24 40.75 4.125 0"},
  };
}

TEST(ParserTest, AllKeysReachTheirFields) {
  LogCapture log;
  // Left uninitialised on purpose of no setup: the parser clears the whole record before it stores
  // anything.
  us_all_info info;
  FILE* file = fopen(HIXUTIL_CONFIG_TESTDATA "/all_keys.cfg", "r");
  ASSERT_NE(file, nullptr);
  int result = hix_util_parse_cfg_file(file, &info);
  fclose(file);

  EXPECT_EQ(result, 83);  // every line good: the count of key lines
  // A single end message also proves that no line was reported as failed or unidentified.
  EXPECT_EQ(log.lines(), Lines{kEndParsing});
  std::vector<KeyExpectation> expectations = AllKeyExpectations();
  // Guards the list itself: a key dropped from it would otherwise go unchecked without a failure.
  ASSERT_EQ(expectations.size(), 83u);
  for (const KeyExpectation& e : expectations) {
    EXPECT_EQ(e.actual(info), e.expected) << e.key;
  }
  // The fields that no key fills.
  EXPECT_EQ(info.use_tx, 1);
  // These flags are side effects of the sample rate keys: vek_tx_sample_rate sets use_tx and
  // vek_rx_sample_rate sets use_rx. Both keys are in the file, so both flags are 1.
  EXPECT_EQ(info.use_rx, 1);
  EXPECT_EQ(info.tx_passthrough_16, 0);
  EXPECT_EQ(info.tx_passthrough_32, 0u);
  for (int32_t v : info.tx_passthrough_ranges) EXPECT_EQ(v, 0);
  // The form factor has room for ten microphones but the keys stop at mic_info8, so entries 8 and
  // 9 are not written by any line.
  for (int i = 8; i < 10; ++i) EXPECT_EQ(MicEntry(i), "0 0 0 0");
}

TEST(ParserTest, KeyTableHoldsEachKeyOnceInFieldOrder) {
  std::set<std::string> expected;
  // A new key in the table therefore needs a row in AllKeyExpectations too, and the two counts of
  // 83 must follow.
  for (const KeyExpectation& e : AllKeyExpectations()) expected.insert(e.key);
  std::set<std::string> names;
  size_t last_offset = 0;
  // The first record field may lie at offset 0, which is not greater than the initial last_offset;
  // this flag lets it pass.
  bool first = true;
  for (const hixutil::KeyInfo& key : hixutil::KeyTable()) {
    // insert reports false for a name already present, which is how a duplicate key shows.
    EXPECT_TRUE(names.insert(key.name).second) << key.name;
    // Compared by address: the lookup must return the table's own element, not an equal copy or an
    // earlier duplicate.
    EXPECT_EQ(hixutil::FindKey(key.name), &key);
    // Keys that do not write the record take no part in the offset order or the bounds check.
    if (hixutil::WritesRecord(key)) {
      // Tools print the keys in table order, which follows the record.
      EXPECT_TRUE(first || key.offset > last_offset) << key.name;
      EXPECT_LE(key.offset + key.size, sizeof(us_all_info)) << key.name;
      last_offset = key.offset;
      first = false;
    }
  }
  EXPECT_EQ(hixutil::KeyTable().size(), 83u);
  EXPECT_EQ(names, expected);
  // Lookup is exact: another letter case and a name one character short must both miss.
  EXPECT_EQ(hixutil::FindKey("VEK_DEVICE_ID"), nullptr);
  EXPECT_EQ(hixutil::FindKey("vek_device_i"), nullptr);
}

// The running result and the line status, case by case. The log is the
// lines before the final "End parsing".
struct ResultCase {
  const char* name;
  std::string text;
  // Not a plain count: a good line adds one, a failed conversion sets the result to -1, and later
  // good lines count on from there. Good, bad, good, good runs 1, -1, 0, 1, so a final value of 1
  // does not mean that one line was good.
  int result;
  Lines log;
};

std::string W(const std::string& text) {
  return kParseWarn + text;
}
// The status is -1 when the value ends before anything could be converted, as with [] or a lone
// tab, and 0 when there is text that does not convert, as with [x]. An incomplete microphone entry
// such as "mic_info1 [2]" also gives 0, although its first number is readable.
std::string Failed(int status) {
  return W("sscanf return " + std::to_string(status) + ", Should return 1.");
}

// Text keys and unrecognised keys convert nothing, so the status of the line before still applies.
// After "vek_device_id [x]" each following text line logs the failure again and keeps the result
// at -1, until a number converts. An unrecognised key after a good line adds nothing to the count.
// A microphone or speaker count above the limit is replaced with a warning but still counts as a
// good line.
const std::vector<ResultCase>& ResultCases() {
  static const std::vector<ResultCase> cases = {
      {"good lines are counted",
       "vek_device_id [1]\nvek_frame_file [f]\nvek_tx_ports [1]\n",
       3,
       {}},
      {"comments only", "# one\n#two [3]\n", 0, {}},
      {"blank lines vanish", "\n\n\nvek_device_id [1]\n\n\n", 1, {}},
      {"indented key line is ignored", "  vek_device_id [5]\n", 0, {}},
      {"tab-led line is an unrecognised empty key",
       "\tvek_device_id [5]\n",
       0,
       {W("Unidentified parameter: ")}},
      {"unrecognised first line", "foo [1]\n", 0, {W("Unidentified parameter: foo")}},
      {"unrecognised after good",
       "vek_device_id [1]\nfoo [1]\n",
       1,
       {W("Unidentified parameter: foo")}},
      {"keys are case-sensitive",
       "VEK_DEVICE_ID [1]\n",
       0,
       {W("Unidentified parameter: VEK_DEVICE_ID")}},
      {"bracket glued to the key",
       "vek_device_id[7]\n",
       0,
       {W("Unidentified parameter: vek_device_id[7]")}},
      {"sample rate of letters", "vek_tx_sample_rate [abc]\n", -1, {Failed(0)}},
      {"empty numeric value", "vek_device_id []\n", -1, {Failed(-1)}},
      {"numeric key without value", "vek_device_id\n", -1, {Failed(-1)}},
      {"numeric value of a tab", "vek_device_id [\t]\n", -1, {Failed(-1)}},
      {"numeric value of a single blank", "vek_device_id [ ]\n", -1, {Failed(-1)}},
      {"number followed by text counts", "vek_device_id [12abc]\n", 1, {}},
      {"failing then good numeric", "vek_device_id [x]\nvek_frame_count [2]\n", 0, {Failed(0)}},
      {"text lines carry a failure on",
       "vek_device_id [x]\nvek_frame_file [f]\nvek_tester_frame_file_format [raw]\n",
       -1,
       {Failed(0), Failed(0), Failed(0)}},
      {"unrecognised after failing",
       "vek_device_id [x]\nfoo [1]\n",
       -1,
       {Failed(0), W("Unidentified parameter: foo"), Failed(0)}},
      {"counting resumes from -1",
       "vek_device_id [1]\nvek_device_id [x]\nvek_frame_count [1]\nvek_maxZ [1]\n",
       1,
       {Failed(0)}},
      {"last line fails", "vek_device_id [1]\nvek_maxZ [-]\n", -1, {Failed(0)}},
      {"partial mic entry", "mic_info1 [2]\n", -1, {Failed(0)}},
      {"full mic entry", "mic_info1 [2, 1.5, -0.25]\n", 1, {}},
      {"speaker entry of letters", "speaker_info4 [a, b, c]\n", -1, {Failed(0)}},
      {"too many microphones",
       "num_of_mics [12]\n",
       1,
       {W("num_of_mics(12) is replaced by supported number(10)")}},
      {"too many speakers",
       "num_of_speakers [5]\n",
       1,
       {W("num_of_speakers(5) is replaced by supported number(4)")}},
      {"negative counts stay", "num_of_mics [-3]\nnum_of_speakers [-1]\n", 2, {}},
      {"carriage returns",
       "vek_device_id [5]\r\nvek_frame_file [a]\r\nvek_frame_count\r\n",
       2,
       {W("Unidentified parameter: vek_frame_count\r")}},
      {"no final newline", "vek_frame_file [a]\nvek_device_id [5]", 2, {}},
      {"a NUL byte ends the text",
       std::string("vek_device_id [5]\n") + '\0' + "vek_maxZ [x]\n",
       1,
       {}},
      {"a NUL byte inside a line",
       std::string("vek_device_id [5") + '\0' + "x]\nvek_maxZ [x]\n",
       1,
       {}},
      {"key longer than 255 characters",
       std::string(300, 'k') + " [1]\n",
       0,
       {W("Unidentified parameter: " + std::string(255, 'k'))}},
  };
  return cases;
}

TEST(ParserTest, RunningResultAndStatus) {
  for (const ResultCase& c : ResultCases()) {
    SCOPED_TRACE(c.name);
    // Each case has its own directory and log, so messages from one case cannot enter the
    // comparison of the next.
    TempDir dir;
    LogCapture log;
    us_all_info info;
    EXPECT_EQ(ParseText(dir, c.text, &info), c.result);
    Lines expected = c.log;
    expected.push_back(kEndParsing);
    EXPECT_EQ(log.lines(), expected);
  }
}

// What a short file leaves in one target.
struct FieldCase {
  std::string text;
  // Used only in the failure message; the value itself comes from the getter beside it.
  const char* field;
  Getter actual;
  std::string expected;
};

TEST(ParserTest, ValuesReachTheirFieldsAsConverted) {
  // Worked conversions: 3000000001 fits an unsigned 32-bit long, and its low 16 bits are 24065.
  // 9223372036854775808 saturates at 4294967295, whose low 16 bits are 65535. For the unsigned
  // 32-bit key, -3000000000 wraps to 4294967296 - 3000000000 = 1294967296. A failed conversion
  // leaves the earlier value in place, as the 5 followed by [x] shows, while a sample rate key
  // sets its use flag even then. The frame file format is 0 for exactly "raw" and 1 for other
  // text, including an empty value.
  const std::vector<FieldCase> cases = {
      {"vek_tx_sample_rate [abc]\n", NUM(use_tx), "1"},
      {"vek_tx_sample_rate [abc]\n", NUM(vek_tx_sample_rate), "0"},
      {"vek_tx_sample_rate [48000]\n", NUM(use_rx), "0"},
      {"vek_rx_sample_rate []\n", NUM(use_rx), "1"},
      {"vek_device_id [5]\n", NUM(use_tx), "0"},
      {"vek_tester_frame_file_format [raw]\n", NUM(vek_tester_frame_file_format), "0"},
      {"vek_tester_frame_file_format [ raw ] x\n", NUM(vek_tester_frame_file_format), "0"},
      {"vek_tester_frame_file_format [wav]\n", NUM(vek_tester_frame_file_format), "1"},
      {"vek_tester_frame_file_format [RAW]\n", NUM(vek_tester_frame_file_format), "1"},
      {"vek_tester_frame_file_format []\n", NUM(vek_tester_frame_file_format), "1"},
      {"vek_tester_frame_file_format [raw]\nvek_tester_frame_file_format [rawx]\n",
       NUM(vek_tester_frame_file_format), "1"},
      {"  vek_device_id [5]\n", NUM(vek_device_id), "0"},
      {"vek_device_id\t[7]\n", NUM(vek_device_id), "7"},
      {"vek_device_id = [ -7 ] # note\n", NUM(vek_device_id), "-7"},
      {"vek_device_id [5]\nvek_device_id [6]\n", NUM(vek_device_id), "6"},
      {"vek_device_id [5]\nvek_device_id [x]\n", NUM(vek_device_id), "5"},
      {"vek_device_id [-2147483648]\n", NUM(vek_device_id), "-2147483648"},
      // Numbers beyond a field read as on the 32-bit device, whatever the
      // host: saturated at the range of a 32-bit long (unsigned long for the
      // unsigned keys), then the field's low bits.
      {"vek_device_id [4294967301]\n", NUM(vek_device_id), "2147483647"},
      {"vek_device_id [2147483648]\n", NUM(vek_device_id), "2147483647"},
      {"vek_device_id [-2147483649]\n", NUM(vek_device_id), "-2147483648"},
      {"vek_device_id [99999999999999999999999]\n", NUM(vek_device_id), "2147483647"},
      {"vek_tx_sample_rate [3000000000]\n", NUM(vek_tx_sample_rate), "2147483647"},
      {"vek_rx_sample_rate [9223372036854775808]\n", NUM(vek_rx_sample_rate), "2147483647"},
      {"vek_rx_sample_rate [-9223372036854775809]\n", NUM(vek_rx_sample_rate), "-2147483648"},
      {"ps_idle_detect_port [3000000000]\n", NUM(ps_idle_detect_port), "2147483647"},
      {"vek_tamo_event_out_port [-3000000000]\n", NUM(vek_tamo_event_out_port), "-2147483648"},
      {"vek_tx_sample_width [65537]\n", NUM(vek_tx_sample_width), "1"},
      {"vek_tx_sample_width [-1]\n", NUM(vek_tx_sample_width), "65535"},
      {"vek_tx_sample_width [3000000001]\n", NUM(vek_tx_sample_width), "24065"},
      {"vek_rx_port_count [9223372036854775808]\n", NUM(vek_rx_port_count), "65535"},
      {"vek_event_type [4294967295]\n", NUM(vek_event_type), "4294967295"},
      {"vek_event_type [-1]\n", NUM(vek_event_type), "4294967295"},
      {"vek_event_type [3000000000]\n", NUM(vek_event_type), "3000000000"},
      {"vek_event_type [-3000000000]\n", NUM(vek_event_type), "1294967296"},
      {"vek_event_type [4294967296]\n", NUM(vek_event_type), "4294967295"},
      {"vek_event_type [9223372036854775808]\n", NUM(vek_event_type), "4294967295"},
      {"vek_tx_ports = [ 1, 2, 3 ]  # TX\n", TXT(vek_tx_ports), "1, 2, 3"},
      {"vek_tx_ports [\t1\t]\n", TXT(vek_tx_ports), "\t1\t"},
      {"vek_frame_file\n", TXT(vek_frame_file), ""},
      {"vek_frame_file [abcdef]\nvek_frame_file [xy]\n", TXT(vek_frame_file), "xy"},
      {"vek_frame_file [a b]\r\n", TXT(vek_frame_file), "a b"},
      {"vek_frame_file [a b\r\n", TXT(vek_frame_file), "a b\r"},
      {"vek_frame_file [" + std::string(300, 'a') + "]\n", TXT(vek_frame_file),
       std::string(255, 'a')},
      {"vek_frame_file [" + std::string(300, 'a') + "\n", TXT(vek_frame_file),
       std::string(255, 'a')},
      {"vek_frame_file [" + std::string(250, 'a') + std::string(10, ' ') + "b]\n",
       TXT(vek_frame_file), std::string(250, 'a')},
      {"ps_act_state_params [" + std::string(300, 'b') + "]\n", TXT(ps_act_state_params),
       std::string(99, 'b')},
      {"ps_idle_detect_info [" + std::string(99, 'c') + "]\n", TXT(ps_idle_detect_info),
       std::string(99, 'c')},
      {"num_of_mics [12]\n", "num_of_mics",
       [](const us_all_info&) { return std::to_string(form_factor.num_of_mics); }, "10"},
      {"num_of_speakers [3000000000]\n", "num_of_speakers",
       [](const us_all_info&) { return std::to_string(form_factor.num_of_speakers); }, "4"},
      {"num_of_speakers [-2]\n", "num_of_speakers",
       [](const us_all_info&) { return std::to_string(form_factor.num_of_speakers); }, "-2"},
  };
  for (const FieldCase& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    // form_factor outlives each case and a parse does not clear it; without the reset a row could
    // pass on a count left by the row before.
    hixutil::ResetLayoutForTesting();
    TempDir dir;
    us_all_info info;
    // The return value is left unchecked because several rows fail to convert by design;
    // RunningResultAndStatus covers the results.
    ParseText(dir, c.text, &info);
    EXPECT_EQ(c.actual(info), c.expected) << c.field;
  }
}

TEST(ParserTest, ClearsTheWholeRecordFirst) {
  TempDir dir;
  us_all_info info;
  // A non-zero fill makes any byte the parser fails to clear visible.
  memset(&info, 0xAB, sizeof(info));
  ASSERT_EQ(ParseText(dir, "vek_maxZ [3]\n", &info), 1);
  us_all_info expected;
  // memset rather than member initialisation, so that padding bytes are zero as well; the memcmp
  // below compares those too.
  memset(&expected, 0, sizeof(expected));
  expected.vek_maxZ = 3;
  EXPECT_EQ(memcmp(&info, &expected, sizeof(info)), 0);

  // A second parse into the same record starts from zero again.
  ASSERT_EQ(ParseText(dir, "vek_frame_file [x]\n", &info), 1);
  EXPECT_EQ(info.vek_maxZ, 0);
}

TEST(ParserTest, TextFieldsAreZeroedPastTheirText) {
  TempDir dir;
  us_all_info info;
  // The longer text goes first, so that "cdef" would remain behind "xy" if the second store wrote
  // only its own characters and a terminator.
  ParseText(dir, "vek_frame_file [abcdef]\nvek_frame_file [xy]\n", &info);
  // The initialiser zero-fills the other 254 bytes, which makes this the exact image of a cleared
  // field.
  char expected[256] = "xy";
  EXPECT_EQ(memcmp(info.vek_frame_file, expected, sizeof(expected)), 0);
}

TEST(ParserTest, FormFactorKeysAmendTheFormFactorWithoutClearingIt) {
  // These non-zero values surround the one entry the file writes: a count, the neighbouring
  // microphone and a speaker. A parse that cleared or overran the form factor would change one of
  // them.
  form_factor.num_of_mics = 3;
  form_factor.mic_port_ids[1] = 7;
  form_factor.speaker_port_ids[0] = 9;
  TempDir dir;
  us_all_info info;
  ASSERT_EQ(ParseText(dir, "mic_info1 [2, 1.5, -0.25]\n", &info), 1);
  EXPECT_EQ(form_factor.num_of_mics, 3);
  // An entry supplies a port and two coordinates; the third coordinate reads as 0.
  EXPECT_EQ(MicEntry(0), "2 1.5 -0.25 0");
  EXPECT_EQ(form_factor.mic_port_ids[1], 7);
  EXPECT_EQ(form_factor.speaker_port_ids[0], 9);
}

TEST(ParserTest, TenMicrophonesWithEightEntriesLeaveTheLastTwoZero) {
  TempDir dir;
  us_all_info info;
  // Ten is the supported maximum, so the count is kept without being replaced.
  std::string text = "num_of_mics [10]\n";
  for (int i = 1; i <= 8; ++i) {
    text += "mic_info" + std::to_string(i) + " [" + std::to_string(i) + ", 1, 2]\n";
  }
  // One count line plus eight entries gives 9.
  ASSERT_EQ(ParseText(dir, text, &info), 9);
  EXPECT_EQ(form_factor.num_of_mics, 10);
  EXPECT_EQ(MicEntry(7), "8 1 2 0");
  EXPECT_EQ(MicEntry(8), "0 0 0 0");
  EXPECT_EQ(MicEntry(9), "0 0 0 0");
}

TEST(ParserTest, ReadsFromTheStartAndLeavesTheFileOpen) {
  TempDir dir;
  std::string path = dir.write("a.cfg", "vek_device_id [4]\nvek_maxZ [5]\n");
  FILE* file = fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  // With the position at the end, a parser that read from where the stream stands would find
  // nothing.
  fseek(file, 0, SEEK_END);
  us_all_info info;
  EXPECT_EQ(hix_util_parse_cfg_file(file, &info), 2);
  EXPECT_EQ(info.vek_device_id, 4);
  // Still open: usable, and closed once by its owner.
  EXPECT_EQ(fseek(file, 0, SEEK_SET), 0);
  // Reading a character after the rewind shows that the stream still works, not merely that the
  // pointer is non-null.
  EXPECT_EQ(fgetc(file), 'v');
  EXPECT_EQ(fclose(file), 0);
}

TEST(ParserTest, MissingArgumentsAreRefused) {
  TempDir dir;
  LogCapture log;
  us_all_info info;
  memset(&info, 0xAB, sizeof(info));
  us_all_info before = info;
  // A null file is refused before the record is touched, unlike an unreadable stream, which leaves
  // the record cleared.
  EXPECT_EQ(hix_util_parse_cfg_file(nullptr, &info), -1);
  EXPECT_EQ(memcmp(&info, &before, sizeof(info)), 0);

  FILE* file = fopen(dir.write("a.cfg", "vek_device_id [4]\n").c_str(), "r");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(hix_util_parse_cfg_file(file, nullptr), -1);
  fclose(file);
  // Both refusals return at once: each logs its warning and no end message follows.
  EXPECT_EQ(log.lines(), (Lines{W("Null parameter."), W("Null parameter.")}));
}

// Streams from which nothing can be read: -1, the record cleared, and the
// read failure logged before the end message.
void ExpectNothingRead(FILE* file) {
  // The capture starts here, so it sees only this parse. The caller keeps the stream and must
  // close it.
  LogCapture log;
  us_all_info info;
  // The fill separates a record that was cleared from one that merely happened to be zero.
  memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(hix_util_parse_cfg_file(file, &info), -1);
  us_all_info zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&info, &zero, sizeof(info)), 0);
  EXPECT_EQ(log.lines(), (Lines{W("fread return 0"), kEndParsing}));
}

TEST(ParserTest, EmptyFileReadsNothing) {
  TempDir dir;
  FILE* file = fopen(dir.write("empty.cfg", "").c_str(), "r");
  ASSERT_NE(file, nullptr);
  ExpectNothingRead(file);
  fclose(file);
}

TEST(ParserTest, PipeCannotBeSoughtAndReadsNothing) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const char text[] = "vek_device_id [4]\n";
  // The text is really there to be read, so the failure comes from the missing seek and not from
  // an empty pipe. It is short enough for the pipe's buffer, so the write does not wait for a
  // reader.
  ASSERT_EQ(write(fds[1], text, sizeof(text) - 1), static_cast<ssize_t>(sizeof(text) - 1));
  // With the writing end closed, a read would reach end of file instead of blocking the test.
  close(fds[1]);
  FILE* file = fdopen(fds[0], "r");
  ASSERT_NE(file, nullptr);
  ExpectNothingRead(file);
  // fdopen handed the descriptor to the stream, so this also closes fds[0]; closing it separately
  // would be a double close.
  fclose(file);
}

TEST(ParserTest, WriteOnlyStreamReadsNothing) {
  TempDir dir;
  std::string path = dir.write("a.cfg", "vek_device_id [4]\n");
  // Append mode keeps the 18 bytes of text but allows no reading. Mode "w" would empty the file
  // and only repeat the empty-file case.
  FILE* file = fopen(path.c_str(), "a");
  ASSERT_NE(file, nullptr);
  ExpectNothingRead(file);
  fclose(file);
}

TEST(ParserTest, DirectoryIsNotSizedAndReadsNothing) {
  TempDir dir;
  // On Linux a directory opens for reading without an error; it is the read that fails.
  FILE* file = fopen(dir.path().c_str(), "r");
  ASSERT_NE(file, nullptr);
  ExpectNothingRead(file);  // not an allocation of LONG_MAX bytes
  fclose(file);
}

// Fills every block malloc hands out with a letter while it lives, so that
// bytes a reader never received read as a key rather than as zeros.
class FilledAllocations {
 public:
  // glibc fills new blocks with the complement of this byte. 'x' is 0x78, so passing 0x87 makes
  // the blocks hold 'x'.
  FilledAllocations() { mallopt(M_PERTURB, 'x' ^ 0xFF); }
  // The setting applies to the whole process, so it is switched off again as soon as the object
  // leaves its scope.
  ~FilledAllocations() { mallopt(M_PERTURB, 0); }
};

// What is parsed is what the stream gave, never a size it claimed; a read
// that ends on an error is a failed read, not a shorter file.
TEST(ParserTest, ReadsWhatTheStreamGives) {
  // 18 bytes for the first line and 13 for the second: 31 in all, the number in the read error
  // message.
  const std::string text = "vek_device_id [4]\nvek_maxZ [5]\n";
  struct Case {
    const char* name;
    TextStream stream;
    int result;
    Lines log;
  };
  // The stream values are its text, whether reading ends in an error, and the size it claims, with
  // -1 for one that cannot seek. A claim of 18 covers exactly the first line, so the second is not
  // parsed and the result is 1.
  const Case cases[] = {
      {"claims more than it has", {text, false, 4096}, 2, {kEndParsing}},
      {"claims less than it has", {text, false, 18}, 1, {kEndParsing}},
      {"cannot seek", {text, false, -1}, -1, {W("fread return 0"), kEndParsing}},
      {"error after the text",
       {text, true, 4096},
       -1,
       {W("fread failed after 31 bytes, Input/output error"), kEndParsing}},
      {"error before any text", {"", true, 4096}, -1, {W("fread return 0"), kEndParsing}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows are const and the stream needs a writable object. This copy must outlive the file,
    // which is closed before the loop body ends.
    TextStream stream = c.stream;
    FILE* file = hixutil_test::OpenTextStream(&stream);
    ASSERT_NE(file, nullptr);
    LogCapture log;
    us_all_info info;
    memset(&info, 0xAB, sizeof(info));
    {
      // Only the parse runs with filled blocks. With 4096 bytes claimed and 31 given, treating the
      // remainder as text would yield an unidentified key of 'x' letters and an extra log line.
      FilledAllocations filled;
      EXPECT_EQ(hix_util_parse_cfg_file(file, &info), c.result);
    }
    fclose(file);
    EXPECT_EQ(log.lines(), c.log);
    // On every failure the record stays cleared.
    EXPECT_EQ(info.vek_device_id, c.result == -1 ? 0 : 4);
    // The second line's value is present only in the case that delivered both lines.
    EXPECT_EQ(info.vek_maxZ, c.result == 2 ? 5 : 0);
  }
}

// A stream that claims to be as long as a file can be, so that its buffer
// cannot be allocated.
ssize_t HugeRead(void*, char*, size_t) {
  // Zero means end of file to stdio, so a read from this stream yields no data.
  return 0;
}
int HugeSeek(void* cookie, off64_t* offset, int whence) {
  // The cookie is the current position. A seek must write the resulting position back through
  // offset and return 0; SEEK_CUR leaves the position as it is and so just reports it.
  auto* pos = static_cast<off64_t*>(cookie);
  if (whence == SEEK_END) *pos = LONG_MAX;
  if (whence == SEEK_SET) *pos = *offset;
  *offset = *pos;
  return 0;
}

TEST(ParserTest, UnallocatableSizeIsReported) {
  // The stream keeps a pointer to this variable, so it has to live until fclose.
  off64_t pos = 0;
  // The handlers are read, write, seek and close. The stream is only read, and the cookie is a
  // local variable, so there is nothing to write or release.
  cookie_io_functions_t io = {HugeRead, nullptr, HugeSeek, nullptr};
  FILE* file = fopencookie(&pos, "r", io);
  ASSERT_NE(file, nullptr);
  // An allocation failure returns early: one message and no "End parsing", unlike a failed read.
  LogCapture log;
  us_all_info info;
  memset(&info, 0xAB, sizeof(info));
  EXPECT_EQ(hix_util_parse_cfg_file(file, &info), -1);
  EXPECT_EQ(info.vek_device_id, 0);  // already cleared
  // The size does not fit the message's int; it shows as INT_MAX.
  EXPECT_EQ(log.lines(), Lines{W("Could not alloc 2147483647 bytes for TAMO calib. Abort.")});
  fclose(file);
}

// Every text field holds a NUL inside its capacity, and the counts stay
// within their limits.
void ExpectSound(const us_all_info& info) {
  // Fields are reached as raw bytes through the table's offsets, so a text key added to the table
  // is checked without a change here.
  const auto* record = reinterpret_cast<const unsigned char*>(&info);
  for (const hixutil::KeyInfo& key : hixutil::KeyTable()) {
    if (key.kind == hixutil::KeyKind::kText256 || key.kind == hixutil::KeyKind::kText100) {
      EXPECT_NE(memchr(record + key.offset, '\0', key.size), nullptr) << key.name;
    }
  }
  // Only the upper limit is checked, because the parser keeps negative counts as they are.
  EXPECT_LE(form_factor.num_of_mics, 10);
  EXPECT_LE(form_factor.num_of_speakers, 4);
}

TEST(ParserTest, BinaryGarbageIsSurvived) {
  // The seed is fixed and the generator's sequence is set by the C++ standard, so a failing input
  // comes back on the next run.
  std::mt19937 random(20240611);
  // Bytes weighted towards the characters the format gives meaning to.
  const std::string special = "\n\n\n[[]] \t\r#,-0123456789";
  auto garbage = [&](size_t length, bool with_nul) {
    std::string text;
    for (size_t i = 0; i < length; ++i) {
      // About one character in three comes from the special set, where newlines and brackets are
      // repeated to make them more frequent; the others are arbitrary bytes.
      char c = random() % 3 == 0 ? special[random() % special.size()]
                                 : static_cast<char>(random() % 256);
      // A NUL ends the parsed text, so one early in the file would leave the rest untested.
      if (c == '\0' && !with_nul) c = '\x01';
      text += c;
    }
    return text;
  };
  // Every key with a garbage value, and pure garbage.
  std::vector<std::string> files;
  for (int round = 0; round < 4; ++round) {
    std::string text;
    for (const hixutil::KeyInfo& key : hixutil::KeyTable()) {
      // Lengths run up to 399, past the 255 characters a value can keep. A newline in the garbage
      // ends the line early, and what follows is parsed as further lines.
      text += std::string(key.name) + " [" + garbage(random() % 400, false) + "]\n";
    }
    files.push_back(text);
  }
  files.push_back(garbage(1 << 16, false));
  files.push_back(garbage(1 << 16, true));

  for (const std::string& text : files) {
    TempDir dir;
    LogCapture log;
    us_all_info info;
    int result = ParseText(dir, text, &info);
    // Also catches the -100 that ParseText returns when the file cannot be opened.
    EXPECT_GE(result, -1);
    // Asserted first, since back() on an empty vector is undefined.
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines().back(), kEndParsing);
    ExpectSound(info);
  }
}

}  // namespace
