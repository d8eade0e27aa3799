// Time and peak memory of hixutil-analyze on a recording of 1,000,000
// points (about 58 MB, as hixutil-listen --csv writes them: 50 Hz with
// jitter, a few stalls), against one awk pass over the same file that
// computes the mean interval. Each run is a program in a child process, so
// that its peak resident size is its own (wait4's ru_maxrss); the counters
// give it in MB and as a share of the file's size.
//
//   build/bench/analyze_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

constexpr long kRows = 1000000;

// The recording in a temporary folder, removed at exit.
class Recording {
 public:
  Recording() {
    const char* tmp = getenv("TMPDIR");
    dir_ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/analyze_bench-XXXXXX";
    if (mkdtemp(&dir_[0]) == nullptr) {
      dir_.clear();
      return;
    }
    path_ = dir_ + "/rec.csv";
    FILE* f = fopen(path_.c_str(), "w");
    if (f == nullptr) {
      path_.clear();
      return;
    }
    fputs("time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7\n", f);
    long long us = 1700000000000000LL;
    unsigned seed = 1;
    for (long i = 0; i < kRows; ++i) {
      seed = seed * 1103515245u + 12345u;
      us += 20000 + static_cast<long long>((seed >> 16) % 601) - 300;
      if (i % 100000 == 99999) us += 400000;  // a stall
      fprintf(f, "%lld.%06lld,point,28,%u,%u,0,%ld,%u,1080,2340\n", us / 1000000, us % 1000000,
              (seed >> 8) % 1080, (seed >> 4) % 2340, i, seed % 360);
    }
    if (fclose(f) != 0) path_.clear();
  }
  ~Recording() {
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  double mb() const {
    struct stat st;
    return stat(path_.c_str(), &st) == 0 ? static_cast<double>(st.st_size) / (1 << 20) : 0;
  }

 private:
  std::string dir_, path_;
};

Recording& TheRecording() {
  static Recording recording;
  return recording;
}

// The programs measured, on the recording's path.
std::vector<std::string> Command(int which, const std::string& path) {
  switch (which) {
    case 0:
      return {HIXUTIL_ANALYZE, path};
    case 1:
      return {HIXUTIL_ANALYZE, "--format=json", "--max-gap", "100", "--expect-rate", "50", path};
    case 2:
      return {HIXUTIL_ANALYZE, "--html", path + ".html", path};
    default:
      // One awk pass: the mean interval, as a script of one's own would.
      return {"awk", "-F,", "NR > 2 { s += $1 - p; n++ } NR > 1 { p = $1 } END { print s / n }",
              path};
  }
}

const char* const kNames[] = {"analyze text", "analyze json+gates", "analyze html",
                              "awk mean interval"};

void BM_Recording(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const Recording& rec = TheRecording();
  if (rec.path().empty()) {
    state.SkipWithError("cannot write the recording");
    return;
  }
  long peak_kb = 0;
  for (auto _ : state) {
    double seconds = 0;
    if (!RunProgram(Command(which, rec.path()), &seconds, &peak_kb)) {
      state.SkipWithError("the program failed");
      return;
    }
    state.SetIterationTime(seconds);
  }
  if (which == 2) unlink((rec.path() + ".html").c_str());
  state.SetLabel(kNames[which]);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(rec.mb() * (1 << 20)));
  state.counters["file_MB"] = rec.mb();
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.counters["peak_x_file"] = static_cast<double>(peak_kb) / 1024.0 / rec.mb();
}

BENCHMARK(BM_Recording)
    ->DenseRange(0, 3)
    ->ArgName("program")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
