// The configuration-file parser: one key and one bracketed value per line,
// looked up in the key table (key_table.h); each line split, converted and
// settled into the running result by the line rules (line_rule.h).

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>

#include "config/key_table.h"
#include "config/layout.h"
#include "config/line_rule.h"
#include "config/parse.h"
#include "hixutil/config.h"
#include "util/log.h"
#include "util/text.h"

namespace hixutil {
namespace {

constexpr char kFunction[] = "hix_util_parse_cfg_file";
// Longest key or value a paramStruct field holds, without its NUL.
constexpr size_t kMaxText = sizeof(paramStruct::name) - 1;

// Stores what the line rules say a number line stores (StoredNumber) in
// the field of `key`, 2 or 4 bytes wide. A failed conversion leaves the
// field as it was.
void StoreNumber(const KeyInfo& key, const Conversion& c, unsigned char* field) {
  if (c.count != 1) return;
  const int64_t number = StoredNumber(key, c);
  if (key.size == sizeof(uint16_t)) {
    const uint16_t v = static_cast<uint16_t>(number);
    memcpy(field, &v, sizeof(v));
  } else {
    const uint32_t v = static_cast<uint32_t>(number);  // an int32's bits, or a uint32
    memcpy(field, &v, sizeof(v));
  }
}

void LimitCount(const KeyInfo& key, unsigned char* field) {
  int32_t count;
  memcpy(&count, field, sizeof(count));
  if (count > key.arg) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "%s(%d) is replaced by supported number(%d)", key.name,
                count, key.arg);
    memcpy(field, &key.arg, sizeof(key.arg));
  }
}

// Handles one recognised key line: converts its value and stores what the
// key's kind stores. Returns the conversion, which settles the line.
Conversion Apply(const KeyInfo& key, char* value, us_all_info* info, FormStruct* form) {
  const Conversion c = Convert(key, value, form);
  auto* record = reinterpret_cast<unsigned char*>(info);
  unsigned char* field =
      (key.kind == KeyKind::kCount ? reinterpret_cast<unsigned char*>(form) : record) + key.offset;
  switch (key.kind) {
    case KeyKind::kInt32:
    case KeyKind::kUint16:
    case KeyKind::kUint32:
      StoreNumber(key, c, field);
      break;
    case KeyKind::kSampleRate:
      StoreNumber(key, c, field);
      record[key.flag] = 1;  // set whether or not the rate scanned
      break;
    case KeyKind::kCount:
      StoreNumber(key, c, field);
      LimitCount(key, field);
      break;
    case KeyKind::kText256:
    case KeyKind::kText100:
      CopyBoundedText(reinterpret_cast<char*>(field), key.size, value);
      break;
    case KeyKind::kKeyword: {
      int32_t format = strcmp(value, "raw") == 0 ? 0 : 1;
      memcpy(field, &format, sizeof(format));
      break;
    }
    case KeyKind::kMicEntry:
    case KeyKind::kSpeakerEntry:
      break;  // the conversion filled the entry
  }
  return c;
}

// Parses the NUL-terminated text line by line and returns the running
// result. The line status carries over from line to line, so a text line
// after a failing numeric line fails again.
int ParseText(char* text, us_all_info* info, FormStruct* form) {
  LineTally tally;
  paramStruct param;
  char* save = nullptr;
  // strtok_r skips runs of newlines, so blank lines never reach the splitter.
  for (char* line = strtok_r(text, "\n", &save); line != nullptr;
       line = strtok_r(nullptr, "\n", &save)) {
    if (hix_util_parse_line(line, &param) != 0) continue;
    const KeyInfo* key = FindKey(param.name);
    if (key != nullptr) {
      tally.Key(*key, Apply(*key, param.value, info, form));
    } else {
      HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Unidentified parameter: %s", param.name);
      tally.Unknown();
    }
    if (tally.failed()) {
      HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "sscanf return %d, Should return 1.",
                  tally.status());
    }
  }
  return tally.result();
}

// The file's size, or -1 when the stream has none to go by: one that cannot
// be sought (a pipe, a terminal), or one on a descriptor that is not a
// regular file (a directory seeks to an end of LONG_MAX). Such a stream is
// treated as one from which nothing was read.
long FileSize(FILE* file) {
  const int fd = fileno(file);  // -1 for a stream without a descriptor
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) return -1;
  if (fseek(file, 0, SEEK_END) != 0) return -1;
  long size = ftell(file);
  if (size < 0 || fseek(file, 0, SEEK_SET) != 0) return -1;
  return size;
}

}  // namespace

int ParseConfig(FILE* file, us_all_info* info, FormStruct* form) {
  if (file == nullptr || info == nullptr || form == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Null parameter.");
    return -1;
  }
  memset(info, 0, sizeof(*info));

  // One allocation and one read of the whole file. A size from ftell is at
  // most LONG_MAX, so size + 1 never wraps a size_t.
  static_assert(static_cast<unsigned long>(LONG_MAX) < SIZE_MAX, "size + 1 must fit a size_t");
  long size = FileSize(file);
  char* text = nullptr;
  size_t got = 0;
  if (size >= 0) {
    size_t want = static_cast<size_t>(size);
    text = static_cast<char*>(malloc(want + 1));
    if (text == nullptr) {
      // The message has room for an int only; larger sizes show as INT_MAX.
      int shown = want + 1 > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(want + 1);
      HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Could not alloc %d bytes for TAMO calib. Abort.",
                  shown);
      return -1;
    }
    clearerr(file);  // an error of the caller's earlier reads is not this one's
    errno = 0;
    got = fread(text, 1, want, file);
  }

  int result = -1;
  if (got == 0) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "fread return 0");
  } else if (ferror(file)) {
    // A read that stopped on an error, not a file that is shorter than it
    // was: what came before the error is not the configuration.
    const int err = errno;
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "fread failed after %d bytes, %s",
                got > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(got),
                strerror(err));
  } else {
    text[got] = '\0';  // a NUL byte inside the file ends the text earlier
    result = ParseText(text, info, form);
  }
  free(text);
  HIXUTIL_LOG(ANDROID_LOG_INFO, kFunction, "End parsing");
  return result;
}

}  // namespace hixutil

int hix_util_parse_cfg_file(FILE* file, us_all_info* info) {
  return hixutil::ParseConfig(file, info, &form_factor);
}

// Keys and values longer than a paramStruct field holds (255 characters) are
// cut to their first 255 characters; the rest of the key, or of the value up
// to its "]", is skipped as if it had fit. The value is cut before its
// trailing blanks are removed, so a stored value never ends in a blank.
int hix_util_parse_line(char* line, paramStruct* param) {
  if (line == nullptr || param == nullptr) return -2;
  if (hixutil::IsIgnoredLine(line)) return -1;

  const hixutil::LineSplit split = hixutil::SplitLine(line);
  size_t n = std::min(split.key_end, hixutil::kMaxText);
  memcpy(param->name, line, n);
  param->name[n] = '\0';

  n = 0;
  if (split.value_start != hixutil::kNoValue) {
    n = std::min(split.value_stop - split.value_start, hixutil::kMaxText);
    memcpy(param->value, line + split.value_start, n);
  }
  while (n > 0 && param->value[n - 1] == ' ') --n;
  param->value[n] = '\0';
  return 0;
}
