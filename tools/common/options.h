// Command-line helpers shared by the host tools, so that every tool reads its
// options and reports usage errors alike: one line naming the problem and
// pointing at --help, exit status 2.
#ifndef HIXUTIL_TOOLS_COMMON_OPTIONS_H_
#define HIXUTIL_TOOLS_COMMON_OPTIONS_H_

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "tools/common/escape.h"

namespace tools {

// The exit status of a usage error.
constexpr int kUsageError = 2;

// Reads the whole of `text` as a decimal number from `min` to `max` into
// `*out`. Returns false, leaving `*out` alone, for anything else.
inline bool ParseLong(const char* text, long min, long max, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < min || v > max) return false;
  *out = v;
  return true;
}

// The folder for temporary files: $TMPDIR when set, else /tmp. No trailing
// slash.
inline std::string TempDir() {
  const char* dir = getenv("TMPDIR");
  std::string path = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// `path` made absolute against the working directory; as it stands when it
// is absolute already, empty, or the working directory is unknown.
inline std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char cwd[4096];
  if (getcwd(cwd, sizeof(cwd)) == nullptr) return path;
  return std::string(cwd) + "/" + path;
}

// Walks the arguments of main(). Options take their value as the next
// argument or after "=" (--count 5, --count=5). The first problem found is
// kept; the caller stops reading at it and reports it with Fail().
class ArgReader {
 public:
  ArgReader(const char* prog, int argc, char** argv) : prog_(prog), argc_(argc), argv_(argv) {}

  // Moves to the next argument; false at the end or after a problem.
  bool Next() {
    if (!problem_.empty() || i_ + 1 >= argc_) return false;
    arg_ = argv_[++i_];
    inline_value_ = nullptr;
    size_t eq = arg_.find('=');
    if (arg_.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      inline_value_ = argv_[i_] + eq + 1;
      arg_.resize(eq);
    }
    return true;
  }

  const std::string& arg() const { return arg_; }
  bool IsOption() const { return arg_.size() > 1 && arg_[0] == '-'; }

  // The current argument is the flag `name` (which takes no value).
  bool Flag(const char* name) {
    if (arg_ != name) return false;
    if (inline_value_ != nullptr) problem_ = std::string(name) + " takes no value";
    return true;
  }

  // The current argument is the option `name`; its value goes to `*out`.
  bool Value(const char* name, std::string* out) {
    if (arg_ != name) return false;
    if (inline_value_ != nullptr) {
      *out = inline_value_;
    } else if (i_ + 1 < argc_) {
      *out = argv_[++i_];
    } else {
      problem_ = std::string(name) + " needs a value";
    }
    return true;
  }

  // The same for a path, which cannot be empty (an empty one would be taken
  // for the default).
  bool Path(const char* name, std::string* out) {
    if (!Value(name, out)) return false;
    if (problem_.empty() && out->empty()) problem_ = std::string(name) + " needs a path, not ''";
    return true;
  }

  // The same for a whole number from `min` to `max`; `what` names it in the
  // message.
  bool Number(const char* name, long min, long max, long* out, const char* what = "a number") {
    std::string text;
    if (!Value(name, &text)) return false;
    if (problem_.empty() && !ParseLong(text.c_str(), min, max, out)) {
      problem_ = std::string(name) + " wants " + what + " from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", not '" + text + "'";
    }
    return true;
  }

  // The arguments after the current one.
  char** Rest() const { return argv_ + i_ + 1; }
  char** End() const { return argv_ + argc_; }
  void SkipRest() { i_ = argc_; }

  void Reject(const std::string& problem) {
    if (problem_.empty()) problem_ = problem;
  }
  void RejectUnknown() { Reject((IsOption() ? "unknown option " : "unexpected argument ") + arg_); }
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }

  // Prints the usage error and returns its exit status.
  int Fail() const { return UsageError(prog_, problem_); }

  // The problem quotes arguments, which are escaped like all echoed text.
  static int UsageError(const char* prog, const std::string& problem) {
    fprintf(stderr, "%s: %s (try --help)\n", prog, Escape(problem).c_str());
    return kUsageError;
  }

 private:
  const char* prog_;
  int argc_;
  char** argv_;
  int i_ = 0;
  std::string arg_;
  const char* inline_value_ = nullptr;
  std::string problem_;
};

// Handles --help and --version, which every tool takes. Returns true, with
// the exit status in `*status`, when the current argument was one of them.
inline bool HelpOrVersion(ArgReader& args, const char* prog, const char* usage, int* status) {
  if (args.Flag("--help") || args.Flag("-h")) {
    if (args.ok()) fputs(usage, stdout);
  } else if (args.Flag("--version")) {
    if (args.ok()) printf("%s %s\n", prog, HIXUTIL_VERSION);
  } else {
    return false;
  }
  *status = args.ok() ? 0 : args.Fail();
  return true;
}

}  // namespace tools

#endif  // HIXUTIL_TOOLS_COMMON_OPTIONS_H_
