// The checker's pass over a file's lines, made as the parser makes it, by
// the parser's own line rules (config/line_rule.h): each key line, what the
// parser converts of it, and the warnings and failures tied to it.
#ifndef HIXUTIL_TOOLS_CHECK_LINE_PASS_H_
#define HIXUTIL_TOOLS_CHECK_LINE_PASS_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "config/key_table.h"
#include "hixutil/config.h"
#include "tools/check/log_capture.h"
#include "tools/check/report.h"

namespace check {

// One key line of the file, as the parser reads it. A file can hold tens of
// millions of them, so each is kept in 16 bytes: its value is a span of the
// file's text, and the last line before it that set the parser's status is
// worked out again by the report that needs it.
struct KeyLine {
  size_t value_at;  // where the value starts in the file's text
  int line;
  uint16_t key;        // the key's row in the key table
  uint8_t value_size;  // the parser keeps at most 255 bytes of a value
  // The line's own conversion succeeded (always true for text and keyword
  // keys, whose conversion cannot fail).
  bool converts : 1;
  // The parser's line status after this line is not 1: it logs the line as
  // failed and sets its running result to -1.
  bool fails : 1;
  // No "[" after the key: the parser reads an empty value.
  bool no_value : 1;
};

// The key lines of a file in their order, over its text, which must outlive
// the pass. A deque, since it grows without copying what it holds: that
// copy would double what the lines take at the moment it is made.
struct Pass {
  const std::string* text = nullptr;
  std::deque<KeyLine> keys;

  const hixutil::KeyInfo& Key(const KeyLine& k) const;
  // The value the parser reads from the line.
  std::string Value(const KeyLine& k) const;
};

// What the parser reads of a file: the bytes before the first NUL, which
// ends its text, and whether any other byte follows that NUL.
struct FileText {
  std::string text;
  bool more_after_nul = false;
};

// For each key of the table, the lines that give it: the first, the last,
// and the one whose value the parser keeps (the last line whose conversion
// succeeded, since a failing line leaves the field alone; null when none).
struct KeyLines {
  const KeyLine* first = nullptr;
  const KeyLine* last = nullptr;
  const KeyLine* winner = nullptr;
};

// A key that the form factor holds, not the daemon's record.
bool IsFormFactorKey(const hixutil::KeyInfo& key);

// Walks the text as the parser does, records every key line and warns of
// what start-up takes silently or with a log line only. The pass refers to
// `file`'s text, which must outlive it.
Pass WalkLines(const FileText& file, FileReport* report);

// The lines of each key of the table, indexed as the table is.
std::vector<KeyLines> IndexKeys(const Pass& pass);
const KeyLines& Lines(const std::vector<KeyLines>& index, const hixutil::KeyInfo* key);
const KeyLines& Lines(const std::vector<KeyLines>& index, const KeyLine& k);

// Warns of each key given more than once, naming the line start-up uses.
void WarnDuplicates(const Pass& pass, FileReport* report);

// Ties the parser's failure (or its forgiven line failures) to lines.
void ReportParse(const Pass& pass, bool parsed, const std::vector<LogLine>& log,
                 FileReport* report);

// Form-factor files: the entries must be there, and a daemon's
// configuration given in their place is almost surely a mix-up.
void CheckFormFactorKeys(const Pass& pass, FileReport* report);

// Form-factor files: each count against the entries that the file gives
// (those it counts and no line gives, those beyond what any key can give,
// those given beyond the count), a negative count, and counted entries that
// share a port. `form` is the form factor that start-up loads from the file.
void CheckFormFactorCounts(const Pass& pass, const FormStruct& form, FileReport* report);

}  // namespace check

#endif  // HIXUTIL_TOOLS_CHECK_LINE_PASS_H_
