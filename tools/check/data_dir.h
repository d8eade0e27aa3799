// The check of a daemon's data directory as start-up and the daemon read it.
#ifndef HIXUTIL_TOOLS_CHECK_DATA_DIR_H_
#define HIXUTIL_TOOLS_CHECK_DATA_DIR_H_

#include <functional>
#include <vector>

#include "hixutil/config.h"
#include "tools/check/config_check.h"
#include "tools/check/report.h"

namespace check {

// Called with each report once it is complete; `always_verdict` says whether
// its verdict line is printed when it is valid too.
using Finish = std::function<void(FileReport& report, bool always_verdict)>;

// Checks, after the form factor `device` of options.data_dir, what
// hix_util_daemon_init reads in its order (the link file, the configuration
// it names) and what the daemon reads next (the pattern file the
// configuration names, the data directory that takes its PID file). Each
// report is appended to `reports` and handed to `finish`; the check stops
// where start-up stops.
void CheckStartUpFiles(const Options& options, const FormStruct& device,
                       std::vector<FileReport>* reports, const Finish& finish);

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_DATA_DIR_H_
