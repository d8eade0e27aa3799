// Opening files so that the open never waits and never lands anywhere the
// caller did not mean.
//
// An open of a FIFO waits for the other end, and an open of some devices
// acts on the device. Readers look at what the path names without opening
// it (O_PATH), and open it only when it is a regular file, through that very
// descriptor (/proc/self/fd), so that no rename or link between the check
// and the open can slip another file in; where /proc is missing they open
// the path again without waiting and check what they opened. Writers open
// with O_NONBLOCK, so that a FIFO without a reader fails at once, and
// resolve the path themselves, following a symbolic link only where its
// owner could not have planted it against the caller; what they opened is
// then written as any file is, waiting where a FIFO pushes back.
#ifndef HIXUTIL_UTIL_OPEN_FILE_H_
#define HIXUTIL_UTIL_OPEN_FILE_H_

#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace hixutil {

// The mode that writers create files with, less the file-creation mask, as
// PID files are created: start-up clears the mask, and a file that any local
// user could write would let that user rewrite what a daemon dumps. A file
// that is already there keeps its mode.
constexpr mode_t kNewFileMode = 0644;

// Opens `path` for reading, as fopen() with `mode` ("r", "rb", "rt" or "r+")
// does, and refuses anything but a regular file: a FIFO, a directory, a
// device or a socket cannot be read as a file, and is not even opened.
// Returns null, with errno set, when the file does not open or is not a
// regular file.
FILE* OpenRegularFile(const char* path, const char* mode);

// Opens the regular file `path` with `flags` (O_RDONLY or O_RDWR, plus
// O_NOFOLLOW to refuse a symbolic link as the last component), as
// OpenRegularFile() decides what to open. Fills `st` with the status of the
// file opened. Where /proc/self/fd is missing, the path is opened again with
// O_NONBLOCK, and what that opened is refused (EINVAL, or EISDIR) unless it
// is the regular file checked: a FIFO or a device swapped in between is then
// opened, never waited on and never read. Returns the descriptor
// (close-on-exec, blocking), or -1 with errno set.
int OpenRegularDescriptor(const char* path, int flags, struct stat* st);

// Opens `path` as open(path, flags, mode) does, `flags` asking for writing
// (and O_CREAT where wanted), with two differences: a symbolic link on the
// way, the last component included, is followed only when it is owned by
// the effective user or by the owner of the directory that holds it (EACCES
// otherwise), and the open never waits: a FIFO without a reader fails
// (ENXIO). The descriptor returned is blocking, whatever the file: a write
// into a FIFO whose reader pauses waits for it, as a write into a pipe does,
// and loses nothing. Returns the descriptor, or -1 with errno set.
int OpenForWritingDescriptor(const char* path, int flags, mode_t mode);

// OpenForWritingDescriptor() with the flags of fopen()'s `mode` ("wb", "w+"
// or "wb+") and kNewFileMode, wrapped in a stream. `close_on_exec` keeps the descriptor from
// programs the process runs.
FILE* OpenForWriting(const char* path, const char* mode, bool close_on_exec);

}  // namespace hixutil

#endif  // HIXUTIL_UTIL_OPEN_FILE_H_
