// Validation of configuration files as the parser reads them: the reference
// device's form factor and tamo configuration, each case one line changed.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/layout.h"
#include "hixutil/config.h"
#include "hixutil/validation.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "validation_cases.h"

namespace hixutil_validation_test {
namespace {

using hixutil_test::LogCapture;
using hixutil_test::ReadFile;
using hixutil_test::TempDir;

const std::string kFixtures = HIXUTIL_FIXTURES;

// Parses the file at `path` into `info`; false when it cannot be opened or
// the parser fails.
bool Parse(const std::string& path, us_all_info* info) {
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return false;
  // The result is kept so that the file is closed on both outcomes. Only -1 counts as failure.
  const int result = hix_util_parse_cfg_file(file, info);
  fclose(file);
  return result != -1;
}

// Loads the reference form factor into the library's form factor.
void LoadReferenceForm() {
  // The form factor is a global that parsing adds to. Without the reset, a microphone added by one
  // case would still be there in the next.
  hixutil::ResetLayoutForTesting();
  us_all_info scratch;
  // A failed ASSERT leaves only this function, so callers wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well. The scratch record is discarded; the form-factor keys land in the global.
  ASSERT_TRUE(Parse(kFixtures + "/form_factor.cfg", &scratch));
}

// One line of the tamo fixture changed: the line of `key` is replaced by
// `line`, or removed when `line` is empty; a key that the fixture lacks gets
// `line` appended.
struct LineChange {
  std::string key;
  std::string line;
};

// Changes are applied in turn, each to the text the one before it left. Every line that matches
// the key is replaced, and removing a key that is absent changes nothing.
std::string TamoConfig(const std::vector<LineChange>& changes) {
  std::string text = ReadFile(kFixtures + "/tamo.cfg");
  for (const LineChange& change : changes) {
    std::string out;
    bool replaced = false;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // The last line may lack a newline. It is taken up to the end of the text, and the rebuilt
      // text gets a newline there.
      if (end == std::string::npos) end = text.size();
      const std::string current = text.substr(start, end - start);
      // The blank after the key prevents prefix matches: without it, changing
      // vek_tx_transparent_data would also replace the vek_tx_transparent_data_size line.
      // Searching from position 0 accepts a match at the line start only.
      if (current.rfind(change.key + " ", 0) == 0) {
        if (!change.line.empty()) out += change.line + "\n";
        replaced = true;
      } else {
        out += current + "\n";
      }
      start = end + 1;
    }
    if (!replaced && !change.line.empty()) out += change.line + "\n";
    text = out;
  }
  return text;
}

// Ties the hand-written baselines to the fixture files, so that cases run on either describe the
// same device and configuration.
TEST(ValidationFileTest, FixturesParseIntoTheBaselines) {
  ASSERT_NO_FATAL_FAILURE(LoadReferenceForm());
  us_all_info parsed;
  ASSERT_TRUE(Parse(kFixtures + "/tamo.cfg", &parsed));
  const us_all_info expected = Format0Record();
  // The parsed record starts uninitialised, so equality also needs the parser to set the unused
  // tails of the text fields.
  EXPECT_EQ(memcmp(&parsed, &expected, sizeof(parsed)), 0);
  const FormStruct form = ReferenceForm();
  EXPECT_EQ(memcmp(form_factor.mic_port_ids, form.mic_port_ids, sizeof(form.mic_port_ids)), 0);
  EXPECT_EQ(
      memcmp(form_factor.speaker_port_ids, form.speaker_port_ids, sizeof(form.speaker_port_ids)),
      0);
  EXPECT_EQ(form_factor.num_of_mics, form.num_of_mics);
  EXPECT_EQ(form_factor.num_of_speakers, form.num_of_speakers);
}

struct FileCase {
  const char* name;
  const char* daemon_name;
  std::vector<LineChange> changes;
  int result;
  std::vector<std::string> lines;
};

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<FileCase>& FileCases() {
  // The number 4294967295 is 2^32 - 1, which reads as -1 in a signed 32-bit field. At 192000 there
  // are 192 samples per millisecond: 384 is exactly two, while 522 leaves 138 over. Playback port
  // 9 passes once the playback sample rate is gone, so that port rule no longer applies. Port 7 is
  // refused until the file itself adds it as the fifth microphone.
  static const std::vector<FileCase> cases = {
      {"Fixture", "tamo", {}, 0, {}},
      {"DeviceId",
       "tamo",
       {{"vek_device_id", "vek_device_id [2]"}},
       1,
       {Report("vek_device_id", "1", "2")}},
      {"NoCaptureSampleRate",
       "tamo",
       {{"vek_tx_sample_rate", ""}},
       1,
       {Report("vek_tx_sample_rate", "192000", "0")}},
      {"NoPlaybackSampleRate",
       "tamo",
       {{"vek_rx_sample_rate", ""}, {"vek_rx_ports", "vek_rx_ports [9]"}},
       0,
       {}},
      {"Format1Layout",
       "tamo",
       {{"vek_tx_data_format", "vek_tx_data_format [1]"}},
       1,
       {Report("vek_tx_port_data_size", "to be devided without a remainder by vek_tx_sample_rate",
               "522")}},
      {"EventTypeBeyondSignedRange",
       "tamo",
       {{"vek_event_type", "vek_event_type [4294967295]"}},
       1,
       {Report("vek_event_type", "0 or 1 or 2", "-1")}},
      {"TransparentDataShort",
       "tamo",
       {{"vek_tx_transparent_data", "vek_tx_transparent_data [3,0,2]"}},
       1,
       MissingItemLines("3", 3, 4)},
      {"TransparentDataWithInnerBlanks",
       "tamo",
       {{"vek_rx_transparent_data", "vek_rx_transparent_data [ 100, 0, 3, 0 ]"}},
       0,
       {}},
      {"OnScreenSize",
       "tamo",
       {{"vek_tamo_on_screen_size", "vek_tamo_on_screen_size [-1,5]"}},
       1,
       {Report("vek_tamo_on_screen_size", "not negative", "(-1, 5)")}},
      {"FuzzParams",
       "tamo",
       {{"vek_fuzz_params", "vek_fuzz_params [1,-2,3]"}},
       1,
       {Report("vek_fuzz_params", "be positive or 0", "1,-2,3")}},
      {"IdlePort",
       "tamo",
       {{"ps_idle_detect_port", "ps_idle_detect_port [300]"}},
       1,
       {Report("ps_idle_detect_port", "match tx ports", "300")}},
      {"IdlePortForGesture",
       "Gesture",
       {{"ps_idle_detect_port", "ps_idle_detect_port [300]"}},
       0,
       {}},
      {"TxPortNotOnTheDevice",
       "tamo",
       {{"vek_tx_ports", "vek_tx_ports [1,7]"}},
       1,
       {Report("vek_tx_ports", "match form factor ids", "7")}},
      // The file's own form-factor keys add to the loaded form factor.
      {"MicrophoneAddedByTheFile",
       "tamo",
       {{"num_of_mics", "num_of_mics [5]"},
        {"mic_info5", "mic_info5 [7, 1.0, 2.0]"},
        {"vek_tx_ports", "vek_tx_ports [1,7]"},
        {"ps_idle_detect_port", "ps_idle_detect_port [7]"}},
       0,
       {}},
  };
  return cases;
}

class ValidationFileCaseTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(ValidationFileCaseTest, Validates) {
  const FileCase& c = GetParam();
  // Must come before the parse below, which may amend the global form factor.
  ASSERT_NO_FATAL_FAILURE(LoadReferenceForm());
  TempDir dir;
  const std::string path = dir.write("tamo.cfg", TamoConfig(c.changes));
  us_all_info info;
  ASSERT_TRUE(Parse(path, &info));

  // Started after parsing, so lines the parser logs do not count against the expected ones.
  LogCapture log;
  // Takes the global form factor rather than ReferenceForm(), since the file may have added to it.
  // The fixed name stands in for the temporary path to keep the report text predictable.
  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, c.daemon_name, &info, &form_factor), c.result);
  EXPECT_EQ(log.lines(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Files, ValidationFileCaseTest, ::testing::ValuesIn(FileCases()),
                         [](const ::testing::TestParamInfo<FileCase>& p) { return p.param.name; });

}  // namespace
}  // namespace hixutil_validation_test
