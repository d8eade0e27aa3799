// Internal to the validation module: the report helpers, the readers of the
// record's text fields and the rule shapes that the rule tables are written
// in. Nothing here is exported. Names are the library's internal CamelCase
// but for the module's four functions that keep their historical names:
// print_error_message, print_error_message_int, match_form_factor_ids and
// parse_transparent_data_pair.
#ifndef HIXUTIL_VALIDATION_VALIDATION_INTERNAL_H_
#define HIXUTIL_VALIDATION_VALIDATION_INTERNAL_H_

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "hixutil/config.h"

namespace hixutil {

// Size of the record's text fields that validation reads.
constexpr size_t kFieldSize = 256;
// Size of the buffers that hold a report's expected and actual texts.
constexpr size_t kReportTextSize = 100;

// A text field of the record, as validation sees it.
using Field = char[kFieldSize];

// Logs the report line "Cfg file: <cfg_file_name> for parameter <param>
// expected: <expected>, actual: <actual>" at ANDROID_LOG_WARN with no tag;
// when any argument is null it logs "print_error_message, null parameters" at
// ANDROID_LOG_ERROR instead.
void print_error_message(const char* cfg_file_name, const char* param, const char* expected,
                         const char* actual);

// The same, with the actual value formatted as "%d".
void print_error_message_int(const char* cfg_file_name, const char* param, const char* expected,
                             int32_t actual);

// Reads `count` byte values from the value list `field` and combines bytes 0
// and 1 into `first`, bytes 2 and 3 into `second` (little-endian). Returns 0,
// or 1 when the list cannot be read (the list reader has logged why).
int parse_transparent_data_pair(uint16_t count, const Field& field, uint16_t* first,
                                uint16_t* second);

// Room for every byte value a text field can carry: each item takes at least
// one character and a separator, so a 255-character text holds at most 128.
using ByteList = unsigned char[kFieldSize];

// Reads `count` byte values from a private copy of the value list `field`
// into `bytes`. Returns false, with the list reader's own lines logged, when
// the list cannot be read.
bool ReadByteList(const Field& field, uint16_t count, ByteList& bytes);

// Copies `field` into `copy`, cut to 255 characters and always terminated,
// so that a field without a NUL is never read past its end.
void CopyField(const Field& field, Field& copy);

// Reads one decimal integer as "%d" and atoi do: leading white space, an
// optional sign, then digits. Values beyond the 32-bit range saturate at its
// ends. Returns the position after the number, or null when no digit follows
// (then `value` is untouched).
const char* ScanInt(const char* text, int32_t* value);

// Reads up to `count` integers separated by single commas, as the format
// "%d,%d,..." does, and returns how many were converted.
int ScanIntList(const char* text, int32_t* values, int count);

// One failed rule, as EvaluateEveryRule hands it on. The texts are those of
// the rule's report line and live only for the call that gets them.
struct RuleFailure {
  const char* param;
  // Null, as `actual` is, for a value list that could not be read: the
  // rules after it that read its values are left out.
  const char* expected;
  const char* actual;
  // The count of values read from the list that could not be read.
  int list_count;
  // The first failure: the one at which vek_validation_cfg_file stops.
  bool stops_validation;
};

using RuleFailureSink = void (*)(void* ctx, const RuleFailure& failure);

// Evaluates every rule that applies to the record, in validation's order, not
// only up to the first that fails, and hands each failure to `sink`, which
// must not be null; the first is marked as the one at which
// vek_validation_cfg_file stops. Returns what vek_validation_cfg_file
// returns for the same arguments. Logs no report line; a value list that
// cannot be read is logged by the list reader as ever.
int EvaluateEveryRule(const char* cfg_file_name, const char* daemon_name, const us_all_info* info,
                      const FormStruct* form, RuleFailureSink sink, void* ctx);

// The shapes of the validation rules. Each check returns true when its rule
// holds; otherwise it logs the rule's report line for the configuration file
// and returns false. Values are shown as signed 32-bit numbers, whatever the
// width of the field they come from. A checker given a failure sink hands
// each failure to it instead of logging it and returns true, so that the
// rules after it run too.
class RuleChecker {
 public:
  explicit RuleChecker(const char* cfg_file_name) : cfg_file_name_(cfg_file_name) {}
  RuleChecker(const char* cfg_file_name, RuleFailureSink sink, void* ctx)
      : cfg_file_name_(cfg_file_name), sink_(sink), ctx_(ctx) {}

  // Whether a failure lets the rules after it run (a checker with a sink).
  bool GoesOn() const { return sink_ != nullptr; }
  // Whether any rule has failed so far; only a checker with a sink counts.
  bool Failed() const { return failures_ > 0; }

  // The step that reads the value list of `key`, `count` values, which
  // `read` says succeeded. Returns `read`; a checker with a sink hands a
  // failure on first (the list reader has logged why).
  bool ListRead(const char* key, int count, bool read) const;

  // `actual` equals `expected` as a 32-bit value; expected shown as "%d".
  bool Equals(const char* param, int64_t actual, int64_t expected) const;
  // The same for a size computed from the stream layout, shown as
  // "%d (match computation in readme)".
  bool EqualsComputed(const char* param, int64_t actual, uint32_t computed) const;
  // The same with a fixed phrase as the expected text.
  bool Matches(const char* param, int64_t actual, int64_t expected, const char* phrase) const;
  // `actual`, as an unsigned 32-bit value, is one of `allowed`; expected shown
  // as "%d or %d" or "%d or %d or %d".
  bool OneOf(const char* param, int64_t actual, std::initializer_list<int32_t> allowed) const;
  // low <= actual <= high; expected "between %d and %d".
  bool InRange(const char* param, int64_t actual, int32_t low, int32_t high) const;
  // actual is not 0; expected "positive".
  bool NotZero(const char* param, int64_t actual) const;
  // actual <= limit (signed); expected "max supported <what>: %d".
  bool AtMost(const char* param, int64_t actual, int32_t limit, const char* what) const;
  // When `destination` has bit 1 (value 2) set, `port` is from 1024 to 49151.
  bool PortInRangeWhen(const char* param, int32_t destination, int32_t port) const;
  // A condition of its own, reported with a fixed phrase.
  bool Holds(const char* param, bool holds, const char* phrase, int64_t actual) const;
  // When `field` reads as two comma-separated integers, neither is negative;
  // expected "not negative", the pair shown as "(%d, %d)".
  bool NoNegativePair(const char* param, const Field& field) const;
  // When `field` reads as three comma-separated integers, none is negative;
  // expected "be positive or 0", the text shown as it is.
  bool NoNegativeTriple(const char* param, const Field& field) const;

 private:
  bool Fail(const char* param, const char* expected, int64_t actual) const;
  // The one place where a failed rule is logged or handed on.
  bool Report(const char* param, const char* expected, const char* actual) const;

  const char* cfg_file_name_;
  RuleFailureSink sink_ = nullptr;
  void* ctx_ = nullptr;
  mutable int failures_ = 0;
};

// The port-list rule: looks every entry of the comma-separated `port_list` up
// among the first `id_count` of the `id_capacity` entries of `ids` (a count
// beyond the array is cut to it; one of 0 or less matches nothing), each
// entry read by ScanInt, empty ones between commas skipped. Returns 0
// when every entry is found. Otherwise `check`, which stands for the
// configuration file, reports the first entry that is not (as `param`,
// expected "match form factor ids", actual the entry) and the result is 1;
// a checker with a sink hands that failure on instead and the result is 0,
// so that the rules after it run.
int match_form_factor_ids(const RuleChecker& check, const Field& port_list, int32_t id_count,
                          const int32_t* ids, size_t id_capacity, const char* param);

}  // namespace hixutil

#endif  // HIXUTIL_VALIDATION_VALIDATION_INTERNAL_H_
