// The configuration-file parser: one key and one bracketed value per line,
// looked up in one table of keys; each line split, converted and settled
// into the running result by the line rules (line_rule.h).

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <type_traits>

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

// The plain kinds follow from the field's type, so a key cannot be given a
// conversion that does not fit its field.
template <typename T>
constexpr KeyKind KindOf();
template <>
constexpr KeyKind KindOf<int32_t>() {
  return KeyKind::kInt32;
}
template <>
constexpr KeyKind KindOf<uint16_t>() {
  return KeyKind::kUint16;
}
template <>
constexpr KeyKind KindOf<uint32_t>() {
  return KeyKind::kUint32;
}
template <>
constexpr KeyKind KindOf<char[256]>() {
  return KeyKind::kText256;
}
template <>
constexpr KeyKind KindOf<char[100]>() {
  return KeyKind::kText100;
}

// Row builders. The special kinds check that their field is an int32.
template <typename T>
constexpr KeyInfo Field(const char* name, size_t offset) {
  return {name, KindOf<T>(), offset, sizeof(T), 0, 0};
}
template <typename T>
constexpr KeyInfo Special(KeyKind kind, const char* name, size_t offset, size_t flag, int arg) {
  static_assert(std::is_same<T, int32_t>::value, "keyword, rate and count fields are int32");
  return {name, kind, offset, sizeof(T), flag, arg};
}
constexpr KeyInfo Entry(KeyKind kind, const char* name, int index) {
  return {name, kind, 0, 0, 0, index};
}

#define HIXUTIL_FIELD(f) Field<decltype(us_all_info::f)>(#f, offsetof(us_all_info, f))
#define HIXUTIL_KEYWORD(f) \
  Special<decltype(us_all_info::f)>(KeyKind::kKeyword, #f, offsetof(us_all_info, f), 0, 0)
#define HIXUTIL_RATE(f, flag)                                                           \
  Special<decltype(us_all_info::f)>(KeyKind::kSampleRate, #f, offsetof(us_all_info, f), \
                                    offsetof(us_all_info, flag), 0)
#define HIXUTIL_COUNT(f, limit) \
  Special<decltype(FormStruct::f)>(KeyKind::kCount, #f, offsetof(FormStruct, f), 0, limit)
#define HIXUTIL_ENTRY(kind, name, index) Entry(KeyKind::kind, name, index)

constexpr KeyInfo kKeys[] = {
    HIXUTIL_FIELD(vek_device_id),
    HIXUTIL_FIELD(vek_tx_data_format),
    HIXUTIL_RATE(vek_tx_sample_rate, use_tx),
    HIXUTIL_FIELD(vek_tx_sample_width),
    HIXUTIL_FIELD(vek_tx_port_count),
    HIXUTIL_FIELD(vek_tx_ports),
    HIXUTIL_FIELD(vek_tx_frame_hdr_size),
    HIXUTIL_FIELD(vek_tx_port_data_size),
    HIXUTIL_FIELD(vek_tx_queue_capacity),
    HIXUTIL_FIELD(vek_tx_transparent_data_size),
    HIXUTIL_FIELD(vek_tx_transparent_data),
    HIXUTIL_FIELD(vek_tx_buf_size),
    HIXUTIL_FIELD(vek_rx_pattern),
    HIXUTIL_FIELD(vek_rx_data_format),
    HIXUTIL_RATE(vek_rx_sample_rate, use_rx),
    HIXUTIL_FIELD(vek_rx_sample_width),
    HIXUTIL_FIELD(vek_rx_port_count),
    HIXUTIL_FIELD(vek_rx_ports),
    HIXUTIL_FIELD(vek_rx_frame_hdr_size),
    HIXUTIL_FIELD(vek_rx_port_data_size),
    HIXUTIL_FIELD(vek_rx_queue_capacity),
    HIXUTIL_FIELD(vek_rx_pattern_size),
    HIXUTIL_FIELD(vek_rx_transparent_data_size),
    HIXUTIL_FIELD(vek_rx_transparent_data),
    HIXUTIL_FIELD(vek_rx_buf_size),
    HIXUTIL_FIELD(vek_frame_file),
    HIXUTIL_FIELD(vek_frame_count),
    HIXUTIL_FIELD(vek_maxZ),
    HIXUTIL_FIELD(vek_fuzz_params),
    HIXUTIL_FIELD(vek_event_type),
    HIXUTIL_KEYWORD(vek_tester_frame_file_format),
    HIXUTIL_FIELD(vek_tamo_on_screen_event_dest),
    HIXUTIL_FIELD(vek_tamo_off_screen_event_dest),
    HIXUTIL_FIELD(vek_tamo_event_out_port),
    HIXUTIL_FIELD(vek_tamo_coord_type_on_disp),
    HIXUTIL_FIELD(vek_tamo_coord_type_off_disp),
    HIXUTIL_FIELD(vek_tamo_on_screen_transform_matrix),
    HIXUTIL_FIELD(vek_tamo_off_screen_transform_matrix),
    HIXUTIL_FIELD(vek_tamo_on_screen_size),
    HIXUTIL_FIELD(vek_tamo_off_screen_size),
    HIXUTIL_FIELD(vek_tamo_skip),
    HIXUTIL_FIELD(vek_tamo_cfg_point_downscale),
    HIXUTIL_FIELD(vek_tamo_product_packet),
    HIXUTIL_FIELD(vek_tamo_unit_packet),
    HIXUTIL_FIELD(vek_tamo_persistent_packet),
    HIXUTIL_FIELD(vek_tamo_coord_file),
    HIXUTIL_FIELD(vek_tamo_coord_count),
    HIXUTIL_FIELD(vek_tamo_timeout_to_coord_rec),
    HIXUTIL_FIELD(vek_p2p_device_uid),
    HIXUTIL_FIELD(vek_p2p_event_dest),
    HIXUTIL_FIELD(vek_p2p_pattern_type),
    HIXUTIL_FIELD(vek_p2p_event_out_port),
    HIXUTIL_FIELD(vek_p2p_skip),
    HIXUTIL_FIELD(vek_hovering_event_dest),
    HIXUTIL_FIELD(vek_hovering_event_out_port),
    HIXUTIL_FIELD(vek_hovering_skip),
    HIXUTIL_FIELD(vek_gesture_event_dest),
    HIXUTIL_FIELD(vek_gesture_event_out_port),
    HIXUTIL_FIELD(vek_gesture_skip),
    HIXUTIL_FIELD(vek_gesture_keys),
    HIXUTIL_FIELD(ps_act_state_params),
    HIXUTIL_FIELD(ps_standby_state_params),
    HIXUTIL_FIELD(ps_idle_state_params),
    HIXUTIL_FIELD(ps_standby_detect_info),
    HIXUTIL_FIELD(ps_idle_detect_info),
    HIXUTIL_FIELD(ps_standby_detect_calibration),
    HIXUTIL_FIELD(ps_idle_detect_calibration),
    HIXUTIL_FIELD(ps_idle_detect_port),
    HIXUTIL_FIELD(ps_idle_detect_period),
    HIXUTIL_COUNT(num_of_mics, 10),
    HIXUTIL_ENTRY(kMicEntry, "mic_info1", 0),
    HIXUTIL_ENTRY(kMicEntry, "mic_info2", 1),
    HIXUTIL_ENTRY(kMicEntry, "mic_info3", 2),
    HIXUTIL_ENTRY(kMicEntry, "mic_info4", 3),
    HIXUTIL_ENTRY(kMicEntry, "mic_info5", 4),
    HIXUTIL_ENTRY(kMicEntry, "mic_info6", 5),
    HIXUTIL_ENTRY(kMicEntry, "mic_info7", 6),
    HIXUTIL_ENTRY(kMicEntry, "mic_info8", 7),
    HIXUTIL_COUNT(num_of_speakers, 4),
    HIXUTIL_ENTRY(kSpeakerEntry, "speaker_info1", 0),
    HIXUTIL_ENTRY(kSpeakerEntry, "speaker_info2", 1),
    HIXUTIL_ENTRY(kSpeakerEntry, "speaker_info3", 2),
    HIXUTIL_ENTRY(kSpeakerEntry, "speaker_info4", 3),
};
static_assert(std::size(kKeys) == 83, "the configuration format has 83 keys");

#undef HIXUTIL_FIELD
#undef HIXUTIL_KEYWORD
#undef HIXUTIL_RATE
#undef HIXUTIL_COUNT
#undef HIXUTIL_ENTRY

// Stores the low `size` bytes' worth of `bits` (2 or 4) at `field`.
void StoreLow(unsigned char* field, size_t size, uint64_t bits) {
  if (size == sizeof(uint16_t)) {
    uint16_t v = static_cast<uint16_t>(bits);
    memcpy(field, &v, sizeof(v));
  } else {
    uint32_t v = static_cast<uint32_t>(bits);
    memcpy(field, &v, sizeof(v));
  }
}

// A failed conversion leaves the field as it was.
void StoreNumber(const Conversion& c, unsigned char* field, size_t size) {
  if (c.count == 1) StoreLow(field, size, c.bits);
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
      StoreNumber(c, field, key.size);
      break;
    case KeyKind::kSampleRate:
      StoreNumber(c, field, key.size);
      record[key.flag] = 1;  // set whether or not the rate scanned
      break;
    case KeyKind::kCount:
      StoreNumber(c, field, key.size);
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

bool WritesRecord(const KeyInfo& key) {
  return key.kind != KeyKind::kCount && key.kind != KeyKind::kMicEntry &&
         key.kind != KeyKind::kSpeakerEntry;
}

KeyTableView KeyTable() {
  return {std::begin(kKeys), std::end(kKeys)};
}

const KeyInfo* FindKey(const char* name) {
  for (const KeyInfo& key : kKeys) {
    if (strcmp(key.name, name) == 0) return &key;
  }
  return nullptr;
}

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
