// Redirecting the host log. By default every log call writes one line
// "P/TAG: TEXT\n" to standard error (P is I, W or E; TAG is empty for a null
// tag). A program or a test may install a sink that receives each formatted
// line instead. Not part of a library built against the platform's own log
// library (HIXUTIL_ANDROID_LOG): there only the tests, benchmarks and fuzz
// targets carry the host log, in their own executables.
#ifndef HIXUTIL_LOG_SINK_H_
#define HIXUTIL_LOG_SINK_H_

// Installed, the host log's header lies beside this one, in hixutil/android/;
// in the build tree it is found on the include path.
#include "android/log.h"

#ifndef HIXUTIL_LOG_EXPORT
#if defined(__GNUC__) || defined(__clang__)
#define HIXUTIL_LOG_EXPORT __attribute__((visibility("default")))
#else
#define HIXUTIL_LOG_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Receives one log call: its priority, its tag (null when none was given)
// and the formatted text, without a trailing newline. `ctx` is the pointer
// given to hixutil_log_set_sink(). An exception that a sink throws does not
// leave the log call: that line is written to standard error instead.
typedef void (*hixutil_log_sink_fn)(void* ctx, int prio, const char* tag, const char* text);

// Installs `sink` (with `ctx`) for all later log calls of the process; a null
// `sink` restores the default output to standard error. Calls are serialised:
// the sink is never entered by two threads at once, and after this returns
// the previous sink is not called again.
HIXUTIL_LOG_EXPORT void hixutil_log_set_sink(hixutil_log_sink_fn sink, void* ctx);

#ifdef __cplusplus
}
#endif

#endif  // HIXUTIL_LOG_SINK_H_
