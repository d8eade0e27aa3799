/*
 * Checks how the display size is found, mostly by building small fake sysfs trees on disk and
 * reading them back through the real file calls. Each table row becomes a list of nodes, Build
 * turns the nodes into files, directories or FIFOs under a temporary root, and the query runs on
 * that root. The rows fix the order of the sources: framebuffer mode, framebuffer mode list, DRM
 * connectors, then virtual size. The last test leaves the file tree aside and goes through the
 * SurfaceComposerClient call with a size set for testing.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gui/SurfaceComposerClient.h"
#include "platform/display/display_control.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::TempDir;

// Creates the path one prefix at a time: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the
// empty prefix before a leading slash. The result of mkdir is ignored because prefixes shared by
// several nodes exist already.
void MakeDirs(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  }
}

// A file of a fake sysfs tree below class/: its content, or a directory or a
// FIFO in its place.
struct Node {
  std::string path;
  std::string content;
};
// These markers are compared with the whole content, so no node can hold a plain file with exactly
// this text.
const char kDir[] = "<dir>";
const char kFifo[] = "<fifo>";

// Returns void because ASSERT_EQ needs that; a failed assertion leaves this function but not the
// test that called it.
void Build(const TempDir& root, const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    const std::string path = root.file("class/" + node.path);
    MakeDirs(path.substr(0, path.rfind('/')));
    if (node.content == kDir) {
      MakeDirs(path);
    } else if (node.content == kFifo) {
      // Nobody opens the other end, so a plain blocking open for reading would hang the test here.
      ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    } else {
      root.write("class/" + node.path, node.content);
    }
  }
}

// The expected 1920 by 1080 also shows that the first line of a connector's modes wins over the
// later 1280x720.
const std::vector<Node> kHdmi = {{"drm/card0-HDMI-A-1/status", "connected\n"},
                                 {"drm/card0-HDMI-A-1/modes", "1920x1080\n1280x720\n"}};

// Takes the first list by value, so the shared kHdmi stays unchanged when it is extended.
std::vector<Node> With(std::vector<Node> a, const std::vector<Node>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct Case {
  const char* name;
  std::vector<Node> nodes;
  uint32_t width;  // 0 by 0: nothing found
  uint32_t height;
};

TEST(DisplayTest, VisibleSizeFirst) {
  // Virtual heights count all buffers: 3840 is 2 * 1920 and 5760 is 3 * 1920, hence their low
  // rank. Connector names sort by byte value, so DP comes before HDMI and HDMI before the
  // lower-case eDP. In the overflow row 2147483648 is one too large for a signed 32-bit int, while
  // 2147483647 still passes.
  const Case cases[] = {
      {"double-buffered framebuffer: its mode, not its virtual size",
       {{"graphics/fb0/virtual_size", "1080,3840\n"}, {"graphics/fb0/mode", "U:1080x1920p-60\n"}},
       1080,
       1920},
      {"triple-buffered framebuffer: the first of its modes",
       {{"graphics/fb0/virtual_size", "1080,5760\n"},
        {"graphics/fb0/mode", ""},
        {"graphics/fb0/modes", "U:1080x1920p-60\nD:720x1280p-60\n"}},
       1080,
       1920},
      {"the current mode before the list of modes",
       {{"graphics/fb0/mode", "S:720x1280i-50\n"}, {"graphics/fb0/modes", "U:1080x1920p-60\n"}},
       720,
       1280},
      {"a mode without its flag", {{"graphics/fb0/modes", "800x480p-60\n"}}, 800, 480},
      {"the framebuffer before a DRM connector",
       With({{"graphics/fb0/modes", "U:1080x2340p-60\n"}}, kHdmi), 1080, 2340},
      {"a DRM connector before a framebuffer's virtual size",
       With({{"graphics/fb0/virtual_size", "1080,3840\n"}, {"graphics/fb0/modes", "garbage\n"}},
            kHdmi),
       1920, 1080},
      {"the virtual size as the last resort",
       {{"graphics/fb0/virtual_size", "1080,2340\n"}, {"drm/card0-DP-1/status", "disconnected\n"}},
       1080,
       2340},
      {"only a connected connector with a mode counts",
       With({{"drm/card0-DP-1/status", "disconnected\n"},
             {"drm/card0-DP-1/modes", "640x480\n"},
             {"drm/card0-DP-2/status", "connected\n"},
             {"drm/card0-DP-2/modes", ""},
             {"drm/card0/status", "connected\n"},
             {"drm/card0/modes", "320x200\n"}},
            kHdmi),
       1920, 1080},
      {"connectors in the order of their names",
       With({{"drm/card0-eDP-1/status", "connected\n"}, {"drm/card0-eDP-1/modes", "2560x1600\n"}},
            kHdmi),
       1920, 1080},
      {"connectors in the order of their names, whichever comes first",
       With(kHdmi,
            {{"drm/card0-DP-3/status", "connected\n"}, {"drm/card0-DP-3/modes", "3840x2160\n"}}),
       3840, 2160},
      {"nothing there", {}, 0, 0},
      {"no number is a size",
       {{"graphics/fb0/mode", "U:x1920p-60\n"},
        {"graphics/fb0/modes", "U:1080xp-60\n"},
        {"graphics/fb0/virtual_size", "0,1920\n"},
        {"drm/card0-DP-1/status", "connected\n"},
        {"drm/card0-DP-1/modes", "-1080x1920\n"}},
       0,
       0},
      {"a dimension beyond 32-bit int",
       {{"graphics/fb0/mode", "U:2147483648x1920p-60\n"},
        {"graphics/fb0/modes", "U:1080x99999999999999999999p-60\n"},
        {"graphics/fb0/virtual_size", "2147483647,1\n"}},
       2147483647,
       1},
      {"directories and FIFOs are not read (and do not block)",
       {{"graphics/fb0/mode", kFifo},
        {"graphics/fb0/modes", kDir},
        {"drm/card0-DP-1/status", kFifo},
        {"drm/card0-DP-1/modes", "640x480\n"},
        {"graphics/fb0/virtual_size", "1,2\n"}},
       1,
       2},
  };
  for (const Case& c : cases) {
    // A new root for each case keeps the files of one case out of the next.
    TempDir root;
    Build(root, c.nodes);
    // Starting from 7 shows that a query that finds nothing still writes zeros.
    uint32_t w = 7, h = 7;
    EXPECT_EQ(hixutil::ReadDisplaySizeFromSysfs(root.path().c_str(), &w, &h), c.width != 0)
        << c.name;
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
  }
}

TEST(DisplayTest, RootTooLongForAPathIsNothingThere) {
  // With the slash this is PATH_MAX + 1 characters, too long even before any file name is
  // appended.
  const std::string root = "/" + std::string(PATH_MAX, 'r');
  uint32_t w = 7, h = 7;
  EXPECT_FALSE(hixutil::ReadDisplaySizeFromSysfs(root.c_str(), &w, &h));
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(h, 0u);
}

TEST(DisplayTest, QueryOfDisplayZeroOnly) {
  // The size set here outlives the call, so it is cleared at the end of the test.
  hixutil::SetDisplaySizeForTesting(720, 1280);
  android::DisplayInfo info;
  EXPECT_EQ(android::SurfaceComposerClient::getDisplayInfo(0, &info), 0);
  EXPECT_EQ(info.w, 720u);
  EXPECT_EQ(info.h, 1280u);
  // Non-zero values make it visible that the failing call for display 1 resets both fields.
  info.w = info.h = 5;
  EXPECT_LT(android::SurfaceComposerClient::getDisplayInfo(1, &info), 0);
  EXPECT_EQ(info.w, 0u);
  EXPECT_EQ(info.h, 0u);
  EXPECT_LT(android::SurfaceComposerClient::getDisplayInfo(0, nullptr), 0);
  hixutil::ClearDisplaySizeForTesting();
}

}  // namespace
