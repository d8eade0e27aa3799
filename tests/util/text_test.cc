#include "util/text.h"

#include <gtest/gtest.h>
#include <string.h>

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

}  // namespace
