// Loading the speaker pattern: raw samples from a ".bin" file, 16-bit
// numbers from a text file. The original entry point trusts the caller to
// have sized the buffer; the sized one proves the pattern fits first, so
// both share one implementation that takes a limit.

#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "hixutil/config.h"
#include "hixutil/stream.h"
#include "stream/pattern_internal.h"
#include "util/decimal.h"
#include "util/log.h"
#include "util/open_file.h"

namespace hixutil {
namespace {

constexpr char kFunction[] = "hix_util_read_pattern";
constexpr size_t kNameSize = 256;  // patternFileName, its terminating zero included

bool IsBinaryName(const char* path) {
  size_t len = strlen(path);
  return len > 4 && strcmp(path + len - 4, ".bin") == 0;
}

int ReadBinary(unsigned char* buf, size_t block, const char* path) {
  FILE* f = OpenRegularFile(path, "rb");
  if (f == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Could not open pattern bin file %s.", path);
    return -1;
  }
  // One item of the whole block: an empty block counts as a short read.
  int result = 0;
  if (fread(buf, block, 1, f) != 1) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Could not read %d bytes from %s",
                static_cast<int>(block), path);
    result = -1;
  }
  fclose(f);
  return result;
}

// Reads one number as fscanf's "%hd" does with the C library of the 32-bit
// target, on every host and without the undefined behaviour of a value
// outside short's range: white space, an optional sign, decimal digits; the
// value saturates at the limits of a 32-bit long and its low 16 bits are
// stored. Returns 1 with `*out` set, 0 where no number starts, EOF at the end
// of the file and on a read error, also one in the middle of a number.
int ScanShort(FILE* f, short* out) {
  int c;
  do {
    c = getc(f);
  } while (c != EOF && isspace(c));
  if (c == EOF) return EOF;
  const bool negative = c == '-';
  if (c == '-' || c == '+') c = getc(f);
  if (c == EOF && ferror(f)) return EOF;
  if (c == EOF || !IsDecimalDigit(c)) {
    if (c != EOF) ungetc(c, f);
    return 0;
  }
  DecimalNumber number(negative);
  for (; c != EOF && IsDecimalDigit(c); c = getc(f)) number.Add(c);
  if (c == EOF && ferror(f)) return EOF;
  if (c != EOF) ungetc(c, f);
  const uint16_t low = static_cast<uint16_t>(static_cast<uint32_t>(number.Signed()));
  memcpy(out, &low, sizeof(low));
  return 1;
}

int ReadText(unsigned char* buf, uint32_t count, const char* path) {
  FILE* f = OpenRegularFile(path, "rt");
  if (f == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Could not open pattern ascii file %s.", path);
    return -1;
  }
  int result = ReadTextPattern(f, buf, count, path);
  fclose(f);
  return result;
}

int ReadPattern(unsigned char* buf, size_t buf_size, us_all_info* info, char* dir) {
  char path[kNameSize] = {};
  if (info == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Null parameter.");
    return -1;
  }
  const uint32_t count = static_cast<uint32_t>(info->vek_rx_pattern_size);
  if (count == 0) return 0;
  if (buf == nullptr || dir == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Null parameter.");
    return -1;
  }
  // A name that fills its whole field without a terminator is too long too.
  const size_t name_len = strnlen(info->vek_rx_pattern, sizeof(info->vek_rx_pattern));
  if (name_len == 0) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Emtpty pattern file name");
    return -1;
  }
  const size_t dir_len = strlen(dir);
  const size_t needed = name_len + dir_len + 1;
  if (needed > kNameSize) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "patternFileName is too long - %d instead of %d",
                static_cast<int>(needed), static_cast<int>(kNameSize));
    return -1;
  }
  memcpy(path, dir, dir_len);
  memcpy(path + dir_len, info->vek_rx_pattern, name_len);

  const bool binary = IsBinaryName(path);
  // At most 8191 bytes per sample times 2^32 samples: exact in 64 bits.
  const uint64_t bytes_per_sample = binary ? info->vek_rx_sample_width / 8u : 2u;
  const uint64_t needed_bytes = bytes_per_sample * count;
  if (needed_bytes > buf_size) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction,
                "Pattern of %llu bytes does not fit into a buffer of %llu bytes",
                static_cast<unsigned long long>(needed_bytes),
                static_cast<unsigned long long>(buf_size));
    return -1;
  }
  return binary ? ReadBinary(buf, static_cast<size_t>(needed_bytes), path)
                : ReadText(buf, count, path);
}

}  // namespace

int ReadTextPattern(FILE* f, unsigned char* buf, uint32_t count, const char* path) {
  for (uint32_t i = 0; i < count; ++i) {
    short value = 0;
    int n = ScanShort(f, &value);
    if (n != 1) {
      HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Wrong read(%d); ind(%d) from file %s.", n,
                  static_cast<int>(i), path);
      return -1;
    }
    // The buffer is bytes; it need not be aligned for 16-bit stores.
    memcpy(buf + 2 * static_cast<size_t>(i), &value, sizeof(value));
  }
  return 0;
}

}  // namespace hixutil

int hix_util_read_pattern(unsigned char* pattern_buf, us_all_info* info, char* pattern_dir) {
  // The caller vouches for the buffer; only a pattern larger than memory
  // itself is refused.
  return hixutil::ReadPattern(pattern_buf, SIZE_MAX, info, pattern_dir);
}

int hix_util_read_pattern(unsigned char* pattern_buf, size_t pattern_buf_size, us_all_info* info,
                          char* pattern_dir) {
  return hixutil::ReadPattern(pattern_buf, pattern_buf_size, info, pattern_dir);
}
