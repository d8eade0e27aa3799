// The report line of a failed rule. Validation reports carry no tag, unlike
// the rest of the library, so that they stand out in the daemon's log.

#include <android/log.h>
#include <stdio.h>

#include "validation/validation_internal.h"

namespace hixutil {

void print_error_message(const char* cfg_file_name, const char* param, const char* expected,
                         const char* actual) {
  if (cfg_file_name == nullptr || param == nullptr || expected == nullptr || actual == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, nullptr, "%s, null parameters", "print_error_message");
    return;
  }
  __android_log_print(ANDROID_LOG_WARN, nullptr,
                      "Cfg file: %s for parameter %s expected: %s, actual: %s", cfg_file_name,
                      param, expected, actual);
}

void print_error_message_int(const char* cfg_file_name, const char* param, const char* expected,
                             int32_t actual) {
  char text[kReportTextSize];
  snprintf(text, sizeof(text), "%d", static_cast<int>(actual));
  print_error_message(cfg_file_name, param, expected, text);
}

}  // namespace hixutil
