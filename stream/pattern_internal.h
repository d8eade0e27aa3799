// The text pattern reader on an open stream, for the tests.
#ifndef HIXUTIL_STREAM_PATTERN_INTERNAL_H_
#define HIXUTIL_STREAM_PATTERN_INTERNAL_H_

#include <stdint.h>
#include <stdio.h>

namespace hixutil {

// Reads `count` numbers of a text pattern from `f` into `buf` (2 bytes
// each), as hix_util_read_pattern() does for a text file named `path`.
// Returns 0, or -1 with the reader's line logged; a read error ends the
// reading as the end of the file does.
int ReadTextPattern(FILE* f, unsigned char* buf, uint32_t count, const char* path);

}  // namespace hixutil

#endif  // HIXUTIL_STREAM_PATTERN_INTERNAL_H_
