// The library's log lines, caught while a call of it runs.
#ifndef HIXUTIL_TOOLS_CHECK_LOG_CAPTURE_H_
#define HIXUTIL_TOOLS_CHECK_LOG_CAPTURE_H_

#include <android/log.h>
#include <stddef.h>

#include <new>
#include <string>
#include <vector>

#include "hixutil/log_sink.h"
#include "tools/check/text.h"

namespace check {

struct LogLine {
  int prio;
  std::string tag;
  std::string text;
};

// The line as the host log writes it: "P/TAG: TEXT".
std::string DeviceForm(const LogLine& line);

// Set when a log line could not be kept for want of memory; the run then
// ends as out of memory once the library's call returns.
extern bool g_log_lost;

// Collects the library's log lines while it lives. With `keep` above 0 only
// the first and the last `keep` lines are kept (what the diagnostics read of
// the log: whether the file is empty, the parser's last warning, the
// validation's report, is in those), and one line in their place tells how
// many went between.
class LogCapture {
 public:
  explicit LogCapture(std::vector<LogLine>* lines, size_t keep = 0) : lines_(lines), keep_(keep) {
    hixutil_log_set_sink(&Sink, this);
  }
  ~LogCapture() {
    hixutil_log_set_sink(nullptr, nullptr);
    if (dropped_ == 0) return;
    try {
      lines_->insert(lines_->begin() + static_cast<std::ptrdiff_t>(keep_),
                     {ANDROID_LOG_INFO, kProg,
                      std::to_string(dropped_) + " more log lines not kept " +
                          "(--max-diagnostics=0 keeps them all)"});
    } catch (const std::bad_alloc&) {
      g_log_lost = true;
    }
  }

 private:
  // Called by the library, which must see no exception.
  static void Sink(void* ctx, int prio, const char* tag, const char* text) {
    auto* self = static_cast<LogCapture*>(ctx);
    std::vector<LogLine>& lines = *self->lines_;
    try {
      // The middle third goes once the lines reach three times `keep`.
      if (self->keep_ > 0 && lines.size() >= 3 * self->keep_) {
        const auto first = lines.begin() + static_cast<std::ptrdiff_t>(self->keep_);
        lines.erase(first, first + static_cast<std::ptrdiff_t>(self->keep_));
        self->dropped_ += self->keep_;
      }
      lines.push_back({prio, tag != nullptr ? tag : "", text});
    } catch (const std::bad_alloc&) {
      g_log_lost = true;
    }
  }

  std::vector<LogLine>* lines_;
  size_t keep_;
  size_t dropped_ = 0;
};

// Writes a caught line where --log sends it: to the platform's log in a build
// against it (so that it looks as on the device), else to standard error in
// the host log's form.
void PrintLogLine(const LogLine& line);

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_LOG_CAPTURE_H_
