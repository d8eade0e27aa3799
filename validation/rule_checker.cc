// The rule shapes: each compares a value in one way and, when the rule does
// not hold, formats the expected text of its shape and logs the report line.

#include <stdio.h>

#include "validation/validation_internal.h"

namespace hixutil {

namespace {

// Values are compared and shown as the 32-bit numbers they are stored as: an
// unsigned field beyond the signed range is shown negative.
uint32_t As32(int64_t value) {
  return static_cast<uint32_t>(value);
}
int32_t Shown(int64_t value) {
  return static_cast<int32_t>(As32(value));
}

constexpr int32_t kLowestEventPort = 1024;
constexpr int32_t kHighestEventPort = 49151;

}  // namespace

bool RuleChecker::Report(const char* param, const char* expected, const char* actual) const {
  if (sink_ == nullptr) {
    print_error_message(cfg_file_name_, param, expected, actual);
    return false;
  }
  sink_(ctx_, RuleFailure{param, expected, actual, 0, failures_ == 0});
  ++failures_;
  return true;
}

bool RuleChecker::Fail(const char* param, const char* expected, int64_t actual) const {
  if (sink_ == nullptr) {
    print_error_message_int(cfg_file_name_, param, expected, Shown(actual));
    return false;
  }
  // Formatted as print_error_message_int formats it.
  char text[kReportTextSize];
  snprintf(text, sizeof(text), "%d", static_cast<int>(Shown(actual)));
  return Report(param, expected, text);
}

bool RuleChecker::ListRead(const char* key, int count, bool read) const {
  if (read || sink_ == nullptr) return read;
  sink_(ctx_, RuleFailure{key, nullptr, nullptr, count, failures_ == 0});
  ++failures_;
  return false;
}

bool RuleChecker::Equals(const char* param, int64_t actual, int64_t expected) const {
  if (As32(actual) == As32(expected)) return true;
  char text[kReportTextSize];
  snprintf(text, sizeof(text), "%d", Shown(expected));
  return Fail(param, text, actual);
}

bool RuleChecker::EqualsComputed(const char* param, int64_t actual, uint32_t computed) const {
  if (As32(actual) == computed) return true;
  char text[kReportTextSize];
  snprintf(text, sizeof(text), "%d (match computation in readme)", Shown(computed));
  return Fail(param, text, actual);
}

bool RuleChecker::Matches(const char* param, int64_t actual, int64_t expected,
                          const char* phrase) const {
  return As32(actual) == As32(expected) || Fail(param, phrase, actual);
}

bool RuleChecker::OneOf(const char* param, int64_t actual,
                        std::initializer_list<int32_t> allowed) const {
  for (int32_t value : allowed) {
    if (As32(actual) == As32(value)) return true;
  }
  // "%d or %d", "%d or %d or %d", ...
  char text[kReportTextSize] = "";
  size_t used = 0;
  for (int32_t value : allowed) {
    int n = snprintf(text + used, sizeof(text) - used, used == 0 ? "%d" : " or %d", value);
    if (n < 0 || static_cast<size_t>(n) >= sizeof(text) - used) break;
    used += static_cast<size_t>(n);
  }
  return Fail(param, text, actual);
}

bool RuleChecker::InRange(const char* param, int64_t actual, int32_t low, int32_t high) const {
  if (actual >= low && actual <= high) return true;
  char text[kReportTextSize];
  snprintf(text, sizeof(text), "between %d and %d", low, high);
  return Fail(param, text, actual);
}

bool RuleChecker::NotZero(const char* param, int64_t actual) const {
  return actual != 0 || Fail(param, "positive", actual);
}

bool RuleChecker::AtMost(const char* param, int64_t actual, int32_t limit, const char* what) const {
  if (actual <= limit) return true;
  char text[kReportTextSize];
  snprintf(text, sizeof(text), "max supported %s: %d", what, limit);
  return Fail(param, text, actual);
}

bool RuleChecker::PortInRangeWhen(const char* param, int32_t destination, int32_t port) const {
  // Bit 1 of a destination sends events to a UDP port, which must then be a
  // registered one; otherwise the port is not used.
  if ((As32(destination) & 2u) == 0) return true;
  return InRange(param, port, kLowestEventPort, kHighestEventPort);
}

bool RuleChecker::Holds(const char* param, bool holds, const char* phrase, int64_t actual) const {
  return holds || Fail(param, phrase, actual);
}

bool RuleChecker::NoNegativePair(const char* param, const Field& field) const {
  Field copy;
  CopyField(field, copy);
  int32_t v[2];
  if (ScanIntList(copy, v, 2) < 2 || (v[0] >= 0 && v[1] >= 0)) return true;
  char text[kReportTextSize];
  snprintf(text, sizeof(text), "(%d, %d)", v[0], v[1]);
  return Report(param, "not negative", text);
}

bool RuleChecker::NoNegativeTriple(const char* param, const Field& field) const {
  Field copy;
  CopyField(field, copy);
  int32_t v[3];
  if (ScanIntList(copy, v, 3) < 3 || (v[0] >= 0 && v[1] >= 0 && v[2] >= 0)) return true;
  return Report(param, "be positive or 0", copy);
}

}  // namespace hixutil
