/*
 * Turns the library's log calls into strings that a test can compare. The constructor installs a
 * static callback with the object as its context, and the destructor takes it out again.
 * Appending, copying and clearing all hold the same mutex.
 */
#include "support/log_capture.h"

#include "hixutil/log_sink.h"

namespace hixutil_test {

LogCapture::LogCapture() {
  hixutil_log_set_sink(&LogCapture::Sink, this);
}

LogCapture::~LogCapture() {
  hixutil_log_set_sink(nullptr, nullptr);
}

// Returns a copy, so the caller's list stays unchanged while more lines arrive.
std::vector<std::string> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

void LogCapture::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

void LogCapture::Sink(void* ctx, int prio, const char* tag, const char* text) {
  auto* self = static_cast<LogCapture*>(ctx);
  char letter = prio == ANDROID_LOG_INFO    ? 'I'
                : prio == ANDROID_LOG_WARN  ? 'W'
                : prio == ANDROID_LOG_ERROR ? 'E'
                                            : '?';
  std::string line(1, letter);
  line += '/';
  line += tag != nullptr ? tag : "";
  line += ": ";
  line += text;
  std::lock_guard<std::mutex> lock(self->mutex_);
  self->lines_.push_back(std::move(line));
}

}  // namespace hixutil_test
