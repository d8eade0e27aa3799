// The monotonic clock as the tools read it: nanoseconds, a span of them as
// a timespec, and what is left of a span in milliseconds.
#ifndef HIXUTIL_TOOLS_COMMON_CLOCK_H_
#define HIXUTIL_TOOLS_COMMON_CLOCK_H_

#include <stdint.h>
#include <time.h>

namespace tools {

constexpr int64_t kSecondNs = 1000000000;

// Now on CLOCK_MONOTONIC, in nanoseconds.
inline int64_t MonotonicNs() {
  timespec t = {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * kSecondNs + t.tv_nsec;
}

// `ns` nanoseconds (0 or more), a span or a time on CLOCK_MONOTONIC, as a
// timespec.
inline timespec TimespecOfNs(int64_t ns) {
  timespec t = {};
  t.tv_sec = static_cast<time_t>(ns / kSecondNs);
  t.tv_nsec = static_cast<long>(ns % kSecondNs);
  return t;
}

// The milliseconds left of a span that starts when the object is made,
// on the monotonic clock; 0 once the span is over.
class Deadline {
 public:
  explicit Deadline(int64_t ms) : ms_(ms) { clock_gettime(CLOCK_MONOTONIC, &start_); }
  int LeftMs() const {
    timespec now = {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const int64_t spent =
        (now.tv_sec - start_.tv_sec) * 1000 + (now.tv_nsec - start_.tv_nsec) / 1000000;
    return ms_ > spent ? static_cast<int>(ms_ - spent) : 0;
  }

 private:
  int64_t ms_;
  timespec start_ = {};
};

}  // namespace tools

#endif  // HIXUTIL_TOOLS_COMMON_CLOCK_H_
