// What hixutil-check tells of a value that start-up reads otherwise than
// written, against what the parser stores for it: each line of the table
// goes to the checker's pass and to the parser, and the number (or entry)
// that the parser stores must be the row's, and the one the warning names.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/key_table.h"
#include "config/parse.h"
#include "hixutil/config.h"
#include "support/log_capture.h"
#include "tools/check/line_pass.h"
#include "tools/check/report.h"

namespace {

struct Row {
  std::string line;
  std::string stored;   // what the parser stores: a number, or "port P at (X, Y)"
  std::string warning;  // the checker's warning of the line; empty for none
};

const hixutil::KeyInfo& KeyOf(const std::string& line) {
  const hixutil::KeyInfo* key = hixutil::FindKey(line.substr(0, line.find(' ')).c_str());
  EXPECT_NE(key, nullptr) << line;
  static const hixutil::KeyInfo none = {"", hixutil::KeyKind::kText256, 0, 0, 0, 0};
  return key != nullptr ? *key : none;
}

std::string Entry(int32_t port, const float* xy) {
  char text[96];
  snprintf(text, sizeof(text), "port %d at (%g, %g)", port, static_cast<double>(xy[0]),
           static_cast<double>(xy[1]));
  return text;
}

// What the parser stores for the row's key.
std::string Stored(const Row& row) {
  hixutil_test::LogCapture log;
  std::string text = row.line + "\n";
  FILE* file = fmemopen(&text[0], text.size(), "r");
  if (file == nullptr) return "(no file)";
  us_all_info info;
  FormStruct form = {};
  hixutil::ParseConfig(file, &info, &form);
  fclose(file);
  const hixutil::KeyInfo& key = KeyOf(row.line);
  const auto* record = reinterpret_cast<const unsigned char*>(&info);
  int32_t i32;
  uint32_t u32;
  uint16_t u16;
  switch (key.kind) {
    case hixutil::KeyKind::kInt32:
    case hixutil::KeyKind::kSampleRate:
      memcpy(&i32, record + key.offset, sizeof(i32));
      return std::to_string(i32);
    case hixutil::KeyKind::kUint16:
      memcpy(&u16, record + key.offset, sizeof(u16));
      return std::to_string(u16);
    case hixutil::KeyKind::kUint32:
      memcpy(&u32, record + key.offset, sizeof(u32));
      return std::to_string(u32);
    case hixutil::KeyKind::kCount:
      memcpy(&i32, reinterpret_cast<const unsigned char*>(&form) + key.offset, sizeof(i32));
      return std::to_string(i32);
    case hixutil::KeyKind::kMicEntry:
      return Entry(form.mic_port_ids[key.arg], form.mic_coords[key.arg]);
    case hixutil::KeyKind::kSpeakerEntry:
      return Entry(form.speaker_port_ids[key.arg], form.speaker_coords[key.arg]);
    default:
      return "(not a number)";
  }
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // Text after the number, which start-up ignores.
      {"vek_tx_sample_rate [16x]", "16",
       "vek_tx_sample_rate: start-up reads 16 from '16x': it ignores 'x' after the number"},
      {"vek_device_id [1x6]", "1",
       "vek_device_id: start-up reads 1 from '1x6': it ignores 'x6' after the number"},
      {"vek_device_id [5 6]", "5",
       "vek_device_id: start-up reads 5 from '5 6': it ignores ' 6' after the number"},
      {"vek_maxZ [1.5]", "1",
       "vek_maxZ: start-up reads 1 from '1.5': it ignores '.5' after the number"},
      // A hexadecimal number: start-up reads its 0.
      {"vek_rx_sample_rate [0x10]", "0",
       "vek_rx_sample_rate: start-up reads 0 from '0x10': it reads decimal numbers only, so it "
       "ignores 'x10' after the 0; write 16 for 0x10"},
      {"vek_device_id [-0XfF]", "0",
       "vek_device_id: start-up reads 0 from '-0XfF': it reads decimal numbers only, so it "
       "ignores 'XfF' after the 0; write -255 for -0XfF"},
      {"vek_device_id [0x]", "0",
       "vek_device_id: start-up reads 0 from '0x': it ignores 'x' after the number"},
      // Out of the field's range: saturated as strtol and strtoul do with a
      // 32-bit long, then cut to the field.
      {"vek_tx_sample_width [99999999999999999999]", "65535",
       "vek_tx_sample_width: start-up reads 65535 from '99999999999999999999': "
       "99999999999999999999 is outside 0 to 65535, the range of its field"},
      {"vek_tx_sample_width [70000]", "4464",
       "vek_tx_sample_width: start-up reads 4464 from '70000': 70000 is outside 0 to 65535, the "
       "range of its field"},
      {"vek_tx_port_count [-1]", "65535",
       "vek_tx_port_count: start-up reads 65535 from '-1': -1 is outside 0 to 65535, the range of "
       "its field"},
      {"vek_event_type [-1]", "4294967295",
       "vek_event_type: start-up reads 4294967295 from '-1': -1 is outside 0 to 4294967295, the "
       "range of its field"},
      {"vek_event_type [4294967296]", "4294967295",
       "vek_event_type: start-up reads 4294967295 from '4294967296': 4294967296 is outside 0 to "
       "4294967295, the range of its field"},
      {"vek_device_id [2147483648]", "2147483647",
       "vek_device_id: start-up reads 2147483647 from '2147483648': 2147483648 is outside "
       "-2147483648 to 2147483647, the range of its field"},
      {"vek_tx_sample_rate [-2147483649]", "-2147483648",
       "vek_tx_sample_rate: start-up reads -2147483648 from '-2147483649': -2147483649 is outside "
       "-2147483648 to 2147483647, the range of its field"},
      {"vek_device_id [0099999999999x]", "2147483647",
       "vek_device_id: start-up reads 2147483647 from '0099999999999x': 99999999999 is outside "
       "-2147483648 to 2147483647, the range of its field; it ignores 'x' after the number"},
      // One whole number that its field holds: no warning.
      {"vek_device_id [-2147483648]", "-2147483648", ""},
      {"vek_event_type [4294967295]", "4294967295", ""},
      {"vek_tx_sample_width [65535]", "65535", ""},
      {"vek_device_id [+7]", "7", ""},
      {"vek_device_id [007]", "7", ""},
      {"vek_device_id [-0]", "0", ""},
      {"vek_device_id [\t5\t]", "5", ""},
      {"vek_device_id [5]\r", "5", ""},
      {"vek_rx_sample_rate [192000]", "192000", ""},
      // A value that does not convert fails its line instead.
      {"vek_device_id [x]", "0", ""},
      {"vek_device_id []", "0", ""},
      // Counts: the limit applies after the number is read.
      {"num_of_mics [99999999999]", "10",
       "num_of_mics: start-up reads 2147483647 from '99999999999': 99999999999 is outside "
       "-2147483648 to 2147483647, the range of its field"},
      {"num_of_speakers [3 speakers]", "3",
       "num_of_speakers: start-up reads 3 from '3 speakers': it ignores ' speakers' after the "
       "number"},
      // Form-factor entries: three numbers, PORT, X, Y.
      {"mic_info2 [2, 68,5, 0.0]", "port 2 at (68, 5)",
       "mic_info2: start-up reads port 2 at (68, 5) from '2, 68,5, 0.0': it ignores ', 0.0' "
       "after the entry's three numbers (an entry is PORT, X, Y, with '.' as the decimal point)"},
      {"speaker_info4 [5, 1, 2 x]", "port 5 at (1, 2)",
       "speaker_info4: start-up reads port 5 at (1, 2) from '5, 1, 2 x': it ignores ' x' after "
       "the entry's three numbers"},
      {"mic_info3 [3, 1e99, 2]", "port 3 at (inf, 2)",
       "mic_info3: start-up reads port 3 at (inf, 2) from '3, 1e99, 2': a coordinate is not a "
       "finite number"},
      {"mic_info4 [99999999999, 1, 2]", "port 2147483647 at (1, 2)",
       "mic_info4: start-up reads port 2147483647 at (1, 2) from '99999999999, 1, 2': the port "
       "99999999999 is outside -2147483648 to 2147483647"},
      {"mic_info1 [2, 1.5, -0.25]", "port 2 at (1.5, -0.25)", ""},
      {"speaker_info1 [1 , 2 , 3]", "port 1 at (2, 3)", ""},
      {"mic_info5 [+05,1,2]", "port 5 at (1, 2)", ""},
      // An entry that does not hold all three fails its line instead.
      {"mic_info8 [2]", "port 2 at (0, 0)", ""},
      {"mic_info8 [2, 1, y]", "port 2 at (1, 0)", ""},
  };
  return rows;
}

TEST(CheckNumbersTest, TellsWhatStartUpReadsWhereItIsNotAsWritten) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Stored(row), row.stored) << "the parser";
    check::FileReport report("a.cfg", "configuration", 0);
    check::WalkLines({row.line, false}, &report);
    std::vector<const check::Diagnostic*> found;
    for (const check::Diagnostic& d : report.diagnostics) {
      if (d.rule == check::Rule::kNumberNotAsWritten || d.rule == check::Rule::kEntryNotAsWritten)
        found.push_back(&d);
    }
    if (row.warning.empty()) {
      EXPECT_TRUE(found.empty()) << found[0]->text;
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    const check::Diagnostic& d = *found[0];
    EXPECT_EQ(d.text, row.warning);
    EXPECT_FALSE(d.error);
    EXPECT_EQ(d.line, 1);
    EXPECT_EQ(d.key, KeyOf(row.line).name);
    EXPECT_FALSE(d.expected.has_value());
    // What the warning says start-up reads is what the parser stores (a
    // count before its limit).
    if (KeyOf(row.line).kind != hixutil::KeyKind::kCount) {
      ASSERT_TRUE(d.actual.has_value());
      EXPECT_EQ(*d.actual, row.stored);
    }
  }
}

// An entry that does not hold all three numbers fails its line, and the
// failure says what start-up reads from it: the fill stores each value as
// it converts it.
TEST(CheckNumbersTest, AnEntryReadInPartSaysWhatStartUpReads) {
  const std::vector<Row> rows = {
      {"mic_info8 [2]", "port 2 at (0, 0)",
       "mic_info8: [2] is not an entry PORT, X, Y; start-up reads port 2 from it and leaves the "
       "rest of the entry as it was"},
      {"speaker_info2 [6, 1.5 2]", "port 6 at (1.5, 0)",
       "speaker_info2: [6, 1.5 2] is not an entry PORT, X, Y; start-up reads port 6 and x 1.5 "
       "from it and leaves the rest of the entry as it was"},
      {"mic_info1 [x, 1, 2]", "port 0 at (0, 0)",
       "mic_info1: [x, 1, 2] is not an entry PORT, X, Y"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    EXPECT_EQ(Stored(row), row.stored) << "the parser";
    check::FileReport report("a.cfg", "form factor", 0);
    const check::FileText text = {row.line, false};
    const check::Pass pass = check::WalkLines(text, &report);
    check::ReportParse(pass, false, {}, &report);
    ASSERT_EQ(report.diagnostics.size(), 1u);
    EXPECT_EQ(report.diagnostics[0].rule, check::Rule::kFailedLine);
    EXPECT_EQ(report.diagnostics[0].text, row.warning);
  }
}

}  // namespace
