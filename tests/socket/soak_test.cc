// A bounded soak of the event sockets: several sending threads on each
// socket class while clients connect, read fast, read a byte at a time,
// stop reading, leave in the middle of a record and come back; garbage and
// closed connections on the control socket; a second instance starting
// beside the first; every fiftieth record write moved only in part. Beside
// them, a data socket serving four clients at once, one of which never
// reads, while readers join and leave.
//
//   HIXUTIL_SOAK_SECONDS  how long (default 10)
//   HIXUTIL_SOAK_SEED     the seed of the clients' choices (default: the
//                         clock; printed either way, so a run can be
//                         repeated)

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/socket.h"
#include "socket/faults.h"
#include "socket/socket_test_util.h"
#include "socket/stamped.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::Fd;
using hixutil_test::Kind;
using hixutil_test::StampChecker;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr int kSendersPerSocket = 3;

long EnvOr(const char* name, long fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? strtol(value, nullptr, 10) : fallback;
}

long ResidentKb() {
  long pages = 0, resident = 0;
  FILE* statm = fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
  fclose(statm);
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

bool g_flag1, g_flag2, g_flag3;
int32_t g_number;
void OnConnect() {}

// Sending threads on one object that can be held still between rounds, so
// that each round's client is checked against exactly the records sent
// while it was there.
class Senders {
 public:
  // `keep`: whether the sequences sent are kept for a round's check; the
  // datagram senders, which are never held between rounds, keep none, so
  // that the test's own memory stays flat.
  Senders(int count, std::function<int(int thread, int sequence)> send, int size, bool keep = true)
      : send_(std::move(send)), size_(size), keep_(keep), sent_(count) {
    for (int t = 0; t < count; ++t) threads_.emplace_back([this, t] { Run(t); });
  }
  ~Senders() {
    done_ = true;
    held_ = false;
    for (auto& thread : threads_) thread.join();
  }
  // Holds every thread between two sends; returns once all are held.
  void Hold() {
    held_ = true;
    while (still_.load() != static_cast<int>(threads_.size()))
      std::this_thread::sleep_for(milliseconds(1));
  }
  void Release() {
    for (auto& sent : sent_) sent.clear();
    still_ = 0;
    held_ = false;
  }
  // Per thread, the sequences whose send returned the record size since the
  // last Release(); read while held.
  const std::vector<std::vector<int>>& sent() const { return sent_; }
  long total() const { return total_.load(); }

 private:
  void Run(int t) {
    int sequence = 0;
    bool counted = false;
    while (!done_) {
      if (held_) {
        if (!counted) still_.fetch_add(1);
        counted = true;
        std::this_thread::sleep_for(milliseconds(1));
        continue;
      }
      counted = false;
      int result = send_(t, sequence);
      if (result == size_) {
        if (keep_) sent_[t].push_back(sequence);
        total_.fetch_add(1, std::memory_order_relaxed);
      }
      ++sequence;
      if (sequence % 64 == 0) std::this_thread::yield();
    }
  }
  std::function<int(int, int)> send_;
  int size_;
  bool keep_;
  std::vector<std::vector<int>> sent_;
  std::vector<std::thread> threads_;
  std::atomic<bool> held_{true};
  std::atomic<bool> done_{false};
  std::atomic<int> still_{0};
  std::atomic<long> total_{0};
};

// One round's client, in one of the ways clients behave.
enum class Way { kFast, kByteAtATime, kStopsReading, kLeavesMidRecord, kCount };
const char* const kWays[] = {"fast", "byte at a time", "stops reading", "leaves mid-record"};

struct Figures {
  long clients = 0, records = 0, rounds = 0, second_instances = 0, given_up = 0;
};

// Reads what comes on `fd` until `until` into `checker`; `step` bytes at a
// time (0: as much as there is).
void ReadFor(int fd, StampChecker& checker, Clock::time_point until, size_t step) {
  char buffer[8192];
  while (Clock::now() < until) {
    if (hixutil_test::NothingArrives(fd, milliseconds(2))) continue;
    ssize_t n = recv(fd, buffer, step == 0 ? sizeof(buffer) : step, MSG_DONTWAIT);
    if (n == 0) return;
    if (n > 0) checker.Feed(buffer, static_cast<size_t>(n));
  }
}

// Reads until the stream has been quiet for a moment. True when it ended:
// the socket gave the client up.
bool Drain(int fd, StampChecker& checker) {
  char buffer[8192];
  while (!hixutil_test::NothingArrives(fd, milliseconds(300))) {
    ssize_t n = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) return true;
    checker.Feed(buffer, static_cast<size_t>(n));
  }
  return false;
}

// The rounds of one Unix-domain socket until `end`.
void SoakStream(Kind kind, const std::string& path, unsigned seed, Clock::time_point end,
                Figures* figures) {
  std::mt19937 random(seed);
  std::unique_ptr<UnSocket> socket;
  if (kind == Kind::kPoint) {
    socket = std::make_unique<DataUnSocket>(path.c_str());
  } else {
    socket = std::make_unique<ControlUnSocket>(
        path.c_str(), dynamic_config{&g_flag1, &g_flag2, &g_flag3, &g_number}, &OnConnect);
  }
  socket->set_accept_next_client(true);
  socket->set_socket_mode(0600);
  ASSERT_EQ(socket->start(), 0);
  const int size = static_cast<int>(hixutil_test::RecordSize(kind));
  Senders senders(
      kSendersPerSocket,
      [&](int t, int i) { return hixutil_test::SendStamped(*socket, kind, t, i); }, size);
  StampChecker checker(kind);
  while (Clock::now() < end) {
    Way way = static_cast<Way>(random() % static_cast<unsigned>(Way::kCount));
    auto span = milliseconds(100 + random() % 400);
    checker.Reset();
    Fd client = hixutil_test::ConnectUnix(path);
    ASSERT_TRUE(client.valid());
    ++figures->clients;
    senders.Release();
    if (kind == Kind::kEvent && random() % 2 == 0) {
      // Garbage on the control socket: any bytes, whole messages or not.
      std::string garbage(random() % 11, '\0');
      for (char& c : garbage) c = static_cast<char>(random());
      hixutil_test::WriteAll(client.get(), garbage);
    }
    if (random() % 4 == 0) {
      // A connection that closes at once, waiting behind this client.
      Fd passing = hixutil_test::ConnectUnix(path);
      ++figures->clients;
    }
    if (random() % 4 == 0) {
      // A second instance beside the first leaves it alone.
      std::unique_ptr<UnSocket> second;
      if (kind == Kind::kPoint) {
        second = std::make_unique<DataUnSocket>(path.c_str());
      } else {
        second = std::make_unique<ControlUnSocket>(path.c_str(), dynamic_config{}, nullptr);
      }
      EXPECT_EQ(second->start(), -1);
      struct stat st;
      EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode));
      ++figures->second_instances;
    }
    auto until = Clock::now() + span;
    switch (way) {
      case Way::kFast:
        ReadFor(client.get(), checker, until, 0);
        break;
      case Way::kByteAtATime:
        ReadFor(client.get(), checker, until, 1);
        break;
      case Way::kStopsReading:
        std::this_thread::sleep_until(until);
        break;
      case Way::kLeavesMidRecord:
        ReadFor(client.get(), checker, until, 0);
        // Leaves within a record when anything is left to read.
        for (int i = 0; i < 100 && checker.pending() == 0; ++i)
          ReadFor(client.get(), checker, Clock::now() + milliseconds(5), 5);
        break;
      default:
        break;
    }
    senders.Hold();
    bool given_up = way != Way::kLeavesMidRecord && Drain(client.get(), checker);
    EXPECT_EQ(checker.bad(), 0) << kWays[static_cast<int>(way)] << ", seed " << seed;
    if (way != Way::kLeavesMidRecord) {
      // A record that the kernel took in part and whose rest found no room
      // in time ends the stream there: the client is given up, and never
      // reads a record out of place.
      if (!given_up) {
        EXPECT_EQ(checker.pending(), 0u) << kWays[static_cast<int>(way)];
      }
      figures->given_up += given_up;
      // Every record whose send succeeded went to this client.
      for (int t = 0; t < kSendersPerSocket; ++t) {
        auto got = checker.received().find(t);
        const std::vector<int> none;
        const std::vector<int>& received = got == checker.received().end() ? none : got->second;
        EXPECT_EQ(received, senders.sent()[t])
            << kWays[static_cast<int>(way)] << " thread " << t << ", seed " << seed;
      }
    }
    figures->records += static_cast<long>(checker.records());
    ++figures->rounds;
    client.reset();
  }
}

// Sending threads that send in bursts of `per_thread` records each and wait
// between bursts: a burst is small enough for any client's buffer, so a
// client that reads everything between bursts never lacks room.
class BurstSenders {
 public:
  BurstSenders(int count, int per_thread, std::function<int(int thread, int sequence)> send,
               int size)
      : send_(std::move(send)), per_thread_(per_thread), size_(size), sent_(count) {
    for (int t = 0; t < count; ++t) threads_.emplace_back([this, t] { Run(t); });
  }
  ~BurstSenders() {
    done_ = true;
    for (auto& thread : threads_) thread.join();
  }
  // Sends one burst from every thread at once and returns when all have
  // sent; then sent() holds each thread's sequences whose send returned the
  // record size.
  void Burst() {
    for (auto& sent : sent_) sent.clear();
    finished_ = 0;
    burst_.fetch_add(1);
    while (finished_.load() != static_cast<int>(threads_.size()))
      std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  const std::vector<std::vector<int>>& sent() const { return sent_; }

 private:
  void Run(int t) {
    hixutil_test::KeepSendsWholeOnThisThread();
    int sequence = 0;
    long bursts = 0;
    while (!done_) {
      if (burst_.load() == bursts) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        continue;
      }
      ++bursts;
      for (int i = 0; i < per_thread_; ++i, ++sequence) {
        if (send_(t, sequence) == size_) sent_[t].push_back(sequence);
      }
      finished_.fetch_add(1);
    }
  }
  std::function<int(int, int)> send_;
  int per_thread_;
  int size_;
  std::vector<std::vector<int>> sent_;
  std::vector<std::thread> threads_;
  std::atomic<long> burst_{0};
  std::atomic<int> finished_{0};
  std::atomic<bool> done_{false};
};

struct ManyFigures {
  long clients = 0, records = 0, bursts = 0, refused = 0, checked = 0;
};

// A reading client of the object that serves several, and what it must
// have received: from the burst after its first record (once it is surely
// served), every record that was sent.
struct ManyReader {
  explicit ManyReader(Fd fd, size_t step) : fd(std::move(fd)), step(step) {}
  Fd fd;
  size_t step;  // bytes a read; 0: as much as there is
  StampChecker checker{Kind::kPoint};
  bool checking = false;
  std::vector<std::vector<int>> expected = std::vector<std::vector<int>>(kSendersPerSocket);

  size_t expected_records() const {
    size_t n = 0;
    for (const auto& thread : expected) n += thread.size();
    return n;
  }
  // Reads until it has every record expected, or the stream has been quiet
  // for `quiet`; false when the stream ended.
  bool ReadUp(milliseconds quiet) {
    char buffer[8192];
    for (;;) {
      if (checking && checker.records() >= expected_records() && checker.pending() == 0)
        return true;
      if (hixutil_test::NothingArrives(fd.get(), quiet)) return true;
      ssize_t n = recv(fd.get(), buffer, step == 0 ? sizeof(buffer) : step, MSG_DONTWAIT);
      if (n == 0) return false;
      if (n > 0) checker.Feed(buffer, static_cast<size_t>(n));
    }
  }
  // The check of a reader that kept reading until it left.
  void Check(unsigned seed) const {
    EXPECT_EQ(checker.bad(), 0) << "seed " << seed;
    EXPECT_EQ(checker.pending(), 0u) << "seed " << seed;
    if (!checking) return;
    for (int t = 0; t < kSendersPerSocket; ++t) {
      auto got = checker.received().find(t);
      const std::vector<int> none;
      const std::vector<int>& received = got == checker.received().end() ? none : got->second;
      EXPECT_EQ(received, expected[t]) << "thread " << t << ", seed " << seed;
    }
  }
};

// An object serving four clients at once until `end`: one client connects
// first and never reads; up to three readers join and leave between
// bursts, reading whole buffers or a few bytes at a time; a connection
// beyond the limit now and then is told at once.
void SoakMany(const std::string& path, unsigned seed, Clock::time_point end, ManyFigures* figures) {
  constexpr int kPlaces = 4;
  std::mt19937 random(seed);
  DataUnSocket socket(path.c_str());
  ASSERT_EQ(socket.set_max_clients(kPlaces), 0);
  ASSERT_EQ(socket.start(), 0);
  const int size = static_cast<int>(hixutil_test::RecordSize(Kind::kPoint));
  BurstSenders senders(
      kSendersPerSocket, 16,
      [&](int t, int i) { return hixutil_test::SendStamped(socket, Kind::kPoint, t, i); }, size);
  Fd stalled = hixutil_test::ConnectUnix(path);
  ASSERT_TRUE(stalled.valid());
  ++figures->clients;
  std::vector<std::unique_ptr<ManyReader>> readers;
  while (Clock::now() < end) {
    unsigned choice = random() % 8;
    if (choice == 0 && !readers.empty()) {
      // A reader leaves.
      size_t which = random() % readers.size();
      readers[which]->Check(seed);
      figures->checked += readers[which]->checking;
      figures->records += static_cast<long>(readers[which]->checker.records());
      readers.erase(readers.begin() + static_cast<long>(which));
    } else if (choice <= 2 && static_cast<int>(readers.size()) < kPlaces - 1) {
      Fd client = hixutil_test::ConnectUnix(path);
      ASSERT_TRUE(client.valid());
      ++figures->clients;
      readers.push_back(std::make_unique<ManyReader>(std::move(client),
                                                     random() % 2 == 0 ? 0 : 1 + random() % 9));
    } else if (choice == 3 && static_cast<int>(readers.size()) == kPlaces - 1) {
      // Beyond the limit: an end of stream before any record.
      Fd beyond = hixutil_test::ConnectUnix(path);
      ASSERT_TRUE(beyond.valid());
      char byte;
      EXPECT_FALSE(hixutil_test::NothingArrives(beyond.get(), milliseconds(2000)));
      EXPECT_EQ(recv(beyond.get(), &byte, 1, MSG_DONTWAIT), 0) << "seed " << seed;
      ++figures->refused;
    }
    senders.Burst();
    ++figures->bursts;
    for (auto& reader : readers) {
      if (reader->checking) {
        for (int t = 0; t < kSendersPerSocket; ++t) {
          reader->expected[t].insert(reader->expected[t].end(), senders.sent()[t].begin(),
                                     senders.sent()[t].end());
        }
      }
      EXPECT_TRUE(reader->ReadUp(milliseconds(reader->checking ? 1000 : 20)))
          << "a reader was given up, seed " << seed;
      if (!reader->checking && reader->checker.records() > 0 && reader->checker.pending() == 0) {
        // Served for sure: from the next burst on it gets every record.
        figures->records += static_cast<long>(reader->checker.records());
        reader->checker.Reset();
        reader->checking = true;
      }
    }
  }
  for (auto& reader : readers) {
    reader->Check(seed);
    figures->checked += reader->checking;
    figures->records += static_cast<long>(reader->checker.records());
  }
  readers.clear();
  // The stalled client, read at last: whole records, in order.
  StampChecker stalled_checker(Kind::kPoint);
  char buffer[8192];
  while (!hixutil_test::NothingArrives(stalled.get(), milliseconds(100))) {
    ssize_t n = recv(stalled.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n <= 0) break;
    stalled_checker.Feed(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(stalled_checker.bad(), 0) << "seed " << seed;
  EXPECT_EQ(stalled_checker.pending(), 0u) << "seed " << seed;
}

TEST(SoakTest, SocketsAmongClientsThatComeAndGo) {
  const long seconds = EnvOr("HIXUTIL_SOAK_SECONDS", 10);
  const unsigned seed = static_cast<unsigned>(
      EnvOr("HIXUTIL_SOAK_SEED",
            static_cast<long>(Clock::now().time_since_epoch().count() % 1000000007)));
  printf("soak: seed %u, %ld seconds (HIXUTIL_SOAK_SEED=%u HIXUTIL_SOAK_SECONDS=%ld repeats it)\n",
         seed, seconds, seed, seconds);
  fflush(stdout);
  hixutil_test::TempDir dir;
  const std::set<pid_t> tasks = hixutil_test::TasksSettled();
  const int fds = hixutil_test::OpenDescriptorCount();
  long resident_warm = 0, resident_end = 0;
  Figures data, control;
  ManyFigures many;
  long datagrams = 0;
  std::vector<std::string> lines;
  auto begin = Clock::now();
  {
    hixutil_test::LogCapture log;
    hixutil_test::ShortenSends(50, 10);
    auto end = begin + std::chrono::seconds(seconds);
    // The datagram server: its senders and one client that registers and
    // reads throughout.
    int port = 0;
    std::unique_ptr<SocketServ> server = hixutil_test::StartedServer(&port);
    ASSERT_NE(server, nullptr);
    Fd udp = hixutil_test::UdpClient();
    ASSERT_TRUE(hixutil_test::Register(*server, port, udp.get()));
    SocketServ second_server(port);
    EXPECT_EQ(second_server.Start(), -1);
    std::atomic<long> udp_bad{0};
    std::thread udp_reader([&] {
      std::vector<int> last(kSendersPerSocket, -1);
      while (Clock::now() < end + milliseconds(500)) {
        auto got = hixutil_test::ReceiveDatagram(udp.get(), milliseconds(100));
        if (!got) continue;
        int32_t fields[5];
        if (got->bytes.size() != sizeof(fields)) {
          ++udp_bad;
          continue;
        }
        memcpy(fields, got->bytes.data(), sizeof(fields));
        int t = fields[0];
        bool whole = t >= 0 && t < kSendersPerSocket && fields[2] == ~fields[1] &&
                     fields[3] == t + fields[1];
        if (!whole || fields[1] <= last[t]) {
          ++udp_bad;
          continue;
        }
        last[t] = fields[1];
        ++datagrams;
      }
    });
    {
      Senders udp_senders(
          kSendersPerSocket, [&](int t, int i) { return server->SendPoint(t, i, ~i, t + i, 5); },
          20, false);
      udp_senders.Release();
      std::thread data_thread(
          [&] { SoakStream(Kind::kPoint, dir.file("data"), seed, end, &data); });
      std::thread control_thread(
          [&] { SoakStream(Kind::kEvent, dir.file("control"), seed + 1, end, &control); });
      std::thread many_thread([&] { SoakMany(dir.file("many"), seed + 2, end, &many); });
      std::this_thread::sleep_for(std::chrono::seconds(seconds) / 4);
      resident_warm = ResidentKb();
      data_thread.join();
      control_thread.join();
      many_thread.join();
      resident_end = ResidentKb();
    }
    udp_reader.join();
    EXPECT_EQ(udp_bad.load(), 0);
    server.reset();
    hixutil_test::ShortenSends(0, 0);
    lines = log.lines();
  }
  double took = std::chrono::duration<double>(Clock::now() - begin).count();
  // Failure lines: for each object's sends at most one a second, a count
  // held back told included (and once more at its end), and one for each
  // client lost; one receive line per control client; a bind line per
  // second instance (whose look at whether the socket is live makes no
  // connection); for the object that serves several, a line per client
  // that leaves and per connection beyond its limit.
  long writes = 0;
  long lost = 0;
  std::string others;
  for (const std::string& line : lines) {
    bool write = line.find("write() failed") != std::string::npos;
    bool told = line.find("more records not sent since the last line") != std::string::npos;
    bool gone = write && (line.find("Broken pipe") != std::string::npos ||
                          line.find("Connection reset by peer") != std::string::npos ||
                          line.find("not connected") != std::string::npos ||
                          line.find("the client is given up") != std::string::npos);
    lost += gone;
    writes += (write || told) && !gone;
    if (!write && !told) others += line + "\n";
  }
  EXPECT_LE(writes, 4 * (static_cast<long>(took) + 2));
  // A reader of the object that serves several is told of once as it
  // leaves: by the send that finds it gone, or by the worker.
  EXPECT_LE(lost, data.clients + control.clients + many.clients);
  EXPECT_LE(static_cast<long>(lines.size()), writes + lost + control.clients +
                                                 data.second_instances + control.second_instances +
                                                 many.clients + many.refused + 4)
      << others;
  EXPECT_TRUE(hixutil_test::TasksBackTo(tasks)) << hixutil_test::TasksSince(tasks);
  EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds);
#if defined(__SANITIZE_ADDRESS__)
  const bool resident_counts = false;  // freed memory is held back on purpose
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  const bool resident_counts = false;
#else
  const bool resident_counts = true;
#endif
#else
  const bool resident_counts = true;
#endif
  if (resident_counts) {
    EXPECT_LT(resident_end - resident_warm, 32 * 1024)
        << resident_warm << " kB, then " << resident_end;
  }
  printf(
      "soak: %.1f s; data: %ld rounds, %ld clients, %ld records; control: %ld rounds, %ld "
      "clients, %ld records; %ld datagrams; %ld failure lines of %zu; %ld second instances; "
      "resident %ld kB, then %ld kB; %d sends moved in part; %ld clients given up; several at "
      "once: %ld bursts, %ld clients (%ld checked for every record), %ld records, %ld "
      "refused\n",
      took, data.rounds, data.clients, data.records, control.rounds, control.clients,
      control.records, datagrams, writes, lines.size(),
      data.second_instances + control.second_instances, resident_warm, resident_end,
      hixutil_test::SendsShortened(), data.given_up + control.given_up, many.bursts, many.clients,
      many.checked, many.records, many.refused);
}

}  // namespace
