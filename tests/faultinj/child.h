// What a run of one entry point under the interposer reports: the outputs
// that must match the clean run, whether the entry point reported its
// documented failure, and the log lines. Used by the driver's child side
// and by the scenarios.
#ifndef HIXUTIL_TESTS_FAULTINJ_CHILD_H_
#define HIXUTIL_TESTS_FAULTINJ_CHILD_H_

#include <stddef.h>

#include <string>
#include <vector>

namespace faultinj {

// The whole of a file, empty when it cannot be read; `found` says whether it
// could be opened.
std::string ReadWhole(const std::string& path, bool* found = nullptr);

class Run {
 public:
  explicit Run(std::string dir) : dir_(std::move(dir)) {}

  // The run's own empty directory, and a path in it.
  const std::string& dir() const { return dir_; }
  std::string path(const char* name) const { return dir_ + "/" + name; }

  // Starts counting and failing the calls of this process, and stops again.
  // The driver's own calls between the two go into Exempt scopes.
  void Arm();
  void Disarm();
  // Calls of group `name` made since Arm().
  long Calls(const char* name) const;
  // The chosen call is one of group `name` and has been failed.
  bool InjectedInto(const char* name) const;

  // One line of output, compared with the clean run's. These and the
  // other helpers below never count as the entry point's calls.
  void Out(const std::string& line);
  void Out(const char* key, long value);
  void OutBytes(const char* key, const void* data, size_t size);
  // The entry point reported its documented failure. `silent` when that
  // failure is documented to log nothing.
  void Failed(bool silent = false);

  // The run did something wrong that its output does not show (a failure
  // told in the wrong words): the run fails the suite with `what`.
  void Wrong(const std::string& what);

  bool failed() const { return failed_; }
  bool silent() const { return silent_; }
  const std::vector<std::string>& out() const { return out_; }
  const std::vector<std::string>& wrong() const { return wrong_; }

 private:
  std::string dir_;
  std::vector<std::string> out_;
  std::vector<std::string> wrong_;
  bool failed_ = false;
  bool silent_ = false;
};

// While alive, the calling thread's calls are neither counted nor failed.
class Exempt {
 public:
  Exempt();
  ~Exempt();
  Exempt(const Exempt&) = delete;
  Exempt& operator=(const Exempt&) = delete;

 private:
  int was_;
};

// The library's log lines so far, "P/TAG: TEXT".
std::vector<std::string> LogLines();
// Collects the log lines (`on`) or leaves the log to write standard error.
void CollectLog(bool on);

// Threads of this process right now.
int ThreadCount();

// Waits up to `seconds` for `done` to hold; returns whether it did.
template <typename Pred>
bool WaitFor(Pred done, double seconds = 5.0);
void SleepMs(int ms);

template <typename Pred>
bool WaitFor(Pred done, double seconds) {
  for (int waited = 0; waited < seconds * 1000; ++waited) {
    if (done()) return true;
    SleepMs(1);
  }
  return done();
}

// One entry point and what it needs. `prepare` makes the inputs (not
// counted); `run` arms, calls the entry point and disarms, and reports.
// `calls` names the groups that the run without injection must be seen to
// call (alternatives joined by '|'): a wrapper that the C library bypasses
// would otherwise leave its calls untested without a word.
struct Scenario {
  const char* name;
  void (*prepare)(Run&);
  void (*run)(Run&);
  const char* calls;
  // The entry point fails without injection too (its failure path is what
  // the injected runs exercise).
  bool fails = false;
};

// Every scenario, in the order the driver runs them.
const std::vector<Scenario>& Scenarios();

}  // namespace faultinj

#endif  // HIXUTIL_TESTS_FAULTINJ_CHILD_H_
