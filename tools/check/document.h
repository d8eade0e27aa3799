// The run as one document on standard output: the checker's own JSON form,
// or SARIF 2.1.0 (one run), the form that code-scanning services read.
#ifndef HIXUTIL_TOOLS_CHECK_DOCUMENT_H_
#define HIXUTIL_TOOLS_CHECK_DOCUMENT_H_

#include <string>
#include <vector>

#include "tools/check/config_check.h"
#include "tools/check/report.h"

namespace check {

// The document of options.format (JSON or SARIF) for a run that ends with
// the exit status `status` after `reports`; `error` is what ended it early,
// empty for a run that went to its end. Both forms are UTF-8 and name the
// error, the status and every diagnostic of the reports.
std::string Document(const Options& options, int status, const std::vector<FileReport>& reports,
                     const std::string& error);

// A fixed document of a run that ran out of memory, for when not even the
// document can be built.
const char* OutOfMemoryDocument(Format format);

// A file's path as a URI reference: "file://" and the path for an absolute
// one, else the relative path; every byte but letters, digits, "-._~" and
// "/" percent-encoded.
std::string FileUri(const std::string& path);

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_DOCUMENT_H_
