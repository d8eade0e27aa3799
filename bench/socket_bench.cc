// Records per second of the event sockets' sends against the plain system
// call on the same kind of socket:
//   DataUnSocket::send_point  vs  write() of 28 bytes on a connected
//                                 Unix-domain stream socket
//   SocketServ::SendPoint     vs  sendto() of 20 bytes on loopback UDP
// Each is measured on its own, and each pair once more in alternating
// batches within one run ("paired"), which holds up on a busy machine. A
// reader thread drains every receiving end, so no send waits for buffer
// space; the sender and the reader are pinned to two cores. After the runs,
// each send's rate is printed as a share of its plain counterpart's.
//
// An object serving N clients at once (N = 2, 4, 8) is paired with N plain
// writes of the same 28 bytes to N connected stream sockets; its counters
// tell the records a client missed (0 when the comparison is fair), and the
// allocations the sending thread made, per record. A stalled client among
// four is paired with three clients alone, for the send rate and, with a
// blocked reader per client, for each reader's one-way latency (the
// sender's call to the reader's read() returning); so is one client
// against a plain write on a plain Unix-domain socket. Latencies are
// reported as p50 and p99 in microseconds. Stable figures:
// --benchmark_repetitions=10 --benchmark_report_aggregates_only=true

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

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/log_sink.h"
#include "hixutil/socket.h"
#include "hixutil/wire.h"

// Every allocation the process makes goes through these; the ones the
// sending thread makes while it counts are counted. The benchmark is linked
// with the static library, so the library's own allocations pass here too.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);

namespace {
__thread bool t_counting = false;
std::atomic<long> g_allocations{0};
void CountOne() {
  if (t_counting) g_allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" void* malloc(size_t size) {
  CountOne();
  return __libc_malloc(size);
}
extern "C" void* calloc(size_t count, size_t size) {
  CountOne();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* old, size_t size) {
  CountOne();
  return __libc_realloc(old, size);
}

namespace {

// One thread reads and discards everything that arrives on the receiving
// ends, polling without sleeping, so a send never waits for buffer space
// nor pays for waking a reader. Being one thread, it treats each send and
// its plain counterpart alike.
class Drain {
 public:
  void Add(int fd) { fds_.push_back(fd); }
  void Start(int cpu) {
    bytes_.reset(new std::atomic<uint64_t>[fds_.size()]());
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

  // The bytes read so far from the i-th end added.
  uint64_t bytes(size_t i) const { return bytes_[i].load(std::memory_order_relaxed); }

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
      for (size_t i = 0; i < fds_.size(); ++i) {
        ssize_t n = recv(fds_[i], buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0)
          bytes_[i].store(bytes_[i].load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
      }
    }
  }

  std::vector<int> fds_;
  std::unique_ptr<std::atomic<uint64_t>[]> bytes_;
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

// ------------------------------------------------------- several clients

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int ConnectTo(const std::string& path) {
  int client = socket(AF_UNIX, SOCK_STREAM, 0);
  if (client < 0) Fail("socket");
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  WaitUntil(
      [&] { return connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0; },
      "connect");
  return client;
}

// Reads whatever has come on `fd` without waiting; the bytes read.
size_t ReadWaiting(int fd) {
  static char buffer[1 << 16];
  size_t total = 0;
  for (;;) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) return total;
    total += static_cast<size_t>(n);
  }
}

// A DataUnSocket of its own serving `clients` clients at once, every one
// of them served before the constructor returns and nothing left unread
// on its end.
struct Served {
  explicit Served(int clients) {
    char pattern[] = "/tmp/hixutil-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) Fail("mkdtemp");
    dir = pattern;
    path = dir + "/data";
    socket = std::make_unique<DataUnSocket>(path.c_str());
    if (socket->set_max_clients(clients) != 0 || socket->start() != 0) Fail("start");
    std::vector<bool> served(static_cast<size_t>(clients), false);
    for (int i = 0; i < clients; ++i) ends.push_back(ConnectTo(path));
    WaitUntil(
        [&] {
          socket->send_point(0, 0, 0, 0, 0, 0, 0);
          bool all = true;
          for (size_t i = 0; i < ends.size(); ++i) {
            if (ReadWaiting(ends[i]) > 0) served[i] = true;
            all = all && served[i];
          }
          return all;
        },
        "accept");
    // Every send has returned: what they sent is there, whole.
    for (int end : ends) ReadWaiting(end);
  }
  ~Served() {
    socket.reset();
    unlink(path.c_str());
    rmdir(dir.c_str());
  }
  bool Send(int i) { return socket->send_point(i, 2, 3, 4, 5, 6, 7) == 28; }

  std::string dir, path;
  std::unique_ptr<DataUnSocket> socket;
  std::vector<int> ends;  // the clients' ends; the drain or the readers close them
};

// `n` connected stream sockets written to directly, their reading ends in
// `*readers`.
std::vector<int> PlainStreams(int n, std::vector<int>* readers) {
  std::vector<int> writers;
  for (int i = 0; i < n; ++i) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
    writers.push_back(pair[0]);
    readers->push_back(pair[1]);
  }
  return writers;
}

bool PlainWrites(const std::vector<int>& writers, int i) {
  unsigned char record[28] = {static_cast<unsigned char>(i)};
  for (int fd : writers) {
    if (write(fd, record, sizeof(record)) != 28) return false;
  }
  return true;
}

// Two sends in alternating batches, each batch timed on its own, as in
// BM_Paired; the first one's batches count the allocations of the sending
// thread. After each batch, untimed, `settle(records)` waits until the
// readers have read the records sent so far by both, so that no client is
// ever found without room (a send to several clients would drop the record
// where a plain write waits). The records each sent.
template <typename A, typename B, typename Settle>
double RunPaired(benchmark::State& state, A first, B second, Settle settle, double* first_s,
                 double* second_s, long* allocations) {
  using Clock = std::chrono::steady_clock;
  constexpr int kBatch = 64;
  Clock::duration first_time{}, second_time{};
  bool first_first = true;
  long before = g_allocations.load();
  int sent = 0;
  auto batch_a = [&] {
    auto begin = Clock::now();
    t_counting = true;
    for (int i = 0; i < kBatch; ++i) {
      if (!first(sent + i)) state.SkipWithError("send failed");
    }
    t_counting = false;
    first_time += Clock::now() - begin;
  };
  auto batch_b = [&] {
    auto begin = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!second(sent + i)) state.SkipWithError("send failed");
    }
    second_time += Clock::now() - begin;
  };
  for (auto _ : state) {
    if (first_first) {
      batch_a();
      batch_b();
    } else {
      batch_b();
      batch_a();
    }
    sent += kBatch;
    settle(static_cast<double>(sent));
    first_first = !first_first;
  }
  *allocations = g_allocations.load() - before;
  *first_s = std::chrono::duration<double>(first_time).count();
  *second_s = std::chrono::duration<double>(second_time).count();
  return static_cast<double>(state.iterations()) * kBatch;
}

// The records that the drained ends [from, to) missed of `records`, on
// average per end, once the drain has caught up (or a second has passed);
// also what settles a paired run.
double Missed(const Drain& drain, size_t from, size_t to, double records) {
  auto expected = static_cast<uint64_t>(records) * 28;
  auto caught_up = [&] {
    for (size_t i = from; i < to; ++i) {
      if (drain.bytes(i) < expected) return false;
    }
    return true;
  };
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (!caught_up() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  double missed = 0;
  for (size_t i = from; i < to; ++i) missed += static_cast<double>(expected - drain.bytes(i)) / 28;
  return to > from ? missed / static_cast<double>(to - from) : 0;
}

// A send to N clients against N plain writes of the same 28 bytes. The
// clients' and the plain readers' ends are drained by a thread of their
// own on a third core.
void BM_Clients(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  auto served = std::make_unique<Served>(n);
  Drain drain;
  for (int end : served->ends) drain.Add(end);
  std::vector<int> readers;
  std::vector<int> writers = PlainStreams(n, &readers);
  for (int end : readers) drain.Add(end);
  drain.Start(AllowedCpu(2));
  double send_s = 0, plain_s = 0;
  long allocations = 0;
  double records = RunPaired(
      state, [&](int i) { return served->Send(i); }, [&](int i) { return PlainWrites(writers, i); },
      [&](double sent) { Missed(drain, 0, 2 * static_cast<size_t>(n), sent); }, &send_s, &plain_s,
      &allocations);
  state.counters["missed"] = Missed(drain, 0, static_cast<size_t>(n), records);
  served.reset();
  for (int fd : writers) close(fd);
  if (send_s > 0 && plain_s > 0) {
    state.counters["send/s"] = records / send_s;
    state.counters["plain/s"] = records / plain_s;
    state.counters["ratio"] = plain_s / send_s;
    state.counters["allocs/record"] = static_cast<double>(allocations) / records;
  }
}

// Four clients of which the last never reads, against three clients
// alone: the send rate.
void BM_StalledRate(benchmark::State& state) {
  auto four = std::make_unique<Served>(4);
  auto three = std::make_unique<Served>(3);
  Drain drain;
  for (int i = 0; i < 3; ++i) drain.Add(four->ends[i]);
  for (int i = 0; i < 3; ++i) drain.Add(three->ends[i]);
  drain.Start(AllowedCpu(2));
  double four_s = 0, three_s = 0;
  long allocations = 0;
  double records = RunPaired(
      state, [&](int i) { return four->Send(i); }, [&](int i) { return three->Send(i); },
      [&](double sent) { Missed(drain, 0, 6, sent); }, &four_s, &three_s, &allocations);
  state.counters["missed"] = Missed(drain, 0, 6, records);
  int stalled = four->ends[3];
  four.reset();
  three.reset();
  close(stalled);
  if (four_s > 0 && three_s > 0) {
    state.counters["stalled/s"] = records / four_s;
    state.counters["three/s"] = records / three_s;
    state.counters["ratio"] = three_s / four_s;
    state.counters["allocs/record"] = static_cast<double>(allocations) / records;
  }
}

// A client's reader, blocked in read(): for each record, the time from the
// sender's call (stored in `*sent_ns` before it) to read() returning it.
class LatencyReader {
 public:
  LatencyReader(int fd, const std::atomic<int64_t>* sent_ns) : fd_(fd), sent_ns_(sent_ns) {
    thread_ = std::thread([this] { Run(); });
  }
  ~LatencyReader() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  // The number of the last record read; -1 before any.
  int64_t seen() const { return seen_.load(std::memory_order_acquire); }
  // The latencies in ns; only once the reader has stopped (its destructor
  // ran) or while no record is under way.
  const std::vector<int64_t>& latencies() const { return latencies_; }

 private:
  void Run() {
    latencies_.reserve(1 << 20);
    unsigned char record[28];
    for (;;) {
      size_t have = 0;
      while (have < sizeof(record)) {
        ssize_t n = read(fd_, record + have, sizeof(record) - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        have += static_cast<size_t>(n);
      }
      int64_t now = NowNs();
      auto number = static_cast<int32_t>(hixutil::wire::GetLe32(record));
      // Negative numbers warm up and are not counted.
      if (number >= 0) latencies_.push_back(now - sent_ns_->load(std::memory_order_acquire));
      seen_.store(number, std::memory_order_release);
    }
  }

  int fd_;
  const std::atomic<int64_t>* sent_ns_;
  std::atomic<int64_t> seen_{-1};
  std::vector<int64_t> latencies_;
  std::thread thread_;
};

// One side of a latency comparison: a send and the readers of what it
// sends.
struct LatencySide {
  std::function<bool(int)> send;
  std::vector<std::unique_ptr<LatencyReader>> readers;
  std::atomic<int64_t> sent_ns{0};

  // Sends record `i` and waits until every reader has read it; false when
  // the send failed or a reader did not see it within a second.
  bool One(int i) {
    sent_ns.store(NowNs(), std::memory_order_release);
    if (!send(i)) return false;
    auto end = NowNs() + 1000 * 1000 * 1000LL;
    for (auto& reader : readers) {
      while (reader->seen() != i) {
        if (NowNs() > end) return false;
      }
    }
    return true;
  }
};

// The 50th and 99th percentiles of `values`, in microseconds.
void Percentiles(std::vector<int64_t> values, double* p50, double* p99) {
  if (values.empty()) return;
  std::sort(values.begin(), values.end());
  *p50 = static_cast<double>(values[values.size() / 2]) / 1000;
  *p99 = static_cast<double>(values[values.size() * 99 / 100]) / 1000;
}

// Alternates one record on each side, each waiting for its readers, and
// reports both sides' latencies pooled over their readers (and the
// slowest reader's of each side).
void RunLatency(benchmark::State& state, LatencySide& a, LatencySide& b, const char* a_name,
                const char* b_name) {
  int i = 0;
  bool a_first = true;
  for (auto _ : state) {
    bool ok = a_first ? a.One(i) && b.One(i) : b.One(i) && a.One(i);
    if (!ok) {
      state.SkipWithError("a record did not reach every reader");
      break;
    }
    a_first = !a_first;
    ++i;
  }
  for (auto* side : {&a, &b}) {
    std::vector<int64_t> pooled;
    double worst50 = 0, worst99 = 0;
    for (auto& reader : side->readers) {
      double p50 = 0, p99 = 0;
      Percentiles(reader->latencies(), &p50, &p99);
      worst50 = std::max(worst50, p50);
      worst99 = std::max(worst99, p99);
      pooled.insert(pooled.end(), reader->latencies().begin(), reader->latencies().end());
    }
    double p50 = 0, p99 = 0;
    Percentiles(pooled, &p50, &p99);
    std::string name = side == &a ? a_name : b_name;
    state.counters[name + " p50"] = p50;
    state.counters[name + " p99"] = p99;
    if (side->readers.size() > 1) {
      state.counters[name + " worst p50"] = worst50;
      state.counters[name + " worst p99"] = worst99;
    }
  }
}

// Each reader's one-way latency with a stalled client among four, against
// three clients alone.
void BM_StalledLatency(benchmark::State& state) {
  auto four = std::make_unique<Served>(4);
  auto three = std::make_unique<Served>(3);
  LatencySide stalled, alone;
  stalled.send = [&](int i) { return four->Send(i); };
  alone.send = [&](int i) { return three->Send(i); };
  for (int i = 0; i < 3; ++i) {
    stalled.readers.push_back(std::make_unique<LatencyReader>(four->ends[i], &stalled.sent_ns));
    alone.readers.push_back(std::make_unique<LatencyReader>(three->ends[i], &alone.sent_ns));
  }
  // The stalled client's buffer full before the measurement starts.
  for (int i = 0; i < 4096; ++i) {
    if (!stalled.One(-1 - (i % 2))) break;
    if (!alone.One(-1 - (i % 2))) break;
  }
  RunLatency(state, stalled, alone, "stalled", "three");
  four->socket.reset();
  three->socket.reset();
  stalled.readers.clear();
  alone.readers.clear();
  close(four->ends[3]);
}

// One client of a DataUnSocket against a plain write of the same 28 bytes
// on a connected Unix-domain stream socket.
void BM_OneClientLatency(benchmark::State& state) {
  auto one = std::make_unique<Served>(1);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Fail("socketpair");
  LatencySide library, plain;
  library.send = [&](int i) { return one->Send(i); };
  plain.send = [&](int i) {
    unsigned char record[28] = {};
    hixutil::wire::PutLe32(record, static_cast<uint32_t>(i));
    return write(pair[0], record, sizeof(record)) == 28;
  };
  library.readers.push_back(std::make_unique<LatencyReader>(one->ends[0], &library.sent_ns));
  plain.readers.push_back(std::make_unique<LatencyReader>(pair[1], &plain.sent_ns));
  RunLatency(state, library, plain, "send_point", "write");
  one->socket.reset();
  library.readers.clear();
  plain.readers.clear();
  close(pair[0]);
}

BENCHMARK(BM_Clients)->Name("paired clients/writes")->Arg(2)->Arg(4)->Arg(8);
BENCHMARK(BM_StalledRate)->Name("paired stalled of four/three");
BENCHMARK(BM_StalledLatency)->Name("latency stalled of four/three")->UseRealTime();
BENCHMARK(BM_OneClientLatency)->Name("latency send_point/write")->UseRealTime();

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
  // The allocation count is only worth its zeros if it counts.
  t_counting = true;
  void* probe = ::operator new(16);
  benchmark::DoNotOptimize(probe);
  ::operator delete(probe);
  t_counting = false;
  if (g_allocations.exchange(0) != 1) {
    fprintf(stderr, "socket_bench: the allocation count does not count\n");
    return 1;
  }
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
