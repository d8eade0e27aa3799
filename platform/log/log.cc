// Host implementation of the log interface. Each call formats its text once
// and either hands it to the installed sink or writes "P/TAG: TEXT\n" to
// standard error with a single write(), so that lines of several threads
// never interleave.
//
// Nothing throws out of it: the lock is a plain POSIX mutex, and a sink that
// throws (a test's sink that runs out of memory, say) has its line written to
// standard error instead.

#include <android/log.h>
#include <errno.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "hixutil/log_sink.h"

namespace {

// Long texts are cut, as the platform's log cuts them.
constexpr size_t kMaxText = 4000;

pthread_mutex_t g_sink_mutex = PTHREAD_MUTEX_INITIALIZER;
hixutil_log_sink_fn g_sink = nullptr;
void* g_sink_ctx = nullptr;

// Holds the sink's mutex for its scope. A lock that fails (it cannot, for a
// mutex of the default kind) leaves the call unserialised rather than lost.
class SinkLock {
 public:
  SinkLock() : locked_(pthread_mutex_lock(&g_sink_mutex) == 0) {}
  ~SinkLock() {
    if (locked_) pthread_mutex_unlock(&g_sink_mutex);
  }
  SinkLock(const SinkLock&) = delete;
  SinkLock& operator=(const SinkLock&) = delete;

 private:
  bool locked_;
};

// Writes the `size` bytes of `line` to standard error, again after a short
// write and after EINTR; returns how many were written. A standard error
// that takes nothing more (full, closed, or non-blocking and busy) ends the
// line there: the log never waits for its reader.
size_t WriteLine(const char* line, size_t size) {
  size_t written = 0;
  while (written < size) {
    const ssize_t n = write(STDERR_FILENO, line + written, size - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return written;
}

char PriorityLetter(int prio) {
  switch (prio) {
    case ANDROID_LOG_INFO:
      return 'I';
    case ANDROID_LOG_WARN:
      return 'W';
    case ANDROID_LOG_ERROR:
      return 'E';
    default:
      return prio < ANDROID_LOG_INFO ? 'D' : 'F';
  }
}

}  // namespace

// Default visibility also where the platform's header declares the call
// without it: a test program carries this log in place of the platform's,
// and libhix must find it there rather than in the platform's library.
extern "C" __attribute__((visibility("default"))) int __android_log_print(int prio, const char* tag,
                                                                          const char* fmt, ...) {
  char text[kMaxText + 1];
  text[0] = '\0';
  if (fmt != nullptr) {
    va_list args;
    va_start(args, fmt);
    int n = vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    if (n < 0) text[0] = '\0';
  }

  SinkLock lock;
  if (g_sink != nullptr) {
    try {
      g_sink(g_sink_ctx, prio, tag, text);
      return static_cast<int>(strlen(text));
    } catch (...) {
      // The line goes to standard error below.
    }
  }

  // "P/" + tag + ": " + text + "\n"; the tag is cut so the line stays bounded.
  char line[kMaxText + 128];
  int len = snprintf(line, sizeof(line), "%c/%.100s: %s\n", PriorityLetter(prio),
                     tag != nullptr ? tag : "", text);
  if (len < 0) return 0;
  size_t size =
      static_cast<size_t>(len) < sizeof(line) ? static_cast<size_t>(len) : sizeof(line) - 1;
  // A line that standard error did not take is not recorded.
  return static_cast<int>(WriteLine(line, size));
}

extern "C" void hixutil_log_set_sink(hixutil_log_sink_fn sink, void* ctx) {
  SinkLock lock;
  g_sink = sink;
  g_sink_ctx = ctx;
}
