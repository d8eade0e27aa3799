// Baseline records and a table-case runner for the validation tests. Every
// case is one small change to a valid record and form factor, with the result
// and the exact log lines it must produce.
#ifndef HIXUTIL_TESTS_VALIDATION_VALIDATION_CASES_H_
#define HIXUTIL_TESTS_VALIDATION_VALIDATION_CASES_H_

#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "hixutil/config.h"

namespace hixutil_validation_test {

// The configuration file name the cases validate under.
constexpr const char* kCfgFile = "a.cfg";

// Which valid record a case starts from.
enum class Baseline {
  kFormat0,  // the tamo configuration: capture data format 0
  kFormat1,  // capture data format 1 at 192000, valid for Gesture, hovering and P2P
};

// A valid configuration of the tamo daemon for ReferenceForm(): the record
// that tests/fixtures/tamo.cfg parses into.
us_all_info Format0Record();
// A valid data format 1 configuration for ReferenceForm(): skip 2, group 4,
// frame 384, two capture ports, with valid Gesture, hovering and P2P fields.
us_all_info Format1Record();
// The reference device: microphones on ports 1 to 4, speakers on 5 and 6.
FormStruct ReferenceForm();

// Writes `text` into a record's text field, cut to fit and terminated.
template <size_t N>
void SetText(char (&field)[N], const char* text) {
  snprintf(field, N, "%s", text);
}

// The report line of a failed rule, as the log capture shows it.
std::string Report(const std::string& param, const std::string& expected,
                   const std::string& actual);

// The two lines the value-list reader logs when item `j` of a list of
// `size` items is missing; `first_item` is the text up to the first comma.
std::vector<std::string> MissingItemLines(const std::string& first_item, int j, int size);
// The two lines it logs when item `j` does not scan (`count` is the scan's
// count: 0 for a non-number, -1 for blanks only).
std::vector<std::string> BadItemLines(const std::string& first_item, int j, int size, int count);

struct Case {
  const char* name;  // the test's name
  Baseline baseline;
  const char* daemon_name;
  void (*change)(us_all_info& info, FormStruct& form);
  int result;
  std::vector<std::string> lines;
};

// A case's name, for test names and failure messages.
std::string CaseName(const Case& c);
void PrintTo(const Case& c, std::ostream* os);

// One failure of the evaluation of every rule, its texts copied.
struct Failure {
  std::string param, expected, actual;
  bool list;  // a value list that could not be read
  int list_count;
  bool stops_validation;
};

// Evaluates every rule of the record for `daemon_name` under kCfgFile and
// returns the failures in order; `*result` is the evaluation's result.
std::vector<Failure> EveryFailure(const char* daemon_name, const us_all_info& info,
                                  const FormStruct& form, int* result);

// Applies the case to its baseline, validates and compares the result and
// the whole log; then evaluates every rule and checks that it agrees with
// validation on the result and on the first failure.
void RunCase(const Case& c);

}  // namespace hixutil_validation_test

#endif  // HIXUTIL_TESTS_VALIDATION_VALIDATION_CASES_H_
