// Start-up's link file: any bytes, of which the first 499 are read and the
// first word is taken as the configuration file's path.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "startup/startup.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> copy(data, data + size);
  FILE* link = size > 0 ? fmemopen(copy.data(), copy.size(), "r") : tmpfile();
  if (link == nullptr) return 0;
  char buf[hixutil::kLinkFileBuffer];
  size_t got = 0;
  char* word = hixutil::ReadLinkFile(link, buf, &got);
  fclose(link);
  if (got >= sizeof(buf)) __builtin_trap();
  if (word != nullptr) {
    // The word lies inside the buffer, ends before its terminator and holds
    // no delimiter.
    if (word < buf || word >= buf + got) __builtin_trap();
    size_t len = strlen(word);
    if (word + len > buf + got || len == 0 || strpbrk(word, " \t\n") != nullptr) __builtin_trap();
  }
  return 0;
}
