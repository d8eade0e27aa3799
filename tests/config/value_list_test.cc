/*
 * Checks hix_util_parse_string2array, which splits a comma-separated text in place and stores the
 * low byte of each number, up to a given count. A table compares the result, the whole output and
 * the log lines together, so a failure must also leave the right bytes untouched. The other tests
 * take what the table does not reach: size zero, null pointers, the changes made to the text
 * itself, long lists and random text.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hixutil/config.h"
#include "support/log_capture.h"

namespace {

using hixutil_test::LogCapture;
using Lines = std::vector<std::string>;

const std::string kE = "E/hix_util: hix_util_parse_string2array: ";
// No item in the table converts to this value, so finding it proves that the byte was not written.
constexpr unsigned char kUnwritten = 0xEE;

// Builds the second line of a failure. `shown` is the text as it reads after splitting: "1,x" is
// logged as "1", because its comma is a NUL by then. `j` is the index of the item that failed.
std::string Where(const std::string& shown, int j, int size) {
  return kE + "data_string=[" + shown + "]; j=" + std::to_string(j) +
         "; data_size=" + std::to_string(size);
}

struct ListCase {
  std::string list;
  unsigned short size;
  int result;
  std::vector<unsigned char> bytes;  // the whole output, kUnwritten where untouched
  Lines log;
};

TEST(ValueListTest, ConvertsItemsToBytes) {
  // 300 is stored as 300 - 256 = 44. Items are read as unsigned: 3000000001 fits 32 bits and keeps
  // its low byte 1, while 4294967297 saturates to 0xFFFFFFFF and gives 255. On a failure the bytes
  // stored before it stay, as "1,2" with size 3 shows.
  const std::vector<ListCase> cases = {
      {"1,2,3", 3, 1, {1, 2, 3}, {}},
      {"1,2,3", 2, 1, {1, 2}, {}},  // the third item is ignored
      {"1,,2", 2, 1, {1, 2}, {}},   // empty items are skipped
      {",5,", 1, 1, {5}, {}},
      {" 9, \t8", 2, 1, {9, 8}, {}},
      {"300,256,255", 3, 1, {44, 0, 255}, {}},
      {"7abc,8 9", 2, 1, {7, 8}, {}},
      {"-1", 1, 1, {255}, {}},
      {"+4", 1, 1, {4}, {}},
      // Beyond 32 bits an item saturates, as on the 32-bit device; then the
      // low byte.
      {"3000000001", 1, 1, {1}, {}},
      {"4294967297", 1, 1, {255}, {}},
      {"9223372036854775809", 1, 1, {255}, {}},
      {"99999999999999999999999", 1, 1, {255}, {}},
      {"1,x", 2, 0, {1, kUnwritten}, {kE + "sscanf return 0, Should return 1.", Where("1", 1, 2)}},
      {"1, ,2",
       3,
       0,
       {1, kUnwritten, kUnwritten},
       {kE + "sscanf return -1, Should return 1.", Where("1", 1, 3)}},
      {"", 1, 0, {kUnwritten}, {kE + "wrong data format; data_string=[]", Where("", 0, 1)}},
      {",,,",
       1,
       0,
       {kUnwritten},
       {kE + "wrong data format; data_string=[,,,]", Where(",,,", 0, 1)}},
      {"1,2",
       3,
       0,
       {1, 2, kUnwritten},
       {kE + "wrong data format; data_string=[1]", Where("1", 2, 3)}},
      {"x", 1, 0, {kUnwritten}, {kE + "sscanf return 0, Should return 1.", Where("x", 0, 1)}},
  };
  for (const ListCase& c : cases) {
    SCOPED_TRACE(c.list + " / " + std::to_string(c.size));
    LogCapture log;
    // The call writes into its text, so each case works on a copy.
    std::string list = c.list;
    std::vector<unsigned char> out(c.size, kUnwritten);
    EXPECT_EQ(hix_util_parse_string2array(c.size, &list[0], out.data()), c.result);
    EXPECT_EQ(out, c.bytes);
    EXPECT_EQ(log.lines(), c.log);
  }
}

TEST(ValueListTest, SizeZeroWritesNothing) {
  LogCapture log;
  char list[] = "1,2";
  unsigned char out = kUnwritten;
  EXPECT_EQ(hix_util_parse_string2array(0, list, &out), 1);
  EXPECT_EQ(out, kUnwritten);
  EXPECT_TRUE(log.lines().empty());
}

TEST(ValueListTest, MissingPointersAreRefused) {
  LogCapture log;
  char list[] = "1";
  unsigned char out[1];
  // The pointers are checked before the size: with size 0, a null text gives 0 and not the success
  // of the test above.
  EXPECT_EQ(hix_util_parse_string2array(0, nullptr, out), 0);
  EXPECT_EQ(hix_util_parse_string2array(1, list, nullptr), 0);
  char first[128], second[128];
  // How %p prints a pointer is up to the C library, so the expected text is made with the same
  // format.
  snprintf(first, sizeof(first), "wrong data_string=0x%p; data=0x%p", static_cast<void*>(nullptr),
           static_cast<void*>(out));
  snprintf(second, sizeof(second), "wrong data_string=0x%p; data=0x%p", static_cast<void*>(list),
           static_cast<void*>(nullptr));
  EXPECT_EQ(log.lines(), (Lines{kE + first, kE + second}));
}

TEST(ValueListTest, SplitsTheTextInPlace) {
  char list[] = "1,2,3";
  unsigned char out[2];
  // The expected text is cut into pieces because "\02" would be one octal escape, and its length
  // is given because it holds NULs.
  ASSERT_EQ(hix_util_parse_string2array(2, list, out), 1);
  // Each comma that ended a used item is now a NUL; the rest is as it was.
  EXPECT_EQ(std::string(list, sizeof(list)), std::string("1\0"
                                                         "2\0"
                                                         "3\0",
                                                         6));
}

TEST(ValueListTest, LongListsFillTheWholeOutput) {
  std::string list;
  // The list ends in a comma and runs past 255, so the values wrap twice.
  for (int i = 0; i < 600; ++i) list += std::to_string(i) + ",";
  std::vector<unsigned char> out(600);
  ASSERT_EQ(hix_util_parse_string2array(600, &list[0], out.data()), 1);
  for (int i = 0; i < 600; ++i) EXPECT_EQ(out[i], i % 256) << i;
}

TEST(ValueListTest, AnyTextNeverWritesPastTheOutput) {
  // A fixed seed repeats the same texts in every run.
  std::mt19937 random(7);
  // Three commas make a separator three times as likely as any other character; \xff is negative
  // where char is signed.
  const std::string alphabet = "0123456789,,, \t-+x\xff";
  LogCapture log;  // keeps the failures out of the test output
  for (int round = 0; round < 500; ++round) {
    size_t length = random() % 700;
    // Exact-size heap blocks, so that the sanitizer sees any overrun.
    std::unique_ptr<char[]> text(new char[length + 1]);
    for (size_t i = 0; i < length; ++i) text[i] = alphabet[random() % alphabet.size()];
    text[length] = '\0';
    unsigned short size = static_cast<unsigned short>(random() % 300 + 1);
    std::unique_ptr<unsigned char[]> out(new unsigned char[size]);
    int result = hix_util_parse_string2array(size, text.get(), out.get());
    // The bytes are not compared, since random text may fail at any item.
    EXPECT_TRUE(result == 0 || result == 1);
  }
}

}  // namespace
