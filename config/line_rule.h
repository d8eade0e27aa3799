// What the configuration parser makes of one line of a file: whether it
// reads the line at all, where its key and value lie, what the value
// converts to, and how the line moves the line status and the running
// result. The parser is built on these rules, and hixutil-check walks a
// file with the same ones to tie the parser's verdict to its lines, so the
// two cannot read a line differently.
#ifndef HIXUTIL_CONFIG_LINE_RULE_H_
#define HIXUTIL_CONFIG_LINE_RULE_H_

#include <stddef.h>
#include <stdint.h>

#include "config/key_table.h"
#include "hixutil/config.h"

namespace hixutil {

// True for a line the parser skips without any other effect: one whose
// first character is "#", a blank or a newline (a comment, an indented or
// an empty line). `line` is not null.
bool IsIgnoredLine(const char* line);

// Where the parts of a key line lie, as offsets from the line's start.
struct LineSplit {
  // The key is the text before it: up to the first blank, tab or the end.
  size_t key_end;
  // Where the value starts: after the first "[" that follows the key and
  // the blanks right after it (the line's end when only blanks follow).
  // kNoValue when no "[" follows the key: the value is empty.
  size_t value_start;
  // Where the value's run stops: at the first "]" from its start on, or at
  // the line's end. kNoValue with value_start.
  size_t value_stop;
  // Where the value ends before any cut: value_stop, less the blanks
  // before it. kNoValue with value_start.
  size_t value_end;
  // A "]" ends the value (false when the value runs to the line's end).
  bool closed;
};
constexpr size_t kNoValue = static_cast<size_t>(-1);

// Splits `line`, which ends at its first NUL or newline and is not one
// that IsIgnoredLine skips. Only the blank counts for the skipping and
// trimming of the value, not the tab.
LineSplit SplitLine(const char* line);

// A key line's value converted as its key's kind says.
struct Conversion {
  // For a number, scanf's count: 1 when a number was converted, 0 when the
  // value does not start with one, -1 when it is empty or all white space.
  // For an entry, the fill's result: 1 when all three values converted,
  // else 0. Always 1 for text and keyword keys, which take any value.
  int count;
  // The number converted, as ScanDecimal gives it (numbers with count 1).
  uint64_t bits;
  // How much of the value the conversion read: up to the end of the number
  // or of the entry's last value it converted (past the white space before
  // the first, when none converted); the whole value for text and keyword
  // keys. What follows it the parser ignores.
  size_t used;
};

// Converts `value` for `key`: numbers are scanned, signed for the int32
// kinds; an entry is filled into its entry of `form` as far as it converts
// (the fill stores each value as it converts it), which is all that this
// writes.
Conversion Convert(const KeyInfo& key, char* value, FormStruct* form);

// The number that a line of a numeric key stores in its field, from a
// conversion of count 1: the conversion's bits cut to the field's width and
// read as the field's type (int32, uint16 or uint32). A count's limit is
// applied after this. 0 for the kinds that store no number.
int64_t StoredNumber(const KeyInfo& key, const Conversion& c);

// True when a line of `key` sets the line status itself, to its
// conversion's count: numbers and entries do; text and keyword lines keep
// the status of the line before them.
bool SetsStatus(const KeyInfo& key);

// The parser's line status and running result, carried from line to line.
class LineTally {
 public:
  // A line of a key in the table, whose value converted as `c` says.
  void Key(const KeyInfo& key, const Conversion& c);
  // A line whose key is not in the table: one off the running result, the
  // status as it was.
  void Unknown();

  // The line status after the last line; 1 before the first.
  int status() const { return status_; }
  // Whether the last line failed: its status is not 1, so the running
  // result is -1 and the parser logs the status.
  bool failed() const { return status_ != 1; }
  // The running result: 0 before the first line.
  int result() const { return result_; }

 private:
  void Settle();

  int status_ = 1;
  int result_ = 0;
};

}  // namespace hixutil

#endif  // HIXUTIL_CONFIG_LINE_RULE_H_
