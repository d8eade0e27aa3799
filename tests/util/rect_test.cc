// Rectangle hit test and the rectangle spanned by two corners.

#include <gtest/gtest.h>
#include <stdint.h>

#include "hixutil/util.h"

namespace {

constexpr int32_t kMax = INT32_MAX;
constexpr int32_t kMin = INT32_MIN;

TEST(RectTest, Contains) {
  struct Case {
    Rect rect;
    int x;
    int y;
    int inside;
  };
  const Case cases[] = {
      {{0, 0, 10, 10}, 0, 0, 1},
      {{0, 0, 10, 10}, 10, 10, 1},  // the right and bottom edges belong to it
      {{0, 0, 10, 10}, 5, 5, 1},
      {{0, 0, 10, 10}, 11, 5, 0},
      {{0, 0, 10, 10}, 5, -1, 0},
      {{0, 0, 10, 10}, -1, 5, 0},
      {{0, 0, 10, 10}, 5, 11, 0},
      {{-5, -5, 0, 0}, -5, -5, 1},  // an empty extent still holds its corner
      {{0, 0, -1, 10}, 0, 0, 0},    // a negative extent holds nothing
      // Edges beyond the 32-bit range: the sums are exact.
      {{kMax - 5, kMax - 5, 10, 10}, kMax, kMax, 1},
      {{kMax - 5, 0, 10, 10}, kMax - 6, 0, 0},
      {{0, 0, kMax, kMax}, kMax, kMax, 1},
      {{kMax, kMax, kMax, kMax}, kMax, kMax, 1},
      {{kMin, kMin, -1, 0}, kMin, kMin, 0},
      {{kMin, kMin, kMax, kMax}, -1, -1, 1},
      {{kMin, kMin, kMax, kMax}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Rect r = c.rect;
    EXPECT_EQ(rect_contains(c.x, c.y, &r), c.inside)
        << r.x << "," << r.y << "," << r.width << "," << r.height << " point " << c.x << "," << c.y;
  }
  EXPECT_EQ(rect_contains(0, 0, nullptr), 0);
}

TEST(RectTest, FromPoints) {
  struct Case {
    int x1, y1, x2, y2;
    Rect expected;
  };
  const Case cases[] = {
      {10, 20, 4, 8, {4, 8, 6, 12}},
      {4, 8, 10, 20, {4, 8, 6, 12}},
      {5, 1, 5, 9, {5, 1, 0, 8}},
      {1, 5, 9, 5, {1, 5, 8, 0}},
      {-3, 4, 3, -4, {-3, -4, 6, 8}},
      {kMin, 0, kMax, 1, {kMin, 0, kMax, 1}},  // 2^32 - 1 saturates
      {kMin, kMin, kMax, kMax, {kMin, kMin, kMax, kMax}},
      {kMin, 0, -1, 0, {kMin, 0, kMax, 0}},  // exactly the largest value
      {-1, 0, kMax, 0, {-1, 0, kMax, 0}},
  };
  for (const Case& c : cases) {
    Rect r = {7, 7, 7, 7};
    EXPECT_EQ(rect_from_points(c.x1, c.y1, c.x2, c.y2, &r), 0);
    EXPECT_EQ(r.x, c.expected.x);
    EXPECT_EQ(r.y, c.expected.y);
    EXPECT_EQ(r.width, c.expected.width);
    EXPECT_EQ(r.height, c.expected.height);
  }
}

TEST(RectTest, FromPointsFailures) {
  Rect r = {1, 2, 3, 4};
  EXPECT_EQ(rect_from_points(5, 5, 5, 5, &r), 1);
  EXPECT_EQ(r.x, 1);
  EXPECT_EQ(r.y, 2);
  EXPECT_EQ(r.width, 3);
  EXPECT_EQ(r.height, 4);
  EXPECT_EQ(rect_from_points(1, 2, 3, 4, nullptr), 1);
}

}  // namespace
