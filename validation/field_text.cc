// Readers of the record's text fields: port lists, value lists and lists of
// integers. The record may come from anywhere, not only from the parser, so
// a field is never trusted to hold a NUL: every reader works on a bounded,
// terminated copy, which also leaves the record itself untouched when a list
// is split in place.

#include <string.h>

#include "hixutil/config.h"
#include "util/decimal.h"
#include "util/text.h"
#include "validation/validation_internal.h"

namespace hixutil {

void CopyField(const Field& field, Field& copy) {
  CopyBoundedText(copy, sizeof(copy), field);
}

namespace {

bool IsSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

const char* ScanInt(const char* text, int32_t* value) {
  // Not left to sscanf or atoi: those leave a number beyond the int range
  // undefined, and a record may hold anything.
  const char* p = text;
  while (IsSpace(*p)) ++p;
  DecimalNumber number(false);
  p = ReadDecimal(p, &number);
  if (p != nullptr) *value = number.Signed();
  return p;
}

int ScanIntList(const char* text, int32_t* values, int count) {
  int converted = 0;
  const char* p = text;
  while (converted < count) {
    // Between two numbers only a comma itself matches; a blank before it ends
    // the scan, a blank after it is skipped with the number.
    if (converted > 0) {
      if (*p != ',') break;
      ++p;
    }
    p = ScanInt(p, &values[converted]);
    if (p == nullptr) break;
    ++converted;
  }
  return converted;
}

bool ReadByteList(const Field& field, uint16_t count, ByteList& bytes) {
  // The reader stores one byte per item it finds and fails at the first
  // missing one, so it never stores more items than the copy holds, whatever
  // `count` says; `bytes` has room for them all.
  static_assert(sizeof(ByteList) >= (kFieldSize - 1 + 1) / 2,
                "a 255-character list holds at most 128 items");
  Field copy;
  CopyField(field, copy);
  return hix_util_parse_string2array(count, copy, bytes) == 1;
}

int match_form_factor_ids(const RuleChecker& check, const Field& port_list, int32_t id_count,
                          const int32_t* ids, size_t id_capacity, const char* param) {
  // A form factor handed straight to validation may count more entries than
  // its arrays have; only the arrays are looked at.
  size_t searched = 0;
  if (id_count > 0) searched = static_cast<size_t>(id_count);
  if (searched > id_capacity) searched = id_capacity;

  Field copy;
  CopyField(port_list, copy);
  char* save = nullptr;
  for (char* piece = strtok_r(copy, ",", &save); piece != nullptr;
       piece = strtok_r(nullptr, ",", &save)) {
    int32_t entry = 0;  // a piece without digits is looked up as 0
    ScanInt(piece, &entry);
    bool found = false;
    for (size_t i = 0; i < searched && !found; ++i) found = ids[i] == entry;
    if (!found) return check.Holds(param, false, "match form factor ids", entry) ? 0 : 1;
  }
  return 0;
}

int parse_transparent_data_pair(uint16_t count, const Field& field, uint16_t* first,
                                uint16_t* second) {
  ByteList bytes = {};
  if (!ReadByteList(field, count, bytes)) return 1;
  *first = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  *second = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
  return 0;
}

}  // namespace hixutil
