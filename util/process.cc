// Process bookkeeping: PID files in the data directory and the version line.

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "hixutil/hix.h"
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

// PID files that this process holds with hix_util_claim_pid(), each with the
// descriptor that keeps its lock. A few daemons of a process at most.
struct Claim {
  char path[kPathSize];
  int fd;
};
constexpr int kMaxClaims = 8;
Claim g_claims[kMaxClaims];
int g_claim_count = 0;
std::mutex g_claims_mutex;

// Builds DataDir()/name. A path that does not fit is refused: cutting it
// would name a file the caller never asked for.
bool PidPath(const char* name, char (&path)[kPathSize]) {
  int n = snprintf(path, sizeof(path), "%s/%s", DataDir(), name);
  return n >= 0 && static_cast<size_t>(n) < sizeof(path);
}

// Opens the PID file read-write, creating it when it is not there. Only a
// regular file that the effective user owns and that neither group nor
// others may write is opened: a FIFO or a device could make the write wait
// or act on a device, a symbolic link as the last component could point
// anywhere, and a file that another user created first, or may write,
// would let that user choose which process a stop script signals. Such a
// file is refused, not replaced: a replacement by rename races with a second
// instance that replaces it too, and in a sticky directory is not even
// possible. Nothing is truncated here.
int OpenPidFile(const char* path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  kPidFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
    struct stat st;
    fd = OpenRegularDescriptor(path, O_RDWR | O_NOFOLLOW, &st);
    if (fd < 0 && errno == ENOENT) continue;  // removed in between: create it
    if (fd < 0) return -1;
    if (st.st_uid != geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

// Leaves exactly the decimal pid in the open PID file. Every step that
// decides whether the pid got there is checked: a full disk must not pass
// for a declared process.
bool WritePid(int fd, int pid) {
  char text[16];
  int len = snprintf(text, sizeof(text), "%d", pid);
  return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0 &&
         WriteAll(fd, text, static_cast<size_t>(len)) == static_cast<size_t>(len);
}

// The pid that the holder of the PID file `fd` wrote, or -1. The holder
// writes it just after it takes the lock, so an empty file is read again
// for a little while.
int HolderPid(int fd) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    char text[16] = {};
    ssize_t n = pread(fd, text, sizeof(text) - 1, 0);
    if (n > 0) {
      char* end = nullptr;
      long pid = strtol(text, &end, 10);
      return end != text && *end == '\0' && pid >= 0 && pid <= INT_MAX ? static_cast<int>(pid) : -1;
    }
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return -1;
}

// True when `path` still names the file open at `fd`: a holder that removed
// the file between our open and our lock leaves us a lock on a file that no
// one can find.
bool StillNamed(const char* path, int fd) {
  struct stat named, held;
  return lstat(path, &named) == 0 && fstat(fd, &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// The index of this process's claim of `path`, or -1. Called with
// g_claims_mutex held.
int FindClaim(const char* path) {
  for (int i = 0; i < g_claim_count; ++i) {
    if (strcmp(g_claims[i].path, path) == 0) return i;
  }
  return -1;
}

enum class ClaimResult { kHeld, kTaken, kFailed };

// Opens and locks the PID file, writes the pid and keeps the descriptor
// open. On kTaken, `*holder` is the running instance's pid (or -1).
ClaimResult TakeClaim(const char* path, int pid, int* holder) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = OpenPidFile(path);
    if (fd < 0) return ClaimResult::kFailed;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const bool taken = errno == EWOULDBLOCK;
      if (taken) *holder = HolderPid(fd);
      close(fd);
      return taken ? ClaimResult::kTaken : ClaimResult::kFailed;
    }
    if (!StillNamed(path, fd)) {
      close(fd);
      continue;
    }
    if (!WritePid(fd, pid)) {
      close(fd);
      return ClaimResult::kFailed;
    }
    Claim& claim = g_claims[g_claim_count++];
    memcpy(claim.path, path, sizeof(claim.path));
    claim.fd = fd;
    return ClaimResult::kHeld;
  }
  return ClaimResult::kFailed;
}

// True when another process holds the PID file `path` with
// hix_util_claim_pid(): a shared lock cannot be had beside its exclusive one.
bool HeldElsewhere(const char* path) {
  struct stat st;
  int fd = OpenRegularDescriptor(path, O_RDONLY | O_NOFOLLOW, &st);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);  // releases the shared lock, if it was had
  return held;
}

// Builds the PID file's path for `function`, whose other arguments are good
// when `args_ok`; logs the parameter line and returns false otherwise.
bool PathOf(const char* function, bool args_ok, const char* name, char (&path)[kPathSize]) {
  if (args_ok && name != nullptr && PidPath(name, path)) return true;
  HIXUTIL_LOG(ANDROID_LOG_ERROR, function, "Problem with parameters");
  return false;
}

void LogOpenFailure(const char* function, const char* path) {
  HIXUTIL_LOG(ANDROID_LOG_ERROR, function, "Problem opening %s for writing.", path);
}

}  // namespace
}  // namespace hixutil

int hix_util_declare_pid(int pid, char const* name) {
  constexpr char kFunction[] = "hix_util_declare_pid";
  char path[hixutil::kPathSize] = {};
  if (!hixutil::PathOf(kFunction, pid >= 0, name, path)) return -1;
  int fd = hixutil::OpenPidFile(path);
  bool ok = fd >= 0 && hixutil::WritePid(fd, pid);
  // close() reports the errors of a deferred write-back; it is not retried
  // on EINTR, as the descriptor is gone either way.
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    hixutil::LogOpenFailure(kFunction, path);
    return -1;
  }
  return 0;
}

int hix_util_claim_pid(int pid, char const* name) {
  constexpr char kFunction[] = "hix_util_claim_pid";
  char path[hixutil::kPathSize] = {};
  if (!hixutil::PathOf(kFunction, pid >= 0, name, path)) return -1;
  std::lock_guard<std::mutex> lock(hixutil::g_claims_mutex);
  int holder = -1;
  // A second claim of the same file in this process is a second instance.
  if (hixutil::FindClaim(path) >= 0) {
    holder = static_cast<int>(getpid());
  } else if (hixutil::g_claim_count == hixutil::kMaxClaims) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "too many PID files held: %d", hixutil::kMaxClaims);
    return -1;
  } else {
    switch (hixutil::TakeClaim(path, pid, &holder)) {
      case hixutil::ClaimResult::kHeld:
        return 0;
      case hixutil::ClaimResult::kFailed:
        hixutil::LogOpenFailure(kFunction, path);
        return -1;
      case hixutil::ClaimResult::kTaken:
        break;
    }
  }
  if (holder >= 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "%s is held by the running instance, pid %d", path,
                holder);
  } else {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "%s is held by a running instance of unknown pid",
                path);
  }
  return -1;
}

int hix_util_remove_declare_pid(char const* name) {
  constexpr char kFunction[] = "hix_util_remove_declare_pid";
  char path[hixutil::kPathSize] = {};
  if (!hixutil::PathOf(kFunction, true, name, path)) return -1;
  std::lock_guard<std::mutex> lock(hixutil::g_claims_mutex);
  const int claim = hixutil::FindClaim(path);
  if (claim >= 0) {
    // Removed before the lock goes, so that no second instance ever locks a
    // file that is about to vanish.
    int rc = remove(path) == 0 ? 0 : -1;
    close(hixutil::g_claims[claim].fd);
    hixutil::g_claims[claim] = hixutil::g_claims[--hixutil::g_claim_count];
    return rc;
  }
  if (hixutil::HeldElsewhere(path)) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "%s is held by a running instance; left in place",
                path);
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
