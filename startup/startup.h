// Daemon start-up on a form factor that the caller names, and its link-file
// reader. Start-up sits above configuration and validation: it calls both.
#ifndef HIXUTIL_STARTUP_STARTUP_H_
#define HIXUTIL_STARTUP_STARTUP_H_

#include <stddef.h>
#include <stdio.h>

#include "hixutil/config.h"

namespace hixutil {

// Only 499 bytes of a link file are read, into a buffer of this size.
constexpr size_t kLinkFileBuffer = 500;

// Reads the link file's first 499 bytes into `buf` in one read, sets `got`
// to the count read, and returns the first word (delimited by blanks, tabs
// and newlines) within `buf`, or null when there is none. A read that ends on
// an error reads nothing: `got` 0, null.
char* ReadLinkFile(FILE* link, char (&buf)[kLinkFileBuffer], size_t* got);

// Clears `form` and loads the form factor at `path` into it, as
// hix_util_parse_form_factor does with the data directory's (same result and
// log lines). A null `path` is a file that cannot be opened.
int ParseFormFactor(const char* path, FormStruct* form);

// As hix_util_daemon_init, loading the form factor into `form` and
// validating against it.
int DaemonInit(us_all_info* info, char* linkCfgFile, char* daemon_name, FormStruct* form);

}  // namespace hixutil

#endif  // HIXUTIL_STARTUP_STARTUP_H_
