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

// Evaluates every rule of the daemon's tables with the library's own
// evaluation, not only up to the first that fails, and ties each failure to
// the line of its key; the one at which start-up stops is marked so.
void ReportValidation(const Pass& pass, const us_all_info& info, const FormStruct& form,
                      const std::string& daemon, FileReport* report);

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_RULE_WALK_H_
