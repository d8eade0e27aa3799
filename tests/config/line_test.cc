/*
 * Checks how hix_util_parse_line splits one line into a key and a bracketed value. A table pairs
 * each line with the expected return code, name and value, and one loop runs every row against a
 * record filled with a letter, so that a missing terminator or a write on an ignored line shows. A
 * second test passes null arguments.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "hixutil/config.h"

namespace {

// When result is -1 the name and value are not compared; their empty strings only fill the row.
struct LineCase {
  std::string line;
  int result;
  std::string name;
  std::string value;
};

TEST(ParseLineTest, SplitsKeyAndValue) {
  // The value ends at the first closing bracket, or at the end of the line if there is none.
  // Cutting comes before trimming: 250 letters and 20 blanks are cut to 255 characters, and the
  // five blanks left are then trimmed, giving 250.
  const std::vector<LineCase> cases = {
      {"vek_tx_sample_rate [1000]", 0, "vek_tx_sample_rate", "1000"},
      {"vek_tx_ports = [ 1,2 ]  # TX", 0, "vek_tx_ports", "1,2"},
      {"vek_frame_file", 0, "vek_frame_file", ""},
      {"key [ 1, 2, 3 ]", 0, "key", "1, 2, 3"},
      {"key\t[v]", 0, "key", "v"},
      {"key x y [v] z", 0, "key", "v"},
      {"key [a]b]", 0, "key", "a"},
      {"key [a", 0, "key", "a"},
      {"key [", 0, "key", ""},
      {"key []", 0, "key", ""},
      {"key [   ]", 0, "key", ""},
      {"key [ ]", 0, "key", ""},  // a single blank is skipped, not kept
      {"key [ ]x", 0, "key", ""},
      {"key [\ta\t]", 0, "key", "\ta\t"},  // only blanks are skipped and trimmed
      {"key [5]\r", 0, "key", "5"},
      {"key [5\r", 0, "key", "5\r"},
      {"key\r [5]", 0, "key\r", "5"},
      {"key[5]", 0, "key[5]", ""},  // the key runs to the first blank
      {"\tkey [5]", 0, "", "5"},
      {"", 0, "", ""},
      {"key [5]\nmore [6]", 0, "key", "5"},  // a newline ends the line
      {"key\n[5]", 0, "key", ""},
      {"#key [5]", -1, "", ""},
      {" key [5]", -1, "", ""},
      {"\nkey [5]", -1, "", ""},
      // Longer keys and values are cut to 255 characters.
      {std::string(255, 'k') + " [v]", 0, std::string(255, 'k'), "v"},
      {std::string(300, 'k') + " [v]", 0, std::string(255, 'k'), "v"},
      {"k [" + std::string(255, 'v') + "]", 0, "k", std::string(255, 'v')},
      {"k [" + std::string(400, 'v') + "]", 0, "k", std::string(400, 'v').substr(0, 255)},
      {"k [" + std::string(250, 'v') + std::string(20, ' ') + "w]", 0, "k", std::string(250, 'v')},
      {std::string(300, 'k') + " [" + std::string(300, 'v') + "]", 0, std::string(255, 'k'),
       std::string(255, 'v')},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line.substr(0, 40));
    // The parser takes a writable pointer, so it gets a copy that can be compared with the row
    // afterwards.
    std::string line = c.line;
    paramStruct param;
    memset(&param, 'x', sizeof(param));
    ASSERT_EQ(hix_util_parse_line(&line[0], &param), c.result);
    if (c.result == 0) {
      // Both terminators are asserted first, because building a string from an unterminated array
      // would read past it.
      ASSERT_NE(memchr(param.name, '\0', sizeof(param.name)), nullptr);
      ASSERT_NE(memchr(param.value, '\0', sizeof(param.value)), nullptr);
      EXPECT_EQ(std::string(param.name), c.name);
      EXPECT_EQ(std::string(param.value), c.value);
    } else {
      // An ignored line leaves the record as it was.
      paramStruct untouched;
      memset(&untouched, 'x', sizeof(untouched));
      EXPECT_EQ(memcmp(&param, &untouched, sizeof(param)), 0);
    }
    EXPECT_EQ(line, c.line);  // the line itself is not changed
  }
}

TEST(ParseLineTest, MissingArgumentsGiveMinusTwo) {
  char line[] = "key [1]";
  paramStruct param;
  EXPECT_EQ(hix_util_parse_line(nullptr, &param), -2);
  EXPECT_EQ(hix_util_parse_line(line, nullptr), -2);
  EXPECT_EQ(hix_util_parse_line(nullptr, nullptr), -2);
}

}  // namespace
