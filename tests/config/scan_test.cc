/*
 * Holds ScanDecimal to two references. For text whose number fits its target, the host's own
 * sscanf gives the expected count and value; for numbers out of range, a table gives fixed 32-bit
 * results, so the answer does not depend on the width of the host's long. ScanDecimal stores 64
 * bits, and each test narrows them as a caller would, through LowInt32 or a cast.
 */
#include "config/scan.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

// For every number that fits its target, the conversion agrees with sscanf.
TEST(ScanTest, AgreesWithSscanfWhereSscanfIsDefined) {
  // The largest number here, 65535, still fits %hu, so no text overflows any of the three
  // conversions. The last text is two literals because the escape \xff5 would take in the digit.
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
    // The count is compared even without a number: 0 for "abc", EOF for "" or blanks. The value
    // counts only after a 1, since sscanf stores nothing otherwise.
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
  // These run as signed only; the range table below covers the wrapping of negative text read as
  // unsigned.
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
  // Two blanks and "-12" take five characters, so the end is the blank before the comma.
  EXPECT_EQ(end, text + 5);
  EXPECT_EQ(hixutil::ScanDecimal(" ,3", true, &bits, &end), 0);
  // Without a number, the end is still moved past the leading blank.
  EXPECT_EQ(*end, ',');
}

// Out of range, a number reads as scanf reads it on the 32-bit device
// (strtol and strtoul with a 32-bit long), on every host.
TEST(ScanTest, OutOfRangeNumbersSaturateAtThe32BitLongRange) {
  struct Case {
    const char* text;
    bool is_signed;
    uint32_t bits;  // the low 32 bits of the result
  };
  // A negative unsigned number wraps while its magnitude fits 32 bits: -3000000000 gives
  // 4294967296 - 3000000000 = 1294967296. A larger magnitude saturates, so -4294967296 gives
  // UINT32_MAX and not 0.
  const Case cases[] = {
      {"4294967301", true, INT32_MAX},
      {"2147483648", true, INT32_MAX},
      {"3000000000", true, INT32_MAX},
      {"9223372036854775807", true, INT32_MAX},
      {"99999999999999999999", true, INT32_MAX},
      {"-2147483649", true, 0x80000000u},
      {"-9223372036854775809", true, 0x80000000u},
      {"-99999999999999999999", true, 0x80000000u},
      {"4294967295", false, UINT32_MAX},
      {"3000000000", false, 3000000000u},
      {"-1", false, UINT32_MAX},
      {"-3000000000", false, 1294967296u},
      {"-4294967295", false, 1},
      {"4294967296", false, UINT32_MAX},
      {"-4294967296", false, UINT32_MAX},
      {"9223372036854775808", false, UINT32_MAX},
      {"18446744073709551617", false, UINT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + (c.is_signed ? " signed" : " unsigned"));
    uint64_t bits = 0;
    ASSERT_EQ(hixutil::ScanDecimal(c.text, c.is_signed, &bits), 1);
    EXPECT_EQ(static_cast<uint32_t>(bits), c.bits);
    // The full value is the 32-bit one, extended.
    const uint64_t extended = c.is_signed ? static_cast<uint64_t>(hixutil::LowInt32(bits)) : c.bits;
    // Signed results are sign-extended, so 0x80000000 becomes 0xFFFFFFFF80000000; unsigned ones
    // are filled with zeros, even for "-1".
    EXPECT_EQ(bits, extended);
    // Where long is 32 bits wide, the C library itself gives these results.
    if (sizeof(long) == 4) {
      char* stop = nullptr;
      EXPECT_EQ(c.is_signed ? static_cast<uint32_t>(strtol(c.text, &stop, 10))
                            : static_cast<uint32_t>(strtoul(c.text, &stop, 10)),
                c.bits);
    }
  }
}

}  // namespace
