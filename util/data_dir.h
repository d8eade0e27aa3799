// The framework's data directory: where the form factor is read from and the
// PID files are written. Fixed at build time (HIXUTIL_DATA_DIR, by default
// "/data/vek"); tests point it at a directory of their own.
#ifndef HIXUTIL_UTIL_DATA_DIR_H_
#define HIXUTIL_UTIL_DATA_DIR_H_

namespace hixutil {

// The data directory, without a trailing slash.
const char* DataDir();

// Makes DataDir() return `dir` (copied; null restores the built-in one).
// For tests only: not thread-safe, call before anything reads the directory.
void SetDataDirForTesting(const char* dir);

}  // namespace hixutil

#endif  // HIXUTIL_UTIL_DATA_DIR_H_
