// Process bookkeeping: PID files in the data directory and the version line.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hixutil/stream.h"
#include "hixutil/util.h"
#include "util/data_dir.h"
#include "util/log.h"
#include "util/open_file.h"
#include "util/text.h"

namespace hixutil {
namespace {

// Start-up clears the file-creation mask, so a new PID file is created with
// 0644 rather than 0666 (less the mask, as always): a PID file that anyone
// could write would let anyone choose which process a stop script signals.
// Nothing is changed after the open, so a mask that asks for less keeps it.
constexpr mode_t kPidFileMode = 0644;

// Builds DataDir()/name. A path that does not fit is refused: cutting it
// would name a file the caller never asked for.
bool PidPath(const char* name, char (&path)[kPathSize]) {
  int n = snprintf(path, sizeof(path), "%s/%s", DataDir(), name);
  return n >= 0 && static_cast<size_t>(n) < sizeof(path);
}

// Opens the PID file as fopen()'s "w+" does, read-write, created or
// truncated, with three differences: the open never waits (a FIFO or a
// device at the path), a symbolic link as the last component is refused
// rather than followed (a daemon running as root must not truncate whatever
// a link in a shared directory points to), and a new file gets kPidFileMode
// less the mask.
int OpenPidFile(const char* path) {
  return open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
              kPidFileMode);
}

// Creates or truncates the file and leaves exactly the decimal pid in it.
// Every step that decides whether the pid got there is checked: a full disk
// must not pass for a declared process.
bool WritePidFile(const char* path, int pid) {
  // An existing file (or a device, or a FIFO) keeps its own mode.
  int fd = OpenPidFile(path);
  if (fd < 0) return false;
  char text[16];
  int len = snprintf(text, sizeof(text), "%d", pid);
  bool ok = ClearNonBlocking(fd) &&
            WriteAll(fd, text, static_cast<size_t>(len)) == static_cast<size_t>(len);
  // close() reports the errors of a deferred write-back; it is not retried
  // on EINTR, as the descriptor is gone either way.
  if (close(fd) != 0) ok = false;
  return ok;
}

}  // namespace
}  // namespace hixutil

int hix_util_declare_pid(int pid, char const* name) {
  constexpr char kFunction[] = "hix_util_declare_pid";
  char path[hixutil::kPathSize] = {};
  if (pid < 0 || name == nullptr || !hixutil::PidPath(name, path)) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Problem with parameters");
    return -1;
  }
  if (!hixutil::WritePidFile(path, pid)) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Problem opening %s for writing.", path);
    return -1;
  }
  return 0;
}

int hix_util_remove_declare_pid(char const* name) {
  constexpr char kFunction[] = "hix_util_remove_declare_pid";
  char path[hixutil::kPathSize] = {};
  if (name == nullptr || !hixutil::PidPath(name, path)) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Problem with parameters");
    return -1;
  }
  return remove(path) == 0 ? 0 : -1;
}

void hix_util_print_US_version(char const* calc_name, char const* calc_version) {
  constexpr char kFunction[] = "hix_util_print_US_version";
  us_versions_type versions = {nullptr, nullptr};
  hix_get_version(versions);  // only the two pointers count
  if (versions.vek_ver == nullptr || versions.hix_ver == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "hix_get_version failure: vek_ver=0x%p, hix_ver=0x%p",
                static_cast<const void*>(versions.vek_ver),
                static_cast<const void*>(versions.hix_ver));
    return;
  }
  HIXUTIL_LOG(ANDROID_LOG_INFO, kFunction, "vek version[%s], hix version[%s], calc[%s] version[%s]",
              versions.vek_ver, versions.hix_ver, calc_name != nullptr ? calc_name : "-",
              calc_version != nullptr ? calc_version : "-");
}
