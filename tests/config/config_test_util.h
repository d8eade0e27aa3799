// Helpers shared by the configuration tests.
#ifndef HIXUTIL_TESTS_CONFIG_CONFIG_TEST_UTIL_H_
#define HIXUTIL_TESTS_CONFIG_CONFIG_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "hixutil/config.h"
#include "support/temp_dir.h"

namespace hixutil_test {

// The log line prefixes of the parser.
inline const std::string kParseWarn = "W/hix_util: hix_util_parse_cfg_file: ";
inline const std::string kEndParsing = "I/hix_util: hix_util_parse_cfg_file: End parsing";

// Writes `text` (any bytes) to a file of `dir` and parses it into `info`.
// The parse opens nothing that it leaves open.
inline int ParseText(const TempDir& dir, const std::string& text, us_all_info* info) {
  std::string path = dir.write("parse.cfg", text);
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) return -100;
  const int fds = OpenDescriptorCount();
  int result = hix_util_parse_cfg_file(file, info);
  EXPECT_EQ(OpenDescriptorCount(), fds);
  fclose(file);
  return result;
}

// A text field's content, never reading past the field.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// "<key>:0123456789012..." of exactly `length` characters: a value that
// names its key, so a value stored in the wrong field shows.
inline std::string KeyedText(const std::string& key, size_t length) {
  std::string text = key + ":";
  for (size_t i = 0; text.size() < length; ++i) text += static_cast<char>('0' + i % 10);
  return text.substr(0, length);
}

}  // namespace hixutil_test

#endif  // HIXUTIL_TESTS_CONFIG_CONFIG_TEST_UTIL_H_
