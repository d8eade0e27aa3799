// Process bookkeeping: PID files in the data directory and the version line.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <mutex>

#include "hixutil/hix.h"
#include "hixutil/util.h"
#include "util/data_dir.h"
#include "util/log.h"
#include "util/open_file.h"
#include "util/write_all.h"

namespace hixutil {
namespace {

// Start-up clears the file-creation mask, so a new PID file is created with
// 0644 rather than 0666 (less the mask, as always): a PID file that anyone
// could write would let anyone choose which process a stop script signals.
constexpr mode_t kPidFileMode = 0644;

// What an existing PID file of the effective user's loses. A PID file
// written with fopen(path, "w+") under start-up's mask of 0, as daemons have
// always written them, is 0666, and a daemon must still start over its own
// file after an upgrade. The bits are taken on the open descriptor, so the
// file changed is the file checked and written.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// hix_util_claim_pid() locks a file of its own beside the PID file, NAME.lock,
// that only the effective user may open, rather than the PID file itself:
// flock() asks for no more than a descriptor, so any user who may read the
// file it locks may hold a shared lock on it and keep every start out. The
// PID file stays readable, so that the framework's other processes find the
// daemon whatever user they run as (a PID file 0600, as pidfile(3) makes
// them, would hide it from them), and the lock does not rest on a file whose
// past is unknown: a PID file that an earlier release left readable may be
// open in another user's process already, and no chmod takes that
// descriptor back. The lock file is 0600 (less the mask) from its creation
// on, so no other user opens it between the exclusive create and the lock
// either; one that others may open was not made here, and is replaced.
constexpr mode_t kLockFileMode = 0600;
constexpr char kLockSuffix[] = ".lock";

// PID files that this process holds with hix_util_claim_pid(), each with the
// descriptor that keeps the lock on its lock file. A few daemons of a process
// at most.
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

// Builds the lock file's path, the PID file's with ".lock" added; refused,
// as above, when it does not fit.
bool LockPath(const char* path, char (&lock)[kPathSize]) {
  int n = snprintf(lock, sizeof(lock), "%s%s", path, kLockSuffix);
  return n >= 0 && static_cast<size_t>(n) < sizeof(lock);
}

void CloseKeepingErrno(int fd) {
  int err = errno;
  close(fd);
  errno = err;
}

// True when the existing file `st` may be this process's PID or lock file:
// a regular file (OpenRegularDescriptor() has seen to that) that the
// effective user owns and that has no second name. A file that another user
// created first would let that user choose which process a stop script
// signals; a second hard link, which any user may make where the kernel does
// not protect hard links, may be another file of the effective user's (a
// root daemon's /etc/shadow), which the write and the change of mode would
// reach.
bool IsOwnFile(const struct stat& st) {
  return st.st_uid == geteuid() && st.st_nlink <= 1;
}

// Opens `path` read-write, creating it with `mode` (less the mask) when it
// is not there. Sets `*created`, and fills `st` for
// a file that was there. An existing file is opened only when IsOwnFile():
// a FIFO or a device could make the write wait or act on a device, and a
// symbolic link as the last component could point anywhere. Such a file is
// refused, not replaced: a replacement by rename races with a second
// instance that replaces it too, and in a sticky directory is not even
// possible. Nothing is truncated here.
int OpenOwnFile(const char* path, mode_t mode, bool* created, struct stat* st) {
  *created = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                  mode);
    if (fd >= 0) *created = true;
    if (fd >= 0 || errno != EEXIST) return fd;
    fd = OpenRegularDescriptor(path, O_RDWR | O_NOFOLLOW, st);
    if (fd < 0 && errno == ENOENT) continue;  // removed in between: create it
    if (fd < 0) return -1;
    if (!IsOwnFile(*st)) {
      close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
}

// Opens the PID file read-write, creating it when it is not there
// (OpenOwnFile()). An existing one loses group's and others' write bits.
int OpenPidFile(const char* path, bool* created) {
  struct stat st;
  int fd = OpenOwnFile(path, kPidFileMode, created, &st);
  if (fd < 0 || *created || (st.st_mode & kOthersWrite) == 0) return fd;
  if (fchmod(fd, st.st_mode & 07777 & ~kOthersWrite) != 0) {
    CloseKeepingErrno(fd);
    return -1;
  }
  return fd;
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

// The pid that the PID file `path` names, or -1. Read once: a holder that
// has not written it yet is not waited for. One byte more than the longest
// text taken is read, so that a longer one is no pid rather than the pid
// its first bytes spell.
int NamedPid(const char* path) {
  struct stat st;
  int fd = OpenRegularDescriptor(path, O_RDONLY | O_NOFOLLOW, &st);
  if (fd < 0) return -1;
  constexpr size_t kLongest = 15;
  char text[kLongest + 2] = {};
  ssize_t n = pread(fd, text, kLongest + 1, 0);
  close(fd);
  if (n <= 0 || static_cast<size_t>(n) > kLongest) return -1;
  char* end = nullptr;
  long pid = strtol(text, &end, 10);
  return end != text && *end == '\0' && pid >= 0 && pid <= INT_MAX ? static_cast<int>(pid) : -1;
}

// The pid on a line of the kernel's table of locks,
// "1: FLOCK  ADVISORY  WRITE 15222 fe:00:10952840 0 EOF" (device numbers in
// hex), when the line is an exclusive flock() of the file `st`; -1
// otherwise. A process that waits for a lock has "->" before the type.
long ExclusiveFlockHolder(char* line, const struct stat& st) {
  char* save = nullptr;
  if (strtok_r(line, " \t\n", &save) == nullptr) return -1;  // the number
  const char* field[5];
  for (const char*& f : field) {
    f = strtok_r(nullptr, " \t\n", &save);
    if (f == nullptr) return -1;
  }
  if (strcmp(field[0], "FLOCK") != 0 || strcmp(field[2], "WRITE") != 0) return -1;
  char* end = nullptr;
  const long pid = strtol(field[3], &end, 10);
  if (end == field[3] || *end != '\0') return -1;
  const unsigned long dev_major = strtoul(field[4], &end, 16);
  if (*end != ':') return -1;
  const unsigned long dev_minor = strtoul(end + 1, &end, 16);
  if (*end != ':') return -1;
  const unsigned long long ino = strtoull(end + 1, &end, 10);
  if (*end != '\0') return -1;
  const bool same = dev_major == major(st.st_dev) && dev_minor == minor(st.st_dev) &&
                    ino == static_cast<unsigned long long>(st.st_ino);
  return same ? pid : -1;
}

// The live process that holds the exclusive lock on the file open at `fd`,
// or -1. Only the kernel writes its table of locks, /proc/locks; where it is
// missing the holder is not known. The table names the process that took the
// lock, which may have ended since and left the lock to a child that
// inherited the descriptor: it is named only while it is still there.
int LockHolder(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -1;
  FILE* table = fopen("/proc/locks", "re");
  if (table == nullptr) return -1;
  long holder = -1;
  char line[256];
  while (holder < 0 && fgets(line, sizeof(line), table) != nullptr) {
    holder = ExclusiveFlockHolder(line, st);
  }
  fclose(table);
  if (holder <= 0 || holder > INT_MAX) return -1;  // 0: outside this pid namespace
  const bool alive = kill(static_cast<pid_t>(holder), 0) == 0 || errno == EPERM;
  return alive ? static_cast<int>(holder) : -1;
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

// Locks the lock file `lock_path`, writes the pid into the PID file `path`
// and keeps the lock's descriptor. On kTaken, `*holder` is the live process
// that holds the lock (or -1); on kFailed, `*failed` is the file that could
// not be opened or written. A claim that fails removes what it created; only
// a holder of the lock removes its file, so that no second instance ever
// holds a lock on a file that is about to vanish.
ClaimResult TakeClaim(const char* path, const char* lock_path, int pid, int* holder,
                      const char** failed) {
  *failed = lock_path;
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool lock_created = false;
    struct stat st;
    // Opened read-write, although nothing is written to it: where flock()
    // is carried out by record locks (NFS), an exclusive lock needs a
    // descriptor that writes.
    int lock = OpenOwnFile(lock_path, kLockFileMode, &lock_created, &st);
    if (lock < 0) return ClaimResult::kFailed;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
      // A lock file created here that another instance locked first is
      // that instance's now; one that nobody could lock stays, as a file
      // not locked cannot be removed without that race.
      const bool taken = errno == EWOULDBLOCK;
      if (taken) *holder = LockHolder(lock);
      close(lock);
      return taken ? ClaimResult::kTaken : ClaimResult::kFailed;
    }
    if (!StillNamed(lock_path, lock)) {
      // The file made here, if it was, is no longer known to be the one at
      // the path, which may be another instance's by now: it is left.
      close(lock);
      continue;
    }
    if (!lock_created && (st.st_mode & 077) != 0) {
      // Made or changed by hand: a descriptor opened while others could
      // would let them hold the lock once this process is gone. Removed
      // under the lock, which anyone who opened it sees, and made anew.
      const bool removed = unlink(lock_path) == 0;
      close(lock);
      if (!removed) return ClaimResult::kFailed;
      continue;
    }
    bool pid_created = false;
    int fd = OpenPidFile(path, &pid_created);
    bool ok = fd >= 0 && WritePid(fd, pid);
    // close() reports the errors of a deferred write-back; it is not retried
    // on EINTR, as the descriptor is gone either way.
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) {
      if (pid_created) unlink(path);
      if (lock_created) unlink(lock_path);
      close(lock);
      *failed = path;
      return ClaimResult::kFailed;
    }
    Claim& claim = g_claims[g_claim_count++];
    memcpy(claim.path, path, sizeof(claim.path));
    claim.fd = lock;
    return ClaimResult::kHeld;
  }
  return ClaimResult::kFailed;
}

// Removes the PID file `path`, which this process does not hold, and its
// lock file: under that lock, so that no instance claims the file in
// between, and not at all while another process holds it. A lock file that
// a claim would refuse is no claim's and is left alone.
int RemoveUnclaimed(const char* function, const char* path) {
  char lock_path[kPathSize];
  if (!LockPath(path, lock_path)) return remove(path) == 0 ? 0 : -1;
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat st;
    int lock = OpenRegularDescriptor(lock_path, O_RDWR | O_NOFOLLOW, &st);
    if (lock >= 0 && !IsOwnFile(st)) {
      close(lock);
      lock = -1;
    }
    if (lock < 0) break;
    if (flock(lock, LOCK_EX | LOCK_NB) != 0) {
      const bool held = errno == EWOULDBLOCK;
      close(lock);
      if (!held) break;
      HIXUTIL_LOG(ANDROID_LOG_WARN, function, "%s is held by a running instance; left in place",
                  path);
      return -1;
    }
    if (!StillNamed(lock_path, lock)) {
      close(lock);
      continue;
    }
    int rc = remove(path) == 0 ? 0 : -1;
    unlink(lock_path);
    close(lock);
    return rc;
  }
  return remove(path) == 0 ? 0 : -1;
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

// The line of a claim that another process holds: it names a pid as the
// running instance only when that process is known to hold the lock.
void LogTaken(const char* function, const char* path, int holder) {
  if (holder >= 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, function, "%s is held by the running instance, pid %d", path,
                holder);
    return;
  }
  const int named = NamedPid(path);
  if (named >= 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, function,
                "%s is locked by another process, which could not be identified (the file names "
                "pid %d)",
                path, named);
  } else {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, function,
                "%s is locked by another process, which could not be identified", path);
  }
}

}  // namespace
}  // namespace hixutil

int hix_util_declare_pid(int pid, char const* name) {
  constexpr char kFunction[] = "hix_util_declare_pid";
  char path[hixutil::kPathSize] = {};
  if (!hixutil::PathOf(kFunction, pid >= 0, name, path)) return -1;
  bool created = false;
  int fd = hixutil::OpenPidFile(path, &created);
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
  char lock_path[hixutil::kPathSize] = {};
  if (!hixutil::PathOf(kFunction, pid >= 0, name, path)) return -1;
  if (!hixutil::LockPath(path, lock_path)) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Problem with parameters");
    return -1;
  }
  std::lock_guard<std::mutex> lock(hixutil::g_claims_mutex);
  int holder = -1;
  // A second claim of the same file in this process is a second instance.
  if (hixutil::FindClaim(path) >= 0) {
    holder = static_cast<int>(getpid());
  } else if (hixutil::g_claim_count == hixutil::kMaxClaims) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "too many PID files held: %d", hixutil::kMaxClaims);
    return -1;
  } else {
    const char* failed = nullptr;
    switch (hixutil::TakeClaim(path, lock_path, pid, &holder, &failed)) {
      case hixutil::ClaimResult::kHeld:
        return 0;
      case hixutil::ClaimResult::kFailed:
        hixutil::LogOpenFailure(kFunction, failed);
        return -1;
      case hixutil::ClaimResult::kTaken:
        break;
    }
  }
  hixutil::LogTaken(kFunction, path, holder);
  return -1;
}

int hix_util_remove_declare_pid(char const* name) {
  constexpr char kFunction[] = "hix_util_remove_declare_pid";
  char path[hixutil::kPathSize] = {};
  if (!hixutil::PathOf(kFunction, true, name, path)) return -1;
  std::lock_guard<std::mutex> lock(hixutil::g_claims_mutex);
  const int claim = hixutil::FindClaim(path);
  if (claim < 0) return hixutil::RemoveUnclaimed(kFunction, path);
  // Removed before the lock goes, so that no second instance ever locks a
  // file that is about to vanish.
  int rc = remove(path) == 0 ? 0 : -1;
  char lock_path[hixutil::kPathSize];
  if (hixutil::LockPath(path, lock_path)) unlink(lock_path);  // it fit when claimed
  close(hixutil::g_claims[claim].fd);
  hixutil::g_claims[claim] = hixutil::g_claims[--hixutil::g_claim_count];
  return rc;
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
