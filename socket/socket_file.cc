#include "socket/socket_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "socket/tags.h"
#include "socket/unix_diag.h"

#define HIXUTIL_LOG_TAG ::hixutil::kUnSocketTag
#include "util/log.h"

namespace hixutil {

bool FinishFileMode(int fd, char const* path, FileMode want, bool* ours) {
  constexpr char kFunction[] = "start";
  *ours = false;
  struct stat st;
  // Looking changes nothing: a file that someone put at the path and that
  // happens to look right is left as alone as any other.
  bool looked = lstat(path, &st) == 0 && S_ISSOCK(st.st_mode);
  char const* call = looked                                 ? want.Missing(st)
                     : want.group != static_cast<gid_t>(-1) ? "chown"
                                                            : "chmod";
  if (call == nullptr) {
    *ours = true;
    return true;
  }
  auto gone = [call](char const* what) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, "start",
                "%s() refused, the socket just bound is no longer at the path (%s)", call, what);
  };
  int file;
  do {
    file = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  } while (file < 0 && errno == EINTR);
  if (file < 0) {
    if (errno == ENOENT) {
      gone("nothing is there");
    } else {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "%s() failed, %s", call, strerror(errno));
    }
    return false;
  }
  bool done = false;
  FileId bound = {};
  if (fstat(file, &st) != 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "%s() failed, %s", call, strerror(errno));
  } else if (!S_ISSOCK(st.st_mode)) {
    gone(S_ISLNK(st.st_mode) ? "a symbolic link is there" : "a file that is not a socket is there");
  } else if (!BoundFile(fd, &bound)) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction,
                "%s() refused, the socket's own file cannot be told (socket diagnostics: %s)", call,
                strerror(errno));
  } else if (!SameFile(bound, {st.st_dev, st.st_ino})) {
    gone("another socket is there");
  } else {
    *ours = true;
    char by_descriptor[32];
    snprintf(by_descriptor, sizeof(by_descriptor), "/proc/self/fd/%d", file);
    if (want.group != static_cast<gid_t>(-1) && st.st_gid != want.group &&
        fchownat(file, "", static_cast<uid_t>(-1), want.group, AT_EMPTY_PATH) != 0) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "chown() failed, %s", strerror(errno));
    } else if (want.mode >= 0 && chmod(by_descriptor, static_cast<mode_t>(want.mode)) != 0) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "chmod() failed, %s", strerror(errno));
    } else {
      done = true;
    }
  }
  close(file);
  return done;
}

}  // namespace hixutil
