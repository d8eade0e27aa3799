// hixutil-check: checks daemon configurations on a host as start-up checks
// them on the device, with the library's own parser and validation, and
// points at the line of each problem.
//
//   hixutil-check --daemon NAME [--form-factor FILE] [--strict] [--format=json]
//                 [--log] [--dump] CONFIG...
//
// The verdict of a file is the library's: the form factor is loaded as
// start-up loads it (by default form_factor.cfg in the library's data
// directory), and every configuration is parsed over a fresh copy of it,
// since form-factor keys in a configuration amend it, then validated. The
// library reports through its log; those lines are captured and tied to the
// lines of the file by a pass of the checker's own over the text, which
// splits each line with the library's line splitter and looks its key up in
// the library's key table.

#include <android/log.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/key_table.h"
#include "config/layout.h"
#include "config/parse.h"
#include "config/scan.h"
#include "hixutil/config.h"
#include "hixutil/log_sink.h"
#include "hixutil/validation.h"
#include "startup/startup.h"
#include "tools/options.h"
#include "util/data_dir.h"
#include "util/open_file.h"

namespace {

constexpr const char* kProg = "hixutil-check";

const char kUsage[] =
    "usage: hixutil-check --daemon NAME [--form-factor FILE] [--strict] [--format=json]\n"
    "                     [--log] [--dump] CONFIG...\n"
    "\n"
    "Checks each daemon configuration file CONFIG as daemon start-up does: parses\n"
    "it over the device's form factor and validates it with the rules of the\n"
    "daemon NAME (tamo, Gesture, hovering, P2P; any other name gets the rules\n"
    "common to all daemons). Each problem is one line on standard error,\n"
    "FILE:LINE: error: TEXT or FILE:LINE: warning: TEXT (FILE: ... where no line\n"
    "applies); errors are what makes start-up refuse the file, warnings what it\n"
    "accepts but is almost surely a mistake. Then one verdict line per file goes\n"
    "to standard output: CONFIG: valid, or CONFIG: invalid.\n"
    "\n"
    "  --daemon NAME       the daemon the configurations belong to (required)\n"
    "  --form-factor FILE  the form factor (default: form_factor.cfg in the data\n"
    "                      directory, " HIXUTIL_DATA_DIR
    ")\n"
    "  --strict            warnings count as failures\n"
    "  --format=json       one JSON document on standard output instead: per file\n"
    "                      its verdict, diagnostics and the library's log lines\n"
    "  --format=text       the default\n"
    "  --log               also print the library's own log lines, as the device\n"
    "                      logs them, before each file's diagnostics\n"
    "  --dump              also print what each configuration really sets: one\n"
    "                      'key value' line for each of the 83 keys\n"
    "  --max-diagnostics N at most N diagnostics of one kind per file (default\n"
    "                      100), then one that counts the rest; 0 shows them all\n"
    "  --help, --version\n"
    "\n"
    "Text echoed from a file, file names included, has every byte outside\n"
    "printable ASCII escaped (\\t, \\r, \\xNN).\n"
    "\n"
    "Exit status: 0 when every file is valid, 1 when any fails parsing or\n"
    "validation (or has a warning, with --strict), 2 for a usage error, a file\n"
    "that cannot be read, or a run that cannot go on (out of memory); with\n"
    "--format=json that error is in the document too.\n";

// The daemon names that have rules of their own.
constexpr const char* kDaemons[] = {"tamo", "Gesture", "hovering", "P2P"};

// ------------------------------------------------------------------ text

using tools::Escape;

// Length of the well-formed UTF-8 sequence at `p` (at most `left` bytes), or
// 0: no overlong form, no surrogate (U+D800 to U+DFFF), nothing above
// U+10FFFF. The ranges of the second byte that rule those out depend on the
// first byte; every later byte is 0x80 to 0xbf.
size_t Utf8Length(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xbf;  // the second byte's range
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    if (c == 0xe0) lo = 0xa0;  // below: overlong
    if (c == 0xed) hi = 0x9f;  // above: surrogates
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    if (c == 0xf0) lo = 0x90;  // below: overlong
    if (c == 0xf4) hi = 0x8f;  // above: beyond U+10FFFF
  } else {
    return 0;  // a continuation byte, an overlong lead (0xc0, 0xc1) or 0xf5 to 0xff
  }
  if (n > left || p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;
  }
  return n;
}

// A JSON string literal. Each byte that does not start well-formed UTF-8
// (possible only in paths and the daemon name; echoed text is escaped
// already) becomes U+FFFD.
std::string Json(const std::string& text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = p[i];
    size_t n = Utf8Length(p + i, text.size() - i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char hex[7];
      snprintf(hex, sizeof(hex), "\\u%04x", c);
      out += hex;
    } else if (n == 0) {
      out += "\\ufffd";
      n = 1;
    } else {
      out.append(text, i, n);
    }
    i += n == 0 ? 1 : n;
  }
  return out + "\"";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// Names longer than this are never candidates of a guess.
constexpr size_t kMaxName = 64;

// Edit distance with adjacent transpositions between `a` and `b`, case
// ignored in `b` (`a` is in lower case), for "did you mean". A distance above
// `limit` comes back as limit + 1: the smallest value of a row never falls
// from one row to the next, so the walk stops at the first row above it.
size_t Distance(const std::string& a, std::string_view b, size_t limit) {
  const size_t n = b.size();
  if (n >= kMaxName) return limit + 1;
  char lower_b[kMaxName];
  for (size_t j = 0; j < n; ++j)
    lower_b[j] = static_cast<char>(tolower(static_cast<unsigned char>(b[j])));
  size_t rows[3][kMaxName];
  size_t* two_up = rows[0];
  size_t* up = rows[1];
  size_t* row = rows[2];
  for (size_t j = 0; j <= n; ++j) up[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    size_t smallest = i;
    for (size_t j = 1; j <= n; ++j) {
      size_t d = up[j - 1] + (a[i - 1] == lower_b[j - 1] ? 0 : 1);
      if (up[j] + 1 < d) d = up[j] + 1;
      if (row[j - 1] + 1 < d) d = row[j - 1] + 1;
      if (i > 1 && j > 1 && a[i - 1] == lower_b[j - 2] && a[i - 2] == lower_b[j - 1] &&
          two_up[j - 2] + 1 < d)
        d = two_up[j - 2] + 1;
      row[j] = d;
      if (d < smallest) smallest = d;
    }
    if (smallest > limit) return limit + 1;
    size_t* done = two_up;
    two_up = up;
    up = row;
    row = done;
  }
  return std::min(up[n], limit + 1);
}

// The candidate closest to `word`, ignoring case, when it is close enough to
// be a slip of the keyboard; else empty.
template <typename Names>
std::string Nearest(const std::string& word, const Names& names) {
  std::string best;
  size_t best_distance = 0;
  const size_t limit = std::min<size_t>(3, std::max<size_t>(1, word.size() / 4));
  const std::string lower = Lower(word);
  for (const auto& name : names) {
    const std::string_view candidate(name);
    // The lengths alone bound the distance from below.
    size_t gap = lower.size() > candidate.size() ? lower.size() - candidate.size()
                                                 : candidate.size() - lower.size();
    if (gap > limit) continue;
    size_t d = Distance(lower, candidate, limit);
    if (best.empty() || d < best_distance) {
      best = name;
      best_distance = d;
    }
  }
  return !best.empty() && best_distance <= limit ? best : "";
}

std::vector<std::string> KeyNames() {
  std::vector<std::string> names;
  for (const hixutil::KeyInfo& key : hixutil::KeyTable()) names.push_back(key.name);
  return names;
}

bool IsFormFactorKey(const hixutil::KeyInfo& key) {
  return !hixutil::WritesRecord(key);
}

// ------------------------------------------------------------------ log

struct LogLine {
  int prio;
  std::string tag;
  std::string text;
};

// The line as the host log writes it: "P/TAG: TEXT".
std::string DeviceForm(const LogLine& line) {
  char letter = line.prio == ANDROID_LOG_INFO    ? 'I'
                : line.prio == ANDROID_LOG_WARN  ? 'W'
                : line.prio == ANDROID_LOG_ERROR ? 'E'
                                                 : (line.prio < ANDROID_LOG_INFO ? 'D' : 'F');
  return std::string(1, letter) + "/" + line.tag + ": " + line.text;
}

// Set when a log line could not be kept for want of memory; the run then
// ends as out of memory once the library's call returns.
bool g_log_lost = false;

// Collects the library's log lines while it lives. With `keep` above 0 only
// the first and the last `keep` lines are kept (what the diagnostics read of
// the log: whether the file is empty, the parser's last warning, the
// validation's report, is in those), and one line in their place tells how
// many went between.
class LogCapture {
 public:
  explicit LogCapture(std::vector<LogLine>* lines, size_t keep = 0) : lines_(lines), keep_(keep) {
    hixutil_log_set_sink(&Sink, this);
  }
  ~LogCapture() {
    hixutil_log_set_sink(nullptr, nullptr);
    if (dropped_ == 0) return;
    try {
      lines_->insert(lines_->begin() + static_cast<std::ptrdiff_t>(keep_),
                     {ANDROID_LOG_INFO, kProg,
                      std::to_string(dropped_) + " more log lines not kept " +
                          "(--max-diagnostics=0 keeps them all)"});
    } catch (const std::bad_alloc&) {
      g_log_lost = true;
    }
  }

 private:
  // Called by the library, which must see no exception.
  static void Sink(void* ctx, int prio, const char* tag, const char* text) {
    auto* self = static_cast<LogCapture*>(ctx);
    std::vector<LogLine>& lines = *self->lines_;
    try {
      // The middle third goes once the lines reach three times `keep`.
      if (self->keep_ > 0 && lines.size() >= 3 * self->keep_) {
        const auto first = lines.begin() + static_cast<std::ptrdiff_t>(self->keep_);
        lines.erase(first, first + static_cast<std::ptrdiff_t>(self->keep_));
        self->dropped_ += self->keep_;
      }
      lines.push_back({prio, tag != nullptr ? tag : "", text});
    } catch (const std::bad_alloc&) {
      g_log_lost = true;
    }
  }

  std::vector<LogLine>* lines_;
  size_t keep_;
  size_t dropped_ = 0;
};

// Writes a caught line where --log sends it: to the platform's log in a build
// against it (so that it looks as on the device), else to standard error in
// the host log's form.
void PrintLogLine(const LogLine& line) {
#if HIXUTIL_PLATFORM_LOG
  const std::string tag = Escape(line.tag), text = Escape(line.text);
  __android_log_write(line.prio, tag.empty() ? nullptr : tag.c_str(), text.c_str());
#else
  fprintf(stderr, "%s\n", Escape(DeviceForm(line)).c_str());
#endif
}

// ------------------------------------------------------------------ report

struct Diagnostic {
  int line;     // 0 where no line applies
  bool at_end;  // a diagnostic of the whole file that follows the line ones
  bool error;
  std::string key;  // empty where no key applies
  std::string text;
};

// Diagnostics of one kind share their wording once the key, the numbers and
// the quoted values are taken out: "unknown key x; start-up skips it" and
// "unknown key y; start-up skips it" are of one kind.
std::string DiagnosticKind(const Diagnostic& d) {
  std::string kind = d.error ? "E" : "W";
  kind += d.at_end ? "$" : ":";
  const std::string& text = d.text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!d.key.empty() && text.compare(i, d.key.size(), d.key) == 0) {
      kind += '\1';
      i += d.key.size() - 1;
      continue;
    }
    const char c = text[i];
    if (c == '[' || c == '\'') break;
    if (c < '0' || c > '9') kind += c;
  }
  return kind;
}

struct FileReport {
  // At most `max_per_kind` diagnostics of one kind are kept (0: all); the
  // rest are counted.
  FileReport(std::string file, const char* file_role, size_t max_per_kind)
      : path(std::move(file)), role(file_role), max_kind(max_per_kind) {}

  std::string path;
  const char* role;  // "configuration" or "form factor"
  const char* verdict = "valid";
  std::vector<Diagnostic> diagnostics;
  std::vector<LogLine> log;
  bool unreadable = false;
  size_t max_kind;
  struct Omitted {
    Diagnostic first;  // the first not kept
    size_t count;
    int last_line;
  };
  std::unordered_map<std::string, size_t> kinds;  // diagnostics seen of each kind
  std::unordered_map<std::string, Omitted> omitted;

  void Add(int line, bool error, const std::string& key, const std::string& text) {
    Keep({line, false, error, key, text});
  }
  void AddAtEnd(bool error, const std::string& key, const std::string& text) {
    Keep({0, true, error, key, text});
  }
  void Keep(Diagnostic d) {
    if (max_kind > 0) {
      std::string kind = DiagnosticKind(d);
      if (++kinds[kind] > max_kind) {
        auto it = omitted.find(kind);
        if (it == omitted.end()) {
          const int at = d.line;
          omitted.emplace(std::move(kind), Omitted{std::move(d), 1, at});
        } else {
          ++it->second.count;
          it->second.last_line = d.line;
        }
        return;
      }
    }
    diagnostics.push_back(std::move(d));
  }
  bool HasWarning() const {
    for (const Diagnostic& d : diagnostics) {
      if (!d.error) return true;
    }
    return false;
  }
};

// Diagnostics of the whole file first, then in line order, then those about
// what the file lacks; the order of the pass is kept among equals. Each kind
// with diagnostics not kept gets one in their place, at the first of them,
// that counts them.
void SortDiagnostics(FileReport* report) {
  for (auto& entry : report->omitted) {
    FileReport::Omitted& o = entry.second;
    if (o.count > 1) {
      o.first.text += " (and " + std::to_string(o.count - 1) + " more like it";
      if (o.first.line > 0) o.first.text += " up to line " + std::to_string(o.last_line);
      o.first.text += ", not shown; --max-diagnostics=0 shows them all)";
    }
    report->diagnostics.push_back(std::move(o.first));
  }
  report->omitted.clear();
  auto rank = [](const Diagnostic& d) { return d.at_end ? INT_MAX : d.line; };
  std::stable_sort(report->diagnostics.begin(), report->diagnostics.end(),
                   [&](const Diagnostic& a, const Diagnostic& b) { return rank(a) < rank(b); });
}

void PrintText(const FileReport& report, bool with_log) {
  if (with_log) {
    for (const LogLine& line : report.log) PrintLogLine(line);
  }
  for (const Diagnostic& d : report.diagnostics) {
    std::string where = Escape(report.path) + (d.line > 0 ? ":" + std::to_string(d.line) : "");
    fprintf(stderr, "%s: %s: %s\n", where.c_str(), d.error ? "error" : "warning", d.text.c_str());
  }
  fflush(stderr);
}

std::string JsonReport(const FileReport& report) {
  std::string out = "    {\"file\": " + Json(report.path) + ", \"role\": " + Json(report.role) +
                    ", \"verdict\": " + Json(report.verdict) + ",\n     \"diagnostics\": [";
  const char* sep = "";
  for (const Diagnostic& d : report.diagnostics) {
    out += sep;
    out += "\n      {\"line\": " + (d.line > 0 ? std::to_string(d.line) : "null") +
           ", \"severity\": " + Json(d.error ? "error" : "warning") +
           ", \"key\": " + (d.key.empty() ? "null" : Json(d.key)) + ", \"text\": " + Json(d.text) +
           "}";
    sep = ",";
  }
  out += "],\n     \"log\": [";
  sep = "";
  for (const LogLine& line : report.log) {
    out += sep;
    out += "\n      " + Json(Escape(DeviceForm(line)));
    sep = ",";
  }
  return out + "]}";
}

// ------------------------------------------------------------------ the pass

// One key line of the file, as the parser reads it.
struct KeyLine {
  int line;
  const hixutil::KeyInfo* key;
  std::string value;
  // The line's own conversion succeeded (always true for text and keyword
  // keys, whose conversion cannot fail).
  bool converts;
  // The parser's line status after this line is not 1: it logs the line as
  // failed and sets its running result to -1.
  bool fails;
  // The last line before this one that set the status itself, or 0.
  int status_line;
  // No "[" after the key: the parser reads an empty value.
  bool no_value;
};

struct Pass {
  std::vector<KeyLine> keys;
};

// A form-factor entry's conversion, tried on a scratch form factor with the
// library's own fill operation.
bool EntryConverts(const hixutil::KeyInfo& key, const std::string& value) {
  FormStruct scratch = {};
  std::string copy = value;
  int r = key.kind == hixutil::KeyKind::kMicEntry
              ? hixutil::FillMicEntry(&scratch, key.arg, &copy[0])
              : hixutil::FillSpeakerEntry(&scratch, key.arg, &copy[0]);
  return r == 1;
}

bool Converts(const hixutil::KeyInfo& key, const std::string& value) {
  uint64_t bits = 0;
  switch (key.kind) {
    case hixutil::KeyKind::kInt32:
    case hixutil::KeyKind::kSampleRate:
    case hixutil::KeyKind::kCount:
      return hixutil::ScanDecimal(value.c_str(), true, &bits) == 1;
    case hixutil::KeyKind::kUint16:
    case hixutil::KeyKind::kUint32:
      return hixutil::ScanDecimal(value.c_str(), false, &bits) == 1;
    case hixutil::KeyKind::kMicEntry:
    case hixutil::KeyKind::kSpeakerEntry:
      return EntryConverts(key, value);
    case hixutil::KeyKind::kText256:
    case hixutil::KeyKind::kText100:
    case hixutil::KeyKind::kKeyword:
      break;
  }
  return true;
}

bool SetsStatus(const hixutil::KeyInfo& key) {
  return key.kind != hixutil::KeyKind::kText256 && key.kind != hixutil::KeyKind::kText100 &&
         key.kind != hixutil::KeyKind::kKeyword;
}

// The length of the value on `line` before any cut: from after the first
// "[" (and the blanks after it) to the first "]" or the end, without the
// blanks at its end.
size_t RawValueLength(const std::string& line) {
  size_t key_end = line.find_first_of(" \t");
  size_t open = key_end == std::string::npos ? std::string::npos : line.find('[', key_end);
  if (open == std::string::npos) return 0;
  size_t start = line.find_first_not_of(' ', open + 1);
  if (start == std::string::npos) return 0;
  size_t close = line.find(']', start);
  size_t end = close == std::string::npos ? line.size() : close;
  while (end > start && line[end - 1] == ' ') --end;
  return end - start;
}

// A short, escaped quote of a line for a message.
std::string Quote(const std::string& line) {
  const size_t kMax = 60;
  return "'" + Escape(line.substr(0, kMax)) + (line.size() > kMax ? "..." : "") + "'";
}

// What the parser reads of a file: the bytes before the first NUL, which
// ends its text, and whether any other byte follows that NUL.
struct FileText {
  std::string text;
  bool more_after_nul = false;
};

// Walks the text as the parser does, records every key line and warns of
// what start-up takes silently or with a log line only.
Pass WalkLines(const FileText& file, FileReport* report) {
  Pass pass;
  static const std::vector<std::string> names = KeyNames();
  // One guess per unknown key, however often it is given.
  std::unordered_map<std::string, std::string> guesses;
  const std::string& text = file.text;
  int status = 1;  // the parser's line status, carried from line to line
  int status_line = 0;
  int line_no = 0;
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    ++line_no;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;  // the parser never sees blank lines
    std::vector<char> buf(line.begin(), line.end());
    buf.push_back('\0');
    paramStruct param;
    if (hix_util_parse_line(buf.data(), &param) != 0) {
      if (line[0] == ' ' && line.find_first_not_of(" \t\r") != std::string::npos &&
          line[line.find_first_not_of(' ')] != '#') {
        report->Add(line_no, false, "",
                    "line starts with a blank, so start-up ignores it: " + Quote(line));
      }
      continue;
    }
    const std::string name = param.name;
    const std::string shown = Escape(name);
    const hixutil::KeyInfo* key = hixutil::FindKey(param.name);
    if (key == nullptr) {
      auto known = guesses.find(name);
      if (known == guesses.end()) known = guesses.emplace(name, Nearest(name, names)).first;
      const std::string& guess = known->second;
      if (name.empty()) {
        report->Add(line_no, false, "",
                    "line starts with a tab, so start-up reads an empty key: " + Quote(line));
      } else if (!guess.empty()) {
        report->Add(line_no, false, shown,
                    "unknown key " + shown + "; did you mean " + guess + "?");
      } else if (line.find('[') == std::string::npos) {
        report->Add(line_no, false, shown, "not a key line (KEY [VALUE]): " + Quote(line));
      } else {
        report->Add(line_no, false, shown, "unknown key " + shown + "; start-up skips it");
      }
    } else {
      bool converts = Converts(*key, param.value);
      int before = status_line;
      if (SetsStatus(*key)) {
        status = converts ? 1 : 0;
        status_line = line_no;
      }
      const size_t key_end = line.find_first_of(" \t");
      const bool no_value =
          key_end == std::string::npos || line.find('[', key_end) == std::string::npos;
      pass.keys.push_back({line_no, key, param.value, converts, status != 1, before, no_value});
      if (no_value && !SetsStatus(*key)) {
        report->Add(
            line_no, false, name,
            name + ": no [VALUE] on the line, so start-up takes an empty value: " + Quote(line));
      }
      size_t limit = key->size > 0 && !SetsStatus(*key) && key->kind != hixutil::KeyKind::kKeyword
                         ? key->size - 1
                         : 0;
      uint64_t bits = 0;
      if (key->kind == hixutil::KeyKind::kCount && converts &&
          hixutil::ScanDecimal(param.value, true, &bits) == 1 &&
          hixutil::LowInt32(bits) > key->arg) {
        report->Add(line_no, false, name,
                    name + " [" + Escape(param.value) + "] is more than the " +
                        std::to_string(key->arg) + " supported, so start-up takes " +
                        std::to_string(key->arg));
      }
      if (key->kind == hixutil::KeyKind::kKeyword && Lower(param.value) == "raw" &&
          strcmp(param.value, "raw") != 0) {
        report->Add(line_no, false, name,
                    name + " [" + Escape(param.value) +
                        "] is not raw, which start-up compares case included, so it takes 1");
      }
      size_t length = RawValueLength(line);
      if (limit > 0 && length > limit) {
        report->Add(line_no, false, name,
                    "value of " + name + " is " + std::to_string(length) +
                        " characters long; its field holds " + std::to_string(limit) +
                        ", so start-up cuts it");
      }
    }
  }
  if (file.more_after_nul) {
    report->Add(line_no, false, "",
                "a NUL byte ends the text here: start-up parses nothing after it");
  }
  return pass;
}

// For each key of the table, the lines that give it: the first, the last,
// and the one whose value the parser keeps (the last line whose conversion
// succeeded, since a failing line leaves the field alone; null when none).
struct KeyLines {
  const KeyLine* first = nullptr;
  const KeyLine* last = nullptr;
  const KeyLine* winner = nullptr;
};

std::vector<KeyLines> IndexKeys(const Pass& pass) {
  const hixutil::KeyTableView table = hixutil::KeyTable();
  std::vector<KeyLines> index(table.size());
  for (const KeyLine& k : pass.keys) {
    KeyLines& e = index[static_cast<size_t>(k.key - table.begin())];
    if (e.first == nullptr) e.first = &k;
    e.last = &k;
    if (k.converts) e.winner = &k;
  }
  return index;
}

const KeyLines& Lines(const std::vector<KeyLines>& index, const hixutil::KeyInfo* key) {
  return index[static_cast<size_t>(key - hixutil::KeyTable().begin())];
}

void WarnDuplicates(const Pass& pass, FileReport* report) {
  const std::vector<KeyLines> index = IndexKeys(pass);
  for (const KeyLine& k : pass.keys) {
    const KeyLines& lines = Lines(index, k.key);
    if (lines.first == &k) continue;
    std::string wins = lines.winner == nullptr
                           ? "no line of it converts, so it stays 0"
                           : "start-up uses [" + Escape(lines.winner->value) + "] from line " +
                                 std::to_string(lines.winner->line);
    report->Add(k.line, false, k.key->name,
                std::string(k.key->name) + " given again (first at line " +
                    std::to_string(lines.first->line) + "); " + wins);
  }
}

// What the parser made of a line that failed, for its diagnostic.
std::string LineFailure(const KeyLine& k) {
  std::string name = k.key->name;
  std::string value = "[" + Escape(k.value) + "]";
  if (k.converts) {
    // A text or keyword key carries the status of the line before it.
    return name + ": counted as failed because line " + std::to_string(k.status_line) +
           " before it failed (a text key keeps the status of the line before it)";
  }
  if (k.key->kind == hixutil::KeyKind::kMicEntry || k.key->kind == hixutil::KeyKind::kSpeakerEntry)
    return name + ": " + value + " is not an entry PORT, X, Y";
  if (k.no_value) return name + ": no [VALUE] on the line, so start-up reads no number";
  return name + ": " + value + (k.value.empty() ? " is empty, not a number" : " is not a number");
}

// Ties the parser's failure (or its forgiven line failures) to lines.
void ReportParse(const Pass& pass, bool parsed, const std::vector<LogLine>& log,
                 FileReport* report) {
  bool any = false;
  for (const KeyLine& k : pass.keys) {
    if (!k.fails) continue;
    any = true;
    std::string text = LineFailure(k);
    if (parsed) text += "; start-up goes on, since a later line converts";
    report->Add(k.line, !parsed, k.key->name, text);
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
  report->AddAtEnd(true, "", why);
}

// The key a validation parameter is about: its first word, which is the
// key for every rule except one spelt differently in its report.
const hixutil::KeyInfo* ParamKey(const std::string& param) {
  std::string word = param.substr(0, param.find(' '));
  if (word == "vek_rx_trasparent_data") word = "vek_rx_transparent_data";
  return hixutil::FindKey(word.c_str());
}

// The value lists that validation reads, in the order it reads them, with
// the count it reads from each; the first that the library's list reader
// rejects is the one a report-less failure is about.
const hixutil::KeyInfo* FailingList(const us_all_info& info, const std::string& daemon,
                                    int* count) {
  struct List {
    bool read;
    const char* key;
    const char* field;
    int count;
  };
  const bool format0 = info.vek_tx_data_format == 0;
  const List lists[] = {
      {info.use_rx != 0, "vek_rx_transparent_data", info.vek_rx_transparent_data, 4},
      {true, "vek_tx_transparent_data", info.vek_tx_transparent_data, format0 ? 4 : 8},
      {format0 && daemon == "tamo", "vek_tx_ports", info.vek_tx_ports, info.vek_tx_port_count},
  };
  std::vector<LogLine> quiet;
  LogCapture capture(&quiet);
  for (const List& list : lists) {
    if (!list.read || list.count < 0 || list.count > 0xffff) continue;
    char copy[256] = {};
    memcpy(copy, list.field, sizeof(copy) - 1);
    unsigned char bytes[0x10000];
    if (hix_util_parse_string2array(static_cast<unsigned short>(list.count), copy, bytes) != 1) {
      *count = list.count;
      return hixutil::FindKey(list.key);
    }
  }
  return nullptr;
}

// Ties a validation failure to the line of its key.
void ReportValidation(const Pass& pass, const std::vector<LogLine>& log, const us_all_info& info,
                      const std::string& daemon, FileReport* report) {
  const std::vector<KeyLines> index = IndexKeys(pass);
  const std::string prefix = "Cfg file: " + report->path + " for parameter ";
  std::string param, detail;
  const hixutil::KeyInfo* key = nullptr;
  for (const LogLine& line : log) {
    if (line.text.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = line.text.substr(prefix.size());
    size_t expected = rest.find(" expected: ");
    size_t actual = rest.rfind(", actual: ");
    if (expected == std::string::npos || actual == std::string::npos || actual < expected) continue;
    param = rest.substr(0, expected);
    detail = "expected " + rest.substr(expected + 11, actual - expected - 11) + ", actual " +
             rest.substr(actual + 10);
    key = ParamKey(param);
  }
  if (param.empty()) {
    int count = 0;
    key = FailingList(info, daemon, &count);
    if (key != nullptr) {
      param = key->name;
      detail = "validation reads " + std::to_string(count) + " numbers from it";
      const KeyLine* at = Lines(index, key).winner;
      if (at != nullptr)
        detail = "[" + at->value + "] does not hold the " + std::to_string(count) +
                 " numbers that validation reads";
    }
  }
  if (key == nullptr) {
    std::string why = "validation rejects the file";
    if (!param.empty()) why += ": " + Escape(param) + ": " + Escape(detail);
    report->AddAtEnd(true, "", why);
    return;
  }
  const KeyLines& lines = Lines(index, key);
  const KeyLine* at = lines.winner != nullptr ? lines.winner : lines.last;
  std::string text = Escape(param) + ": " + Escape(detail);
  if (at != nullptr) {
    report->Add(at->line, true, key->name, text);
  } else {
    report->AddAtEnd(true, key->name,
                     "missing key " + std::string(key->name) +
                         " (start-up takes 0): " + (param == key->name ? Escape(detail) : text));
  }
}

// Form-factor files: the entries must be there, and a daemon's
// configuration given in their place is almost surely a mix-up.
void CheckFormFactorKeys(const Pass& pass, FileReport* report) {
  int form_keys = 0, daemon_keys = 0, first_daemon_line = 0;
  for (const KeyLine& k : pass.keys) {
    if (IsFormFactorKey(*k.key)) {
      ++form_keys;
    } else if (daemon_keys++ == 0) {
      first_daemon_line = k.line;
    }
  }
  if (form_keys == 0) {
    report->Add(0, false, "",
                "holds none of the form-factor keys (num_of_mics, mic_info1 to mic_info8, "
                "num_of_speakers, speaker_info1 to speaker_info4)");
  }
  if (daemon_keys > form_keys) {
    report->Add(
        first_daemon_line, false, "",
        "looks like a daemon configuration, not a form factor: " + std::to_string(daemon_keys) +
            " daemon keys, " + std::to_string(form_keys) + " form-factor keys");
  }
}

// ------------------------------------------------------------------ files

// Opens `path` as start-up opens its files: regular files only, and never
// waiting at the open (a FIFO or a device would). Null, with the reason in
// `*why`, when that fails.
FILE* OpenAsStartUp(const std::string& path, std::string* why) {
  FILE* f = hixutil::OpenRegularFile(path.c_str(), "r");
  if (f == nullptr) {
    *why = errno == EINVAL ? "not a regular file, and start-up reads only regular files"
                           : strerror(errno);
  }
  return f;
}

// Reads what the parser reads of `f` into `*out`; only whether anything
// follows the first NUL is kept of the rest. Leaves `f` at its start.
bool ReadText(FILE* f, FileText* out) {
  char buf[65536];
  size_t n;
  bool after_nul = false;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) {
    const char* begin = buf;
    if (!after_nul) {
      const void* nul = memchr(buf, '\0', n);
      begin = nul != nullptr ? static_cast<const char*>(nul) : buf + n;
      out->text.append(buf, static_cast<size_t>(begin - buf));
      after_nul = nul != nullptr;
    }
    for (const char* p = begin; p < buf + n && !out->more_after_nul; ++p)
      out->more_after_nul = *p != '\0';
  }
  const bool ok = ferror(f) == 0;
  const int err = errno;
  rewind(f);
  errno = err;
  return ok;
}

// Opens `path` as start-up does and reads its text into `*text`. The file
// comes back open at its start; null, with the reason in `*why`, when it
// cannot be opened or read.
FILE* OpenAndRead(const std::string& path, FileText* text, std::string* why) {
  FILE* f = OpenAsStartUp(path, why);
  if (f != nullptr && !ReadText(f, text)) {
    *why = strerror(errno);
    fclose(f);
    f = nullptr;
  }
  return f;
}

// Loads the form factor at `path` into `form` with the library's own loader.
int LoadFormFactor(const std::string& path, FormStruct* form) {
  return hixutil::ParseFormFactor(path.c_str(), form);
}

void DumpEntry(const char* name, int32_t port, const float* coords) {
  printf("%s %d, %g, %g\n", name, port, static_cast<double>(coords[0]),
         static_cast<double>(coords[1]));
}

// Prints one 'key value' line per key of the table, in its order.
void Dump(const us_all_info& info, const FormStruct& form) {
  const auto* record = reinterpret_cast<const unsigned char*>(&info);
  for (const hixutil::KeyInfo& key : hixutil::KeyTable()) {
    const unsigned char* field = record + key.offset;
    int32_t i32;
    uint32_t u32;
    uint16_t u16;
    switch (key.kind) {
      case hixutil::KeyKind::kInt32:
      case hixutil::KeyKind::kKeyword:
      case hixutil::KeyKind::kSampleRate:
        memcpy(&i32, field, sizeof(i32));
        printf("%s %d\n", key.name, i32);
        break;
      case hixutil::KeyKind::kUint16:
        memcpy(&u16, field, sizeof(u16));
        printf("%s %u\n", key.name, static_cast<unsigned>(u16));
        break;
      case hixutil::KeyKind::kUint32:
        memcpy(&u32, field, sizeof(u32));
        printf("%s %u\n", key.name, u32);
        break;
      case hixutil::KeyKind::kText256:
      case hixutil::KeyKind::kText100: {
        // An empty text is a key alone, without a trailing blank.
        std::string text(reinterpret_cast<const char*>(field),
                         strnlen(reinterpret_cast<const char*>(field), key.size));
        printf("%s%s%s\n", key.name, text.empty() ? "" : " ", Escape(text).c_str());
        break;
      }
      case hixutil::KeyKind::kCount:
        memcpy(&i32, reinterpret_cast<const unsigned char*>(&form) + key.offset, sizeof(i32));
        printf("%s %d\n", key.name, i32);
        break;
      case hixutil::KeyKind::kMicEntry:
        DumpEntry(key.name, form.mic_port_ids[key.arg], form.mic_coords[key.arg]);
        break;
      case hixutil::KeyKind::kSpeakerEntry:
        DumpEntry(key.name, form.speaker_port_ids[key.arg], form.speaker_coords[key.arg]);
        break;
    }
  }
}

struct Options {
  std::string daemon, form_file;
  bool have_daemon = false, dump = false, strict = false, json = false, log = false;
  long max_diagnostics = 100;  // of one kind, in each file; 0: all
  std::vector<std::string> configs;
};

// The warnings every configuration gets from the daemon name and from how
// start-up opens it.
void WarnStartUp(const Options& options, FileReport* report) {
  bool known = false;
  for (const char* name : kDaemons) known = known || options.daemon == name;
  if (!known) {
    std::string guess = Nearest(options.daemon, kDaemons);
    report->Add(0, false, "",
                "daemon name '" + Escape(options.daemon) +
                    "' has no rules of its own (those are tamo, Gesture, hovering, P2P), so only "
                    "the rules common to all daemons apply" +
                    (guess.empty() ? "" : "; did you mean " + guess + "?"));
  }
  if (access(report->path.c_str(), R_OK | W_OK) != 0) {
    report->Add(0, false, "",
                std::string("start-up could not open this file: it opens it for reading and "
                            "writing (") +
                    strerror(errno) + ")");
  }
}

// Checks one configuration over the device's form factor.
void CheckConfig(const Options& options, const FormStruct& device, FileReport* report) {
  const std::string& path = report->path;
  std::string why;
  FileText text;
  FILE* file = OpenAndRead(path, &text, &why);
  if (file == nullptr) {
    report->unreadable = true;
    report->verdict = "unreadable";
    report->Add(0, true, "", "cannot read the file: " + why);
    return;
  }
  // Form-factor keys in the configuration amend a copy of the device's.
  FormStruct form = device;
  us_all_info info;
  bool parsed, valid;
  {
    LogCapture capture(&report->log, report->max_kind);
    parsed = hixutil::ParseConfig(file, &info, &form) != -1;
    fclose(file);
    valid =
        parsed && vek_validation_cfg_file(path.c_str(), options.daemon.c_str(), &info, &form) == 0;
  }
  WarnStartUp(options, report);
  Pass pass = WalkLines(text, report);
  WarnDuplicates(pass, report);
  ReportParse(pass, parsed, report->log, report);
  if (parsed && !valid) ReportValidation(pass, report->log, info, options.daemon, report);
  SortDiagnostics(report);
  report->verdict = valid ? "valid" : "invalid";
  if (options.dump) Dump(info, form);
}

// The JSON document of the run: its `status`, the reports so far and, for a
// run that ended early, the `error` that ended it (null otherwise).
std::string JsonDocument(const Options& options, int status, const std::vector<FileReport>& reports,
                         const std::string& error) {
  std::string out = "{\"daemon\": " + Json(options.daemon) +
                    ", \"strict\": " + (options.strict ? "true" : "false") +
                    ", \"status\": " + std::to_string(status) +
                    ", \"error\": " + (error.empty() ? "null" : Json(Escape(error))) +
                    ",\n \"files\": [\n";
  for (size_t i = 0; i < reports.size(); ++i)
    out += JsonReport(reports[i]) + (i + 1 < reports.size() ? ",\n" : "\n");
  return out + " ]}\n";
}

// Ends a run early: the error on standard error, and with --format=json
// also the document, the error in it. Returns the exit status, 2.
int Stop(const Options& options, const std::vector<FileReport>& reports, const std::string& error) {
  fprintf(stderr, "%s: %s\n", kProg, Escape(error).c_str());
  fflush(stderr);
  if (options.json) fputs(JsonDocument(options, 2, reports, error).c_str(), stdout);
  return 2;
}

int Run(int argc, char** argv, Options& options) {
  tools::ArgReader args(kProg, argc, argv);
  std::string format = "text";
  while (args.Next()) {
    int status = 0;
    if (tools::HelpOrVersion(args, kProg, kUsage, &status)) return status;
    if (args.Value("--daemon", &options.daemon)) {
      options.have_daemon = true;
    } else if (args.Path("--form-factor", &options.form_file) || args.Value("--format", &format)) {
    } else if (args.Number("--max-diagnostics", 0, LONG_MAX, &options.max_diagnostics)) {
    } else if (args.Flag("--dump")) {
      options.dump = true;
    } else if (args.Flag("--strict")) {
      options.strict = true;
    } else if (args.Flag("--log")) {
      options.log = true;
    } else if (args.Flag("--")) {
      options.configs.insert(options.configs.end(), args.Rest(), args.End());
      args.SkipRest();
    } else if (args.IsOption()) {
      args.RejectUnknown();
    } else {
      options.configs.push_back(args.arg());
    }
  }
  if (args.ok() && format != "text" && format != "json")
    args.Reject("--format wants text or json, not '" + format + "'");
  options.json = format == "json";
  if (args.ok() && !options.have_daemon) args.Reject("--daemon is required");
  if (args.ok() && options.configs.empty()) args.Reject("no configuration file given");
  if (args.ok() && options.json && options.dump) args.Reject("--dump cannot go with --format=json");
  if (!args.ok()) {
    if (format == "json")
      fputs(JsonDocument(options, 2, {}, args.problem() + " (try --help)").c_str(), stdout);
    return args.Fail();
  }
  const size_t max_kind = static_cast<size_t>(options.max_diagnostics);

  std::vector<FileReport> reports;
  std::string form_path = options.form_file.empty()
                              ? std::string(hixutil::DataDir()) + "/form_factor.cfg"
                              : options.form_file;
  std::string why;
  FileText form_text;
  FILE* form_file = OpenAndRead(form_path, &form_text, &why);
  if (form_file != nullptr) fclose(form_file);
  if (form_file == nullptr)
    return Stop(options, reports, "cannot read the form factor " + form_path + ": " + why);

  FileReport form(form_path, "form factor", max_kind);
  FormStruct device = {};
  int loaded;
  {
    LogCapture capture(&form.log, max_kind);
    loaded = LoadFormFactor(form_path, &device);
  }
  if (g_log_lost) throw std::bad_alloc();
  Pass form_pass = WalkLines(form_text, &form);
  WarnDuplicates(form_pass, &form);
  CheckFormFactorKeys(form_pass, &form);
  ReportParse(form_pass, loaded == 0, form.log, &form);
  SortDiagnostics(&form);
  form.verdict = loaded == 0 ? "valid" : "invalid";
  reports.push_back(std::move(form));

  int status = 0;
  auto finish = [&](FileReport& report, bool always_verdict) {
    if (options.strict && report.verdict == std::string("valid") && report.HasWarning())
      report.verdict = "invalid";
    if (report.unreadable) {
      status = 2;
    } else if (report.verdict != std::string("valid") && status == 0) {
      status = 1;
    }
    if (options.json) return;
    PrintText(report, options.log);
    if (!report.unreadable && (always_verdict || report.verdict != std::string("valid")))
      printf("%s: %s\n", Escape(report.path).c_str(), report.verdict);
    fflush(stdout);
  };
  // The form factor's verdict is printed only when it fails; then no
  // configuration is checked, as start-up stops there too.
  finish(reports.back(), false);
  if (loaded == 0) {
    for (const std::string& config : options.configs) {
      reports.emplace_back(config, "configuration", max_kind);
      CheckConfig(options, device, &reports.back());
      if (g_log_lost) throw std::bad_alloc();
      finish(reports.back(), true);
      // In text mode a report is done once printed.
      if (!options.json) reports.back() = FileReport(config, "configuration", max_kind);
    }
  }

  if (options.json) fputs(JsonDocument(options, status, reports, "").c_str(), stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A file can give a line of diagnostics for each of its lines: standard
  // error is buffered, and flushed after each file's diagnostics.
  static char stderr_buffer[1 << 16];
  setvbuf(stderr, stderr_buffer, _IOFBF, sizeof(stderr_buffer));
  Options options;
  try {
    return Run(argc, argv, options);
  } catch (const std::bad_alloc&) {
    // What the run held is released by now; the document of the error is
    // small, and a fixed one stands in should even that fail.
    const std::string error = "out of memory";
    fprintf(stderr, "%s: %s\n", kProg, error.c_str());
    fflush(stderr);
    if (options.json) {
      try {
        fputs(JsonDocument(options, 2, {}, error).c_str(), stdout);
      } catch (const std::bad_alloc&) {
        fputs(
            "{\"daemon\": null, \"strict\": false, \"status\": 2, \"error\": \"out of memory\",\n"
            " \"files\": [\n ]}\n",
            stdout);
      }
    }
    fflush(stdout);
    return 2;
  }
}
