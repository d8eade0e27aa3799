// Ties validation's failures to the lines of their keys.
#ifndef HIXUTIL_TOOLS_CHECK_RULE_WALK_H_
#define HIXUTIL_TOOLS_CHECK_RULE_WALK_H_

#include <string>
#include <vector>

#include "hixutil/config.h"
#include "tools/check/line_pass.h"
#include "tools/check/log_capture.h"
#include "tools/check/report.h"

namespace check {

// Ties a validation failure to the line of its key.
void ReportValidation(const Pass& pass, const std::vector<LogLine>& log, const us_all_info& info,
                      const std::string& daemon, FileReport* report);

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_RULE_WALK_H_
