// How closely hixutil-replay keeps a recording's timing, seen from its
// client: the program replays a recording of points 1 ms apart (1 kHz) for
// 10 s on a data socket; this benchmark is the client, and stamps each record
// as it arrives. A record's lateness is its arrival after its schedule: the
// recorded interval for each record before it, counted from the moment
// the replay sent the first one. That moment is not seen here; the
// earliest arrival against the schedule (the record that met it most
// closely) stands for it, so that one late first record does not shift
// every figure. The client either blocks in read() (spin:0), as most
// clients do, so that its own wake-up counts, or polls without sleeping
// (spin:1), which leaves the replay's own lateness. Reported (microseconds): the median,
// the 99th percentile and the largest lateness, and the drift: the median
// lateness of the last 100 records less that of the first 100.
//
//   build/bench/replay_bench [--benchmark_repetitions=3]

#include <benchmark/benchmark.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hixutil/wire.h"

extern char** environ;

namespace {

constexpr int kRecords = 10000;           // 10 s at 1 kHz
constexpr int64_t kIntervalNs = 1000000;  // 1 ms

int64_t Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// A temporary directory with the recording in it, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string base = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
    std::string pattern = base + "/replay_bench.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) != nullptr) dir_ = buf.data();
  }
  ~Scratch() {
    if (dir_.empty()) return;
    unlink(File("rec.csv").c_str());
    unlink(File("replay.sock").c_str());
    rmdir(dir_.c_str());
  }
  bool ok() const { return !dir_.empty(); }
  std::string File(const char* name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

bool WriteRecording(const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  fputs("time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7\n", f);
  const long long start_us = 1700000000000000LL;
  for (int i = 0; i < kRecords; ++i) {
    long long us = start_us + i * (kIntervalNs / 1000);
    fprintf(f, "%lld.%06lld,point,28,%d,0,0,%d,0,100,200\n", us / 1000000, us % 1000000, i, i);
  }
  return fclose(f) == 0;
}

// Connects to the socket at `path` once the replay has made it.
int Connect(const std::string& path) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  for (int attempt = 0; attempt < 5000; ++attempt) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
    close(fd);
    usleep(1000);
  }
  return -1;
}

double Percentile(std::vector<int64_t> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return static_cast<double>(v[i]);
}

void BM_Replay1kHz(benchmark::State& state) {
  for (auto _ : state) {
    Scratch scratch;
    std::string recording = scratch.File("rec.csv"), path = scratch.File("replay.sock");
    if (!scratch.ok() || !WriteRecording(recording)) {
      state.SkipWithError("cannot write the recording");
      return;
    }
    const char* argv[] = {HIXUTIL_REPLAY, "--socket", path.c_str(), recording.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, HIXUTIL_REPLAY, &actions, nullptr,
                              const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      state.SkipWithError("cannot start hixutil-replay");
      return;
    }
    int fd = Connect(path);
    std::vector<int64_t> arrival(kRecords, -1);
    unsigned char buf[64 * hixutil::wire::kPointSize];
    size_t have = 0;
    int got = 0;
    const int flags = state.range(0) != 0 ? MSG_DONTWAIT : 0;
    while (fd >= 0 && got < kRecords) {
      ssize_t n = recv(fd, buf + have, sizeof(buf) - have, flags);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      int64_t now = Now();
      have += static_cast<size_t>(n);
      size_t at = 0;
      for (; have - at >= hixutil::wire::kPointSize; at += hixutil::wire::kPointSize) {
        int32_t fields[hixutil::wire::kMaxFields];
        hixutil::wire::Decode(hixutil::wire::kPoint, buf + at, fields);
        if (fields[0] >= 0 && fields[0] < kRecords) arrival[fields[0]] = now;
        ++got;
      }
      memmove(buf, buf + at, have - at);
      have -= at;
    }
    if (fd >= 0) close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != kRecords) {
      state.SkipWithError("the replay did not deliver every record");
      return;
    }
    std::vector<int64_t> late;
    for (int i = 0; i < kRecords; ++i) {
      if (arrival[i] >= 0) late.push_back(arrival[i] - i * kIntervalNs);
    }
    const int64_t origin = *std::min_element(late.begin(), late.end());
    for (int64_t& l : late) l -= origin;
    std::vector<int64_t> first(late.begin(), late.begin() + 100),
        last(late.end() - 100, late.end());
    state.counters["p50_us"] = Percentile(late, 0.5) / 1e3;
    state.counters["p99_us"] = Percentile(late, 0.99) / 1e3;
    state.counters["max_us"] = Percentile(late, 1.0) / 1e3;
    state.counters["drift_us"] = (Percentile(last, 0.5) - Percentile(first, 0.5)) / 1e3;
  }
}
BENCHMARK(BM_Replay1kHz)
    ->ArgName("spin")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
