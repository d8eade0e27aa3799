// Internal pieces of daemon start-up.
#ifndef HIXUTIL_CONFIG_STARTUP_H_
#define HIXUTIL_CONFIG_STARTUP_H_

#include <stddef.h>
#include <stdio.h>

namespace hixutil {

// Only 499 bytes of a link file are read, into a buffer of this size.
constexpr size_t kLinkFileBuffer = 500;

// Reads the link file's first 499 bytes into `buf` in one read, sets `got`
// to the count read, and returns the first word (delimited by blanks, tabs
// and newlines) within `buf`, or null when there is none. A read that ends on
// an error reads nothing: `got` 0, null.
char* ReadLinkFile(FILE* link, char (&buf)[kLinkFileBuffer], size_t* got);

}  // namespace hixutil

#endif  // HIXUTIL_CONFIG_STARTUP_H_
