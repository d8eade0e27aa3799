// The display query that TX set-up uses to learn the primary display's size.
// On a device the platform's display service answers it; on a host the small
// implementation in platform/display reads the size from Linux sysfs.
#ifndef HIXUTIL_PLATFORM_DISPLAY_H_
#define HIXUTIL_PLATFORM_DISPLAY_H_

#include <stdint.h>

namespace android {

// What the display query reports; the first two fields are the width and the
// height in pixels.
struct DisplayInfo {
  uint32_t w = 0;
  uint32_t h = 0;
  float xdpi = 0;
  float ydpi = 0;
  float fps = 0;
};

class SurfaceComposerClient {
 public:
  // Fills `info` with the size of display `display` (0 is the primary one).
  // Returns 0 when the size is known; otherwise leaves 0 by 0 and returns a
  // negative value.
  static int32_t getDisplayInfo(int32_t display, DisplayInfo* info);
};

}  // namespace android

#endif  // HIXUTIL_PLATFORM_DISPLAY_H_
