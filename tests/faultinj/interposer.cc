// The fault-injection interposer: an LD_PRELOAD library that wraps the C
// library's allocation, file, directory, socket and thread functions and
// fails the chosen call (see faultinj.h). Test-only; never installed.
//
// Built without sanitizers and without 64-bit file offsets: the wrappers
// must define the plain and the 64-bit symbols side by side, and under
// AddressSanitizer they sit below the sanitizer's own interceptors (which
// call the next definition, this one). The malloc family calls glibc's
// __libc_* entry points, so that no allocation waits for dlsym.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "faultinj.h"

extern "C" {
// These are declared by hand because glibc exports the symbols while its headers declare them only
// in some builds, if at all. The __libc_* allocators are called directly by the malloc wrappers.
// The rest are the fortified opens and the versioned stat calls, which are wrapped below under the
// same signatures.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
int __open_2(const char*, int);
int __open64_2(const char*, int);
int __openat_2(int, const char*, int);
int __openat64_2(int, const char*, int);
int __fxstat(int, int, struct stat*);
int __fxstat64(int, int, struct stat64*);
int __xstat(int, const char*, struct stat*);
int __xstat64(int, const char*, struct stat64*);
int __lxstat(int, const char*, struct stat*);
int __lxstat64(int, const char*, struct stat64*);
}

namespace {

using faultinj::kFunctionCount;
using faultinj::kFunctions;

// The verdict of Decide(). kShort comes back only for a group whose can_short is set in
// kFunctions, so wrappers of the other groups need to test for kFail alone.
enum class Action { kPass, kFail, kShort };

// Gate for counting and failing. The plain settings below are written only by faultinj_arm(),
// which sets this flag last with release order. A thread that reads true with acquire order
// therefore also sees the finished settings.
std::atomic<bool> g_armed{false};
// Index in kFunctions of the group to fail. -1 matches no group, so calls are then counted but
// none is failed.
int g_target = -1;
// Number of the call to fail, counted from 1 within the target group.
long g_call = 1;
// With neither g_short nor g_persist set, the mode is "fail": exactly one call fails. At most one
// of the two is true, since both come from comparing the same string.
bool g_short = false;
bool g_persist = false;
// 0 means that the group's default_errno applies.
int g_errno = 0;
// One counter per entry of kFunctions, at the same index. The counters are atomic because wrapped
// calls can arrive from several threads at once, and each must draw its own number.
std::atomic<long> g_counts[kFunctionCount];
std::atomic<int> g_injected{0};
// FAULTINJ_HIDE, without a trailing slash; empty: nothing hidden.
char g_hide[4096];
// Length of the path in g_hide. 0 switches hiding off, whatever bytes g_hide still holds from an
// earlier arm.
size_t g_hide_length = 0;
std::atomic<long> g_hidden{0};
// Nonzero exempts the calling thread. Each thread has its own copy, starting at 0, so a thread
// created by an exempt thread is itself counted. The initial-exec model reaches the variable at a
// fixed offset from the thread pointer. The dynamic models may call into the loader, which can
// allocate on first use and so re-enter the malloc wrapper that is reading the variable.
__attribute__((tls_model("initial-exec"))) thread_local int t_exempt = 0;

// FI_GROUP(constant, "name"): the index of a group of kFunctions.
#define FI_GROUP(constant, name)                         \
  constexpr int constant = faultinj::FindFunction(name); \
  static_assert(constant >= 0, name)

// Counts the call and says what to do with it. `can_short` is false for a
// call too small to shorten; such a call is then passed through, and not
// marked as injected.
Action Decide(int group, bool can_short = true) {
  // This test comes before the count, so calls made while disarmed or by an exempt thread use up
  // no call number.
  if (!g_armed.load(std::memory_order_acquire) || t_exempt != 0) return Action::kPass;
  // fetch_add returns the old value, so the first call after arming is number 1. Each caller gets
  // a distinct n even when threads race, so only one of them can match g_call.
  long n = g_counts[group].fetch_add(1) + 1;
  // With g_call 3, calls 1 and 2 pass and call 3 fails. Call 4 passes again, unless g_persist is
  // set, in which case it and all later calls fail too. With g_call 0, which a FAULTINJ_CALL that
  // is not a number also gives, no call fails unless g_persist is set.
  if (group != g_target || n < g_call || (n > g_call && !g_persist)) return Action::kPass;
  if (g_short) {
    // The call has already taken its number, so no later call is shortened in its place.
    // g_injected stays 0, which tells the driver that the run tested nothing.
    if (!can_short || !kFunctions[group].can_short) return Action::kPass;
    g_injected.store(1);
    return Action::kShort;
  }
  g_injected.store(1);
  return Action::kFail;
}

// True, with errno ENOENT, when `path` lies in the hidden directory (or is
// it) and the call is to fail as if the directory were not there. Such calls
// are counted apart, not under their group.
bool Hidden(const char* path) {
  // The prefix must end at a component boundary. With g_hide "/proc" and length 5, "/proc" and
  // "/proc/self" match, while "/process" does not, because its character 5 is 'e'. The comparison
  // is of text alone: a relative path is not resolved against the working directory or a directory
  // descriptor. The null test precedes strncmp because some callers may legally pass no path.
  if (!g_armed.load(std::memory_order_acquire) || t_exempt != 0 || g_hide_length == 0 ||
      path == nullptr || strncmp(path, g_hide, g_hide_length) != 0 ||
      (path[g_hide_length] != '\0' && path[g_hide_length] != '/')) {
    return false;
  }
  g_hidden.fetch_add(1);
  // errno is set here, so a wrapper that gets true has only to return its error value.
  errno = ENOENT;
  return true;
}

int Errno(int group) {
  // Wrappers call this only after Decide() has returned kFail or kShort. A FAULTINJ_ERRNO of 0, or
  // one that is not a number, reads as 0 and so selects the default.
  return g_errno != 0 ? g_errno : kFunctions[group].default_errno;
}

template <typename Fn>
Fn Next(const char* name) {
  // RTLD_NEXT searches the libraries loaded after this one, so the result is the definition this
  // wrapper hides and not the wrapper itself. A symbol that is not found gives null, which the
  // FI_SIMPLE, FI_PATH and FI_FOPEN wrappers turn into ENOSYS.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The stream's error flag, as a failing read or write sets it.
void SetStreamError(FILE* f) {
  // This is the bit of glibc's FILE that ferror() tests and clearerr() clears. Without it a caller
  // that checks ferror() after a failed read would take the failure for the end of the file.
  if (f != nullptr) f->_flags |= _IO_ERR_SEEN;
}

}  // namespace

// ------------------------------------------------------------- control

extern "C" __attribute__((visibility("default"))) void faultinj_arm() {
  const char* function = getenv("FAULTINJ_FUNCTION");
  // An unset, empty or unknown name all give -1. Counting still works then, so a run without a
  // target can find out how many calls each group makes.
  g_target = function != nullptr && function[0] != '\0' ? faultinj::FindFunction(function) : -1;
  const char* call = getenv("FAULTINJ_CALL");
  // g_call is read in decimal.
  g_call = call != nullptr ? strtol(call, nullptr, 10) : 1;
  const char* mode = getenv("FAULTINJ_MODE");
  // A mode that is neither "short" nor "persist" leaves both flags false and so means "fail".
  g_short = mode != nullptr && strcmp(mode, "short") == 0;
  g_persist = mode != nullptr && strcmp(mode, "persist") == 0;
  const char* err = getenv("FAULTINJ_ERRNO");
  g_errno = err != nullptr ? static_cast<int>(strtol(err, nullptr, 10)) : 0;
  const char* hide = getenv("FAULTINJ_HIDE");
  // Cleared first, so that a directory from an earlier arm does not stay hidden when the new value
  // is missing or refused.
  g_hide_length = 0;
  // A relative path is ignored, and so is one of 4096 bytes or more, which would leave no room in
  // g_hide for its terminating null.
  if (hide != nullptr && hide[0] == '/' && strlen(hide) < sizeof(g_hide)) {
    // The copy takes the terminating null as well. Trailing slashes are then cut, so "/proc//"
    // becomes "/proc" with length 5. Hidden() relies on this, since it looks for the separator
    // just past the stored length. The loop stops at length 1 to keep a lone "/".
    g_hide_length = strlen(hide);
    memcpy(g_hide, hide, g_hide_length + 1);
    while (g_hide_length > 1 && g_hide[g_hide_length - 1] == '/') g_hide[--g_hide_length] = '\0';
  }
  // The counters are reset before the gate opens. Were it the other way round, calls from other
  // threads could be counted and then wiped, and two calls could draw the same number.
  for (auto& count : g_counts) count.store(0);
  g_injected.store(0);
  g_hidden.store(0);
  // Must stay the last step: the release store publishes the settings above to the threads that
  // load g_armed with acquire order.
  g_armed.store(true, std::memory_order_release);
}

extern "C" __attribute__((visibility("default"))) void faultinj_disarm() {
  // A call on another thread that is already past the gate in Decide() may still be counted or
  // failed after this returns.
  g_armed.store(false, std::memory_order_release);
}

extern "C" __attribute__((visibility("default"))) long faultinj_calls(int index) {
  // Returns -1 for an index out of range, including the -1 that FindFunction() gives for an
  // unknown name, so a caller can tell it from a count of 0.
  return index >= 0 && static_cast<size_t>(index) < kFunctionCount ? g_counts[index].load() : -1;
}

extern "C" __attribute__((visibility("default"))) int faultinj_injected() {
  return g_injected.load();
}

extern "C" __attribute__((visibility("default"))) long faultinj_hidden() {
  return g_hidden.load();
}

extern "C" __attribute__((visibility("default"))) int faultinj_exempt(int on) {
  // The old value is returned so that exempt sections can nest: the inner one puts back what it
  // found and does not switch counting on too early.
  int was = t_exempt;
  t_exempt = on;
  return was;
}

// --------------------------------------------------------- the wrappers
//
// Each wrapper resolves the next definition once, at load, so that no
// wrapper ever calls dlsym while the program runs.

#define FI_EXPORT extern "C" __attribute__((visibility("default")))

// FI_REAL(name, type): the next definition of `name`, resolved at load.
#define FI_REAL(name, type)                                 \
  namespace {                                               \
  using name##_type = type;                                 \
  name##_type real_##name = nullptr;                        \
  __attribute__((constructor(101))) void resolve_##name() { \
    real_##name = Next<name##_type>(#name);                 \
  }                                                         \
  }

// FI_SIMPLE(name, group, params, args): fails with -1 or calls through.
#define FI_SIMPLE(name, group, params, args) \
  FI_EXPORT int name params {                \
    if (Decide(group) == Action::kFail) {    \
      errno = Errno(group);                  \
      return -1;                             \
    }                                        \
    if (real_##name == nullptr) {            \
      errno = ENOSYS;                        \
      return -1;                             \
    }                                        \
    return real_##name args;                 \
  }

// FI_PATH(name, group, params, args): FI_SIMPLE for a function whose
// parameter `path` names a file, which fails as missing when it is hidden.
#define FI_PATH(name, group, params, args) \
  FI_EXPORT int name params {              \
    if (Hidden(path)) return -1;           \
    if (Decide(group) == Action::kFail) {  \
      errno = Errno(group);                \
      return -1;                           \
    }                                      \
    if (real_##name == nullptr) {          \
      errno = ENOSYS;                      \
      return -1;                           \
    }                                      \
    return real_##name args;               \
  }

// ------------------------------------------------------------ allocation

namespace {
// The group indexes are found at compile time. A name missing from kFunctions stops the build, so
// Decide() is never handed -1 as a group by these constants.
FI_GROUP(kMalloc, "malloc");
FI_GROUP(kCalloc, "calloc");
FI_GROUP(kRealloc, "realloc");
}  // namespace

// Blocks come from glibc's own allocator, so the unwrapped free() can release them.
FI_EXPORT void* malloc(size_t size) {
  if (Decide(kMalloc) == Action::kFail) {
    errno = Errno(kMalloc);
    return nullptr;
  }
  return __libc_malloc(size);
}

FI_EXPORT void* calloc(size_t count, size_t size) {
  if (Decide(kCalloc) == Action::kFail) {
    errno = Errno(kCalloc);
    return nullptr;
  }
  // The two factors are passed on separately, which leaves the check for an overflowing product to
  // glibc.
  return __libc_calloc(count, size);
}

// On an injected failure the old block is neither freed nor moved and still belongs to the caller,
// as with a real failed realloc.
FI_EXPORT void* realloc(void* block, size_t size) {
  if (Decide(kRealloc) == Action::kFail) {
    errno = Errno(kRealloc);
    return nullptr;
  }
  return __libc_realloc(block, size);
}

// ------------------------------------------------------------------ open

FI_REAL(fopen, FILE* (*)(const char*, const char*))
FI_REAL(fopen64, FILE* (*)(const char*, const char*))
FI_REAL(fdopen, FILE* (*)(int, const char*))
FI_REAL(open, int (*)(const char*, int, ...))
FI_REAL(open64, int (*)(const char*, int, ...))
FI_REAL(__open_2, int (*)(const char*, int))
FI_REAL(__open64_2, int (*)(const char*, int))
FI_REAL(openat, int (*)(int, const char*, int, ...))
FI_REAL(openat64, int (*)(int, const char*, int, ...))
FI_REAL(__openat_2, int (*)(int, const char*, int))
FI_REAL(__openat64_2, int (*)(int, const char*, int))

namespace {
FI_GROUP(kFopen, "fopen");
FI_GROUP(kOpen, "open");
FI_GROUP(kOpenat, "openat");

// The mode argument is there only when the flags create a file.
mode_t ModeArgument(int flags, va_list args) {
  // Reading an argument that was not passed is undefined, hence the test. O_TMPFILE contains the
  // bit of O_DIRECTORY, so the whole mask is compared: a plain O_DIRECTORY open shares one bit but
  // carries no mode. After this call the caller may only pass its va_list to va_end.
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
}
}  // namespace

// Hidden() comes before Decide(), so a call on a hidden path does not use up a number of the group
// and cannot shift which call FAULTINJ_CALL selects.
#define FI_FOPEN(name)                                       \
  FI_EXPORT FILE* name(const char* path, const char* mode) { \
    if (Hidden(path)) return nullptr;                        \
    if (Decide(kFopen) == Action::kFail) {                   \
      errno = Errno(kFopen);                                 \
      return nullptr;                                        \
    }                                                        \
    if (real_##name == nullptr) {                            \
      errno = ENOSYS;                                        \
      return nullptr;                                        \
    }                                                        \
    return real_##name(path, mode);                          \
  }
FI_FOPEN(fopen)
FI_FOPEN(fopen64)

// A stream over an open descriptor fails only for want of memory.
FI_EXPORT FILE* fdopen(int fd, const char* mode) {
  // On an injected failure the descriptor stays open and still belongs to the caller.
  if (Decide(kFopen) == Action::kFail) {
    // The group's own default, EMFILE, is passed over because no new descriptor is opened here.
    // FAULTINJ_ERRNO still takes precedence.
    errno = g_errno != 0 ? g_errno : ENOMEM;
    return nullptr;
  }
  return real_fdopen(fd, mode);
}

// The mode is read before any early return, so va_start and va_end stay paired on all paths. The
// real function always gets a third argument, which is 0 when the flags create no file and is then
// ignored.
#define FI_OPEN(name)                                    \
  FI_EXPORT int name(const char* path, int flags, ...) { \
    va_list args;                                        \
    va_start(args, flags);                               \
    mode_t mode = ModeArgument(flags, args);             \
    va_end(args);                                        \
    if (Hidden(path)) return -1;                         \
    if (Decide(kOpen) == Action::kFail) {                \
      errno = Errno(kOpen);                              \
      return -1;                                         \
    }                                                    \
    return real_##name(path, flags, mode);               \
  }
FI_OPEN(open)
FI_OPEN(open64)

#define FI_OPENAT(name)                                           \
  FI_EXPORT int name(int dir, const char* path, int flags, ...) { \
    va_list args;                                                 \
    va_start(args, flags);                                        \
    mode_t mode = ModeArgument(flags, args);                      \
    va_end(args);                                                 \
    if (Hidden(path)) return -1;                                  \
    if (Decide(kOpenat) == Action::kFail) {                       \
      errno = Errno(kOpenat);                                     \
      return -1;                                                  \
    }                                                             \
    return real_##name(dir, path, flags, mode);                   \
  }
FI_OPENAT(openat)
FI_OPENAT(openat64)

// The fortified opens, which take no mode.
FI_PATH(__open_2, kOpen, (const char* path, int flags), (path, flags))
FI_PATH(__open64_2, kOpen, (const char* path, int flags), (path, flags))
FI_PATH(__openat_2, kOpenat, (int dir, const char* path, int flags), (dir, path, flags))
FI_PATH(__openat64_2, kOpenat, (int dir, const char* path, int flags), (dir, path, flags))

// ------------------------------------------------------ read and write

FI_REAL(read, ssize_t (*)(int, void*, size_t))
FI_REAL(write, ssize_t (*)(int, const void*, size_t))
FI_REAL(recv, ssize_t (*)(int, void*, size_t, int))
FI_REAL(send, ssize_t (*)(int, const void*, size_t, int))

namespace {
FI_GROUP(kRead, "read");
FI_GROUP(kWrite, "write");
FI_GROUP(kRecv, "recv");
FI_GROUP(kSend, "send");

// A call that moves `size` bytes through a descriptor: a short one moves
// half of them.
template <typename Fn, typename Buf, typename... Flags>
ssize_t Transfer(int group, Fn real, int fd, Buf buf, size_t size, Flags... flags) {
  // A size of 0 or 1 cannot be shortened: half of 1 is 0, and a read of 0 bytes would look like
  // the end of the file. Flags is empty for read and write and holds one int for recv and send.
  switch (Decide(group, size > 1)) {
    case Action::kFail:
      errno = Errno(group);
      // The real function is not called, so no data is consumed or sent and a retry finds the
      // descriptor as it was.
      return -1;
    case Action::kShort:
      // The result is that of the real call, which may move less still or fail by itself. A
      // request for 5 bytes asks for 2.
      return real(fd, buf, size / 2, flags...);
    case Action::kPass:
      break;
  }
  return real(fd, buf, size, flags...);
}
}  // namespace

FI_EXPORT ssize_t read(int fd, void* buf, size_t size) {
  return Transfer(kRead, real_read, fd, buf, size);
}

FI_EXPORT ssize_t write(int fd, const void* buf, size_t size) {
  return Transfer(kWrite, real_write, fd, buf, size);
}

FI_EXPORT ssize_t recv(int fd, void* buf, size_t size, int flags) {
  return Transfer(kRecv, real_recv, fd, buf, size, flags);
}

FI_EXPORT ssize_t send(int fd, const void* buf, size_t size, int flags) {
  return Transfer(kSend, real_send, fd, buf, size, flags);
}

// --------------------------------------------------------------- streams

FI_REAL(fread, size_t (*)(void*, size_t, size_t, FILE*))
FI_REAL(fwrite, size_t (*)(const void*, size_t, size_t, FILE*))
FI_REAL(getc, int (*)(FILE*))
FI_REAL(fgets, char* (*)(char*, int, FILE*))
FI_REAL(fclose, int (*)(FILE*))

namespace {
FI_GROUP(kFread, "fread");
FI_GROUP(kFwrite, "fwrite");
FI_GROUP(kGetc, "getc");
FI_GROUP(kFgets, "fgets");
FI_GROUP(kFclose, "fclose");

// A call that moves `count` items of `size` bytes through a stream. A short
// one moves half the items, or half the bytes of a single item (which then
// counts as not transferred), and then meets the error.
template <typename Fn, typename Buf>
size_t StreamTransfer(int group, Fn real, Buf buf, size_t size, size_t count, FILE* f) {
  // One item of one byte is too small to split. One larger item can be split by bytes, and several
  // items by count.
  switch (Decide(group, count > 1 || size > 1)) {
    case Action::kFail:
      errno = Errno(group);
      SetStreamError(f);
      // Nothing has been moved: the stream keeps its position and buffer, and only its error flag
      // changes.
      return 0;
    case Action::kShort: {
      errno = Errno(group);
      // For 100 items of 1 byte, 50 are asked for and the number moved is returned. For a single
      // item of 64 bytes, 32 bytes are moved, but the result is 0 because no whole item got
      // through. The stream has still advanced by those bytes, so repeating the call does not
      // start from the same place.
      size_t done = count > 1 ? real(buf, size, count / 2, f) : (real(buf, 1, size / 2, f), 0);
      SetStreamError(f);
      return done;
    }
    case Action::kPass:
      break;
  }
  return real(buf, size, count, f);
}
}  // namespace

FI_EXPORT size_t fread(void* buf, size_t size, size_t count, FILE* f) {
  return StreamTransfer(kFread, real_fread, buf, size, count, f);
}

FI_EXPORT size_t fwrite(const void* buf, size_t size, size_t count, FILE* f) {
  return StreamTransfer(kFwrite, real_fwrite, buf, size, count, f);
}

FI_EXPORT int getc(FILE* f) {
  if (Decide(kGetc) == Action::kFail) {
    errno = Errno(kGetc);
    // EOF is the result both at the end of the input and on an error, and the flag is what lets
    // the caller tell them apart. No character is consumed.
    SetStreamError(f);
    return EOF;
  }
  return real_getc(f);
}

FI_EXPORT char* fgets(char* buf, int size, FILE* f) {
  // The real function is not called on this path, so the buffer keeps its old contents and no
  // input is lost.
  if (Decide(kFgets) == Action::kFail) {
    errno = Errno(kFgets);
    SetStreamError(f);
    return nullptr;
  }
  return real_fgets(buf, size, f);
}

FI_EXPORT int fclose(FILE* f) {
  if (Decide(kFclose) == Action::kFail) {
    real_fclose(f);  // the stream is gone whatever fclose reports
    // Set after the real call, which may change errno itself. The real result is dropped. The
    // caller must not use the stream or close it again after this failure, just as after a
    // success.
    errno = Errno(kFclose);
    return EOF;
  }
  return real_fclose(f);
}

// ----------------------------------------------------- descriptors, files

FI_REAL(close, int (*)(int))
FI_REAL(fchmod, int (*)(int, mode_t))
FI_REAL(chdir, int (*)(const char*))
FI_REAL(unlink, int (*)(const char*))
FI_REAL(unlinkat, int (*)(int, const char*, int))
FI_REAL(remove, int (*)(const char*))

namespace {
FI_GROUP(kClose, "close");
FI_GROUP(kFchmod, "fchmod");
FI_GROUP(kChdir, "chdir");
FI_GROUP(kUnlink, "unlink");
FI_GROUP(kRemove, "remove");
}  // namespace

FI_EXPORT int close(int fd) {
  if (Decide(kClose) == Action::kFail) {
    real_close(fd);  // Linux releases the descriptor even when close fails
    // Set after real_close, which could overwrite it. The number may already belong to a file
    // opened by another thread, so a caller that retries the close could hit the wrong descriptor.
    errno = Errno(kClose);
    return -1;
  }
  return real_close(fd);
}

// An injected failure in the wrappers of this block returns before the real call, so the mode, the
// working directory or the file is left as it was. unlinkat draws its numbers from the same
// counter as unlink.
FI_SIMPLE(fchmod, kFchmod, (int fd, mode_t mode), (fd, mode))
FI_PATH(chdir, kChdir, (const char* path), (path))
FI_PATH(unlink, kUnlink, (const char* path), (path))
FI_PATH(unlinkat, kUnlink, (int dir, const char* path, int flags), (dir, path, flags))
FI_PATH(remove, kRemove, (const char* path), (path))

// ------------------------------------------------------------------ stat

FI_REAL(fstat, int (*)(int, struct stat*))
FI_REAL(fstat64, int (*)(int, struct stat64*))
FI_REAL(__fxstat, int (*)(int, int, struct stat*))
FI_REAL(__fxstat64, int (*)(int, int, struct stat64*))
FI_REAL(stat, int (*)(const char*, struct stat*))
FI_REAL(stat64, int (*)(const char*, struct stat64*))
FI_REAL(lstat, int (*)(const char*, struct stat*))
FI_REAL(lstat64, int (*)(const char*, struct stat64*))
FI_REAL(fstatat, int (*)(int, const char*, struct stat*, int))
FI_REAL(fstatat64, int (*)(int, const char*, struct stat64*, int))
FI_REAL(__xstat, int (*)(int, const char*, struct stat*))
FI_REAL(__xstat64, int (*)(int, const char*, struct stat64*))
FI_REAL(__lxstat, int (*)(int, const char*, struct stat*))
FI_REAL(__lxstat64, int (*)(int, const char*, struct stat64*))

namespace {
FI_GROUP(kFstat, "fstat");
FI_GROUP(kStat, "stat");
}  // namespace

// Depending on its age, glibc routes these calls to the plain names or to the __xstat family,
// whose first argument is a structure version that is handed on unchanged. Both sets are wrapped
// so that callers of either kind are counted. The fstat forms take no path and so skip the
// Hidden() test, while the others go through it first.
FI_SIMPLE(fstat, kFstat, (int fd, struct stat* st), (fd, st))
FI_SIMPLE(fstat64, kFstat, (int fd, struct stat64* st), (fd, st))
FI_SIMPLE(__fxstat, kFstat, (int ver, int fd, struct stat* st), (ver, fd, st))
FI_SIMPLE(__fxstat64, kFstat, (int ver, int fd, struct stat64* st), (ver, fd, st))
FI_PATH(stat, kStat, (const char* path, struct stat* st), (path, st))
FI_PATH(stat64, kStat, (const char* path, struct stat64* st), (path, st))
FI_PATH(lstat, kStat, (const char* path, struct stat* st), (path, st))
FI_PATH(lstat64, kStat, (const char* path, struct stat64* st), (path, st))
FI_PATH(fstatat, kStat, (int dir, const char* path, struct stat* st, int flags),
        (dir, path, st, flags))
FI_PATH(fstatat64, kStat, (int dir, const char* path, struct stat64* st, int flags),
        (dir, path, st, flags))
FI_PATH(__xstat, kStat, (int ver, const char* path, struct stat* st), (ver, path, st))
FI_PATH(__xstat64, kStat, (int ver, const char* path, struct stat64* st), (ver, path, st))
FI_PATH(__lxstat, kStat, (int ver, const char* path, struct stat* st), (ver, path, st))
FI_PATH(__lxstat64, kStat, (int ver, const char* path, struct stat64* st), (ver, path, st))

// ------------------------------------------------------------ directories

FI_REAL(opendir, DIR* (*)(const char*))
FI_REAL(fdopendir, DIR* (*)(int))
FI_REAL(readdir, struct dirent* (*)(DIR*))
FI_REAL(readdir64, struct dirent64* (*)(DIR*))

namespace {
FI_GROUP(kOpendir, "opendir");
FI_GROUP(kReaddir, "readdir");
}  // namespace

FI_EXPORT DIR* opendir(const char* path) {
  // Checked before Decide(), so a hidden directory is counted apart from the opendir group.
  if (Hidden(path)) return nullptr;
  if (Decide(kOpendir) == Action::kFail) {
    errno = Errno(kOpendir);
    return nullptr;
  }
  return real_opendir(path);
}

FI_EXPORT DIR* fdopendir(int fd) {
  if (Decide(kOpendir) == Action::kFail) {
    // As in fdopen(), no descriptor is opened, so the default is ENOMEM and not the group's
    // EMFILE. The caller keeps ownership of fd, which the real function takes over only on
    // success.
    errno = g_errno != 0 ? g_errno : ENOMEM;
    return nullptr;
  }
  return real_fdopendir(fd);
}

FI_EXPORT struct dirent* readdir(DIR* dir) {
  if (Decide(kReaddir) == Action::kFail) {
    // A null result also marks the end of the directory, and errno is the only difference: callers
    // set it to 0 before the call and test it afterwards. The position does not move, so in "fail"
    // mode the next call still returns the entry this one withheld.
    errno = Errno(kReaddir);
    return nullptr;
  }
  return real_readdir(dir);
}

// Shares its counter with readdir, so FAULTINJ_CALL counts the two together in the order in which
// they are called.
FI_EXPORT struct dirent64* readdir64(DIR* dir) {
  if (Decide(kReaddir) == Action::kFail) {
    errno = Errno(kReaddir);
    return nullptr;
  }
  return real_readdir64(dir);
}

// --------------------------------------------------------------- sockets

FI_REAL(socket, int (*)(int, int, int))
FI_REAL(bind, int (*)(int, const struct sockaddr*, socklen_t))
FI_REAL(listen, int (*)(int, int))
FI_REAL(accept, int (*)(int, struct sockaddr*, socklen_t*))
FI_REAL(accept4, int (*)(int, struct sockaddr*, socklen_t*, int))
FI_REAL(recvfrom, ssize_t (*)(int, void*, size_t, int, struct sockaddr*, socklen_t*))
FI_REAL(sendto, ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))
FI_REAL(shutdown, int (*)(int, int))

namespace {
FI_GROUP(kSocket, "socket");
FI_GROUP(kBind, "bind");
FI_GROUP(kListen, "listen");
FI_GROUP(kAccept, "accept");
FI_GROUP(kRecvfrom, "recvfrom");
FI_GROUP(kSendto, "sendto");
FI_GROUP(kShutdown, "shutdown");
}  // namespace

// An injected failure leaves the kernel's state alone. A failed accept, for instance, takes no
// connection off the queue, so a later call can still receive it. accept and accept4 share one
// counter.
FI_SIMPLE(socket, kSocket, (int domain, int type, int protocol), (domain, type, protocol))
FI_SIMPLE(bind, kBind, (int fd, const struct sockaddr* address, socklen_t length),
          (fd, address, length))
FI_SIMPLE(listen, kListen, (int fd, int backlog), (fd, backlog))
FI_SIMPLE(accept, kAccept, (int fd, struct sockaddr* address, socklen_t* length),
          (fd, address, length))
FI_SIMPLE(accept4, kAccept, (int fd, struct sockaddr* address, socklen_t* length, int flags),
          (fd, address, length, flags))

// On a socket of the process, shutdown() fails only with ENOTCONN, for a
// socket that is not connected (a listening or an unconnected datagram
// socket), and Linux shuts it down all the same: the call takes effect and
// then reports the error.
FI_EXPORT int shutdown(int fd, int how) {
  if (Decide(kShutdown) == Action::kFail) {
    real_shutdown(fd, how);
    // Set after the real call, whose own result and errno are discarded.
    errno = Errno(kShutdown);
    return -1;
  }
  return real_shutdown(fd, how);
}

FI_EXPORT ssize_t recvfrom(int fd, void* buf, size_t size, int flags, struct sockaddr* address,
                           socklen_t* length) {
  // Written out because FI_SIMPLE declares its wrapper as returning int, while this function
  // returns ssize_t. On an injected failure the datagram stays queued, and the buffer, address and
  // length are not written.
  if (Decide(kRecvfrom) == Action::kFail) {
    errno = Errno(kRecvfrom);
    return -1;
  }
  return real_recvfrom(fd, buf, size, flags, address, length);
}

FI_EXPORT ssize_t sendto(int fd, const void* buf, size_t size, int flags,
                         const struct sockaddr* address, socklen_t length) {
  // An injected failure sends nothing. The group cannot be shortened, so under "short" the call
  // goes through whole.
  if (Decide(kSendto) == Action::kFail) {
    errno = Errno(kSendto);
    return -1;
  }
  return real_sendto(fd, buf, size, flags, address, length);
}

// ------------------------------------------------------------------ poll

FI_REAL(poll, int (*)(struct pollfd*, nfds_t, int))
FI_REAL(ppoll, int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*))

namespace {
FI_GROUP(kPoll, "poll");
}  // namespace

// An injected failure returns at once without waiting and leaves the revents fields as they were,
// so the caller must not read them after -1. poll and ppoll share one counter.
FI_SIMPLE(poll, kPoll, (struct pollfd * fds, nfds_t count, int timeout), (fds, count, timeout))
FI_SIMPLE(ppoll, kPoll,
          (struct pollfd * fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask),
          (fds, count, timeout, mask))

// --------------------------------------------------------------- threads

FI_REAL(pthread_create, int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))

namespace {
FI_GROUP(kPthreadCreate, "pthread_create");
}  // namespace

FI_EXPORT int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                             void* arg) {
  // Thread functions return the error number and do not report through errno, so it is the result
  // here. The new thread is not started, *thread is not written, and arg stays with the caller.
  if (Decide(kPthreadCreate) == Action::kFail) return Errno(kPthreadCreate);
  return real_pthread_create(thread, attr, start, arg);
}
