// The configuration keys: one row per key, in the order of the record's
// fields, followed by the form-factor keys. The parser looks each key line up
// here; tools and tests walk the same rows.
#ifndef HIXUTIL_CONFIG_KEY_TABLE_H_
#define HIXUTIL_CONFIG_KEY_TABLE_H_

#include <stddef.h>

namespace hixutil {

// How a key's value is converted and where it goes.
enum class KeyKind {
  kInt32,         // "%d" into an int32 field of us_all_info
  kUint16,        // "%hu" into a uint16 field
  kUint32,        // "%u" into a uint32 field
  kText256,       // text into a char[256] field, cut to 255 characters
  kText100,       // text into a char[100] field, cut to 99 characters
  kKeyword,       // int32 field: 0 for exactly "raw", 1 for anything else
  kSampleRate,    // "%d" into an int32 field, and sets the flag byte `flag`
  kCount,         // "%d" into an int32 field of form_factor, limited to `arg`
  kMicEntry,      // hix_util_fill_mic_info with entry `arg`
  kSpeakerEntry,  // hix_util_fill_speaker_info with entry `arg`
};

struct KeyInfo {
  const char* name;
  KeyKind kind;
  size_t offset;  // the target field: in us_all_info, or in FormStruct for kCount
  size_t size;    // the target field's size in bytes (0 for the entry kinds)
  size_t flag;    // kSampleRate: offset of the use_tx/use_rx flag in us_all_info
  int arg;        // kCount: the limit; kMicEntry/kSpeakerEntry: the entry index
};

// True for the kinds whose target is a field of us_all_info.
bool WritesRecord(const KeyInfo& key);

// All keys, in table order; usable in a range-for.
struct KeyTableView {
  const KeyInfo* begin_;
  const KeyInfo* end_;
  const KeyInfo* begin() const { return begin_; }
  const KeyInfo* end() const { return end_; }
  size_t size() const { return static_cast<size_t>(end_ - begin_); }
};
KeyTableView KeyTable();

// The row of the key `name` (exact, case-sensitive), or null.
const KeyInfo* FindKey(const char* name);

}  // namespace hixutil

#endif  // HIXUTIL_CONFIG_KEY_TABLE_H_
