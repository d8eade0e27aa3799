// Integer rectangles: a hit test and the rectangle spanned by two corners.

#include <math.h>
#include <stdint.h>

#include "hixutil/util.h"

namespace hixutil {
namespace {

// A non-negative extent in the 32-bit range, saturating instead of wrapping.
int32_t Extent(double extent) {
  return extent > INT32_MAX ? INT32_MAX : static_cast<int32_t>(extent);
}

}  // namespace
}  // namespace hixutil

int rect_contains(int x, int y, Rect* rect) {
  if (rect == nullptr) return 0;
  // The edges are computed in 64 bits: x + width may lie beyond the 32-bit
  // range, and a rectangle reaching there still contains its points.
  const int64_t right = static_cast<int64_t>(rect->x) + rect->width;
  const int64_t bottom = static_cast<int64_t>(rect->y) + rect->height;
  return rect->x <= x && x <= right && rect->y <= y && y <= bottom ? 1 : 0;
}

int rect_from_points(int x1, int y1, int x2, int y2, Rect* rect) {
  if (rect == nullptr) return 1;
  if (x1 == x2 && y1 == y2) return 1;
  // In doubles, so that the difference of two 32-bit values is exact.
  const double left = fmin(x1, x2);
  const double top = fmin(y1, y2);
  rect->x = static_cast<int32_t>(left);
  rect->y = static_cast<int32_t>(top);
  rect->width = hixutil::Extent(fmax(x1, x2) - left);
  rect->height = hixutil::Extent(fmax(y1, y2) - top);
  return 0;
}
