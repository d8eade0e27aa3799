#include "tools/replay/messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <string>

#if !HIXUTIL_PLATFORM_LOG
#include "hixutil/log_sink.h"
#endif

namespace tools {
namespace replay {

int g_wake[2] = {-1, -1};

void WakeOutputs() {
  const char byte = 0;
  if (g_wake[1] >= 0 && write(g_wake[1], &byte, 1) < 0) {
    // Full already (so readable) or gone: the outputs are awake either way.
  }
}

Messages* g_messages = nullptr;

void SayLine(const std::string& line) {
  if (g_messages != nullptr) g_messages->Say(line);
}

void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buf[512];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(buf, sizeof(buf), format, copy);
  va_end(copy);
  std::string line = std::string(kProg) + ": ";
  if (n >= static_cast<int>(sizeof(buf))) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&big[0], big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    line += big;
  } else if (n > 0) {
    line += buf;
  }
  va_end(args);
  SayLine(line);
}

#if !HIXUTIL_PLATFORM_LOG
void LogToMessages(void*, int prio, const char* tag, const char* text) {
  const char letter = prio == ANDROID_LOG_INFO    ? 'I'
                      : prio == ANDROID_LOG_WARN  ? 'W'
                      : prio == ANDROID_LOG_ERROR ? 'E'
                      : prio < ANDROID_LOG_INFO   ? 'D'
                                                  : 'F';
  SayLine(std::string(1, letter) + "/" + (tag != nullptr ? tag : "") + ": " + text);
}
#endif

}  // namespace replay
}  // namespace tools
