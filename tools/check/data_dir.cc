#include "tools/check/data_dir.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "hixutil/stream.h"
#include "startup/startup.h"
#include "tools/check/files.h"
#include "tools/check/line_pass.h"
#include "tools/check/log_capture.h"
#include "tools/check/text.h"
#include "util/data_dir.h"
#include "util/open_file.h"

namespace check {

namespace {

// A failure at which start-up stops.
void Stops(FileReport* report, Rule rule, const std::string& text) {
  Diagnostic d = At(rule, 0, true, "", text);
  d.stops = true;
  report->Keep(std::move(d));
}

// What the link file gives: the configuration's path as start-up opens it
// (a relative path taken from "/"), or empty where start-up stops.
std::string ReadLink(const std::string& path, FileReport* report) {
  FILE* link = hixutil::OpenRegularFile(path.c_str(), "r");
  if (link == nullptr) {
    const char* why = errno == EINVAL ? "not a regular file" : strerror(errno);
    Stops(report, Rule::kLinkFile, std::string("start-up cannot open the link file: ") + why);
    return "";
  }
  char buf[hixutil::kLinkFileBuffer];
  size_t got = 0;
  // The library's own reader: the first word of the first 499 bytes.
  char* word = hixutil::ReadLinkFile(link, buf, &got);
  // Whether the word goes on past the bytes start-up reads.
  const int next = got == hixutil::kLinkFileBuffer - 1 ? fgetc(link) : EOF;
  fclose(link);
  if (got == 0) {
    Stops(report, Rule::kLinkFile, "the link file is empty: start-up reads nothing");
    return "";
  }
  if (word == nullptr) {
    Stops(report, Rule::kLinkFile,
          "no path in the first " + std::to_string(hixutil::kLinkFileBuffer - 1) +
              " bytes of the link file, which are all start-up reads");
    return "";
  }
  // The word's line: one more than the newlines before it (the reader has
  // cut the buffer at the word's end, not before it).
  const int line = 1 + static_cast<int>(std::count(&buf[0], word, '\n'));
  const std::string taken = word;
  const size_t end = static_cast<size_t>(word - buf) + taken.size();
  if (end == got && next != EOF && next != ' ' && next != '\t' && next != '\n') {
    report->Add(Rule::kLinkPath, line, false, "",
                "the path is cut at byte " + std::to_string(got) +
                    ", after which start-up reads no more of the link file: it takes '" +
                    Escape(taken) + "'");
  }
  if (taken[0] == '/') return taken;
  const std::string from_root = "/" + taken;
  report->Add(Rule::kLinkPath, line, false, "",
              "the path '" + Escape(taken) +
                  "' is relative: start-up has changed the working directory to / when it opens "
                  "it, so it opens " +
                  Escape(from_root) + "; write the absolute path");
  return from_root;
}

// The pattern file the daemon loads with hix_util_read_pattern from `dir`,
// and loads as it does; `named_at` is where the configuration names it.
void CheckPattern(const us_all_info& info, const std::string& dir, const std::string& named_at,
                  FileReport* report) {
  const uint32_t samples = static_cast<uint32_t>(info.vek_rx_pattern_size);
  // A valid configuration's pattern size is at most 16 bits.
  if (samples == 0 || samples > 0xffffu) return;
  const std::string name(info.vek_rx_pattern, strnlen(info.vek_rx_pattern, 256));
  const std::string path = dir + name;
  // Room for every sample width up to 32 bits, as the daemons give it.
  std::vector<unsigned char> buf(size_t{samples} * 4 + 1);
  std::vector<LogLine> log;
  int loaded;
  {
    LogCapture capture(&log);
    us_all_info copy = info;
    std::string dir_copy = dir;
    loaded = hix_util_read_pattern(buf.data(), buf.size(), &copy, &dir_copy[0]);
  }
  if (loaded == 0) return;
  std::string why = log.empty() ? "hix_util_read_pattern fails" : log.back().text;
  struct stat st;
  if (!name.empty() && stat(path.c_str(), &st) != 0)
    why += " (" + std::string(strerror(errno)) + ")";
  report->Add(Rule::kPattern, 0, true, "vek_rx_pattern",
              "the daemon cannot load the pattern that " + named_at + " names: " + Escape(why) +
                  "; --pattern-dir gives the folder the daemon reads it from");
}

// Whether the daemon can create its PID file in the data directory.
void CheckPidFiles(const std::string& dir, FileReport* report) {
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    report->Add(Rule::kDataDir, 0, true, "",
                "not a directory, so the daemon cannot write its PID file in it");
  } else if (access(dir.c_str(), W_OK | X_OK) != 0) {
    report->Add(Rule::kDataDir, 0, true, "",
                std::string("the daemon cannot write its PID file in it: ") + strerror(errno));
  }
  // The library's own limit, which leaves room for a PID file's name of any
  // length: hix_util_set_data_dir() refuses a longer directory. (`dir` has
  // lost its trailing slashes, as the library's does.)
  if (dir.size() > hixutil::kMaxDataDir) {
    report->Add(Rule::kDataDir, 0, true, "",
                "the path is " + std::to_string(dir.size()) +
                    " bytes long: hix_util_set_data_dir takes at most " +
                    std::to_string(hixutil::kMaxDataDir) +
                    ", which leave room for a PID file's name, so the daemon cannot use it");
  }
}

// The folder of `path`, with its trailing slash.
std::string Folder(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "/" : path.substr(0, slash + 1);
}

}  // namespace

void CheckStartUpFiles(const Options& options, const FormStruct& device,
                       std::vector<FileReport>* reports, const Finish& finish) {
  const size_t max_kind = static_cast<size_t>(options.max_diagnostics);
  reports->emplace_back(options.link, "link file", max_kind);
  const std::string config = ReadLink(options.link, &reports->back());
  FileReport& link = reports->back();
  // Opened as start-up opens it, for reading and writing; nothing is written.
  if (!config.empty()) {
    FILE* f = hixutil::OpenRegularFile(config.c_str(), "r+");
    if (f == nullptr) {
      const char* why = errno == EINVAL ? "not a regular file" : strerror(errno);
      Stops(&link, Rule::kLinkFile,
            "start-up cannot open the configuration " + Escape(config) +
                " for reading and writing: " + why);
    } else {
      fclose(f);
    }
  }
  bool link_ok = !config.empty();
  for (const Diagnostic& d : link.diagnostics) link_ok = link_ok && !d.error;
  SortDiagnostics(&link);
  link.verdict = link_ok ? "valid" : "invalid";
  finish(link, false);
  if (!link_ok) return;

  reports->emplace_back(config, "configuration", max_kind);
  us_all_info info;
  int pattern_line = 0;
  CheckConfig(options, device, &reports->back(), &info, &pattern_line);
  const bool started = reports->back().verdict == std::string("valid");
  finish(reports->back(), true);
  if (!started) return;

  // What the daemon reads once start-up has succeeded.
  std::string dir = options.pattern_dir.empty() ? Folder(config) : options.pattern_dir;
  if (dir.back() != '/') dir += '/';
  const std::string name(info.vek_rx_pattern, strnlen(info.vek_rx_pattern, 256));
  reports->emplace_back(dir + name, "pattern", max_kind);
  CheckPattern(info, dir, Escape(config) + ":" + std::to_string(pattern_line), &reports->back());
  reports->back().verdict = reports->back().diagnostics.empty() ? "valid" : "invalid";
  finish(reports->back(), false);

  reports->emplace_back(options.data_dir, "data directory", max_kind);
  CheckPidFiles(options.data_dir, &reports->back());
  reports->back().verdict = reports->back().diagnostics.empty() ? "valid" : "invalid";
  finish(reports->back(), false);
}

}  // namespace check
