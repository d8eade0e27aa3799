// The framework's data directory: where the form factor is read from and the
// PID files are written. Built in (HIXUTIL_DATA_DIR, by default "/data/vek");
// a daemon may choose another with hix_util_set_data_dir() at start-up.
#ifndef HIXUTIL_UTIL_DATA_DIR_H_
#define HIXUTIL_UTIL_DATA_DIR_H_

#include <limits.h>
#include <stddef.h>

namespace hixutil {

// The size of every path buffer of the library: a path that does not fit is
// refused, never cut.
constexpr size_t kPathSize = PATH_MAX;

// The longest data directory taken: room is left for "/" and a file name of
// NAME_MAX bytes, so that every PID file's path in it fits kPathSize.
constexpr size_t kMaxDataDir = kPathSize - 1 - NAME_MAX - 1;

// The data directory, without a trailing slash.
const char* DataDir();

// Makes DataDir() return `dir` (copied; null restores the built-in one).
// Unlike hix_util_set_data_dir() it takes a relative path as it is. For tests
// and tools only: not thread-safe, call before anything reads the directory.
void SetDataDirForTesting(const char* dir);

}  // namespace hixutil

#endif  // HIXUTIL_UTIL_DATA_DIR_H_
