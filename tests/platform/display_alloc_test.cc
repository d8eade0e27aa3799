// The display query allocates nothing, so it cannot fail (or throw) for want
// of memory. A program of its own: it replaces operator new to count calls,
// which the sanitizer runtimes do not allow.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <new>
#include <string>

#include "platform/display/display_control.h"
#include "support/temp_dir.h"

namespace {
std::atomic<long> g_news{0};
}  // namespace

void* operator new(size_t size) {
  ++g_news;
  void* p = malloc(size != 0 ? size : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept {
  free(p);
}
void operator delete(void* p, size_t) noexcept {
  free(p);
}

namespace {

TEST(DisplayAllocTest, QueryAllocatesNothing) {
  hixutil_test::TempDir root;
  for (const char* dir : {"class", "class/graphics", "class/graphics/fb0", "class/drm",
                          "class/drm/card0-DP-1", "class/drm/card0-HDMI-A-1"}) {
    ASSERT_EQ(mkdir(root.file(dir).c_str(), 0755), 0) << dir;
  }
  root.write("class/graphics/fb0/virtual_size", "1080,3840\n");
  root.write("class/drm/card0-DP-1/status", "disconnected\n");
  root.write("class/drm/card0-HDMI-A-1/status", "connected\n");
  root.write("class/drm/card0-HDMI-A-1/modes", "1920x1080\n");
  const std::string path = root.path();
  uint32_t w = 0, h = 0;
  const long before = g_news;
  EXPECT_TRUE(hixutil::ReadDisplaySizeFromSysfs(path.c_str(), &w, &h));
  EXPECT_EQ(g_news - before, 0);
  EXPECT_EQ(w, 1920u);
  EXPECT_EQ(h, 1080u);
}

}  // namespace
