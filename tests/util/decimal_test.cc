#include "util/decimal.h"

#include <gtest/gtest.h>
#include <stdint.h>

namespace {

// Every reader of numbers takes its value from here: the edges of the 32-bit
// long, a magnitude far beyond it, and negative numbers read as unsigned.
TEST(DecimalTest, ConvertsAsStrtolAndStrtoulWithA32BitLong) {
  struct Case {
    const char* text;
    int32_t as_signed;
    uint32_t as_unsigned;
  };
  const Case cases[] = {
      {"0", 0, 0u},
      {"+7", 7, 7u},
      {"-1", -1, UINT32_MAX},
      {"2147483647", INT32_MAX, 2147483647u},
      {"2147483648", INT32_MAX, 2147483648u},
      {"-2147483648", INT32_MIN, 2147483648u},
      {"-2147483649", INT32_MIN, 2147483647u},
      {"4294967295", INT32_MAX, UINT32_MAX},
      {"4294967296", INT32_MAX, UINT32_MAX},
      {"-4294967295", INT32_MIN, 1u},
      {"-4294967296", INT32_MIN, UINT32_MAX},
      {"000000000000000000000000000000042", 42, 42u},
      {"99999999999999999999999999999999999999", INT32_MAX, UINT32_MAX},
      {"-99999999999999999999999999999999999999", INT32_MIN, UINT32_MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hixutil::DecimalNumber number(false);
    const char* end = hixutil::ReadDecimal(c.text, &number);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(number.Signed(), c.as_signed);
    EXPECT_EQ(number.Unsigned(), c.as_unsigned);
  }
}

TEST(DecimalTest, ReadsTheSignAndDigitsOnlyAndNothingWithoutADigit) {
  struct Case {
    const char* text;
    int consumed;  // -1: no number
  };
  const Case cases[] = {
      {"12abc", 2}, {"-3 4", 2}, {"5,6", 1},  {"", -1},    {"-", -1},
      {"+x", -1},   {" 1", -1},  {"--1", -1}, {"0x1f", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    hixutil::DecimalNumber number(false);
    const char* end = hixutil::ReadDecimal(c.text, &number);
    if (c.consumed < 0) {
      EXPECT_EQ(end, nullptr);
      EXPECT_EQ(number.Signed(), 0);  // unchanged
    } else {
      ASSERT_NE(end, nullptr);
      EXPECT_EQ(end - c.text, c.consumed);
    }
  }
}

}  // namespace
