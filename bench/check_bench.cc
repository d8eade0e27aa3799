// Time and peak memory of hixutil-check on large configurations: 1, 10 and
// 100 MB of one unknown key line ("x [1]", a diagnostic and a log line for
// every line) and of one known key given again and again
// ("vek_maxZ [100]", a key line the checker keeps for every line), in text
// and in JSON. Each run is the tool itself in a child process, so that its
// peak resident size is its own (wait4's ru_maxrss); the counters give it in
// MB and as a multiple of the file's size.
//
//   build/bench/check_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

const char* const kLines[] = {"x [1]\n", "vek_maxZ [100]\n"};
const char* const kLineNames[] = {"unknown_key", "repeated_key"};

// A temporary folder with the files, removed at exit.
class Files {
 public:
  Files() {
    const char* tmp = getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/check_bench-XXXXXX";
    if (mkdtemp(&dir_[0]) == nullptr) dir_.clear();
  }
  ~Files() {
    for (const std::string& f : made_) unlink(f.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // The file of `mb` megabytes of line `kind`; empty when it cannot be made.
  std::string Get(int kind, long mb) {
    std::string path = dir_ + "/" + kLineNames[kind] + "-" + std::to_string(mb) + ".cfg";
    if (access(path.c_str(), R_OK) == 0) return path;
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) return "";
    made_.push_back(path);
    const std::string line = kLines[kind];
    std::string block;
    while (block.size() < (1 << 20)) block += line;
    const size_t total = static_cast<size_t>(mb) << 20;
    bool ok = true;
    for (size_t done = 0; ok && done < total; done += block.size())
      ok = fwrite(block.data(), 1, std::min(block.size(), total - done), f) > 0;
    return fclose(f) == 0 && ok ? path : "";
  }

 private:
  std::string dir_;
  std::vector<std::string> made_;
};

Files& TheFiles() {
  static Files files;
  return files;
}

// Runs the checker on `file`, its output discarded; false when it cannot be
// run or ends by a signal or with status 2.
bool RunCheck(const std::string& file, bool json, double* seconds, long* peak_kb) {
  std::vector<std::string> args = {HIXUTIL_CHECK_PATH,
                                   "--daemon",
                                   "tamo",
                                   "--form-factor",
                                   HIXUTIL_FORM_FACTOR,
                                   json ? "--format=json" : "--format=text",
                                   file};
  return RunProgram(args, seconds, peak_kb);
}

// Arguments: the line's kind, the file's size in MB, JSON (1) or text (0).
void BM_Check(benchmark::State& state) {
  const int kind = static_cast<int>(state.range(0));
  const long mb = state.range(1);
  const bool json = state.range(2) != 0;
  const std::string file = TheFiles().Get(kind, mb);
  if (file.empty()) {
    state.SkipWithError("cannot write the file");
    return;
  }
  long peak_kb = 0;
  for (auto _ : state) {
    double seconds = 0;
    if (!RunCheck(file, json, &seconds, &peak_kb)) {
      state.SkipWithError("the checker failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  state.SetLabel(std::string(kLineNames[kind]) + (json ? " json" : " text"));
  state.SetBytesProcessed(state.iterations() * (mb << 20));
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["peak_x_file"] = static_cast<double>(peak_kb) / 1024.0 / static_cast<double>(mb);
}

BENCHMARK(BM_Check)
    ->ArgsProduct({{0, 1}, {1, 10, 100}, {0, 1}})
    ->ArgNames({"kind", "MB", "json"})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
