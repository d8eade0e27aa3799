// Host display stand-in: the primary display's size from Linux sysfs.
//
// The visible size comes first: the first framebuffer's current mode (its
// "mode" file, else the first line of "modes", both "U:1080x1920p-60"), then
// the first mode of a connected DRM connector ("connected" in its status
// file, its modes one per line as "1080x1920", the preferred one first). The
// framebuffer's "virtual_size" ("W,H") is the last resort: a double- or
// triple-buffered framebuffer is two or three screens high.
//
// Every buffer is fixed: the query allocates nothing and cannot fail for want
// of memory. Files are opened without waiting and read only when regular.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "gui/SurfaceComposerClient.h"
#include "platform/display/display_control.h"

namespace hixutil {
namespace {

std::atomic<bool> g_fixed{false};
std::atomic<uint32_t> g_width{0};
std::atomic<uint32_t> g_height{0};

constexpr size_t kLineSize = 128;

// a + b + c into `path`; false when it does not fit.
bool Join(char (&path)[PATH_MAX], const char* a, const char* b, const char* c = "") {
  int n = snprintf(path, sizeof(path), "%s%s%s", a, b, c);
  return n >= 0 && static_cast<size_t>(n) < sizeof(path);
}

// The first line of a regular file, without its newline.
bool ReadFirstLine(const char* path, char (&line)[kLineSize]) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do {
      n = read(fd, line, sizeof(line) - 1);
    } while (n < 0 && errno == EINTR);
  }
  close(fd);
  if (n < 0) return false;
  line[n] = '\0';
  line[strcspn(line, "\n")] = '\0';
  return true;
}

// A decimal number of 1 to INT32_MAX at `*text`; moves `*text` past it.
bool ParseDimension(const char** text, uint32_t* value) {
  const char* p = *text;
  uint32_t v = 0;
  if (*p < '0' || *p > '9') return false;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    if (v > INT32_MAX) return false;
  }
  if (v == 0) return false;
  *value = v;
  *text = p;
  return true;
}

// "W<separator>H", followed by anything that is not a digit (a mode's scan
// type and refresh rate).
bool ParseSize(const char* text, char separator, uint32_t* width, uint32_t* height) {
  uint32_t w = 0, h = 0;
  if (!ParseDimension(&text, &w) || *text++ != separator || !ParseDimension(&text, &h)) {
    return false;
  }
  *width = w;
  *height = h;
  return true;
}

// A framebuffer mode, "U:1080x1920p-60"; the "X:" in front is optional.
bool ParseFbMode(const char* text, uint32_t* width, uint32_t* height) {
  if (text[0] != '\0' && text[1] == ':') text += 2;
  return ParseSize(text, 'x', width, height);
}

bool ReadSize(const char* path, bool (*parse)(const char*, uint32_t*, uint32_t*), uint32_t* width,
              uint32_t* height) {
  char line[kLineSize];
  return ReadFirstLine(path, line) && parse(line, width, height);
}

bool ParseDrmMode(const char* text, uint32_t* width, uint32_t* height) {
  return ParseSize(text, 'x', width, height);
}

bool ParseVirtualSize(const char* text, uint32_t* width, uint32_t* height) {
  return ParseSize(text, ',', width, height);
}

// The first mode of a connected connector in `drm`, taking the connectors in
// the byte order of their names (card0-DP-1 before card0-HDMI-A-1), whatever
// order the directory lists them in.
bool ReadDrmSize(const char* drm, uint32_t* width, uint32_t* height) {
  DIR* dir = opendir(drm);
  if (dir == nullptr) return false;
  char best[NAME_MAX + 1] = "";
  char path[PATH_MAX];
  char line[kLineSize];
  uint32_t w = 0, h = 0;
  while (const dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strchr(name, '-') == nullptr || (best[0] != '\0' && strcmp(name, best) >= 0)) continue;
    char connector[PATH_MAX];
    if (!Join(connector, drm, "/", name) || !Join(path, connector, "/status") ||
        !ReadFirstLine(path, line) || strcmp(line, "connected") != 0 ||
        !Join(path, connector, "/modes") || !ReadSize(path, ParseDrmMode, &w, &h) ||
        strlen(name) >= sizeof(best)) {
      continue;
    }
    memcpy(best, name, strlen(name) + 1);
    *width = w;
    *height = h;
  }
  closedir(dir);
  return best[0] != '\0';
}

}  // namespace

bool ReadDisplaySizeFromSysfs(const char* root, uint32_t* width, uint32_t* height) {
  *width = 0;
  *height = 0;
  if (root == nullptr) root = "/sys";
  char path[PATH_MAX];
  const char* fb = "/class/graphics/fb0/";
  bool found =
      (Join(path, root, fb, "mode") && ReadSize(path, ParseFbMode, width, height)) ||
      (Join(path, root, fb, "modes") && ReadSize(path, ParseFbMode, width, height)) ||
      (Join(path, root, "/class/drm") && ReadDrmSize(path, width, height)) ||
      (Join(path, root, fb, "virtual_size") && ReadSize(path, ParseVirtualSize, width, height));
  if (!found) {
    *width = 0;
    *height = 0;
  }
  return found;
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
