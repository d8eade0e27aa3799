#include "config/scan.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace {

// For every number that fits its target, the conversion agrees with sscanf.
TEST(ScanTest, AgreesWithSscanfWhereSscanfIsDefined) {
  const std::vector<std::string> texts = {
      "0",
      "5",
      " 42",
      "\t\n 7",
      "+3",
      "007",
      "12abc",
      "1 2",
      "0x1f",
      "65535",
      "-",
      "+",
      "- 5",
      "",
      "  ",
      "\t",
      "abc",
      "x5",
      "[5",
      "\xff"
      "5",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    int d = 0;
    unsigned u = 0;
    unsigned short hu = 0;
    uint64_t bits = 0;
    int n = sscanf(text.c_str(), "%d", &d);
    EXPECT_EQ(hixutil::ScanDecimal(text.c_str(), true, &bits), n);
    if (n == 1) {
      EXPECT_EQ(hixutil::LowInt32(bits), d);
    }
    n = sscanf(text.c_str(), "%u", &u);
    EXPECT_EQ(hixutil::ScanDecimal(text.c_str(), false, &bits), n);
    if (n == 1) {
      EXPECT_EQ(static_cast<uint32_t>(bits), u);
    }
    n = sscanf(text.c_str(), "%hu", &hu);
    EXPECT_EQ(hixutil::ScanDecimal(text.c_str(), false, &bits), n);
    if (n == 1) {
      EXPECT_EQ(static_cast<uint16_t>(bits), hu);
    }
  }
  for (const char* text : {"-7", "-2147483648", "2147483647", " -0"}) {
    SCOPED_TRACE(text);
    int d = 0;
    uint64_t bits = 0;
    ASSERT_EQ(sscanf(text, "%d", &d), 1);
    ASSERT_EQ(hixutil::ScanDecimal(text, true, &bits), 1);
    EXPECT_EQ(hixutil::LowInt32(bits), d);
  }
}

TEST(ScanTest, ReportsWhereTheNumberEnds) {
  const char text[] = "  -12 ,3";
  const char* end = nullptr;
  uint64_t bits = 0;
  ASSERT_EQ(hixutil::ScanDecimal(text, true, &bits, &end), 1);
  EXPECT_EQ(end, text + 5);
  EXPECT_EQ(hixutil::ScanDecimal(" ,3", true, &bits, &end), 0);
  EXPECT_EQ(*end, ',');
}

TEST(ScanTest, OutOfRangeNumbersKeepTheirLowBits) {
  struct Case {
    const char* text;
    bool is_signed;
    int32_t low;
  };
  for (const Case& c :
       {Case{"4294967301", true, 5}, Case{"2147483648", true, INT32_MIN},
        Case{"-2147483649", true, INT32_MAX}, Case{"99999999999999999999", true, -1},  // saturated
        Case{"-99999999999999999999", true, 0},  // saturated at the minimum
        Case{"4294967295", false, -1}, Case{"-1", false, -1},
        Case{"18446744073709551617", false, -1}}) {
    SCOPED_TRACE(c.text);
    uint64_t bits = 0;
    ASSERT_EQ(hixutil::ScanDecimal(c.text, c.is_signed, &bits), 1);
    EXPECT_EQ(hixutil::LowInt32(bits), c.low);
  }
}

}  // namespace
