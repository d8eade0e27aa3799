// Host display stand-in: the primary display's size from Linux sysfs. A
// framebuffer reports "W,H" in /sys/class/graphics/fb0/virtual_size; a DRM
// connector reports "connected" in its status file and its modes one per
// line as "WxH", the preferred one first.

#include <dirent.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "gui/SurfaceComposerClient.h"
#include "platform/display/display_control.h"

namespace hixutil {
namespace {

std::atomic<bool> g_fixed{false};
std::atomic<uint32_t> g_width{0};
std::atomic<uint32_t> g_height{0};

bool ReadFirstLine(const std::string& path, char* buf, size_t size) {
  FILE* f = fopen(path.c_str(), "r");
  if (f == nullptr) return false;
  bool ok = fgets(buf, static_cast<int>(size), f) != nullptr;
  fclose(f);
  return ok;
}

bool ParseSize(const char* text, char separator, uint32_t* width, uint32_t* height) {
  unsigned w = 0, h = 0;
  char sep = 0;
  if (sscanf(text, "%u%c%u", &w, &sep, &h) != 3 || sep != separator || w == 0 || h == 0) {
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

}  // namespace

bool ReadDisplaySizeFromSysfs(const char* root, uint32_t* width, uint32_t* height) {
  *width = 0;
  *height = 0;
  std::string base = root != nullptr ? root : "/sys";
  char line[128];
  if (ReadFirstLine(base + "/class/graphics/fb0/virtual_size", line, sizeof(line)) &&
      ParseSize(line, ',', width, height)) {
    return true;
  }
  std::string drm = base + "/class/drm";
  DIR* dir = opendir(drm.c_str());
  if (dir == nullptr) return false;
  std::vector<std::string> connectors;
  while (dirent* entry = readdir(dir)) {
    if (strchr(entry->d_name, '-') != nullptr) connectors.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(connectors.begin(), connectors.end());  // a stable choice: card0-eDP-1 before HDMI
  for (const std::string& name : connectors) {
    std::string path = drm + "/" + name;
    if (!ReadFirstLine(path + "/status", line, sizeof(line)) ||
        strncmp(line, "connected", 9) != 0) {
      continue;
    }
    if (ReadFirstLine(path + "/modes", line, sizeof(line)) && ParseSize(line, 'x', width, height)) {
      return true;
    }
  }
  *width = 0;
  *height = 0;
  return false;
}

void SetDisplaySizeForTesting(uint32_t width, uint32_t height) {
  g_width = width;
  g_height = height;
  g_fixed = true;
}

void ClearDisplaySizeForTesting() {
  g_fixed = false;
}

}  // namespace hixutil

namespace android {

int32_t SurfaceComposerClient::getDisplayInfo(int32_t display, DisplayInfo* info) {
  if (info == nullptr) return -1;
  info->w = 0;
  info->h = 0;
  if (display != 0) return -1;
  if (hixutil::g_fixed) {
    info->w = hixutil::g_width;
    info->h = hixutil::g_height;
    return 0;
  }
  return hixutil::ReadDisplaySizeFromSysfs("/sys", &info->w, &info->h) ? 0 : -1;
}

}  // namespace android
