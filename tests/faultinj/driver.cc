// The fault-injection driver. For every scenario (an entry point of the
// library) it runs the scenario once without injection, then once for each
// call N = 1, 2, ... of each wrapped function that the scenario makes, in
// each mode that applies (see kModes), each run in a fresh process under
// the interposer, until the chosen call no longer happens.
// A run passes when the child exits normally, without a sanitizer report
// and without a descriptor or thread left behind, and either reproduces
// every output of the clean run or reports the entry point's documented
// failure with a log line (or without one where none is documented).
//
//   faultinj_driver --interposer LIB [--scenario NAME]... [--function NAME]...
//                   [--timeout SECONDS] [--verbose] [--counts] [--list]
//
// The child side is the same program with --child.

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <ftw.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <android/log.h>
#include "child.h"
#include "faultinj.h"
#include "hixutil/log_sink.h"

// POSIX leaves this declaration to the program. RunChild copies the list to build each child's
// environment.
extern char** environ;

namespace faultinj {

// ============================================================ the child

namespace {

// Entry points of the preloaded interposer, looked up by ChildMain. They stay null in the parent,
// where an Exempt or a Run::Arm would call through null; code that both sides use, such as
// SleepMs, must do without them.
faultinj_arm_fn g_arm;
faultinj_disarm_fn g_disarm;
faultinj_calls_fn g_calls;
faultinj_injected_fn g_injected;
faultinj_exempt_fn g_exempt;

// Guards g_log, as the library may log from one thread while another reads or clears the lines.
std::mutex g_log_mutex;
std::vector<std::string> g_log;

// The Exempt comes before the lock so that it outlives it: locking, building the string and
// growing the vector are not counted or failed as calls of the library. Any priority other than
// info and warning becomes 'E', and HasErrorLine later relies on this first letter.
void Sink(void*, int prio, const char* tag, const char* text) {
  Exempt exempt;
  char letter = prio == ANDROID_LOG_INFO ? 'I' : prio == ANDROID_LOG_WARN ? 'W' : 'E';
  std::lock_guard<std::mutex> lock(g_log_mutex);
  g_log.push_back(std::string(1, letter) + "/" + (tag != nullptr ? tag : "") + ": " + text);
}

// Counts names that do not begin with a dot. For /proc/self/fd this includes the descriptor
// opendir itself holds; it is in the count before and the count after, so the comparison is not
// upset.
int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

template <typename Fn>
Fn Lookup(const char* name) {
  void* fn = dlsym(RTLD_DEFAULT, name);
  // Without the preload there is nothing to count or fail, so the child gives up here with status
  // 3, which the parent reports as a problem.
  if (fn == nullptr) {
    fprintf(stderr, "faultinj: %s not found: run under the interposer (LD_PRELOAD)\n", name);
    exit(3);
  }
  return reinterpret_cast<Fn>(fn);
}

// Empty pieces are dropped, so doubled separators do no harm: "a||b" split at '|' gives "a" and
// "b". The last word needs no separator after it, because a missing one is taken to be at the end
// of the text.
std::vector<std::string> SplitWords(const std::string& text, char separator = ' ') {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find(separator, pos);
    if (end == std::string::npos) end = text.size();
    if (end > pos) words.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

const Scenario* FindScenario(const std::string& name) {
  for (const Scenario& s : Scenarios()) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

int ChildMain(const char* scenario_name, const char* dir, const char* report_path) {
  g_arm = Lookup<faultinj_arm_fn>("faultinj_arm");
  g_disarm = Lookup<faultinj_disarm_fn>("faultinj_disarm");
  g_calls = Lookup<faultinj_calls_fn>("faultinj_calls");
  g_injected = Lookup<faultinj_injected_fn>("faultinj_injected");
  g_exempt = Lookup<faultinj_exempt_fn>("faultinj_exempt");
  const Scenario* scenario = FindScenario(scenario_name);
  if (scenario == nullptr) return 3;
  CollectLog(true);

  Run run(dir);
  scenario->prepare(run);
  int fds = CountEntries("/proc/self/fd");
  int threads = ThreadCount();
  scenario->run(run);
  g_disarm();
  // A joined thread may linger in /proc for a moment, longer on a loaded
  // machine: waited for as long as any other wait of a run.
  WaitFor([&] { return ThreadCount() <= threads; });
  int fds_after = CountEntries("/proc/self/fd");
  int threads_after = ThreadCount();

  FILE* report = fopen(report_path, "w");
  if (report == nullptr) return 3;
  for (size_t i = 0; i < kFunctionCount; ++i) fprintf(report, "calls %zu %ld\n", i, g_calls(i));
  fprintf(report, "injected %d\nfailed %d\nsilent %d\n", g_injected(), run.failed(), run.silent());
  if (fds_after != fds) fprintf(report, "leak %d descriptors before, %d after\n", fds, fds_after);
  if (threads_after != threads) {
    fprintf(report, "leak %d threads before, %d after\n", threads, threads_after);
  }
  for (const std::string& line : LogLines()) fprintf(report, "log %s\n", line.c_str());
  for (const std::string& line : run.out()) fprintf(report, "out %s\n", line.c_str());
  for (const std::string& line : run.wrong()) fprintf(report, "wrong %s\n", line.c_str());
  fprintf(report, "end\n");
  return fclose(report) == 0 ? 0 : 3;
}

}  // namespace

void Run::Arm() {
  {
    // Drops what prepare logged, so that the report holds the entry point's lines only. The block
    // ends before g_arm, which keeps the unlocking out of the counts.
    std::lock_guard<std::mutex> lock(g_log_mutex);
    g_log.clear();
  }
  g_arm();
}

void Run::Disarm() {
  g_disarm();
}

long Run::Calls(const char* name) const {
  // The name must be one in the function table, since FindFunction answers an unknown one with a
  // negative index.
  return g_calls(FindFunction(name));
}

// The line must hold no newline, as the report is read back line by line.
void Run::Out(const std::string& line) {
  Exempt exempt;
  out_.push_back(line);
}

void Run::Out(const char* key, long value) {
  Exempt exempt;
  out_.push_back(std::string(key) + "=" + std::to_string(value));
}

bool Run::InjectedInto(const char* name) const {
  // FaultEnv sets this variable for injected runs and RunChild removes it for the clean one, where
  // the answer is therefore false.
  const char* target = getenv("FAULTINJ_FUNCTION");
  return target != nullptr && strcmp(target, name) == 0 && g_injected() != 0;
}

// Writes the size and then the bytes in hex, so that newlines and NULs cannot break the report:
// key "data" with the bytes 0A FF gives "data 2 0aff".
void Run::OutBytes(const char* key, const void* data, size_t size) {
  Exempt exempt;
  std::string line = std::string(key) + " " + std::to_string(size) + " ";
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) {
    char hex[3];
    snprintf(hex, sizeof(hex), "%02x", p[i]);
    line += hex;
  }
  out_.push_back(line);
}

void Run::Wrong(const std::string& what) {
  Exempt exempt;
  wrong_.push_back(what);
}

void Run::Failed(bool silent) {
  // The first failure decides: a silent one after a logged one is no less
  // logged.
  if (!failed_) silent_ = silent;
  failed_ = true;
}

// g_exempt hands back the previous setting, which the destructor restores. An inner scope that
// ends thus leaves an outer one still exempt.
Exempt::Exempt() : was_(g_exempt(1)) {}
Exempt::~Exempt() {
  g_exempt(was_);
}

std::vector<std::string> LogLines() {
  // The copy is made under the lock and inside the Exempt, so the caller can walk it while other
  // threads go on logging.
  Exempt exempt;
  std::lock_guard<std::mutex> lock(g_log_mutex);
  return g_log;
}

void CollectLog(bool on) {
  hixutil_log_set_sink(on ? &Sink : nullptr, nullptr);
}

int ThreadCount() {
  Exempt exempt;
  return CountEntries("/proc/self/task");
}

void SleepMs(int ms) {
  // nanosleep wants less than a second in the second field: 1500 ms becomes 1 s and 500000000 ns.
  // A signal may end the sleep early; the loops that use it check their condition again.
  timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&t, nullptr);
}

// =========================================================== the parent

namespace {

struct Options {
  std::string self, interposer;
  // When empty, all scenarios or all functions are run.
  std::vector<std::string> scenarios, functions;
  double timeout = 10;
  bool verbose = false;
  bool counts = false;  // print the clean run's calls only
};

// A case known to fail until the fault it shows is mended: the run's
// problem is then counted as expected. Remove an entry once the fix is in;
// the driver says when an entry no longer fails.
struct Known {
  const char* scenario;  // "*" for every scenario
  const char* function;
  const char* mode;  // one of kModes, or "*"
  const char* why;
};
// known_seen holds addresses of these entries, so FindKnown must return pointers into this list
// and not copies.
const std::vector<Known> kKnown = {};

const Known* FindKnown(const std::string& scenario, const std::string& function,
                       const std::string& mode) {
  for (const Known& k : kKnown) {
    // The function has to match by name; only the scenario and the mode may be "*". The first
    // entry that matches is taken.
    if ((strcmp(k.scenario, "*") == 0 || scenario == k.scenario) && function == k.function &&
        (strcmp(k.mode, "*") == 0 || mode == k.mode)) {
      return &k;
    }
  }
  return nullptr;
}

struct Report {
  bool ok = false;      // the child ran to its end and wrote a report
  std::string problem;  // why the run does not count as a report
  long calls[kFunctionCount] = {};
  bool injected = false, failed = false, silent = false;
  std::vector<std::string> leaks, log, out, wrong;
  std::string stderr_text;
};

int RemoveEntry(const char* path, const struct stat*, int, FTW*) {
  return remove(path);
}

void RemoveTree(const std::string& dir) {
  // FTW_DEPTH visits a directory after its contents, which is needed because remove takes only
  // empty directories. FTW_PHYS removes a symbolic link itself instead of following it.
  nftw(dir.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

double Now() {
  timespec t;
  // The monotonic clock keeps a change of the system time from moving a child's deadline.
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The interposer's settings for call `n` of `function` in `mode`.
std::vector<std::string> FaultEnv(const std::string& function, const std::string& mode, long n) {
  std::vector<std::string> env = {"FAULTINJ_FUNCTION=" + function,
                                  "FAULTINJ_CALL=" + std::to_string(n)};
  // These two modes are "fail" with a chosen errno: "eintr" for call 2 sets FAULTINJ_CALL=2,
  // FAULTINJ_MODE=fail and the number of EINTR.
  if (mode == "eintr" || mode == "eagain") {
    env.push_back("FAULTINJ_MODE=fail");
    env.push_back("FAULTINJ_ERRNO=" + std::to_string(mode == "eintr" ? EINTR : EAGAIN));
  } else {
    env.push_back("FAULTINJ_MODE=" + mode);
  }
  return env;
}

// Runs the scenario in a fresh child under the interposer. `function`
// empty: no injection, calls counted only. `hide`: a directory that is not
// there for the entry point (FAULTINJ_HIDE).
Report RunChild(const Options& opt, const std::string& base, const std::string& scenario,
                const std::string& function, const std::string& mode, long n,
                const std::string& hide = "") {
  Report r;
  std::string dir = base + "/run", report = base + "/report", err = base + "/stderr";
  RemoveTree(dir);
  unlink(report.c_str());
  mkdir(dir.c_str(), 0700);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "FAULTINJ_", 9) != 0 && strncmp(*e, "LD_PRELOAD=", 11) != 0 &&
        strncmp(*e, "MALLOC_PERTURB_=", 16) != 0) {
      env.push_back(*e);
    }
  }
  env.push_back("LD_PRELOAD=" + opt.interposer);
  // Without AddressSanitizer, freed and fresh blocks are at least not
  // left holding their old bytes, so that a read of one shows.
  if (!FAULTINJ_ASAN) env.push_back("MALLOC_PERTURB_=165");
  if (!function.empty()) {
    for (const std::string& e : FaultEnv(function, mode, n)) env.push_back(e);
  }
  if (!hide.empty()) env.push_back("FAULTINJ_HIDE=" + hide);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(&e[0]);
  envp.push_back(nullptr);
  std::vector<std::string> args = {opt.self, "--child", scenario, dir, report};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) {
    r.problem = "fork failed";
    return r;
  }
  if (pid == 0) {
    FILE* e = freopen(err.c_str(), "w", stderr);
    if (e == nullptr) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  double deadline = Now() + opt.timeout;
  bool timed_out = false;
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (Now() > deadline && !timed_out) {
      timed_out = true;
      kill(pid, SIGKILL);
    }
    SleepMs(1);
  }
  r.stderr_text = ReadWhole(err);
  if (timed_out) {
    r.problem = "hang: no end within " + std::to_string(static_cast<int>(opt.timeout)) + " s";
  } else if (WIFSIGNALED(status)) {
    r.problem = std::string("crash: ") + strsignal(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    r.problem = "exit status " + std::to_string(WEXITSTATUS(status));
  }
  for (const char* marker : {"Sanitizer", "runtime error:", "terminate called"}) {
    if (r.stderr_text.find(marker) != std::string::npos) {
      r.problem += (r.problem.empty() ? "" : ", ") + std::string("report on stderr: ") + marker;
    }
  }
  if (!r.problem.empty()) return r;

  std::string text = ReadWhole(report);
  size_t pos = 0;
  bool ended = false;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    size_t index = 0;
    long count = 0;
    int flag = 0;
    if (sscanf(line.c_str(), "calls %zu %ld", &index, &count) == 2 && index < kFunctionCount) {
      r.calls[index] = count;
    } else if (sscanf(line.c_str(), "injected %d", &flag) == 1) {
      r.injected = flag != 0;
    } else if (sscanf(line.c_str(), "failed %d", &flag) == 1) {
      r.failed = flag != 0;
    } else if (sscanf(line.c_str(), "silent %d", &flag) == 1) {
      r.silent = flag != 0;
    } else if (line.compare(0, 5, "leak ") == 0) {
      r.leaks.push_back(line.substr(5));
    } else if (line.compare(0, 4, "log ") == 0) {
      r.log.push_back(line.substr(4));
    } else if (line.compare(0, 4, "out ") == 0) {
      r.out.push_back(line.substr(4));
    } else if (line.compare(0, 6, "wrong ") == 0) {
      r.wrong.push_back(line.substr(6));
    } else if (line == "end") {
      ended = true;
    }
  }
  if (!ended) {
    r.problem = "no complete report";
    return r;
  }
  r.ok = true;
  return r;
}

bool HasErrorLine(const Report& r) {
  for (const std::string& line : r.log) {
    if (line[0] == 'W' || line[0] == 'E') return true;
  }
  return false;
}

// Why the run fails the suite; empty when it passes.
std::string Judge(const Report& clean, const Report& r) {
  if (!r.ok) return r.problem;
  if (!r.leaks.empty()) return "left behind: " + r.leaks[0];
  if (!r.wrong.empty()) return r.wrong[0];
  if (r.out == clean.out) return "";
  if (!r.injected) return "output differs from the clean run without any injection";
  if (!r.failed) return "success with an output that differs from the clean run";
  if (!r.silent && !HasErrorLine(r)) return "failure without a log line";
  return "";
}

void PrintDiff(const Report& clean, const Report& r) {
  size_t shown = 0;
  for (size_t i = 0; i < clean.out.size() || i < r.out.size(); ++i) {
    const std::string a = i < clean.out.size() ? clean.out[i] : "(none)";
    const std::string b = i < r.out.size() ? r.out[i] : "(none)";
    // Lines are compared by position, so one missing line makes those after it differ as well. At
    // most three pairs are shown, each line cut to 200 characters.
    if (a == b) continue;
    fprintf(stderr, "      clean: %.200s\n      here:  %.200s\n", a.c_str(), b.c_str());
    if (++shown == 3) break;
  }
}

struct Totals {
  // Known cases are counted apart from failures and do not change the exit status.
  long runs = 0, failures = 0, known = 0;
  std::set<const Known*> known_seen;
};

// "fail" fails the one call, "persist" that call and every later one,
// "short" moves half the bytes, "eintr" fails the one call as a signal
// would, "eagain" as a call that would have to wait does.
const char* const kModes[] = {"fail", "persist", "short", "eintr", "eagain"};

// All injected runs of one scenario.
void RunScenario(const Options& opt, const std::string& base, const std::string& scenario,
                 Totals* totals) {
  double start = Now();
  Report clean = RunChild(opt, base, scenario, "", "fail", 0);
  ++totals->runs;
  const bool fails = FindScenario(scenario)->fails;
  if (!clean.ok || !clean.leaks.empty() || clean.failed != fails) {
    const char* why = !clean.ok              ? clean.problem.c_str()
                      : !clean.leaks.empty() ? clean.leaks[0].c_str()
                      : clean.failed         ? "failure reported"
                                             : "success where a failure is expected";
    fprintf(stderr, "FAIL %s: the run without injection does not go as expected: %s\n%s",
            scenario.c_str(), why, clean.stderr_text.c_str());
    for (const std::string& line : clean.log) fprintf(stderr, "    %s\n", line.c_str());
    ++totals->failures;
    return;
  }
  for (std::string need : SplitWords(FindScenario(scenario)->calls)) {
    bool seen = false;
    for (std::string& name : SplitWords(need, '|')) {
      int f = FindFunction(name.c_str());
      seen = seen || f < 0 || clean.calls[f] > 0 || (FAULTINJ_ASAN && kFunctions[f].allocation);
    }
    if (!seen) {
      fprintf(stderr,
              "FAIL %s: the run without injection makes no call of %s: the wrappers miss "
              "the C library's entry point\n",
              scenario.c_str(), need.c_str());
      ++totals->failures;
    }
  }
  // Without /proc (a chroot, a sandbox) the entry point must do exactly
  // what it does with it: the same outputs, the same result.
  if (!opt.counts) {
    Report bare = RunChild(opt, base, scenario, "", "fail", 0, "/proc");
    ++totals->runs;
    std::string problem = !bare.ok                ? bare.problem
                          : !bare.leaks.empty()   ? "left behind: " + bare.leaks[0]
                          : !bare.wrong.empty()   ? bare.wrong[0]
                          : bare.failed != fails  ? "a result other than the run with /proc"
                          : bare.out != clean.out ? "an output other than the run with /proc"
                                                  : "";
    if (!problem.empty()) {
      ++totals->failures;
      fprintf(stderr,
              "FAIL %s: without /proc: %s\n"
              "  rerun: FAULTINJ_HIDE=/proc LD_PRELOAD=%s %s --child %s DIR REPORT\n",
              scenario.c_str(), problem.c_str(), opt.interposer.c_str(), opt.self.c_str(),
              scenario.c_str());
      if (bare.ok) PrintDiff(clean, bare);
      for (const std::string& line : bare.log) fprintf(stderr, "    log %s\n", line.c_str());
      if (!bare.stderr_text.empty()) fprintf(stderr, "%s", bare.stderr_text.c_str());
    } else if (opt.verbose) {
      fprintf(stderr, "  %s without /proc: same output\n", scenario.c_str());
    }
  }
  if (opt.counts) {
    printf("%s:", scenario.c_str());
    for (size_t f = 0; f < kFunctionCount; ++f) {
      if (clean.calls[f] > 0) printf(" %s %ld", kFunctions[f].name, clean.calls[f]);
    }
    printf("\n");
    return;
  }
  long runs = 0;
  for (size_t f = 0; f < kFunctionCount; ++f) {
    const Function& fn = kFunctions[f];
    if (!opt.functions.empty()) {
      bool chosen = false;
      for (const std::string& name : opt.functions) chosen = chosen || name == fn.name;
      if (!chosen) continue;
    }
    // AddressSanitizer's allocator serves malloc itself: the allocation
    // family is injected in the build without it.
    if (FAULTINJ_ASAN && fn.allocation) continue;
    if (clean.calls[f] == 0) continue;
    for (const char* mode : kModes) {
      if (strcmp(mode, "short") == 0 && !fn.can_short) continue;
      if (strcmp(mode, "eintr") == 0 && !fn.interruptible) continue;
      if (strcmp(mode, "eagain") == 0 && !fn.nonblocking) continue;
      for (long n = 1;; ++n) {
        Report r = RunChild(opt, base, scenario, fn.name, mode, n);
        ++runs;
        std::string problem = Judge(clean, r);
        if (opt.verbose) {
          fprintf(stderr, "  %s %s %s #%ld: %s\n", scenario.c_str(), fn.name, mode, n,
                  problem.empty()
                      ? (r.injected ? (r.out == clean.out ? "same output" : "documented failure")
                                    : "not injected")
                      : problem.c_str());
        }
        if (!problem.empty()) {
          const Known* known = FindKnown(scenario, fn.name, mode);
          if (known != nullptr) {
            ++totals->known;
            totals->known_seen.insert(known);
            printf("known %s: %s call %ld (%s): %s; %s\n", scenario.c_str(), fn.name, n, mode,
                   problem.c_str(), known->why);
          } else {
            ++totals->failures;
            std::string settings;
            for (const std::string& e : FaultEnv(fn.name, mode, n)) settings += e + " ";
            fprintf(stderr,
                    "FAIL %s: %s call %ld (%s): %s\n"
                    "  rerun: %sLD_PRELOAD=%s %s --child %s DIR REPORT\n",
                    scenario.c_str(), fn.name, n, mode, problem.c_str(), settings.c_str(),
                    opt.interposer.c_str(), opt.self.c_str(), scenario.c_str());
            if (r.ok) PrintDiff(clean, r);
            for (const std::string& line : r.log) fprintf(stderr, "    log %s\n", line.c_str());
            if (!r.stderr_text.empty()) fprintf(stderr, "%s", r.stderr_text.c_str());
          }
        }
        // Once the chosen call no longer happens, later ones never do.
        if (!r.ok || r.calls[f] < n) {
          if (!r.ok && r.calls[f] == 0 && n <= clean.calls[f]) continue;
          break;
        }
        // A failure that makes the entry point call again and again (a
        // retry without end) would otherwise keep the suite going for ever.
        if (n >= 2 * clean.calls[f] + 100) {
          ++totals->failures;
          fprintf(stderr, "FAIL %s: %s (%s): still called after %ld injected runs\n",
                  scenario.c_str(), fn.name, mode, n);
          break;
        }
      }
    }
  }
  totals->runs += runs;
  printf("%-22s %5ld injected runs, %.1f s\n", scenario.c_str(), runs, Now() - start);
  fflush(stdout);
}

std::string SelfPath(const char* argv0) {
  char buf[PATH_MAX];
  // execve does not search PATH, so the bare name in argv[0] might not be found. readlink adds no
  // NUL, hence the byte kept free for it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return argv0;
  buf[n] = '\0';
  return buf;
}

// Returns 0 when all runs pass or fail as known, 1 on other failures, and 2 when the arguments or
// the temporary directory are unusable.
int ParentMain(int argc, char** argv) {
  Options opt;
  opt.self = SelfPath(argv[0]);
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option that lacks its value, such as a final "--timeout", matches no branch and ends in
    // the usage text.
    bool more = i + 1 < argc;
    if (a == "--interposer" && more) {
      opt.interposer = argv[++i];
    } else if (a == "--scenario" && more) {
      opt.scenarios.push_back(argv[++i]);
    } else if (a == "--function" && more) {
      opt.functions.push_back(argv[++i]);
    } else if (a == "--timeout" && more) {
      opt.timeout = atof(argv[++i]);
    } else if (a == "--verbose") {
      opt.verbose = true;
    } else if (a == "--counts") {
      opt.counts = true;
    } else if (a == "--list") {
      list = true;
    } else {
      fprintf(stderr,
              "usage: %s --interposer LIB [--scenario NAME]... [--function NAME]... "
              "[--timeout SECONDS] [--verbose] [--counts] [--list]\n",
              argv[0]);
      return 2;
    }
  }
  // Comes before the check of the interposer, so that listing works without one.
  if (list) {
    for (const Scenario& s : Scenarios()) printf("%s\n", s.name);
    return 0;
  }
  if (opt.interposer.empty() || access(opt.interposer.c_str(), R_OK) != 0) {
    fprintf(stderr, "faultinj: --interposer names no readable library\n");
    return 2;
  }
  for (const std::string& name : opt.functions) {
    // A misspelt name would match no function below, and the suite would pass without injecting
    // anything.
    if (FindFunction(name.c_str()) < 0) {
      fprintf(stderr, "faultinj: no function group %s\n", name.c_str());
      return 2;
    }
  }
  const char* tmp = getenv("TMPDIR");
  std::string base =
      std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/hixutil-faultinj-XXXXXX";
  // Absolute, as start-up moves the children's working directory to "/".
  char absolute[PATH_MAX];
  // mkdtemp replaces the X's in place, so base holds the real name when realpath reads it.
  if (mkdtemp(&base[0]) == nullptr || realpath(base.c_str(), absolute) == nullptr) {
    perror("faultinj: temporary directory");
    return 2;
  }
  base = absolute;
  double start = Now();
  Totals totals;
  for (const Scenario& s : Scenarios()) {
    if (!opt.scenarios.empty()) {
      bool chosen = false;
      for (const std::string& name : opt.scenarios) chosen = chosen || name == s.name;
      if (!chosen) continue;
    }
    RunScenario(opt, base, s.name, &totals);
  }
  RemoveTree(base);
  // Looks for entries that met no failure, passing over those that this invocation could not have
  // tried: with --counts nothing is injected, and functions or scenarios may have been left out.
  for (const Known& k : kKnown) {
    if (opt.counts) break;
    if (totals.known_seen.count(&k) != 0) continue;
    const Function& fn = kFunctions[FindFunction(k.function)];
    if (FAULTINJ_ASAN && fn.allocation) continue;
    bool function_in_scope = opt.functions.empty();
    for (const std::string& name : opt.functions) function_in_scope |= name == k.function;
    if (!function_in_scope) continue;
    bool in_scope = opt.scenarios.empty();
    // An entry for "*" equals no scenario name, so it is reported only when all scenarios were
    // run.
    for (const std::string& name : opt.scenarios) in_scope = in_scope || name == k.scenario;
    if (in_scope) {
      printf("note: known case %s/%s/%s no longer fails: remove it from the list\n", k.scenario,
             k.function, k.mode);
    }
  }
  printf("%ld runs, %ld failures, %ld known failures, %.1f s%s\n", totals.runs, totals.failures,
         totals.known, Now() - start,
         FAULTINJ_ASAN ? " (allocation family not injected under AddressSanitizer)" : "");
  return totals.failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace faultinj

int main(int argc, char** argv) {
  // The five arguments are those RunChild builds: the program, --child, the scenario, its
  // directory and the report's path.
  if (argc == 5 && strcmp(argv[1], "--child") == 0) {
    return faultinj::ChildMain(argv[2], argv[3], argv[4]);
  }
  return faultinj::ParentMain(argc, argv);
}
