// The fault-injection interposer's control interface, shared by the
// interposer (libhixutil_faultinj.so, loaded with LD_PRELOAD) and the driver
// that runs the library's entry points under it.
//
// The interposer wraps the C library and thread functions listed below.
// Nothing is counted or failed until faultinj_arm(); from then on every call
// of a wrapped function from a thread that is not exempt is counted under
// its group name, and the call numbered FAULTINJ_CALL of the group named
// FAULTINJ_FUNCTION fails (or returns short). The environment chooses the
// fault:
//
//   FAULTINJ_FUNCTION  the group to fail (a name of kFunctions); unset: none
//   FAULTINJ_CALL      which call of that group, counted from 1 (default 1)
//   FAULTINJ_MODE      "fail" (default): that call fails; "persist": that
//                      call and every later one fail; "short": a read or
//                      write that moves half the bytes asked for
//                      (kFunctions[].can_short)
//   FAULTINJ_ERRNO     the error number to fail with (default: the group's)
//   FAULTINJ_HIDE      an absolute directory that is not there: every call
//                      that names it or a path in it (open, fopen, stat,
//                      opendir, chdir, unlink, remove and their variants)
//                      fails with ENOENT, as in a chroot without /proc.
//                      Such calls are counted apart (faultinj_hidden), not
//                      under their group, and need no FAULTINJ_FUNCTION.
//
// A failing call does what the real function does when the system fails it:
// it returns the function's error value with errno set, sets a stream's
// error flag, and close(), fclose() and shutdown() take effect before they
// report the error, as they do on Linux.
#ifndef HIXUTIL_TESTS_FAULTINJ_FAULTINJ_H_
#define HIXUTIL_TESTS_FAULTINJ_FAULTINJ_H_

#include <errno.h>
#include <stddef.h>

// 1 in a build with AddressSanitizer, whose allocator the interposer cannot
// reach: the allocation family is then neither counted nor failed.
#if defined(__SANITIZE_ADDRESS__)
#define FAULTINJ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAULTINJ_ASAN 1
#endif
#endif
#ifndef FAULTINJ_ASAN
#define FAULTINJ_ASAN 0
#endif

namespace faultinj {

struct Function {
  const char* name;    // the group name: the function, or the family it heads
  int default_errno;   // the error it fails with unless FAULTINJ_ERRNO says
  bool can_short;      // "short" mode applies
  bool allocation;     // the malloc family
  bool interruptible;  // a signal can make it fail with EINTR
  bool nonblocking;    // the library calls it without waiting: EAGAIN applies
};

// Each group also covers the variants glibc routes callers to: "open" is
// open, open64, __open_2 and __open64_2; "openat" likewise; "fopen" is fopen,
// fopen64 and fdopen (which fails with ENOMEM); "opendir" is opendir and
// fdopendir; "fstat" is fstat, fstat64 and __fxstat*; "stat" is stat,
// lstat, fstatat, their 64-bit forms and __xstat*; "readdir" is readdir and
// readdir64; "poll" is poll and ppoll; "accept" is accept and accept4; "unlink" is unlink and
// unlinkat.
inline constexpr Function kFunctions[] = {
    {"malloc", ENOMEM, false, true, false, false},
    {"calloc", ENOMEM, false, true, false, false},
    {"realloc", ENOMEM, false, true, false, false},
    {"fopen", EMFILE, false, false, true, false},
    {"open", EMFILE, false, false, true, false},
    {"openat", EMFILE, false, false, true, false},
    {"read", EIO, true, false, true, false},
    {"fread", EIO, true, false, true, false},
    {"getc", EIO, false, false, true, false},
    {"fgets", EIO, false, false, true, false},
    {"write", ENOSPC, true, false, true, false},
    {"fwrite", ENOSPC, true, false, true, false},
    {"fclose", EIO, false, false, true, false},
    {"close", EIO, false, false, true, false},
    {"fstat", EIO, false, false, false, false},
    {"stat", EACCES, false, false, false, false},
    {"fchmod", EPERM, false, false, false, false},
    {"chdir", EACCES, false, false, false, false},
    {"unlink", EACCES, false, false, false, false},
    {"remove", EACCES, false, false, false, false},
    {"opendir", EMFILE, false, false, false, false},
    {"readdir", EIO, false, false, false, false},
    {"socket", EMFILE, false, false, false, false},
    {"bind", EADDRINUSE, false, false, false, false},
    {"listen", EADDRINUSE, false, false, false, false},
    {"accept", EMFILE, false, false, true, false},
    {"recv", ECONNRESET, true, false, true, false},
    {"recvfrom", ECONNREFUSED, false, false, true, false},
    {"send", EPIPE, true, false, true, true},
    {"sendto", ENOBUFS, false, false, true, false},
    {"shutdown", ENOTCONN, false, false, false, false},
    {"poll", ENOMEM, false, false, true, false},
    {"pthread_create", EAGAIN, false, false, false, false},
};
inline constexpr size_t kFunctionCount = sizeof(kFunctions) / sizeof(kFunctions[0]);

// The index of the group `name` in kFunctions, or -1.
constexpr int FindFunction(const char* name) {
  for (size_t i = 0; i < kFunctionCount; ++i) {
    const char* a = kFunctions[i].name;
    const char* b = name;
    while (*a != '\0' && *a == *b) ++a, ++b;
    if (*a == *b) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace faultinj

// Exported by the interposer; the driver finds them with dlsym(RTLD_DEFAULT).
extern "C" {
// Reads the environment, clears the counts and starts counting and failing.
typedef void (*faultinj_arm_fn)();
// Stops counting and failing; the counts stay readable.
typedef void (*faultinj_disarm_fn)();
// Calls of group `index` counted since the last arm.
typedef long (*faultinj_calls_fn)(int index);
// 1 when the chosen call has been failed (or shortened) since the last arm.
typedef int (*faultinj_injected_fn)();
// Calls failed since the last arm because they named a hidden path.
typedef long (*faultinj_hidden_fn)();
// Makes the calling thread's calls uncounted (`on` 1) or counted again; for
// the driver's own work while armed. Returns the previous setting.
typedef int (*faultinj_exempt_fn)(int on);
}

#endif  // HIXUTIL_TESTS_FAULTINJ_FAULTINJ_H_
