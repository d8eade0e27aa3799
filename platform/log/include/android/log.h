// The log interface that libhixutil writes to. On a device the platform's
// own log library provides it; on a host libhixutil carries the small
// implementation in platform/log, which writes one line per call to standard
// error or hands it to a sink installed with hixutil_log_set_sink().
#ifndef HIXUTIL_PLATFORM_ANDROID_LOG_H_
#define HIXUTIL_PLATFORM_ANDROID_LOG_H_

#if defined(__GNUC__) || defined(__clang__)
#define HIXUTIL_LOG_EXPORT __attribute__((visibility("default")))
#define HIXUTIL_LOG_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define HIXUTIL_LOG_EXPORT
#define HIXUTIL_LOG_PRINTF(f, a)
#endif

#ifdef __cplusplus
extern "C" {
#endif

enum android_LogPriority {
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
};

// Formats `fmt` with its arguments and records one line of priority `prio`
// under `tag` (which may be null). Returns the number of bytes recorded.
HIXUTIL_LOG_EXPORT int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    HIXUTIL_LOG_PRINTF(3, 4);

#ifdef __cplusplus
}
#endif

#endif  // HIXUTIL_PLATFORM_ANDROID_LOG_H_
