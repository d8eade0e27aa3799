// Captures the library's log lines for assertions.
#ifndef HIXUTIL_TESTS_SUPPORT_LOG_CAPTURE_H_
#define HIXUTIL_TESTS_SUPPORT_LOG_CAPTURE_H_

#include <mutex>
#include <string>
#include <vector>

namespace hixutil_test {

// While alive, every log call is recorded as one line "P/TAG: TEXT" (P is I,
// W or E; TAG empty for a null tag), the form the default output writes.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // All lines so far, in order.
  std::vector<std::string> lines() const;
  // Forgets the lines so far.
  void clear();

 private:
  static void Sink(void* ctx, int prio, const char* tag, const char* text);
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace hixutil_test

#endif  // HIXUTIL_TESTS_SUPPORT_LOG_CAPTURE_H_
