// How the library writes its log lines. Every line opens with the name of
// the public call it reports for, "<function>: <text>", under the module's
// tag.
//
// A module gives its tag by defining HIXUTIL_LOG_TAG before it includes this
// header; without one its lines carry the library's tag "hix_util". A
// function names the call it reports for once, in a constant `kFunction`
// (of the file, when all the file's lines speak for one call), or takes it
// from the table that drives it.
#ifndef HIXUTIL_UTIL_LOG_H_
#define HIXUTIL_UTIL_LOG_H_

#include <android/log.h>

namespace hixutil {

// The tag of the configuration, stream, file and process calls.
inline constexpr char kLogTag[] = "hix_util";

}  // namespace hixutil

#ifndef HIXUTIL_LOG_TAG
#define HIXUTIL_LOG_TAG ::hixutil::kLogTag
#endif

// Writes "<function>: <text>" at priority `prio` (ANDROID_LOG_WARN, ...),
// the text formatted from `format` and the arguments. `format` must be a
// string literal, so that the compiler checks the arguments against it.
#define HIXUTIL_LOG(prio, function, format, ...) \
  __android_log_print((prio), HIXUTIL_LOG_TAG, "%s: " format, (function), ##__VA_ARGS__)

#endif  // HIXUTIL_UTIL_LOG_H_
