// What hixutil-check tells of the items of a value list that a reader of it
// takes otherwise than written, against the readers themselves: each row's
// value goes to the library's reader of its key and to the checker's pass,
// and what the reader makes of it must be the row's, and what the warnings
// name.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hixutil/config.h"
#include "stream/setup.h"
#include "support/log_capture.h"
#include "tools/check/line_pass.h"
#include "tools/check/report.h"
#include "validation/validation_internal.h"

namespace {

struct Row {
  std::string key;
  std::string value;
  // What the reader of the key reads: the bytes of hix_util_parse_string2array
  // ("44 7"), set-up's ports and validation's look-ups ("44 | 300 1"), or
  // validation's numbers ("1 2").
  std::string read;
  std::vector<std::string> warnings;  // in order; none for a list read as written
};

std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& item : items) out += (out.empty() ? "" : " ") + item;
  return out;
}

std::vector<char> Text(const std::string& value) {
  std::vector<char> text(256, '\0');
  memcpy(text.data(), value.data(), value.size() < 255 ? value.size() : 255);
  return text;
}

// What the library's reader of the row's key reads from its value.
std::string Read(const Row& row) {
  hixutil_test::LogCapture log;
  std::vector<std::string> out;
  if (row.key.find("transparent_data") != std::string::npos) {
    // As many bytes as the list has items that the reader counts.
    unsigned short items = 0;
    {
      std::vector<char> text = Text(row.value);
      char* save = nullptr;
      for (char* p = strtok_r(text.data(), ",", &save); p != nullptr;
           p = strtok_r(nullptr, ",", &save))
        ++items;
    }
    std::vector<char> text = Text(row.value);
    std::vector<unsigned char> bytes(items + 1u);
    if (hix_util_parse_string2array(items, text.data(), bytes.data()) != 1) return "(fails)";
    for (unsigned short i = 0; i < items; ++i) out.push_back(std::to_string(bytes[i]));
  } else if (row.key.find("_ports") != std::string::npos) {
    std::vector<char> text = Text(row.value);
    uint8_t ports[4] = {};
    const int n = hixutil::ScanPortList(text.data(), ports);
    for (int i = 0; i < n; ++i) out.push_back(std::to_string(ports[i]));
    out.push_back("|");
    // Validation looks up each piece: give it a form factor of no ids, so
    // that the first piece is reported, and read the pieces one by one.
    char* save = nullptr;
    for (char* p = strtok_r(text.data(), ",", &save); p != nullptr;
         p = strtok_r(nullptr, ",", &save)) {
      int32_t v = 0;
      hixutil::ScanInt(p, &v);
      out.push_back(std::to_string(v));
    }
  } else {
    std::vector<char> text = Text(row.value);
    int32_t v[3] = {};
    const int count = row.key == "vek_fuzz_params" ? 3 : 2;
    const int n = hixutil::ScanIntList(text.data(), v, count);
    for (int i = 0; i < n; ++i) out.push_back(std::to_string(v[i]));
  }
  return Joined(out);
}

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      // Byte lists: each item's low byte.
      {"vek_tx_transparent_data",
       "1,300,7abc",
       "1 44 7",
       {"vek_tx_transparent_data: start-up reads 44 from item 2 '300': 300 is outside 0 to 255, so "
        "it keeps the low byte",
        "vek_tx_transparent_data: start-up reads 7 from item 3 '7abc': it ignores 'abc' after the "
        "number"}},
      {"vek_rx_transparent_data",
       "0x10, -1,99999999999",
       "0 255 255",
       {"vek_rx_transparent_data: start-up reads 0 from item 1 '0x10': it reads decimal numbers "
        "only, so it ignores 'x10' after the 0; write 16 for 0x10",
        "vek_rx_transparent_data: start-up reads 255 from item 2 ' -1': -1 is outside 0 to 255, "
        "which it reads as 4294967295, so it keeps the low byte",
        "vek_rx_transparent_data: start-up reads 255 from item 3 '99999999999': 99999999999 is "
        "outside 0 to 255, which it reads as 4294967295, so it keeps the low byte"}},
      {"vek_tx_transparent_data",
       "1,,2",
       "1 2",
       {"vek_tx_transparent_data: start-up skips the empty item after item 1, so the next number "
        "written is item 2"}},
      {"vek_tx_transparent_data",
       ",5",
       "5",
       {"vek_tx_transparent_data: start-up skips the empty item at the start, so the next number "
        "written is item 1"}},
      {"vek_tx_transparent_data", "1, 2 ,255,+3,007,", "1 2 255 3 7", {}},
      // Port lists: set-up's low byte of up to four ports, validation's int32.
      {"vek_tx_ports",
       "300,1",
       "44 1 | 300 1",
       {"vek_tx_ports: stream set-up reads 44 and validation reads 300 from item 1 '300': 300 is "
        "outside 0 to 255, so set-up keeps the low byte"}},
      {"vek_rx_ports",
       "1x,2",
       "1 | 1 2",
       {"vek_rx_ports: start-up reads 1 from item 1 '1x': it ignores 'x' after the number; stream "
        "set-up stops there and reads 1 port, while validation looks up 2 ports"}},
      {"vek_tx_ports",
       "1,,3",
       "1 | 1 3",
       {"vek_tx_ports: an empty item after item 1: stream set-up stops there and reads 1 port, "
        "while validation skips it and looks up 2 ports"}},
      {"vek_tx_ports",
       "1,x",
       "1 | 1 0",
       {"vek_tx_ports: validation reads 0 from item 2 'x': it holds no number, so validation looks "
        "it up as 0; stream set-up stops there and reads 1 port, while validation looks up 2 "
        "ports"}},
      {"vek_rx_ports",
       "99999999999",
       "255 | 2147483647",
       {"vek_rx_ports: stream set-up reads 255 and validation reads 2147483647 from item 1 "
        "'99999999999': 99999999999 is outside 0 to 255, which set-up reads as 4294967295, so "
        "set-up keeps the low byte; 99999999999 is outside -2147483648 to 2147483647, so "
        "validation reads 2147483647"}},
      {"vek_tx_ports", "1 , 2,3,4", "1 2 3 4 | 1 2 3 4", {}},
      // Numbers that validation reads as "%d,%d,...".
      {"vek_tamo_on_screen_size",
       "1 ,2",
       "1",
       {"vek_tamo_on_screen_size: validation reads only 1 of the 2 numbers it needs from '1 ,2', "
        "so it checks none of them: a blank before the comma after item 1 ends its scan"}},
      {"vek_tamo_off_screen_size",
       "-1,,-1",
       "-1",
       {"vek_tamo_off_screen_size: validation reads only 1 of the 2 numbers it needs from "
        "'-1,,-1', so it checks none of them: item 2 is empty"}},
      {"vek_fuzz_params",
       "1,2x,3",
       "1 2",
       {"vek_fuzz_params: validation reads only 2 of the 3 numbers it needs from '1,2x,3', so it "
        "checks none of them: it stops at 'x' after item 2"}},
      {"vek_fuzz_params",
       "1,2,3x",
       "1 2 3",
       {"vek_fuzz_params: validation reads 3 from item 3 '3x': it ignores 'x' after the number"}},
      {"vek_tamo_on_screen_size",
       "99999999999,-5",
       "2147483647 -5",
       {"vek_tamo_on_screen_size: validation reads 2147483647 from item 1 '99999999999': "
        "99999999999 is outside -2147483648 to 2147483647, the range of its number"}},
      {"vek_tamo_on_screen_size",
       "5",
       "5",
       {"vek_tamo_on_screen_size: validation reads only 1 of the 2 numbers it needs from '5', so "
        "it checks none of them: the list holds 1 number"}},
      {"vek_fuzz_params", "1, 2, -3", "1 2 -3", {}},
      // A text key that no list reader reads.
      {"vek_frame_file", "300,1x", "", {}},
  };
  return rows;
}

TEST(CheckListsTest, TellsEachItemThatAReaderTakesOtherwiseThanWritten) {
  for (const Row& row : Rows()) {
    const std::string line = row.key + " [" + row.value + "]";
    SCOPED_TRACE(line);
    if (row.key != "vek_frame_file") {
      EXPECT_EQ(Read(row), row.read) << "the library's reader";
    }
    check::FileReport report("a.cfg", "configuration", 0);
    check::WalkLines({line, false}, &report);
    std::vector<const check::Diagnostic*> found;
    for (const check::Diagnostic& d : report.diagnostics) {
      if (d.rule == check::Rule::kListItemNotAsWritten) found.push_back(&d);
    }
    ASSERT_EQ(found.size(), row.warnings.size());
    for (size_t i = 0; i < found.size(); ++i) {
      const check::Diagnostic& d = *found[i];
      EXPECT_EQ(d.text, row.warnings[i]);
      EXPECT_FALSE(d.error);
      EXPECT_EQ(d.line, 1);
      EXPECT_EQ(d.key, row.key);
      ASSERT_TRUE(d.actual.has_value());
    }
  }
}

// The numbers the warnings name are the reader's: the actual of a byte
// item's warning is its byte, and a short number list's is the count read.
TEST(CheckListsTest, TheActualIsWhatTheReaderReads) {
  check::FileReport report("a.cfg", "configuration", 0);
  check::WalkLines({"vek_tx_transparent_data [9,300]\nvek_fuzz_params [1,x]", false}, &report);
  std::vector<const check::Diagnostic*> found;
  for (const check::Diagnostic& d : report.diagnostics) {
    if (d.rule == check::Rule::kListItemNotAsWritten) found.push_back(&d);
  }
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]->actual, "44");
  EXPECT_FALSE(found[0]->expected.has_value());
  EXPECT_EQ(found[1]->line, 2);
  EXPECT_EQ(found[1]->actual, "1");
  EXPECT_EQ(found[1]->expected, "3");
}

}  // namespace
