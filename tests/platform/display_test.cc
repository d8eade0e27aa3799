#include <gtest/gtest.h>
#include <sys/stat.h>

#include "gui/SurfaceComposerClient.h"
#include "platform/display/display_control.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::TempDir;

void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

TEST(DisplayTest, FramebufferSizeWins) {
  TempDir root;
  MakeDirs(root.file("class/graphics/fb0"));
  root.write("class/graphics/fb0/virtual_size", "1080,2340\n");
  MakeDirs(root.file("class/drm/card0-HDMI-A-1"));
  root.write("class/drm/card0-HDMI-A-1/status", "connected\n");
  root.write("class/drm/card0-HDMI-A-1/modes", "1920x1080\n");
  uint32_t w = 1, h = 1;
  EXPECT_TRUE(hixutil::ReadDisplaySizeFromSysfs(root.path().c_str(), &w, &h));
  EXPECT_EQ(w, 1080u);
  EXPECT_EQ(h, 2340u);
}

TEST(DisplayTest, ConnectedDrmConnectorFirstMode) {
  TempDir root;
  MakeDirs(root.file("class/drm/card0-DP-1"));
  root.write("class/drm/card0-DP-1/status", "disconnected\n");
  root.write("class/drm/card0-DP-1/modes", "640x480\n");
  MakeDirs(root.file("class/drm/card0-HDMI-A-1"));
  root.write("class/drm/card0-HDMI-A-1/status", "connected\n");
  root.write("class/drm/card0-HDMI-A-1/modes", "2560x1440\n1920x1080\n");
  uint32_t w = 0, h = 0;
  EXPECT_TRUE(hixutil::ReadDisplaySizeFromSysfs(root.path().c_str(), &w, &h));
  EXPECT_EQ(w, 2560u);
  EXPECT_EQ(h, 1440u);
}

TEST(DisplayTest, NothingThereIsZeroByZero) {
  TempDir root;
  uint32_t w = 5, h = 5;
  EXPECT_FALSE(hixutil::ReadDisplaySizeFromSysfs(root.path().c_str(), &w, &h));
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);
}

TEST(DisplayTest, TestsCanFixTheSize) {
  hixutil::SetDisplaySizeForTesting(720, 1280);
  android::DisplayInfo info;
  EXPECT_EQ(android::SurfaceComposerClient::getDisplayInfo(0, &info), 0);
  EXPECT_EQ(info.w, 720u);
  EXPECT_EQ(info.h, 1280u);
  hixutil::ClearDisplaySizeForTesting();
}

}  // namespace
