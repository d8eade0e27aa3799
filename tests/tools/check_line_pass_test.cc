// The parser and hixutil-check's pass over a file read every line alike:
// each line of the table goes to both, and what each makes of it (the
// line's kind, whether its value converts, where the value starts and what
// it holds, whether the line sets the status that the running result
// follows) must be what the row says.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "config/parse.h"
#include "hixutil/config.h"
#include "support/log_capture.h"
#include "tools/check/line_pass.h"
#include "tools/check/report.h"

namespace {

constexpr size_t kNone = std::string::npos;  // no "[" after the key
constexpr size_t kElsewhere = kNone - 1;     // a value that is not at the row's start

// The line every reading puts before the line under test: its value does
// not convert, so the status after it is 0.
const std::string kFailing = "vek_device_id [x]\n";

enum class Kind { kIgnored, kUnknown, kKey };

struct Row {
  std::string line;
  Kind kind;
  bool converts;     // key lines: the value converts (text and keywords always do)
  bool sets_status;  // key lines: the line sets the status itself
  size_t value_start;
  std::string value;  // the value as the parser keeps it
};

// What a reader makes of a line: whether it fails standing alone (after
// the status of 1 that a file starts with) and after kFailing.
struct Reading {
  Kind kind = Kind::kIgnored;
  bool converts = false;
  bool fails_alone = false;
  bool fails_after_failure = false;
  size_t value_start = kNone;
  std::string value;
};

Reading Expected(const Row& row) {
  Reading r;
  r.kind = row.kind;
  if (row.kind != Kind::kKey) return r;
  r.converts = row.converts;
  // A line that sets the status fails exactly when it does not convert;
  // one that keeps it fails exactly after a failed line.
  r.fails_alone = row.sets_status && !row.converts;
  r.fails_after_failure = !row.sets_status || !row.converts;
  r.value_start = row.value_start;
  r.value = row.value;
  return r;
}

std::string Describe(const Reading& r) {
  if (r.kind == Kind::kIgnored) return "ignored";
  if (r.kind == Kind::kUnknown) return "unknown key";
  std::string text = "key line; ";
  text += r.converts ? "converts" : "does not convert";
  text += r.fails_alone ? "; fails alone" : "; good alone";
  text += r.fails_after_failure ? "; fails after a failed line" : "; good after a failed line";
  text += "; value ";
  text += r.value_start == kNone        ? "none"
          : r.value_start == kElsewhere ? "elsewhere"
                                        : "at " + std::to_string(r.value_start);
  return text + " [" + r.value + "]";
}

struct Parsed {
  int result;
  bool unknown_key;  // the parser logged the line's key as unidentified
};

Parsed Parse(std::string text) {
  hixutil_test::LogCapture log;
  FILE* file = fmemopen(&text[0], text.size(), "r");
  if (file == nullptr) return {-100, false};
  us_all_info info;
  FormStruct form = {};
  const int result = hixutil::ParseConfig(file, &info, &form);
  fclose(file);
  bool unknown = false;
  for (const std::string& line : log.lines())
    unknown = unknown || line.find("Unidentified parameter") != std::string::npos;
  return {result, unknown};
}

// The parser's reading, from its running result on the line alone and
// after kFailing, and from its line splitter.
Reading ParserReading(const Row& row) {
  Reading r;
  const Parsed alone = Parse(row.line + "\n");
  const Parsed after = Parse(kFailing + row.line + "\n");
  if (alone.unknown_key) {
    r.kind = Kind::kUnknown;
  } else if (alone.result == 0) {  // no line counted
    r.kind = Kind::kIgnored;
  } else {
    r.kind = Kind::kKey;
  }
  if (r.kind != Kind::kKey) return r;
  r.fails_alone = alone.result == -1;
  r.fails_after_failure = after.result == -1;
  // Alone, only a line whose conversion fails fails.
  r.converts = !r.fails_alone;
  std::string line = row.line;
  paramStruct param;
  if (hix_util_parse_line(&line[0], &param) != 0) return Reading();
  r.value = param.value;
  // The splitter gives the value, not its place: the row's start, when
  // the value is the line's text from there.
  if (row.value_start == kNone) {
    r.value_start = r.value.empty() ? kNone : kElsewhere;
  } else {
    const bool there = row.value_start <= row.line.size() &&
                       row.line.compare(row.value_start, r.value.size(), r.value) == 0;
    r.value_start = there ? row.value_start : kElsewhere;
  }
  return r;
}

// The checker's reading, from the key lines of its pass over the line
// alone and after kFailing, and from its diagnostics of other lines.
Reading CheckerReading(const Row& row) {
  Reading r;
  check::FileReport alone_report("a.cfg", "configuration", 0);
  check::FileReport after_report("b.cfg", "configuration", 0);
  const check::FileText alone_text = {row.line, false};
  const check::FileText after_text = {kFailing + row.line, false};
  const check::Pass alone = check::WalkLines(alone_text, &alone_report);
  const check::Pass after = check::WalkLines(after_text, &after_report);
  if (alone.keys.empty()) {
    // A line the parser skips is quiet or told as ignored; every other
    // line without a known key is told as an unknown or an empty key.
    for (const check::Diagnostic& d : alone_report.diagnostics) {
      if (d.text.find("start-up ignores it") == std::string::npos) r.kind = Kind::kUnknown;
    }
    return r;
  }
  if (alone.keys.size() != 1 || after.keys.size() != 2) return Reading();
  const check::KeyLine& k = alone.keys[0];
  r.kind = Kind::kKey;
  r.converts = k.converts;
  r.fails_alone = k.fails;
  r.fails_after_failure = after.keys[1].fails;
  r.value_start = k.no_value ? kNone : k.value_at;
  r.value = alone.Value(k);
  // Past kFailing, the value lies as much further into the text.
  const check::KeyLine& later = after.keys[1];
  const size_t later_start = later.no_value ? kNone : later.value_at - kFailing.size();
  if (later_start != r.value_start) r.value_start = kElsewhere;
  return r;
}

Row Unknown(const std::string& line) {
  return {line, Kind::kUnknown, false, false, kNone, ""};
}
Row Ignored(const std::string& line) {
  return {line, Kind::kIgnored, false, false, kNone, ""};
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // Signed, unsigned 16- and 32-bit numbers.
      {"vek_device_id [5]", Kind::kKey, true, true, 15, "5"},
      {"vek_device_id = [ -7 ] # note", Kind::kKey, true, true, 18, "-7"},
      {"vek_device_id\t[7]", Kind::kKey, true, true, 15, "7"},
      {"vek_device_id [12abc]", Kind::kKey, true, true, 15, "12abc"},
      {"vek_device_id [5]\r", Kind::kKey, true, true, 15, "5"},
      {"vek_device_id [x]", Kind::kKey, false, true, 15, "x"},
      {"vek_device_id []", Kind::kKey, false, true, 15, ""},
      {"vek_device_id [   ]", Kind::kKey, false, true, 18, ""},
      {"vek_device_id [\t]", Kind::kKey, false, true, 15, "\t"},
      {"vek_device_id", Kind::kKey, false, true, kNone, ""},
      {"vek_tx_sample_width [65537]", Kind::kKey, true, true, 21, "65537"},
      {"vek_tx_sample_width [-]", Kind::kKey, false, true, 21, "-"},
      {"vek_event_type [-1]", Kind::kKey, true, true, 16, "-1"},
      {"vek_event_type [ ]x", Kind::kKey, false, true, 17, ""},
      // Sample rates and counts, which store more than their number.
      {"vek_tx_sample_rate [abc]", Kind::kKey, false, true, 20, "abc"},
      {"vek_rx_sample_rate [96000]", Kind::kKey, true, true, 20, "96000"},
      {"num_of_mics [12]", Kind::kKey, true, true, 13, "12"},
      {"num_of_speakers [four]", Kind::kKey, false, true, 17, "four"},
      // Form-factor entries.
      {"mic_info1 [2, 1.5, -0.25]", Kind::kKey, true, true, 11, "2, 1.5, -0.25"},
      {"mic_info8 [2]", Kind::kKey, false, true, 11, "2"},
      {"speaker_info4 [a, b, c]", Kind::kKey, false, true, 15, "a, b, c"},
      {"speaker_info1 [1 , 2 , 3]", Kind::kKey, true, true, 15, "1 , 2 , 3"},
      // Text and keyword keys keep the status of the line before them.
      {"vek_frame_file [a b]", Kind::kKey, true, false, 16, "a b"},
      {"vek_frame_file", Kind::kKey, true, false, kNone, ""},
      {"vek_frame_file x [y] [z]", Kind::kKey, true, false, 18, "y"},
      {"vek_frame_file [ a ]x", Kind::kKey, true, false, 17, "a"},
      {"vek_frame_file [a\r", Kind::kKey, true, false, 16, "a\r"},
      {"vek_tx_ports [\t1\t]", Kind::kKey, true, false, 14, "\t1\t"},
      {"vek_rx_pattern [" + std::string(300, 'p') + "]", Kind::kKey, true, false, 16,
       std::string(255, 'p')},
      {"ps_act_state_params [x", Kind::kKey, true, false, 21, "x"},
      {"ps_idle_detect_info [  ]", Kind::kKey, true, false, 23, ""},
      {"vek_tester_frame_file_format [raw]", Kind::kKey, true, false, 30, "raw"},
      {"vek_tester_frame_file_format [RAW]", Kind::kKey, true, false, 30, "RAW"},
      {"vek_tester_frame_file_format", Kind::kKey, true, false, kNone, ""},
      // Lines without a known key, and lines the parser skips.
      Unknown("vek_device_id[7]"),
      Unknown("VEK_DEVICE_ID [1]"),
      Unknown("foo [1]"),
      Unknown("foo"),
      Unknown("\tvek_device_id [5]"),
      Unknown(std::string(300, 'k') + " [1]"),
      Ignored("# vek_device_id [1]"),
      Ignored(" vek_device_id [1]"),
      Ignored("  # indented comment"),
  };
  return rows;
}

TEST(CheckLinePassTest, ReadsEachLineAsTheParserDoes) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.line.substr(0, 40));
    const std::string expected = Describe(Expected(row));
    EXPECT_EQ(Describe(ParserReading(row)), expected) << "the parser";
    EXPECT_EQ(Describe(CheckerReading(row)), expected) << "the checker";
  }
}

}  // namespace
