// hixutil-check's reading of a form factor against what start-up makes of
// it: the counts against the entries that the file gives, and what the
// library's position queries then find.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "config/layout.h"
#include "config/parse.h"
#include "hixutil/config.h"
#include "support/log_capture.h"
#include "tools/check/line_pass.h"
#include "tools/check/report.h"

namespace {

// The form factor that start-up loads from `text`: cleared, then parsed.
FormStruct Load(std::string text) {
  hixutil_test::LogCapture log;
  FormStruct form = {};
  FILE* file = fmemopen(&text[0], text.size(), "r");
  if (file == nullptr) return form;
  us_all_info scratch;
  hixutil::ParseConfig(file, &scratch, &form);
  fclose(file);
  return form;
}

bool CountRule(check::Rule rule) {
  return rule == check::Rule::kCountWithoutEntries || rule == check::Rule::kEntryBeyondCount ||
         rule == check::Rule::kNegativeCount || rule == check::Rule::kDuplicatePort;
}

// The checker's diagnostics of the counts, each as "LINE: TEXT".
std::vector<std::string> CountDiagnostics(const std::string& text,
                                          std::vector<check::Diagnostic>* kept = nullptr) {
  check::FileReport report("ff.cfg", "form factor", 0);
  const check::FileText file = {text, false};
  const check::Pass pass = check::WalkLines(file, &report);
  check::CheckFormFactorCounts(pass, Load(text), &report);
  std::vector<std::string> out;
  for (const check::Diagnostic& d : report.diagnostics) {
    if (!CountRule(d.rule)) continue;
    out.push_back(std::to_string(d.line) + ": " + d.text);
    if (kept != nullptr) kept->push_back(d);
  }
  return out;
}

const std::string kMics =
    "mic_info1 [1, 0.0, 0.0]\nmic_info2 [2, 68.5, 0.0]\nmic_info3 [3, 0.0, 150.25]\n";
const std::string kEight =
    "mic_info1 [1, 0, 0]\nmic_info2 [2, 0, 0]\nmic_info3 [3, 0, 0]\nmic_info4 [4, 0, 0]\n"
    "mic_info5 [5, 0, 0]\nmic_info6 [6, 0, 0]\nmic_info7 [7, 0, 0]\nmic_info8 [8, 0, 0]\n";
const std::string kSpeakers =
    "num_of_speakers [2]\nspeaker_info1 [5, 34, -2]\nspeaker_info2 [6, 34, 152]\n";

struct Row {
  std::string text;
  std::vector<std::string> want;
};

TEST(CheckFormFactorTest, CountsAgainstEntries) {
  const std::vector<Row> rows = {
      // The example's layout: every count matches its entries.
      {"num_of_mics [3]\n" + kMics + kSpeakers, {}},
      {"num_of_mics [4]\n" + kMics + kSpeakers,
       {"1: num_of_mics: start-up counts 4 microphones, but no line gives mic_info4, so "
        "microphone 4 is port 0 at (0, 0)"}},
      {"num_of_mics [6]\nmic_info1 [1, 0, 0]\nmic_info3 [3, 0, 0]\n",
       {"1: num_of_mics: start-up counts 6 microphones, but no line gives mic_info2, mic_info4, "
        "mic_info5 or mic_info6, so microphones 2, 4, 5 and 6 are port 0 at (0, 0)"}},
      // Only eight microphone keys exist.
      {"num_of_mics [8]\n" + kEight, {}},
      {"num_of_mics [9]\n" + kEight,
       {"1: num_of_mics: start-up counts 9 microphones, but only mic_info1 to mic_info8 exist, "
        "so microphone 9 is always port 0 at (0, 0)"}},
      {"num_of_mics [12]\n" + kEight,
       {"1: num_of_mics: start-up counts 10 microphones, but only mic_info1 to mic_info8 exist, "
        "so microphones 9 and 10 are always port 0 at (0, 0)"}},
      {"num_of_speakers [7]\nspeaker_info1 [5, 0, 0]\nspeaker_info2 [6, 0, 0]\n"
       "speaker_info3 [7, 0, 0]\nspeaker_info4 [8, 0, 0]\n",
       {}},
      // Entries beyond the count, which no query reaches.
      {"num_of_mics [2]\n" + kMics,
       {"4: mic_info3: start-up counts 2 microphones (num_of_mics [2] at line 1), so it never "
        "uses this entry"}},
      {kMics.substr(0, kMics.find('\n') + 1),
       {"1: mic_info1: start-up counts no microphones (no line gives num_of_mics, so it stays "
        "0), so it never uses this entry"}},
      {"num_of_speakers [two]\nspeaker_info1 [5, 0, 0]\nvek_device_id [1]\n",
       {"2: speaker_info1: start-up counts no speakers (no line of num_of_speakers converts, so "
        "it stays 0), so it never uses this entry"}},
      {"num_of_mics [-1]\nmic_info1 [1, 0, 0]\n",
       {"1: num_of_mics [-1] is negative: start-up keeps it, and a position query finds no "
        "microphone for any port",
        "2: mic_info1: start-up counts no microphones (num_of_mics [-1] at line 1), so it never "
        "uses this entry"}},
      // A later count line wins; the entries are taken against it.
      {"num_of_mics [1]\n" + kMics + "num_of_mics [3]\n", {}},
      // Two counted entries of one port: the queries find the first.
      {"num_of_mics [3]\nmic_info1 [1, 0, 0]\nmic_info2 [2, 0, 0]\nmic_info3 [1, 9, 9]\n",
       {"4: mic_info3: port 1 is mic_info1's too (line 2), and a position query for port 1 "
        "finds mic_info1, never this entry"}},
      {"num_of_mics [2]\nmic_info1 [1, 0, 0]\nmic_info2 [2, 0, 0]\nmic_info3 [1, 9, 9]\n",
       {"4: mic_info3: start-up counts 2 microphones (num_of_mics [2] at line 1), so it never "
        "uses this entry"}},
      // Nothing of a side: nothing to count.
      {kSpeakers, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(CountDiagnostics(row.text), row.want);
  }
}

TEST(CheckFormFactorTest, MissingEntriesCarryTheCountAndTheEntriesGiven) {
  std::vector<check::Diagnostic> kept;
  CountDiagnostics("num_of_mics [4]\n" + kMics, &kept);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].key, "num_of_mics");
  EXPECT_EQ(kept[0].expected, std::optional<std::string>("4"));
  EXPECT_EQ(kept[0].actual, std::optional<std::string>("3"));
  EXPECT_FALSE(kept[0].error);
  EXPECT_FALSE(kept[0].stops);
}

// Where TX stream position 0 is wired to `port`, what the library's query
// finds: the position, or nothing.
bool Find(const FormStruct& form, uint8_t port, float* xy) {
  hixutil::LayoutStorage storage;
  storage.form = form;
  const hixutil::Layout layout = storage.view();
  hixutil::PublishPorts(layout.tx, &port, 1);
  hixutil_test::LogCapture log;
  float coords[3];
  if (hixutil::MicPosition(layout, 0, coords) != 0) return false;
  xy[0] = coords[0];
  xy[1] = coords[1];
  return true;
}

TEST(CheckFormFactorTest, TheQueriesFindWhatTheDiagnosticsSay) {
  float xy[2];
  // "microphone 4 is port 0 at (0, 0)": a stream port 0 finds it.
  EXPECT_TRUE(Find(Load("num_of_mics [4]\n" + kMics), 0, xy));
  EXPECT_EQ(xy[0], 0.0f);
  EXPECT_FALSE(Find(Load("num_of_mics [3]\n" + kMics), 0, xy));
  // "never uses this entry": mic_info3's port is not found.
  EXPECT_FALSE(Find(Load("num_of_mics [2]\n" + kMics), 3, xy));
  // "finds mic_info1, never this entry".
  ASSERT_TRUE(
      Find(Load("num_of_mics [3]\nmic_info1 [1, 4, 5]\nmic_info2 [2, 0, 0]\nmic_info3 [1, 9, 9]\n"),
           1, xy));
  EXPECT_EQ(xy[0], 4.0f);
  EXPECT_EQ(xy[1], 5.0f);
  // "finds no microphone for any port".
  EXPECT_FALSE(Find(Load("num_of_mics [-1]\nmic_info1 [1, 0, 0]\n"), 1, xy));
}

}  // namespace
