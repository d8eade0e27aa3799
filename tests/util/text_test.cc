#include "util/text.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

TEST(TextTest, BoundedCopyEndsWithinItsBufferAndZeroesTheRest) {
  struct Case {
    std::string from;  // may hold no NUL within the bound
    std::string copied;
  };
  const Case cases[] = {
      {std::string("ab\0cd", 5), "ab"},
      {"abc", "abc"},
      {"abcdefg", "abc"},
      {"abcd", "abc"},
      {std::string(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    // The source is a 4-byte field whose bytes past the text are not NULs.
    char from[4];
    memset(from, 'x', sizeof(from));
    memcpy(from, c.from.data(), c.from.size() < sizeof(from) ? c.from.size() : sizeof(from));
    if (c.from.size() < sizeof(from)) from[c.from.size()] = '\0';
    char to[4];
    memset(to, '#', sizeof(to));
    hixutil::CopyBoundedText(to, sizeof(to), from);
    EXPECT_EQ(std::string(to), c.copied);
    for (size_t i = c.copied.size(); i < sizeof(to); ++i) EXPECT_EQ(to[i], '\0') << i;
  }
}

TEST(TextTest, WriteAllWritesEveryByteOrSaysHowManyWent) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string data(3000, 'z');
  EXPECT_EQ(hixutil::WriteAll(fds[1], data.data(), data.size()), data.size());
  close(fds[1]);
  std::string got;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof(buf))) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(got, data);
  EXPECT_EQ(hixutil::WriteAll(-1, data.data(), data.size()), 0u);
}

}  // namespace
