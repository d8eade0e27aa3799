#include "tools/check/log_capture.h"

#include <stdio.h>

namespace check {

std::string DeviceForm(const LogLine& line) {
  char letter = line.prio == ANDROID_LOG_INFO    ? 'I'
                : line.prio == ANDROID_LOG_WARN  ? 'W'
                : line.prio == ANDROID_LOG_ERROR ? 'E'
                                                 : (line.prio < ANDROID_LOG_INFO ? 'D' : 'F');
  return std::string(1, letter) + "/" + line.tag + ": " + line.text;
}

bool g_log_lost = false;

void PrintLogLine(const LogLine& line) {
#if HIXUTIL_PLATFORM_LOG
  const std::string tag = Escape(line.tag), text = Escape(line.text);
  __android_log_write(line.prio, tag.empty() ? nullptr : tag.c_str(), text.c_str());
#else
  fprintf(stderr, "%s\n", Escape(DeviceForm(line)).c_str());
#endif
}

}  // namespace check
