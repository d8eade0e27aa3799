#include "tools/check/line_pass.h"

#include <assert.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <cmath>

#include <unordered_map>

#include "config/layout.h"
#include "config/line_rule.h"
#include "config/scan.h"
#include "hixutil/config.h"
#include "stream/setup.h"
#include "tools/check/suggest.h"
#include "validation/validation_internal.h"

namespace check {

bool IsFormFactorKey(const hixutil::KeyInfo& key) {
  return !hixutil::WritesRecord(key);
}

static_assert(sizeof(paramStruct::value) - 1 <= UINT8_MAX, "a value's size fits KeyLine");
static_assert(sizeof(KeyLine) <= 16, "a key line is kept for every line of a file");

const hixutil::KeyInfo& Pass::Key(const KeyLine& k) const {
  return hixutil::KeyTable().begin()[k.key];
}

std::string Pass::Value(const KeyLine& k) const {
  return text->substr(k.value_at, k.value_size);
}

namespace {

// A short, escaped quote of a line for a message.
std::string Quote(const std::string& line) {
  const size_t kMax = 60;
  return "'" + Escape(line.substr(0, kMax)) + (line.size() > kMax ? "..." : "") + "'";
}

bool IsEntry(const hixutil::KeyInfo& key) {
  return key.kind == hixutil::KeyKind::kMicEntry || key.kind == hixutil::KeyKind::kSpeakerEntry;
}

bool IsSpace(char c) {
  return isspace(static_cast<unsigned char>(c)) != 0;
}

bool AllSpace(const std::string& text) {
  for (char c : text) {
    if (!IsSpace(c)) return false;
  }
  return true;
}

// A decimal number as written, `text` being an optional sign and digits:
// without its "+", its leading zeros, and the sign of a zero.
std::string Canonical(const std::string& text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) i = 1;
  while (i + 1 < text.size() && text[i] == '0') ++i;
  const std::string digits = text.substr(i);
  return (negative && digits != "0" ? "-" : "") + digits;
}

// The range of the field that a numeric key's line stores its number in.
const char* FieldRange(const hixutil::KeyInfo& key) {
  switch (key.kind) {
    case hixutil::KeyKind::kUint16:
      return "0 to 65535";
    case hixutil::KeyKind::kUint32:
      return "0 to 4294967295";
    default:
      return "-2147483648 to 2147483647";
  }
}

// For a written "0" (or "-0" when `negative`) followed by `rest`, a
// hexadecimal number such as "0x10": what to write for it ("write 16 for
// 0x10"), when its value fits 64 bits; else empty.
std::string HexHint(const std::string& rest, bool negative) {
  if (rest.size() < 2 || (rest[0] != 'x' && rest[0] != 'X')) return "";
  uint64_t value = 0;
  size_t i = 1;
  for (; i < rest.size() && isxdigit(static_cast<unsigned char>(rest[i])); ++i) {
    if (value >> 60 != 0) return "";
    const char c = static_cast<char>(tolower(static_cast<unsigned char>(rest[i])));
    value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  if (i == 1) return "";
  const char* sign = negative ? "-" : "";
  return "write " + (sign + std::to_string(value)) + " for " + sign + "0" + rest.substr(0, i);
}

// A written number for a message: cut after 24 digits.
std::string Shown(const std::string& written) {
  return written.size() > 24 ? written.substr(0, 24) + "..." : written;
}

// What start-up ignores after the number that ends at `end` in `value`
// (`start` is where it starts, `written` its canonical form): a hexadecimal
// number, whose "0" alone start-up reads, is told as such. Empty when only
// white space follows.
std::string Ignored(const std::string& value, size_t start, size_t end,
                    const std::string& written) {
  const std::string rest = value.substr(end);
  if (AllSpace(rest)) return "";
  const bool negative = value[start] == '-';
  const std::string hex = written == "0" ? HexHint(rest, negative) : "";
  if (!hex.empty())
    return "it reads decimal numbers only, so it ignores " + Quote(rest) + " after the 0; " + hex;
  return "it ignores " + Quote(rest) + " after the number";
}

// Why a number that start-up reads from `value` is not the number written
// there: text after it, or a number outside the field's range, which the
// field keeps as the conversion leaves it. `start` and `end` bound the
// number that was read; `stored` is what the field holds. Empty when the
// value is one whole number that the field holds as written.
std::string NotAsWritten(const std::string& value, size_t start, size_t end,
                         const std::string& stored, const char* range) {
  std::string why;
  const std::string written = Canonical(value.substr(start, end - start));
  if (written != stored) why = Shown(written) + " is outside " + range + ", the range of its field";
  const std::string ignored = Ignored(value, start, end, written);
  if (!ignored.empty()) {
    if (!why.empty()) why += "; ";
    why += ignored;
  }
  return why;
}

// A numeric key's value that start-up reads as another number than written.
void WarnNumber(const hixutil::KeyInfo& key, int line, const std::string& value,
                const hixutil::Conversion& c, FileReport* report) {
  size_t start = 0;
  while (start < value.size() && IsSpace(value[start])) ++start;
  const std::string stored = std::to_string(hixutil::StoredNumber(key, c));
  const std::string why = NotAsWritten(value, start, c.used, stored, FieldRange(key));
  if (why.empty()) return;
  Diagnostic d = At(
      Rule::kNumberNotAsWritten, line, false, key.name,
      std::string(key.name) + ": start-up reads " + stored + " from " + Quote(value) + ": " + why);
  d.actual = stored;
  report->Keep(std::move(d));
}

std::string Coordinate(float value) {
  char text[32];
  snprintf(text, sizeof(text), "%g", static_cast<double>(value));
  return text;
}

// An entry that converts in full but not as written: text after its three
// numbers, a port that its int32 does not hold, a coordinate that is not a
// finite number.
void WarnEntry(const hixutil::KeyInfo& key, int line, const std::string& value,
               const hixutil::Conversion& c, const FormStruct& form, FileReport* report) {
  const bool mic = key.kind == hixutil::KeyKind::kMicEntry;
  const int32_t port = mic ? form.mic_port_ids[key.arg] : form.speaker_port_ids[key.arg];
  const float* xy = mic ? form.mic_coords[key.arg] : form.speaker_coords[key.arg];
  uint64_t bits = 0;
  const char* port_end = nullptr;
  hixutil::ScanDecimal(value.c_str(), true, &bits, &port_end);
  size_t start = 0;
  while (start < value.size() && IsSpace(value[start])) ++start;
  const size_t after_port = static_cast<size_t>(port_end - value.c_str());
  std::string why;
  const std::string written = Canonical(value.substr(start, after_port - start));
  if (written != std::to_string(port)) {
    why = "the port " + (written.size() > 24 ? written.substr(0, 24) + "..." : written) +
          " is outside -2147483648 to 2147483647";
  }
  if (!std::isfinite(xy[0]) || !std::isfinite(xy[1])) {
    if (!why.empty()) why += "; ";
    why += "a coordinate is not a finite number";
  }
  const std::string rest = value.substr(c.used);
  if (!AllSpace(rest)) {
    if (!why.empty()) why += "; ";
    why += "it ignores " + Quote(rest) + " after the entry's three numbers";
    if (rest.find(',') != std::string::npos)
      why += " (an entry is PORT, X, Y, with '.' as the decimal point)";
  }
  if (why.empty()) return;
  const std::string read =
      "port " + std::to_string(port) + " at (" + Coordinate(xy[0]) + ", " + Coordinate(xy[1]) + ")";
  Diagnostic d =
      At(Rule::kEntryNotAsWritten, line, false, key.name,
         std::string(key.name) + ": start-up reads " + read + " from " + Quote(value) + ": " + why);
  d.actual = read;
  report->Keep(std::move(d));
}

// The readers of the value lists that the record keeps as text, and which
// key's list each reads.
enum class ListReader : uint8_t {
  kBytes,  // hix_util_parse_string2array: each item's low byte
  kPorts,  // stream set-up's port scan, and validation's look-up of each piece
  kInts,   // validation's scan of `values` numbers as "%d,%d,..."
};

struct ListKey {
  const char* name;
  ListReader reader;
  int values;  // kInts: the numbers that validation needs
};

const ListKey kListKeys[] = {
    {"vek_tx_transparent_data", ListReader::kBytes, 0},
    {"vek_rx_transparent_data", ListReader::kBytes, 0},
    {"vek_tx_ports", ListReader::kPorts, 0},
    {"vek_rx_ports", ListReader::kPorts, 0},
    {"vek_tamo_on_screen_size", ListReader::kInts, 2},
    {"vek_tamo_off_screen_size", ListReader::kInts, 2},
    {"vek_fuzz_params", ListReader::kInts, 3},
};

// The pieces of a list between its commas, empty ones included.
std::vector<std::string> Pieces(const std::string& value) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (;;) {
    const size_t comma = value.find(',', from);
    pieces.push_back(value.substr(from, comma - from));
    if (comma == std::string::npos) return pieces;
    from = comma + 1;
  }
}

// The number written at the start of a piece, as the readers find it.
struct Written {
  int count;           // ScanDecimal's: 1 when the piece starts with a number
  std::string number;  // its canonical form, with count 1
  size_t start, end;   // where it lies in the piece
};

Written ReadWritten(const std::string& piece) {
  uint64_t bits = 0;
  const char* end = nullptr;
  const char* text = piece.c_str();
  Written w = {hixutil::ScanDecimal(text, false, &bits, &end), "", 0, 0};
  w.end = static_cast<size_t>(end - text);
  while (w.start < piece.size() && IsSpace(piece[w.start])) ++w.start;
  if (w.count == 1) w.number = Canonical(piece.substr(w.start, w.end - w.start));
  return w;
}

// Why a byte reader's low byte of the written number differs from it.
std::string LowByte(const Written& w, const std::string& piece, unsigned byte, const char* who) {
  if (w.number == std::to_string(byte)) return "";
  uint64_t bits = 0;
  hixutil::ScanDecimal(piece.c_str(), false, &bits);
  std::string why = Shown(w.number) + " is outside 0 to 255,";
  if (std::to_string(bits) != w.number)
    why += " which " + std::string(who) + " reads as " + std::to_string(bits) + ",";
  return why + " so " + who + " keeps the low byte";
}

void Append(std::string* why, const std::string& part) {
  if (part.empty()) return;
  if (!why->empty()) *why += "; ";
  *why += part;
}

bool ItemAfter(const std::vector<std::string>& pieces, size_t i) {
  for (size_t j = i + 1; j < pieces.size(); ++j) {
    if (!pieces[j].empty()) return true;
  }
  return false;
}

std::string Ordinal(const char* what, int n) {
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

void KeepItem(const char* key, int line, const std::string& text, const std::string& actual,
              FileReport* report) {
  Diagnostic d = At(Rule::kListItemNotAsWritten, line, false, key, std::string(key) + ": " + text);
  d.actual = actual;
  report->Keep(std::move(d));
}

// A byte list: each item through the library's reader, one at a time.
void WarnByteList(const char* key, int line, const std::string& value, FileReport* report) {
  const std::vector<std::string> pieces = Pieces(value);
  int item = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) {
      if (ItemAfter(pieces, i)) {
        KeepItem(
            key, line,
            "start-up skips the empty item " +
                (item == 0 ? std::string("at the start") : "after item " + std::to_string(item)) +
                ", so the next number written is item " + std::to_string(item + 1),
            std::to_string(item), report);
      }
      continue;
    }
    ++item;
    const Written w = ReadWritten(piece);
    if (w.count != 1) continue;  // the reader fails here, which start-up's check tells
    std::vector<char> text(piece.begin(), piece.end());
    text.push_back('\0');
    unsigned char byte = 0;
    if (hix_util_parse_string2array(1, text.data(), &byte) != 1) continue;
    std::string why = LowByte(w, piece, byte, "it");
    Append(&why, Ignored(piece, w.start, w.end, w.number));
    if (why.empty()) continue;
    KeepItem(key, line,
             "start-up reads " + std::to_string(byte) + " from item " + std::to_string(item) + " " +
                 Quote(piece) + ": " + why,
             std::to_string(byte), report);
  }
}

// A port list: stream set-up scans up to four ports and keeps each one's low
// byte; validation looks each piece up in the form factor as atoi reads it.
void WarnPortList(const char* key, int line, const std::string& value, FileReport* report) {
  std::vector<char> text(value.begin(), value.end());
  text.push_back('\0');
  uint8_t ports[4] = {};
  int scanned = hixutil::ScanPortList(text.data(), ports);
  if (scanned < 0) scanned = 0;
  const std::vector<std::string> pieces = Pieces(value);
  int total = 0;
  for (const std::string& piece : pieces) total += piece.empty() ? 0 : 1;
  const std::string stop =
      "stream set-up stops there and reads " + Ordinal("port", scanned) + ", while validation ";
  bool stop_told = false;
  int item = 0;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.empty()) {
      if (!stop_told && item == scanned && scanned < 4 && ItemAfter(pieces, i)) {
        stop_told = true;
        KeepItem(
            key, line,
            "an empty item " +
                (item == 0 ? std::string("at the start") : "after item " + std::to_string(item)) +
                ": " + stop + "skips it and looks up " + Ordinal("port", total),
            std::to_string(scanned), report);
      }
      continue;
    }
    ++item;
    const Written w = ReadWritten(piece);
    int32_t looked = 0;  // a piece without digits is looked up as 0
    hixutil::ScanInt(piece.c_str(), &looked);
    const bool in_scan = item <= scanned;
    std::string why;
    if (w.count != 1) {
      why = "it holds no number, so validation looks it up as 0";
    } else {
      if (in_scan) why = LowByte(w, piece, ports[item - 1], "set-up");
      if (w.number != std::to_string(looked)) {
        Append(&why, Shown(w.number) +
                         " is outside -2147483648 to 2147483647, so validation reads " +
                         std::to_string(looked));
      }
      Append(&why, Ignored(piece, w.start, w.end, w.number));
    }
    // Set-up's scan ends at a piece without a number, or after one with text
    // after its number when more pieces follow.
    const bool stops_here =
        !stop_told && scanned < 4 &&
        ((w.count != 1 && item == scanned + 1) ||
         (w.count == 1 && item == scanned && item < total && !AllSpace(piece.substr(w.end))));
    if (stops_here) {
      stop_told = true;
      Append(&why, stop + "looks up " + Ordinal("port", total));
    }
    if (why.empty()) continue;
    std::string reads, actual;
    if (in_scan && ports[item - 1] == looked) {
      actual = std::to_string(looked);
      reads = "start-up reads " + actual;
    } else if (in_scan) {
      actual =
          "set-up " + std::to_string(ports[item - 1]) + ", validation " + std::to_string(looked);
      reads = "stream set-up reads " + std::to_string(ports[item - 1]) + " and validation reads " +
              std::to_string(looked);
    } else {
      actual = std::to_string(looked);
      reads = "validation reads " + actual;
    }
    KeepItem(key, line,
             reads + " from item " + std::to_string(item) + " " + Quote(piece) + ": " + why, actual,
             report);
  }
}

// Numbers that validation reads as "%d,%d,...": a number must follow each
// comma, and the rule looks at the numbers only when it reads them all.
void WarnIntList(const ListKey& list, int line, const std::string& value, FileReport* report) {
  std::vector<char> text(value.begin(), value.end());
  text.push_back('\0');
  int32_t numbers[3] = {};
  const int count = list.values < 3 ? list.values : 3;
  const int n = hixutil::ScanIntList(text.data(), numbers, count);
  const std::vector<std::string> pieces = Pieces(value);
  // The numbers read lie in the first pieces, one each: the scan stops at
  // the first piece that does not start with a number.
  for (int k = 0; k < n && static_cast<size_t>(k) < pieces.size(); ++k) {
    const std::string& piece = pieces[static_cast<size_t>(k)];
    const Written w = ReadWritten(piece);
    std::string why;
    if (w.count == 1 && w.number != std::to_string(numbers[k])) {
      why = Shown(w.number) + " is outside -2147483648 to 2147483647, the range of its number";
    }
    if (w.count == 1 && k + 1 == count) Append(&why, Ignored(piece, w.start, w.end, w.number));
    if (why.empty()) continue;
    KeepItem(list.name, line,
             "validation reads " + std::to_string(numbers[k]) + " from item " +
                 std::to_string(k + 1) + " " + Quote(piece) + ": " + why,
             std::to_string(numbers[k]), report);
  }
  if (n >= count) return;
  std::string where;
  const size_t next = static_cast<size_t>(n);
  if (n > 0 && next <= pieces.size()) {
    const std::string& last = pieces[next - 1];
    const Written w = ReadWritten(last);
    const std::string rest = last.substr(w.end);
    if (!AllSpace(rest)) {
      where = "it stops at " + Quote(rest) + " after item " + std::to_string(n);
    } else if (!rest.empty() && next < pieces.size()) {
      where = "a blank before the comma after item " + std::to_string(n) + " ends its scan";
    }
  }
  if (where.empty() && next < pieces.size()) {
    where = pieces[next].empty() ? "item " + std::to_string(n + 1) + " is empty"
                                 : "item " + std::to_string(n + 1) + " " + Quote(pieces[next]) +
                                       " does not start with a number";
  }
  if (where.empty()) where = "the list holds " + Ordinal("number", n);
  Diagnostic d = At(Rule::kListItemNotAsWritten, line, false, list.name,
                    std::string(list.name) + ": validation reads only " + std::to_string(n) +
                        " of the " + std::to_string(count) + " numbers it needs from " +
                        Quote(value) + ", so it checks none of them: " + where);
  d.expected = std::to_string(count);
  d.actual = std::to_string(n);
  report->Keep(std::move(d));
}

// The items of a value list that a reader of it takes otherwise than
// written. `value` is the list as the record holds it.
void WarnListItems(const hixutil::KeyInfo& key, int line, const std::string& value,
                   FileReport* report) {
  for (const ListKey& list : kListKeys) {
    if (strcmp(list.name, key.name) != 0) continue;
    switch (list.reader) {
      case ListReader::kBytes:
        WarnByteList(list.name, line, value, report);
        break;
      case ListReader::kPorts:
        WarnPortList(list.name, line, value, report);
        break;
      case ListReader::kInts:
        WarnIntList(list, line, value, report);
        break;
    }
  }
}

}  // namespace

Pass WalkLines(const FileText& file, FileReport* report) {
  Pass pass;
  static const std::vector<std::string> names = KeyNames();
  // One guess per unknown key, however often it is given; for the first
  // kMaxGuesses names only, since a file of names that all differ would
  // otherwise keep each with its guess (about 90 bytes a line).
  const size_t kMaxGuesses = 4096;
  std::unordered_map<std::string, std::string> guesses;
  std::string fresh;
  const std::string& text = file.text;
  pass.text = &text;
  hixutil::LineTally tally;  // the parser's line status, carried from line to line
  FormStruct scratch = {};   // what an entry's conversion fills
  int line_no = 0;
  std::vector<char> buf;
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    ++line_no;
    const size_t line_at = pos;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;  // the parser never sees blank lines
    buf.assign(line.begin(), line.end());
    buf.push_back('\0');
    paramStruct param;
    if (hix_util_parse_line(buf.data(), &param) != 0) {
      if (line[0] == ' ' && line.find_first_not_of(" \t\r") != std::string::npos &&
          line[line.find_first_not_of(' ')] != '#') {
        report->Add(Rule::kIgnoredLine, line_no, false, "",
                    "line starts with a blank, so start-up ignores it: " + Quote(line));
      }
      continue;
    }
    const std::string name = param.name;
    const std::string shown = Escape(name);
    const hixutil::KeyInfo* key = hixutil::FindKey(param.name);
    if (key == nullptr) {
      tally.Unknown();
      auto known = guesses.find(name);
      if (known == guesses.end() && guesses.size() < kMaxGuesses)
        known = guesses.emplace(name, Nearest(name, names)).first;
      if (known == guesses.end()) fresh = Nearest(name, names);
      const std::string& guess = known != guesses.end() ? known->second : fresh;
      if (name.empty()) {
        report->Add(Rule::kEmptyKey, line_no, false, "",
                    "line starts with a tab, so start-up reads an empty key: " + Quote(line));
      } else if (!guess.empty()) {
        report->Add(Rule::kUnknownKey, line_no, false, shown,
                    "unknown key " + shown + "; did you mean " + guess + "?");
      } else if (line.find('[') == std::string::npos) {
        report->Add(Rule::kNotKeyLine, line_no, false, shown,
                    "not a key line (KEY [VALUE]): " + Quote(line));
      } else {
        report->Add(Rule::kUnknownKey, line_no, false, shown,
                    "unknown key " + shown + "; start-up skips it");
      }
    } else {
      const std::string value = param.value;
      const hixutil::Conversion conversion = hixutil::Convert(*key, param.value, &scratch);
      const bool converts = conversion.count == 1;
      const bool sets_status = hixutil::SetsStatus(*key);
      tally.Key(*key, conversion);
      const hixutil::LineSplit split = hixutil::SplitLine(buf.data());
      const bool no_value = split.value_start == hixutil::kNoValue;
      const size_t value_size = value.size();
      // The parser's value is the line's text from its start, cut and
      // without the blanks at its end.
      assert(value_size == 0 || line.compare(split.value_start, value_size, value) == 0);
      KeyLine k = {};
      k.value_at = no_value ? line_at : line_at + split.value_start;
      k.line = line_no;
      k.key = static_cast<uint16_t>(key - hixutil::KeyTable().begin());
      k.value_size = static_cast<uint8_t>(value_size);
      k.converts = converts;
      k.fails = tally.failed();
      k.no_value = no_value;
      pass.keys.push_back(k);
      if (no_value && !sets_status) {
        report->Add(
            Rule::kNoValue, line_no, false, name,
            name + ": no [VALUE] on the line, so start-up takes an empty value: " + Quote(line));
      }
      if (!no_value && !split.closed) {
        report->Add(Rule::kUnclosedValue, line_no, false, name,
                    name + ": no ] closes the value, so start-up reads [" + Escape(value) +
                        "] up to the end of the line: " + Quote(line));
      }
      size_t limit = key->size > 0 && !sets_status && key->kind != hixutil::KeyKind::kKeyword
                         ? key->size - 1
                         : 0;
      if (converts && sets_status) {
        if (IsEntry(*key)) {
          WarnEntry(*key, line_no, value, conversion, scratch, report);
        } else {
          WarnNumber(*key, line_no, value, conversion, report);
        }
      }
      if (key->kind == hixutil::KeyKind::kCount && converts &&
          hixutil::LowInt32(conversion.bits) > key->arg) {
        report->Add(Rule::kCountAboveLimit, line_no, false, name,
                    name + " [" + Escape(value) + "] is more than the " + std::to_string(key->arg) +
                        " supported, so start-up takes " + std::to_string(key->arg));
      }
      if (key->kind == hixutil::KeyKind::kKeyword && Lower(value) == "raw" && value != "raw") {
        report->Add(Rule::kKeywordCase, line_no, false, name,
                    name + " [" + Escape(value) +
                        "] is not raw, which start-up compares case included, so it takes 1");
      }
      if (!sets_status)
        WarnListItems(*key, line_no, limit > 0 ? value.substr(0, limit) : value, report);
      // The value's length on the line, before the parser cuts it.
      const size_t length = no_value ? 0 : split.value_end - split.value_start;
      if (limit > 0 && length > limit) {
        report->Add(Rule::kValueTooLong, line_no, false, name,
                    "value of " + name + " is " + std::to_string(length) +
                        " characters long; its field holds " + std::to_string(limit) +
                        ", so start-up cuts it");
      }
    }
  }
  if (file.more_after_nul) {
    report->Add(Rule::kNulByte, line_no, false, "",
                "a NUL byte ends the text here: start-up parses nothing after it");
  }
  return pass;
}

std::vector<KeyLines> IndexKeys(const Pass& pass) {
  const hixutil::KeyTableView table = hixutil::KeyTable();
  std::vector<KeyLines> index(table.size());
  for (const KeyLine& k : pass.keys) {
    KeyLines& e = index[k.key];
    if (e.first == nullptr) e.first = &k;
    e.last = &k;
    if (k.converts) e.winner = &k;
  }
  return index;
}

const KeyLines& Lines(const std::vector<KeyLines>& index, const hixutil::KeyInfo* key) {
  return index[static_cast<size_t>(key - hixutil::KeyTable().begin())];
}

const KeyLines& Lines(const std::vector<KeyLines>& index, const KeyLine& k) {
  return index[k.key];
}

void WarnDuplicates(const Pass& pass, FileReport* report) {
  const std::vector<KeyLines> index = IndexKeys(pass);
  for (const KeyLine& k : pass.keys) {
    const KeyLines& lines = Lines(index, k);
    if (lines.first == &k) continue;
    std::string wins = lines.winner == nullptr
                           ? "no line of it converts, so it stays 0"
                           : "start-up uses [" + Escape(pass.Value(*lines.winner)) +
                                 "] from line " + std::to_string(lines.winner->line);
    const char* name = pass.Key(k).name;
    report->Add(Rule::kDuplicateKey, k.line, false, name,
                std::string(name) + " given again (first at line " +
                    std::to_string(lines.first->line) + "); " + wins);
  }
}

namespace {

// What start-up reads from an entry's value that does not hold all three
// numbers, with the library's own fill (which stores each value as it
// converts it): "port 2", "port 2 and x 1.5"; empty when it reads nothing.
std::string PartialEntry(const hixutil::KeyInfo& key, const std::string& value) {
  FormStruct form = {};
  hixutil::EntryScan scan = {nullptr, 0};
  std::vector<char> text(value.begin(), value.end());
  text.push_back('\0');
  const bool mic = key.kind == hixutil::KeyKind::kMicEntry;
  if (mic) {
    hixutil::FillMicEntry(&form, key.arg, text.data(), &scan);
  } else {
    hixutil::FillSpeakerEntry(&form, key.arg, text.data(), &scan);
  }
  const int32_t port = mic ? form.mic_port_ids[key.arg] : form.speaker_port_ids[key.arg];
  const float x = mic ? form.mic_coords[key.arg][0] : form.speaker_coords[key.arg][0];
  if (scan.converted == 0) return "";
  return "port " + std::to_string(port) + (scan.converted > 1 ? " and x " + Coordinate(x) : "");
}

// What the parser made of a line that failed, for its diagnostic;
// `status_line` is the last line before it that set the status itself.
std::string LineFailure(const Pass& pass, const KeyLine& k, int status_line) {
  const hixutil::KeyInfo& key = pass.Key(k);
  std::string name = key.name;
  std::string value = "[" + Escape(pass.Value(k)) + "]";
  if (k.converts) {
    // A text or keyword key carries the status of the line before it.
    return name + ": counted as failed because line " + std::to_string(status_line) +
           " before it failed (a text key keeps the status of the line before it)";
  }
  if (IsEntry(key)) {
    const std::string part = PartialEntry(key, pass.Value(k));
    return name + ": " + value + " is not an entry PORT, X, Y" +
           (part.empty() ? ""
                         : "; start-up reads " + part +
                               " from it and leaves the rest of the entry as it was");
  }
  if (k.no_value) return name + ": no [VALUE] on the line, so start-up reads no number";
  return name + ": " + value + (k.value_size == 0 ? " is empty, not a number" : " is not a number");
}

// What start-up makes of a failed line that does not fail the file: what it
// reads for the key from this line, which line gives the key its value, and
// the later line after which the parse counts as good again.
std::string Forgiven(const Pass& pass, const KeyLine& k, const KeyLines& lines,
                     const KeyLine* recovers) {
  std::string text;
  // An entry read in part, whose failure says what start-up reads: what an
  // earlier line gave is overwritten in part, and nothing stays 0.
  const bool part = IsEntry(pass.Key(k)) && !PartialEntry(pass.Key(k), pass.Value(k)).empty();
  if (k.converts) {
    text = "; start-up still reads [" + Escape(pass.Value(k)) + "] for it from this line";
  } else if (!k.no_value && !part) {  // else the failure's own text says so
    text = ", so start-up reads nothing for it from this line";
  }
  if (lines.winner == nullptr) {
    if (!part) text += "; it stays 0, since no line of it converts";
  } else if (lines.winner != &k && !(part && lines.winner->line < k.line)) {
    text += "; it takes [" + Escape(pass.Value(*lines.winner)) + "] from line " +
            std::to_string(lines.winner->line);
  }
  if (recovers != nullptr) {
    text += "; the file still parses, since line " + std::to_string(recovers->line) +
            " after it converts";
  }
  return text;
}

}  // namespace

void ReportParse(const Pass& pass, bool parsed, const std::vector<LogLine>& log,
                 FileReport* report) {
  bool any = false;
  const std::vector<KeyLines> index = parsed ? IndexKeys(pass) : std::vector<KeyLines>();
  const size_t n = pass.keys.size();
  int status_line = 0;  // the last line so far that set the status itself
  size_t good = 0;      // once past a failed line: the first line after it that does not fail
  for (size_t i = 0; i < n; ++i) {
    const KeyLine& k = pass.keys[i];
    const int before = status_line;
    if (hixutil::SetsStatus(pass.Key(k))) status_line = k.line;
    if (!k.fails) continue;
    any = true;
    std::string text = LineFailure(pass, k, before);
    if (parsed) {
      // The parse succeeds, so a later line sets the status back to 1. The
      // search goes on from where it ended for the line before: a run of
      // failed lines is walked once, not once for each of its lines.
      if (good <= i) {
        good = i + 1;
        while (good < n && pass.keys[good].fails) ++good;
      }
      text += Forgiven(pass, k, Lines(index, k), good < n ? &pass.keys[good] : nullptr);
    }
    report->Add(Rule::kFailedLine, k.line, !parsed, pass.Key(k).name, text);
  }
  if (parsed || any) return;
  std::string why = "start-up's parser rejects the file", last;
  bool empty = false;
  for (const LogLine& line : log) {
    if (line.text.find("fread return 0") != std::string::npos) empty = true;
    if (line.prio >= ANDROID_LOG_WARN) last = line.text;
  }
  if (empty) {
    why = "nothing can be read from the file (it is empty)";
  } else if (!last.empty()) {
    why += ": " + Escape(last);
  }
  report->AddAtEnd(Rule::kParseRejected, true, "", why);
}

void CheckFormFactorKeys(const Pass& pass, FileReport* report) {
  int form_keys = 0, daemon_keys = 0, first_daemon_line = 0;
  for (const KeyLine& k : pass.keys) {
    if (IsFormFactorKey(pass.Key(k))) {
      ++form_keys;
    } else if (daemon_keys++ == 0) {
      first_daemon_line = k.line;
    }
  }
  if (form_keys == 0) {
    report->Add(Rule::kNoFormFactorKeys, 0, false, "",
                "holds none of the form-factor keys (num_of_mics, mic_info1 to mic_info8, "
                "num_of_speakers, speaker_info1 to speaker_info4)");
  }
  if (daemon_keys > form_keys) {
    report->Add(
        Rule::kNotAFormFactor, first_daemon_line, false, "",
        "looks like a daemon configuration, not a form factor: " + std::to_string(daemon_keys) +
            " daemon keys, " + std::to_string(form_keys) + " form-factor keys");
  }
}

namespace {

// One side of a form factor: its count key, its entry keys and where the
// form factor holds what they give.
struct Side {
  const char* count_key;
  const char* entry_prefix;  // "mic_info": the keys are mic_info1 to mic_info<keys>
  const char* noun;          // "microphone"
  int keys;                  // entry keys that exist
  int32_t FormStruct::*count;
  int32_t (*port)(const FormStruct& form, int index);
};

int32_t MicPort(const FormStruct& form, int index) {
  return form.mic_port_ids[index];
}
int32_t SpeakerPort(const FormStruct& form, int index) {
  return form.speaker_port_ids[index];
}

const Side kSides[] = {
    {"num_of_mics", "mic_info", "microphone", 8, &FormStruct::num_of_mics, MicPort},
    {"num_of_speakers", "speaker_info", "speaker", 4, &FormStruct::num_of_speakers, SpeakerPort},
};

std::string Entry(const Side& side, int number) {
  return side.entry_prefix + std::to_string(number);
}

// "a", "a and b", "a, b and c" (with `conjunction` "and").
std::string Join(const std::vector<std::string>& items, const char* conjunction) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += i + 1 == items.size() ? std::string(" ") + conjunction + " " : ", ";
    out += items[i];
  }
  return out;
}

// "4 microphones", "1 microphone", "no microphones".
std::string Counted(const Side& side, int32_t count) {
  if (count <= 0) return std::string("no ") + side.noun + "s";
  return std::to_string(count) + " " + side.noun + (count == 1 ? "" : "s");
}

void CheckSide(const Pass& pass, const std::vector<KeyLines>& index, const Side& side,
               const FormStruct& form, FileReport* report) {
  const int32_t count = form.*side.count;  // as start-up keeps it, limited
  const KeyLines& count_lines = Lines(index, hixutil::FindKey(side.count_key));
  const KeyLine* count_line = count_lines.winner;
  const std::string count_name = side.count_key;
  const int counted = count > 0 ? count : 0;
  const int listed = counted < side.keys ? counted : side.keys;
  auto line_of = [&](int number) -> const KeyLine* {
    const KeyLines& lines = Lines(index, hixutil::FindKey(Entry(side, number).c_str()));
    return lines.winner != nullptr ? lines.winner : lines.last;
  };
  if (count < 0 && count_line != nullptr) {
    report->Add(Rule::kNegativeCount, count_line->line, false, count_name,
                count_name + " [" + Escape(pass.Value(*count_line)) +
                    "] is negative: start-up keeps it, and a position query finds no " + side.noun +
                    " for any port");
  }
  // The entries that the count takes in and no line gives: each keeps port
  // 0 at (0, 0), where start-up has cleared it.
  std::vector<std::string> missing, numbers;
  for (int n = 1; n <= listed; ++n) {
    if (line_of(n) == nullptr) {
      missing.push_back(Entry(side, n));
      numbers.push_back(std::to_string(n));
    }
  }
  const int at = count_line != nullptr ? count_line->line : 0;
  if (!missing.empty()) {
    Diagnostic d =
        At(Rule::kCountWithoutEntries, at, false, count_name,
           count_name + ": start-up counts " + Counted(side, count) + ", but no line gives " +
               Join(missing, "or") + ", so " + side.noun + (missing.size() > 1 ? "s " : " ") +
               Join(numbers, "and") + (missing.size() > 1 ? " are" : " is") + " port 0 at (0, 0)");
    d.expected = std::to_string(listed);
    d.actual = std::to_string(listed - static_cast<int>(missing.size()));
    report->Keep(std::move(d));
  }
  if (counted > side.keys) {
    std::vector<std::string> beyond;
    for (int n = side.keys + 1; n <= counted; ++n) beyond.push_back(std::to_string(n));
    report->Add(Rule::kCountWithoutEntries, at, false, count_name,
                count_name + ": start-up counts " + Counted(side, count) + ", but only " +
                    Entry(side, 1) + " to " + Entry(side, side.keys) + " exist, so " + side.noun +
                    (beyond.size() > 1 ? "s " : " ") + Join(beyond, "and") +
                    (beyond.size() > 1 ? " are" : " is") + " always port 0 at (0, 0)");
  }
  for (int n = 1; n <= side.keys; ++n) {
    const KeyLine* entry = line_of(n);
    if (entry == nullptr) continue;
    const std::string name = Entry(side, n);
    if (n > counted) {
      const std::string from =
          count_line != nullptr ? " (" + count_name + " [" + Escape(pass.Value(*count_line)) +
                                      "] at line " + std::to_string(count_line->line) + ")"
          : count_lines.last != nullptr ? " (no line of " + count_name + " converts, so it stays 0)"
                                        : " (no line gives " + count_name + ", so it stays 0)";
      report->Add(Rule::kEntryBeyondCount, entry->line, false, name,
                  name + ": start-up counts " + Counted(side, count) + from +
                      ", so it never uses this entry");
      continue;
    }
    // The position queries take the first entry of a port.
    for (int first = 1; first < n; ++first) {
      const KeyLine* other = line_of(first);
      if (other == nullptr || side.port(form, first - 1) != side.port(form, n - 1)) continue;
      const std::string port = std::to_string(side.port(form, n - 1));
      report->Add(Rule::kDuplicatePort, entry->line, false, name,
                  name + ": port " + port + " is " + Entry(side, first) + "'s too (line " +
                      std::to_string(other->line) + "), and a position query for port " + port +
                      " finds " + Entry(side, first) + ", never this entry");
      break;
    }
  }
}

}  // namespace

void CheckFormFactorCounts(const Pass& pass, const FormStruct& form, FileReport* report) {
  const std::vector<KeyLines> index = IndexKeys(pass);
  for (const Side& side : kSides) CheckSide(pass, index, side, form, report);
}

}  // namespace check
