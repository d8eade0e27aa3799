// The configuration parser on a form factor that the caller names.
#ifndef HIXUTIL_CONFIG_PARSE_H_
#define HIXUTIL_CONFIG_PARSE_H_

#include <stdio.h>

#include "hixutil/config.h"

namespace hixutil {

// Parses `file` into `info` as hix_util_parse_cfg_file does, with the same
// result and log lines, but the form-factor keys write `form` instead of
// the process's form factor. Null arguments fail with "Null parameter.".
int ParseConfig(FILE* file, us_all_info* info, FormStruct* form);

}  // namespace hixutil

#endif  // HIXUTIL_CONFIG_PARSE_H_
