// Configuration validation: checks a parsed configuration against the
// framework's fixed rules and the device's form factor.
#ifndef HIXUTIL_VALIDATION_H_
#define HIXUTIL_VALIDATION_H_

#include "hixutil/config.h"
#include "hixutil/export.h"

// Checks `info` for the daemon `daemon_name` ("tamo", "Gesture", "hovering",
// "P2P"; any other name gets only the common rules) against the form factor
// `form`. Stops at the first rule that does not hold and logs one report line
// "Cfg file: <cfg_file_name> for parameter ... expected: ..., actual: ..."
// with no tag. Returns 0 when every rule holds, 1 for a failed rule (or an
// unreadable value list, reported by the list reader alone), -1 when an
// argument is null (nothing logged). Reads only; safe on any record.
HIXUTIL_EXPORT int vek_validation_cfg_file(char const* cfg_file_name, char const* daemon_name,
                                           us_all_info const* info, FormStruct const* form);

#endif  // HIXUTIL_VALIDATION_H_
