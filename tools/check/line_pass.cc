#include "tools/check/line_pass.h"

#include <assert.h>

#include <unordered_map>

#include "config/line_rule.h"
#include "config/scan.h"
#include "hixutil/config.h"
#include "tools/check/suggest.h"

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
        report->Add(line_no, false, "",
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
            line_no, false, name,
            name + ": no [VALUE] on the line, so start-up takes an empty value: " + Quote(line));
      }
      if (!no_value && !split.closed) {
        report->Add(line_no, false, name,
                    name + ": no ] closes the value, so start-up reads [" + Escape(value) +
                        "] up to the end of the line: " + Quote(line));
      }
      size_t limit = key->size > 0 && !sets_status && key->kind != hixutil::KeyKind::kKeyword
                         ? key->size - 1
                         : 0;
      if (key->kind == hixutil::KeyKind::kCount && converts &&
          hixutil::LowInt32(conversion.bits) > key->arg) {
        report->Add(line_no, false, name,
                    name + " [" + Escape(value) + "] is more than the " + std::to_string(key->arg) +
                        " supported, so start-up takes " + std::to_string(key->arg));
      }
      if (key->kind == hixutil::KeyKind::kKeyword && Lower(value) == "raw" && value != "raw") {
        report->Add(line_no, false, name,
                    name + " [" + Escape(value) +
                        "] is not raw, which start-up compares case included, so it takes 1");
      }
      // The value's length on the line, before the parser cuts it.
      const size_t length = no_value ? 0 : split.value_end - split.value_start;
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
    report->Add(k.line, false, name,
                std::string(name) + " given again (first at line " +
                    std::to_string(lines.first->line) + "); " + wins);
  }
}

namespace {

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
  if (key.kind == hixutil::KeyKind::kMicEntry || key.kind == hixutil::KeyKind::kSpeakerEntry)
    return name + ": " + value + " is not an entry PORT, X, Y";
  if (k.no_value) return name + ": no [VALUE] on the line, so start-up reads no number";
  return name + ": " + value + (k.value_size == 0 ? " is empty, not a number" : " is not a number");
}

// What start-up makes of a failed line that does not fail the file: what it
// reads for the key from this line, which line gives the key its value, and
// the later line after which the parse counts as good again.
std::string Forgiven(const Pass& pass, const KeyLine& k, const KeyLines& lines,
                     const KeyLine* recovers) {
  std::string text;
  if (k.converts) {
    text = "; start-up still reads [" + Escape(pass.Value(k)) + "] for it from this line";
  } else if (!k.no_value) {  // else the failure's own text says so
    text = ", so start-up reads nothing for it from this line";
  }
  if (lines.winner == nullptr) {
    text += "; it stays 0, since no line of it converts";
  } else if (lines.winner != &k) {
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
    report->Add(k.line, !parsed, pass.Key(k).name, text);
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
    if (IsFormFactorKey(pass.Key(k))) {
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
