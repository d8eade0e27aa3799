// The check of one daemon configuration, and the options of a run.
#ifndef HIXUTIL_TOOLS_CHECK_CONFIG_CHECK_H_
#define HIXUTIL_TOOLS_CHECK_CONFIG_CHECK_H_

#include <string>
#include <vector>

#include "hixutil/config.h"
#include "tools/check/report.h"

namespace check {

// What the run prints: diagnostics on standard error and verdict lines on
// standard output, or one document on standard output.
enum class Format { kText, kJson, kSarif };

struct Options {
  std::string daemon, form_file;
  bool have_daemon = false, dump = false, strict = false, log = false;
  Format format = Format::kText;
  // A document instead of the text.
  bool document() const { return format != Format::kText; }
  long max_diagnostics = 100;  // of one kind, in each file; 0: all
  std::vector<std::string> configs;
  // The data-directory check: the directory, the link file, and the folder
  // the pattern is read from (empty: the configuration's folder).
  std::string data_dir, link, pattern_dir;
};

// Checks one configuration over the device's form factor, as start-up
// parses and validates it, into `report`. When given, `out` gets the record
// that start-up parses, and `pattern_line` the line whose vek_rx_pattern
// start-up takes (0 for none).
void CheckConfig(const Options& options, const FormStruct& device, FileReport* report,
                 us_all_info* out = nullptr, int* pattern_line = nullptr);

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_CONFIG_CHECK_H_
