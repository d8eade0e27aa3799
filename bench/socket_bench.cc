// Records per second of the event sockets' sends against the plain system
// call on the same kind of socket:
//   DataUnSocket::send_point  vs  write() of 28 bytes on a connected
//                                 Unix-domain stream socket
//   SocketServ::SendPoint     vs  sendto() of 20 bytes on loopback UDP
// Each is measured on its own, and each pair once more in alternating
// batches within one run ("paired"), which holds up on a busy machine. A
// reader thread drains every receiving end, so no send waits for buffer
// space; the sender and the reader are pinned to two cores. After the runs,
// each send's rate is printed as a share of its plain counterpart's. Stable
// figures: --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/log_sink.h"
#include "hixutil/socket.h"

namespace {

// One thread reads and discards everything that arrives on the receiving
// ends, polling without sleeping, so a send never waits for buffer space
// nor pays for waking a reader. Being one thread, it treats each send and
// its plain counterpart alike.
class Drain {
 public:
  void Add(int fd) { fds_.push_back(fd); }
  void Start(int cpu) {
    thread_ = std::thread([this, cpu] {
      PinTo(cpu);
      Run();
    });
  }
  ~Drain() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) close(fd);
  }

  // Keeps the calling thread on `cpu` (when it may run there), so that the
  // sender and the reader sit on the same two cores for every benchmark.
  static void PinTo(int cpu) {
    if (cpu < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
  }

 private:
  void Run() {
    static thread_local char buffer[1 << 16];
    while (!stop_.load(std::memory_order_relaxed)) {
      for (int fd : fds_) recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    }
  }

  std::vector<int> fds_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The n-th CPU this process may run on; -1 when there are not that many.
int AllowedCpu(int n) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set) && n-- == 0) return cpu;
  }
  return -1;
}

void Fail(const char* what) {
  fprintf(stderr, "socket_bench: %s: %s\n", what, strerror(errno));
  exit(1);
}

sockaddr_in Loopback(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

int BoundUdp() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = Loopback(0);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) Fail("udp socket");
  return fd;
}

int PortOf(int fd) {
  sockaddr_in a = {};
  socklen_t length = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

template <typename Condition>
void WaitUntil(Condition condition, const char* what) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) Fail(what);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Everything the four benchmarks send through, set up once.
struct Setup {
  Setup() {
    char pattern[] = "/tmp/hixutil-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail("mkdtemp");
    dir = pattern;
    path = dir + "/data";

    // A DataUnSocket with its client.
    data = std::make_unique<DataUnSocket>(path.c_str());
    if (data->start() != 0) Fail("DataUnSocket::start");
    int client = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    WaitUntil(
        [&] {
          return connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        },
        "connect");
    drain.Add(client);
    WaitUntil([&] { return data->send_point(0, 0, 0, 0, 0, 0, 0) == 28; }, "accept");
    // Waits for room as the plain write() does, should the reader ever fall
    // behind; a record that goes out at once takes the same path either way.
    data->set_send_wait(1000);

    // The same kind of connected stream socket, written to directly.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
    plain_stream = pair[0];
    drain.Add(pair[1]);

    // A SocketServ with a registered client.
    int server_client = BoundUdp();
    for (int attempt = 0; attempt < 20 && server == nullptr; ++attempt) {
      int probe = BoundUdp();
      int port = PortOf(probe);
      close(probe);
      auto candidate = std::make_unique<SocketServ>(port);
      if (candidate->Start() == 0) {
        server = std::move(candidate);
        server_port = port;
      }
    }
    if (server == nullptr) Fail("SocketServ::Start");
    sockaddr_in to = Loopback(server_port);
    sendto(server_client, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    WaitUntil([&] { return server->SendPoint(0, 0, 0, 0, 0) == 20; }, "register");
    drain.Add(server_client);

    // A plain UDP socket sending to another one. Like the server's socket it
    // has a thread waiting in recvfrom() on it: the kernel then checks that
    // waiter on every datagram sent, which costs the sends on both alike.
    plain_udp = BoundUdp();
    plain_udp_waiter = std::thread([this] {
      char byte;
      while (recv(plain_udp, &byte, 1, 0) < 0 && errno == EINTR) {
      }
    });
    int plain_receiver = BoundUdp();
    plain_to = Loopback(PortOf(plain_receiver));
    drain.Add(plain_receiver);

    int sender_cpu = AllowedCpu(0), reader_cpu = AllowedCpu(1);
    if (reader_cpu < 0) sender_cpu = -1;
    Drain::PinTo(sender_cpu);
    drain.Start(reader_cpu);
  }

  ~Setup() {
    data.reset();
    close(plain_stream);
    server.reset();
    shutdown(plain_udp, SHUT_RDWR);
    plain_udp_waiter.join();
    close(plain_udp);
    unlink(path.c_str());
    rmdir(dir.c_str());
  }

  Drain drain;  // destroyed last: it closes the receiving ends
  std::string dir, path;
  std::unique_ptr<DataUnSocket> data;
  int plain_stream = -1;
  std::unique_ptr<SocketServ> server;
  int server_port = 0;
  int plain_udp = -1;
  std::thread plain_udp_waiter;
  sockaddr_in plain_to = {};
};

Setup* g_setup = nullptr;

// The four sends, each of one record numbered `i`; false when it failed.
bool DataSendPoint(int i) {
  return g_setup->data->send_point(i, 2, 3, 4, 5, 6, 7) == 28;
}

bool PlainWrite28(int i) {
  unsigned char record[28] = {static_cast<unsigned char>(i)};
  return write(g_setup->plain_stream, record, sizeof(record)) == 28;
}

bool ServSendPoint(int i) {
  return g_setup->server->SendPoint(i, 2, 3, 4, 5) == 20;
}

bool PlainSendto20(int i) {
  unsigned char message[20] = {static_cast<unsigned char>(i)};
  return sendto(g_setup->plain_udp, message, sizeof(message), 0,
                reinterpret_cast<sockaddr*>(&g_setup->plain_to), sizeof(g_setup->plain_to)) == 20;
}

template <bool (*kSend)(int)>
void BM_Rate(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    if (!kSend(i++)) state.SkipWithError("send failed");
  }
  state.SetItemsProcessed(state.iterations());
}

// A send and its plain counterpart in alternating batches within one run,
// each batch timed on its own: a machine that slows down or speeds up
// meanwhile affects both alike. "ratio" is the send's rate over the plain
// call's.
template <bool (*kSend)(int), bool (*kPlain)(int)>
void BM_Paired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 64;
  Clock::duration send_time{}, plain_time{};
  bool send_first = true;
  auto batch = [&](bool (*one)(int), Clock::duration& total) {
    auto begin = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!one(i)) state.SkipWithError("send failed");
    }
    total += Clock::now() - begin;
  };
  for (auto _ : state) {
    if (send_first) {
      batch(kSend, send_time);
      batch(kPlain, plain_time);
    } else {
      batch(kPlain, plain_time);
      batch(kSend, send_time);
    }
    send_first = !send_first;
  }
  double records = static_cast<double>(state.iterations()) * kBatch;
  double send_s = std::chrono::duration<double>(send_time).count();
  double plain_s = std::chrono::duration<double>(plain_time).count();
  if (send_s > 0 && plain_s > 0) {
    state.counters["send/s"] = records / send_s;
    state.counters["plain/s"] = records / plain_s;
    state.counters["ratio"] = plain_s / send_s;
  }
}

BENCHMARK(BM_Rate<DataSendPoint>)->Name("DataUnSocket::send_point");
BENCHMARK(BM_Rate<PlainWrite28>)->Name("write 28 bytes");
BENCHMARK(BM_Rate<ServSendPoint>)->Name("SocketServ::SendPoint");
BENCHMARK(BM_Rate<PlainSendto20>)->Name("sendto 20 bytes");
BENCHMARK(BM_Paired<DataSendPoint, PlainWrite28>)->Name("paired send_point/write");
BENCHMARK(BM_Paired<ServSendPoint, PlainSendto20>)->Name("paired SendPoint/sendto");

// Prints the usual table and keeps each benchmark's counters (the medians
// when the runs are repeated).
class CounterReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      bool single = run.run_type == Run::RT_Iteration;
      std::string name = run.run_name.function_name;
      if (!median && !(single && medians_.count(name) == 0)) continue;
      for (const auto& counter : run.counters) {
        (median ? medians_ : singles_)[name][counter.first] = counter.second.value;
      }
    }
  }

  double value(const std::string& name, const std::string& counter) const {
    for (const auto* table : {&medians_, &singles_}) {
      auto run = table->find(name);
      if (run == table->end()) continue;
      auto found = run->second.find(counter);
      if (found != run->second.end()) return found->second;
    }
    return 0;
  }

 private:
  using Counters = std::map<std::string, double>;
  std::map<std::string, Counters> medians_, singles_;
};

void IgnoreLog(void*, int, const char*, const char*) {}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  hixutil_log_set_sink(&IgnoreLog, nullptr);
  g_setup = new Setup();
  CounterReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const struct {
    const char* send;
    const char* plain;
    const char* paired;
  } pairs[] = {{"DataUnSocket::send_point", "write 28 bytes", "paired send_point/write"},
               {"SocketServ::SendPoint", "sendto 20 bytes", "paired SendPoint/sendto"}};
  printf("\nrate of each send over its plain call's:\n");
  for (const auto& pair : pairs) {
    double send = reporter.value(pair.send, "items_per_second");
    double plain = reporter.value(pair.plain, "items_per_second");
    if (send > 0 && plain > 0) {
      printf("  %-26s / %-16s %.3f (%.0f vs %.0f records/s)\n", pair.send, pair.plain, send / plain,
             send, plain);
    }
    double ratio = reporter.value(pair.paired, "ratio");
    if (ratio > 0) {
      printf("  %-26s   %-16s %.3f (%.0f vs %.0f records/s)\n", pair.paired, "", ratio,
             reporter.value(pair.paired, "send/s"), reporter.value(pair.paired, "plain/s"));
    }
  }
  delete g_setup;
  benchmark::Shutdown();
  return 0;
}
