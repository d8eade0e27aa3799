// Opening files without ever waiting at the open.
//
// An open of a FIFO waits for the other end, and an open of some devices
// waits for the device. Every file of the library is opened with O_NONBLOCK,
// which is cleared again before the first read or write, so a call never
// hangs at the open whatever the path leads to.
#ifndef HIXUTIL_UTIL_OPEN_FILE_H_
#define HIXUTIL_UTIL_OPEN_FILE_H_

#include <stdio.h>

namespace hixutil {

// Opens `path` for reading, as fopen() with `mode` ("r", "rb", "rt" or "r+")
// does, and refuses anything but a regular file: a FIFO, a directory, a
// device or a socket cannot be read as a file, and is not even opened.
// Returns null, with errno set, when the file does not open or is not a
// regular file.
FILE* OpenRegularFile(const char* path, const char* mode);

// Opens `path` for writing as fopen() with `mode` ("wb", "w+" or "wb+")
// does: created with 0666 less the file-creation mask, or truncated. Whatever
// the path leads to (a device too) is written as it is. Returns null, with
// errno set, when the open fails. `close_on_exec` keeps the descriptor from
// programs the process runs.
FILE* OpenForWriting(const char* path, const char* mode, bool close_on_exec);

// Clears O_NONBLOCK on `fd`. Returns false when that fails.
bool ClearNonBlocking(int fd);

}  // namespace hixutil

#endif  // HIXUTIL_UTIL_OPEN_FILE_H_
