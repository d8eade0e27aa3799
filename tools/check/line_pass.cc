#include "tools/check/line_pass.h"

#include <string.h>

#include <unordered_map>

#include "config/layout.h"
#include "config/parse.h"
#include "config/scan.h"
#include "hixutil/config.h"
#include "tools/check/suggest.h"

namespace check {

bool IsFormFactorKey(const hixutil::KeyInfo& key) {
  return !hixutil::WritesRecord(key);
}

namespace {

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

}  // namespace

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
      if (!no_value && line.find(']', line.find('[', key_end)) == std::string::npos) {
        report->Add(line_no, false, name,
                    name + ": no ] closes the value, so start-up reads [" + Escape(param.value) +
                        "] up to the end of the line: " + Quote(line));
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

namespace {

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

// What start-up makes of a failed line that does not fail the file: what it
// reads for the key from this line, which line gives the key its value, and
// the later line after which the parse counts as good again.
std::string Forgiven(const KeyLine& k, const KeyLines& lines, const KeyLine* recovers) {
  std::string text;
  if (k.converts) {
    text = "; start-up still reads [" + Escape(k.value) + "] for it from this line";
  } else if (!k.no_value) {  // else the failure's own text says so
    text = ", so start-up reads nothing for it from this line";
  }
  if (lines.winner == nullptr) {
    text += "; it stays 0, since no line of it converts";
  } else if (lines.winner != &k) {
    text += "; it takes [" + Escape(lines.winner->value) + "] from line " +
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
  for (size_t i = 0; i < pass.keys.size(); ++i) {
    const KeyLine& k = pass.keys[i];
    if (!k.fails) continue;
    any = true;
    std::string text = LineFailure(k);
    if (parsed) {
      // The parse succeeds, so a later line sets the status back to 1.
      const KeyLine* recovers = nullptr;
      for (size_t j = i + 1; j < pass.keys.size() && recovers == nullptr; ++j) {
        if (!pass.keys[j].fails) recovers = &pass.keys[j];
      }
      text += Forgiven(k, Lines(index, k.key), recovers);
    }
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

}  // namespace check
