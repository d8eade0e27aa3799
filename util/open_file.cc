#include "util/open_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hixutil {
namespace {

void CloseKeepingErrno(int fd, int err) {
  close(fd);
  errno = err;
}

// Wraps `fd` in a stream; closes it, keeping the error, when that fails.
FILE* Wrap(int fd, const char* mode) {
  FILE* f = fdopen(fd, mode);
  if (f == nullptr) CloseKeepingErrno(fd, errno);
  return f;
}

}  // namespace

bool ClearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

FILE* OpenRegularFile(const char* path, const char* mode) {
  // What is not a regular file is refused before it is opened: an open
  // wakes a FIFO's writer, and an open of some devices acts on the device
  // (a watchdog arms, a tape rewinds). The check after the open catches a
  // file replaced in between; a stat that fails leaves the verdict to it.
  struct stat st;
  if (stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  const int access = strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
  int fd = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd, errno);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    CloseKeepingErrno(fd, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    return nullptr;
  }
  if (!ClearNonBlocking(fd)) {
    CloseKeepingErrno(fd, errno);
    return nullptr;
  }
  return Wrap(fd, access == O_RDWR ? "r+" : "r");
}

FILE* OpenForWriting(const char* path, const char* mode, bool close_on_exec) {
  const int access = strchr(mode, '+') != nullptr ? O_RDWR : O_WRONLY;
  int fd = open(
      path, access | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | (close_on_exec ? O_CLOEXEC : 0),
      0666);
  if (fd < 0) return nullptr;
  if (!ClearNonBlocking(fd)) {
    CloseKeepingErrno(fd, errno);
    return nullptr;
  }
  return Wrap(fd, access == O_RDWR ? "w+" : "w");
}

}  // namespace hixutil
