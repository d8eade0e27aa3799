#include "util/open_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hixutil {
namespace {

// Symbolic links followed in one resolution, as the kernel allows.
constexpr int kMaxLinks = 40;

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

bool ClearNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

int NotRegularError(const struct stat& st) {
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

// True when a symbolic link owned by `link_owner` in a directory owned by
// `dir_owner` may be followed: the link is the effective user's own, or the
// directory's owner put it there. Anyone else who can write the directory
// could have planted it.
bool MayFollow(uid_t link_owner, uid_t dir_owner) {
  return link_owner == geteuid() || link_owner == dir_owner;
}

// Replaces the first `used` bytes of `rest` (a link's name and what came
// before it) by the link's target, read from `link` (an O_PATH descriptor
// of the link itself, so that the link checked is the link read).
bool SpliceTarget(int link, char (&rest)[PATH_MAX], size_t used) {
  char target[PATH_MAX];
  ssize_t n = readlinkat(link, "", target, sizeof(target));
  if (n < 0) return false;
  const size_t tail = strlen(rest + used);
  if (static_cast<size_t>(n) >= sizeof(target) ||
      static_cast<size_t>(n) + tail + 1 > sizeof(rest)) {
    errno = ENAMETOOLONG;
    return false;
  }
  memmove(rest + n, rest + used, tail + 1);
  memcpy(rest, target, static_cast<size_t>(n));
  return true;
}

// An O_PATH descriptor of the root directory. /proc/self/root is the
// kernel's own view of it; a plain "/" may be rewritten on the way by a
// user-mode emulator that maps absolute paths into a system root of its own
// (qemu-user's -L), after which a walk from it finds nothing.
int OpenRoot() {
  int fd = open("/proc/self/root", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd >= 0 ? fd : open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// Resolves `path` one component at a time from an O_PATH descriptor of the
// directory reached so far, and opens the last component with `flags`.
int OpenResolving(const char* path, int flags, mode_t mode) {
  char rest[PATH_MAX];
  const size_t len = strlen(path);
  if (len == 0) {
    errno = ENOENT;
    return -1;
  }
  if (len >= sizeof(rest)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(rest, path, len + 1);
  int dir = rest[0] == '/' ? OpenRoot() : open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return -1;
  size_t pos = 0;
  int links = 0;
  for (;;) {
    while (rest[pos] == '/') ++pos;
    if (rest[pos] == '\0') {  // the path ends in a directory
      CloseKeepingErrno(dir, EISDIR);
      return -1;
    }
    size_t end = pos;
    while (rest[end] != '\0' && rest[end] != '/') ++end;
    if (end - pos > NAME_MAX) {
      CloseKeepingErrno(dir, ENAMETOOLONG);
      return -1;
    }
    char name[NAME_MAX + 1];
    memcpy(name, rest + pos, end - pos);
    name[end - pos] = '\0';
    const bool last = rest[end] == '\0';
    if (last) {
      // O_NOFOLLOW fails with ELOOP only where the name is a link.
      int fd = openat(dir, name, flags | O_NOFOLLOW, mode);
      if (fd >= 0 || errno != ELOOP) {
        CloseKeepingErrno(dir, errno);
        return fd;
      }
    }
    int next = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st, dir_st;
    if (next < 0 || fstat(next, &st) != 0) {
      int err = errno;
      if (next >= 0) close(next);
      CloseKeepingErrno(dir, err);
      return -1;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (last) {  // the link went away meanwhile: open the name again
        close(next);
        if (++links > kMaxLinks) {
          CloseKeepingErrno(dir, ELOOP);
          return -1;
        }
        continue;
      }
      close(dir);
      dir = next;
      pos = end;
      continue;
    }
    bool ok = fstat(dir, &dir_st) == 0;
    int err = errno;
    if (ok && !MayFollow(st.st_uid, dir_st.st_uid)) ok = false, err = EACCES;
    if (ok && ++links > kMaxLinks) ok = false, err = ELOOP;
    if (ok && !SpliceTarget(next, rest, end)) ok = false, err = errno;
    close(next);
    if (!ok) {
      CloseKeepingErrno(dir, err);
      return -1;
    }
    pos = 0;
    if (rest[0] == '/') {
      close(dir);
      dir = OpenRoot();
      if (dir < 0) return -1;
    }
  }
}

}  // namespace

int OpenRegularDescriptor(const char* path, int flags, struct stat* st) {
  // An O_PATH descriptor names the file without opening it: a FIFO's writer
  // is not woken, a device's driver is not called. The file is then opened
  // through that descriptor, so that the file checked is the file opened.
  int named = open(path, O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW));
  if (named < 0) return -1;
  struct stat checked;
  if (fstat(named, &checked) != 0) {
    CloseKeepingErrno(named, errno);
    return -1;
  }
  if (!S_ISREG(checked.st_mode)) {
    CloseKeepingErrno(named, NotRegularError(checked));
    return -1;
  }
  const int access = (flags & O_ACCMODE) | O_NOCTTY | O_CLOEXEC;
  char self[32];
  snprintf(self, sizeof(self), "/proc/self/fd/%d", named);
  int fd = open(self, access);
  // Without /proc (a chroot, a sandbox) the path is opened once more. What
  // it names by now may have been swapped: O_NONBLOCK keeps a FIFO or a
  // device from making the open wait, and the check below refuses it
  // before anything is read.
  const bool reopened = fd < 0 && (errno == ENOENT || errno == ENOTDIR);
  if (reopened) fd = open(path, access | O_NONBLOCK | (flags & O_NOFOLLOW));
  CloseKeepingErrno(named, errno);
  if (fd < 0) return -1;
  // The reopen through /proc follows the descriptor's own link; the check is
  // cheap there and keeps the promise even where /proc is not what it
  // should be.
  if (fstat(fd, st) != 0) {
    CloseKeepingErrno(fd, errno);
    return -1;
  }
  if (!S_ISREG(st->st_mode)) {
    CloseKeepingErrno(fd, NotRegularError(*st));
    return -1;
  }
  if (st->st_dev != checked.st_dev || st->st_ino != checked.st_ino) {
    CloseKeepingErrno(fd, EINVAL);
    return -1;
  }
  if (reopened && !ClearNonBlocking(fd)) {
    CloseKeepingErrno(fd, errno);
    return -1;
  }
  return fd;
}

FILE* OpenRegularFile(const char* path, const char* mode) {
  const bool update = strchr(mode, '+') != nullptr;
  struct stat st;
  int fd = OpenRegularDescriptor(path, update ? O_RDWR : O_RDONLY, &st);
  if (fd < 0) return nullptr;
  return Wrap(fd, update ? "r+" : "r");
}

int OpenForWritingDescriptor(const char* path, int flags, mode_t mode) {
  int fd = OpenResolving(path, flags | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) return -1;
  // O_NONBLOCK was for the open alone. A FIFO pushes back on purpose: a
  // reader that pauses must get every byte, so the writes wait for it as
  // they would on a pipe, and a device is written as it asks to be.
  if (!ClearNonBlocking(fd)) {
    CloseKeepingErrno(fd, errno);
    return -1;
  }
  return fd;
}

FILE* OpenForWriting(const char* path, const char* mode, bool close_on_exec) {
  const bool update = strchr(mode, '+') != nullptr;
  int fd = OpenForWritingDescriptor(
      path, (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC | (close_on_exec ? O_CLOEXEC : 0),
      kNewFileMode);
  if (fd < 0) return nullptr;
  return Wrap(fd, update ? "w+" : "w");
}

}  // namespace hixutil
