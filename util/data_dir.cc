#include "util/data_dir.h"

#include <limits.h>
#include <string.h>

#include "hixutil/util.h"
#include "util/log.h"

#ifndef HIXUTIL_DATA_DIR
#define HIXUTIL_DATA_DIR "/data/vek"
#endif

namespace hixutil {
namespace {

// The chosen directory lives in a fixed buffer: choosing one allocates
// nothing and cannot fail for want of memory.
char g_dir[kMaxDataDir + 1];
bool g_chosen = false;

// Copies `dir` without its trailing slashes ("/" stays "/"). Returns false,
// changing nothing, when it is longer than kMaxDataDir.
bool Choose(const char* dir) {
  size_t len = strlen(dir);
  while (len > 1 && dir[len - 1] == '/') --len;
  if (len >= sizeof(g_dir)) return false;
  memcpy(g_dir, dir, len);
  g_dir[len] = '\0';
  g_chosen = true;
  return true;
}

}  // namespace

const char* DataDir() {
  return g_chosen ? g_dir : HIXUTIL_DATA_DIR;
}

void SetDataDirForTesting(const char* dir) {
  if (dir == nullptr || !Choose(dir)) g_chosen = false;
}

}  // namespace hixutil

int hix_util_set_data_dir(char const* dir) {
  constexpr char kFunction[] = "hix_util_set_data_dir";
  if (dir == nullptr) {
    hixutil::g_chosen = false;
    return 0;
  }
  // Start-up changes the working directory to "/", so a relative directory
  // would name one place before it and another after it.
  if (dir[0] != '/') {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "data directory is not an absolute path: %s", dir);
    return -1;
  }
  if (!hixutil::Choose(dir)) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "data directory too long: %zu bytes", strlen(dir));
    return -1;
  }
  return 0;
}
