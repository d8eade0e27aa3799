// Test control of the host display stand-in.
#ifndef HIXUTIL_PLATFORM_DISPLAY_CONTROL_H_
#define HIXUTIL_PLATFORM_DISPLAY_CONTROL_H_

#include <stdint.h>

namespace hixutil {

// Makes every later display query report `width` by `height`, whatever the
// machine has.
void SetDisplaySizeForTesting(uint32_t width, uint32_t height);

// Returns the display query to reading the machine's sysfs.
void ClearDisplaySizeForTesting();

// Reads sysfs below `root` (normally "/sys") as the query does: the first
// framebuffer's mode, else the first of its modes, else the first mode of a
// connected DRM connector, else the framebuffer's virtual_size. Returns
// false, leaving 0 by 0, when none is there.
bool ReadDisplaySizeFromSysfs(const char* root, uint32_t* width, uint32_t* height);

}  // namespace hixutil

#endif  // HIXUTIL_PLATFORM_DISPLAY_CONTROL_H_
