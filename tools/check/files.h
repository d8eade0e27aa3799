// The checker's reading of files as start-up reads them, and the dump of
// what a configuration sets.
#ifndef HIXUTIL_TOOLS_CHECK_FILES_H_
#define HIXUTIL_TOOLS_CHECK_FILES_H_

#include <stdio.h>

#include <string>

#include "hixutil/config.h"
#include "tools/check/line_pass.h"

namespace check {

// Opens `path` as start-up does and reads its text into `*text`. The file
// comes back open at its start; null, with the reason in `*why`, when it
// cannot be opened or read.
FILE* OpenAndRead(const std::string& path, FileText* text, std::string* why);

// Loads the form factor at `path` into `form` with the library's own loader.
int LoadFormFactor(const std::string& path, FormStruct* form);

// Prints one 'key value' line per key of the table, in its order.
void Dump(const us_all_info& info, const FormStruct& form);

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_FILES_H_
