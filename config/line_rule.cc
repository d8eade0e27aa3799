// The parser's rules for one line, in one place for the parser and for the
// checker's walk over a file (see line_rule.h).

#include "config/line_rule.h"

#include <limits.h>
#include <string.h>

#include "config/layout.h"
#include "config/scan.h"

namespace hixutil {

bool IsIgnoredLine(const char* line) {
  return line[0] == '#' || line[0] == ' ' || line[0] == '\n';
}

LineSplit SplitLine(const char* line) {
  // A newline ends the line as the NUL does, for callers that keep it.
  auto at_end = [](char c) { return c == '\0' || c == '\n'; };
  LineSplit split = {0, kNoValue, kNoValue, kNoValue, false};
  size_t i = 0;
  while (!at_end(line[i]) && line[i] != ' ' && line[i] != '\t') ++i;
  split.key_end = i;
  while (!at_end(line[i]) && line[i] != '[') ++i;
  if (line[i] != '[') return split;
  ++i;
  while (line[i] == ' ') ++i;
  split.value_start = i;
  while (!at_end(line[i]) && line[i] != ']') ++i;
  split.value_stop = i;
  split.closed = line[i] == ']';
  while (i > split.value_start && line[i - 1] == ' ') --i;
  split.value_end = i;
  return split;
}

Conversion Convert(const KeyInfo& key, char* value, FormStruct* form) {
  Conversion c = {1, 0, 0};
  const char* end = value;
  EntryScan scan = {value, 0};
  switch (key.kind) {
    case KeyKind::kInt32:
    case KeyKind::kSampleRate:
    case KeyKind::kCount:
      c.count = ScanDecimal(value, true, &c.bits, &end);
      break;
    case KeyKind::kUint16:
    case KeyKind::kUint32:
      c.count = ScanDecimal(value, false, &c.bits, &end);
      break;
    case KeyKind::kMicEntry:
      c.count = FillMicEntry(form, key.arg, value, &scan);
      end = scan.end;
      break;
    case KeyKind::kSpeakerEntry:
      c.count = FillSpeakerEntry(form, key.arg, value, &scan);
      end = scan.end;
      break;
    case KeyKind::kText256:
    case KeyKind::kText100:
    case KeyKind::kKeyword:
      end = value + strlen(value);
      break;
  }
  c.used = static_cast<size_t>(end - value);
  return c;
}

int64_t StoredNumber(const KeyInfo& key, const Conversion& c) {
  switch (key.kind) {
    case KeyKind::kInt32:
    case KeyKind::kSampleRate:
    case KeyKind::kCount:
      return LowInt32(c.bits);
    case KeyKind::kUint16:
      return static_cast<uint16_t>(c.bits);
    case KeyKind::kUint32:
      return static_cast<uint32_t>(c.bits);
    case KeyKind::kText256:
    case KeyKind::kText100:
    case KeyKind::kKeyword:
    case KeyKind::kMicEntry:
    case KeyKind::kSpeakerEntry:
      break;
  }
  return 0;
}

// A switch without a default, so that a new kind cannot be added without
// deciding how its lines move the status.
bool SetsStatus(const KeyInfo& key) {
  switch (key.kind) {
    case KeyKind::kText256:
    case KeyKind::kText100:
    case KeyKind::kKeyword:
      return false;
    case KeyKind::kInt32:
    case KeyKind::kUint16:
    case KeyKind::kUint32:
    case KeyKind::kSampleRate:
    case KeyKind::kCount:
    case KeyKind::kMicEntry:
    case KeyKind::kSpeakerEntry:
      return true;
  }
  return true;
}

void LineTally::Key(const KeyInfo& key, const Conversion& c) {
  if (SetsStatus(key)) status_ = c.count;
  Settle();
}

void LineTally::Unknown() {
  --result_;
  Settle();
}

// After each line: a good status counts the line, any other sets -1, from
// which the next good line counts on.
void LineTally::Settle() {
  if (status_ == 1) {
    if (result_ < INT_MAX) ++result_;  // no file is that long, but never overflow
  } else {
    result_ = -1;
  }
}

}  // namespace hixutil
