#include "util/data_dir.h"

#include <string>

#ifndef HIXUTIL_DATA_DIR
#define HIXUTIL_DATA_DIR "/data/vek"
#endif

namespace hixutil {
namespace {

std::string& Override() {
  static std::string dir;
  return dir;
}

bool& Overridden() {
  static bool set = false;
  return set;
}

}  // namespace

const char* DataDir() {
  return Overridden() ? Override().c_str() : HIXUTIL_DATA_DIR;
}

void SetDataDirForTesting(const char* dir) {
  Overridden() = dir != nullptr;
  Override() = dir != nullptr ? dir : "";
}

}  // namespace hixutil
