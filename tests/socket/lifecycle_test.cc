// The workers' lives: destroying objects in every state, signals that
// interrupt the workers' waits and the senders' writes, and descriptors and
// threads that return to where they were after many objects.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/socket.h"
#include "socket/socket_test_util.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::ConnectUnix;
using hixutil_test::Fd;
using hixutil_test::InterruptingSignal;
using hixutil_test::LogCapture;
using hixutil_test::ReadExactly;
using hixutil_test::TempDir;
using hixutil_test::WaitFor;
using hixutil_test::WriteAll;

using Lines = std::vector<std::string>;

std::atomic<int> g_connects{0};
std::atomic<pid_t> g_worker{0};
void OnConnect() {
  g_worker = hixutil_test::CurrentTid();
  g_connects.fetch_add(1);
}

bool g_flag1, g_flag2, g_flag3;
int32_t g_number;
dynamic_config Config() {
  return {&g_flag1, &g_flag2, &g_flag3, &g_number};
}
int32_t Number() {
  return __atomic_load_n(&g_number, __ATOMIC_ACQUIRE);
}

// The process's descriptors and threads now; back() waits until no
// descriptor and no thread is left of those opened and started since (a
// joined thread may linger in /proc for a moment).
struct Baseline {
  int fds = hixutil_test::OpenDescriptorCount();
  std::set<pid_t> tasks = hixutil_test::Tasks();
  bool back() const {
    return WaitFor([&] { return hixutil_test::OpenDescriptorCount() <= fds; }) &&
           hixutil_test::TasksBackTo(tasks);
  }
  std::string now() const {
    return "fds " + std::to_string(hixutil_test::OpenDescriptorCount()) + " (were " +
           std::to_string(fds) + "), " + hixutil_test::TasksSince(tasks);
  }
};

// ---- one object's life, from construction to destruction, in some state

void DataWithoutClient(const std::string& path) {
  DataUnSocket data(path.c_str());
  ASSERT_EQ(data.start(), 0);
}

void DataWithClient(const std::string& path) {
  DataUnSocket data(path.c_str());
  ASSERT_EQ(data.start(), 0);
  Fd client = ConnectUnix(path);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(WaitFor([&] { return data.send_point(1, 2, 3, 4, 5, 6, 7) == 28; }));
}

void ControlWithoutClient(const std::string& path) {
  ControlUnSocket control(path.c_str(), Config(), &OnConnect);
  ASSERT_EQ(control.start(), 0);
}

void ControlWithClient(const std::string& path) {
  g_connects = 0;
  Fd client;  // outlives the object: the worker is stopped while it waits
  ControlUnSocket control(path.c_str(), Config(), &OnConnect);
  ASSERT_EQ(control.start(), 0);
  client = ConnectUnix(path);
  ASSERT_TRUE(client.valid());
  ASSERT_TRUE(WaitFor([] { return g_connects.load() == 1; }));
}

// `port` is a free UDP port, replaced when it turns out to be taken.
void ServerWithoutClient(int* port) {
  auto server = std::make_unique<SocketServ>(*port);
  if (server->Start() != 0) {
    server = hixutil_test::StartedServer(port);
    ASSERT_NE(server, nullptr);
  }
}

void ServerWithClient(int* port) {
  auto server = std::make_unique<SocketServ>(*port);
  if (server->Start() != 0) {
    server = hixutil_test::StartedServer(port);
    ASSERT_NE(server, nullptr);
  }
  Fd client = hixutil_test::UdpClient();
  ASSERT_TRUE(hixutil_test::SendDatagram(client.get(), *port, ""));
  ASSERT_TRUE(WaitFor([&] { return server->SendGesture(1, 2) == 8; }));
}

// ---- destruction in each state

TEST(LifecycleTest, DestroyingInEveryStateIsClean) {
  TempDir dir;
  const std::string path = dir.file("s");
  // Each builds an object, brings it into its state and destroys it.
  struct Case {
    const char* state;
    std::function<void()> life;
    Lines log;
  };
  auto wait_for_worker = [](const std::set<pid_t>& before) {
    pid_t worker = hixutil_test::NewTask(before);
    ASSERT_NE(worker, 0);
    ASSERT_TRUE(hixutil_test::WaitUntilSleeping(worker));
  };
  const Case cases[] = {
      {"data, never started", [&] { DataUnSocket data(path.c_str()); }, {}},
      {"data, bind failed",
       [&] {
         DataUnSocket data(dir.file("missing/s").c_str());
         EXPECT_EQ(data.start(), -1);
       },
       {"E/vek_unix_domain_socket: start: bind() failed, No such file or directory"}},
      {"data, waiting in accept",
       [&] {
         auto before = hixutil_test::TasksSettled();
         DataUnSocket data(path.c_str());
         ASSERT_EQ(data.start(), 0);
         wait_for_worker(before);
       },
       {}},
      {"data, client connected", [&] { DataWithClient(path); }, {}},
      {"control, never started",
       [&] { ControlUnSocket control(path.c_str(), Config(), nullptr); },
       {}},
      {"control, waiting in accept",
       [&] {
         auto before = hixutil_test::TasksSettled();
         ControlUnSocket control(path.c_str(), Config(), &OnConnect);
         ASSERT_EQ(control.start(), 0);
         wait_for_worker(before);
       },
       {}},
      {"control, waiting for a message",
       [&] {
         g_connects = 0;
         Fd client;  // outlives the object, which is destroyed while it waits
         ControlUnSocket control(path.c_str(), Config(), &OnConnect);
         ASSERT_EQ(control.start(), 0);
         client = ConnectUnix(path);
         ASSERT_TRUE(WaitFor([] { return g_connects.load() == 1; }));
         ASSERT_TRUE(WriteAll(client.get(), std::string("\x01\x01\x01\x05", 4)));
         ASSERT_TRUE(WaitFor([] { return Number() == 5; }));
         ASSERT_TRUE(hixutil_test::WaitUntilSleeping(g_worker));
       },
       {}},
      {"control, in the middle of a message",
       [&] {
         g_connects = 0;
         Fd client;  // outlives the object, which is destroyed while it waits
         ControlUnSocket control(path.c_str(), Config(), &OnConnect);
         ASSERT_EQ(control.start(), 0);
         client = ConnectUnix(path);
         ASSERT_TRUE(WaitFor([] { return g_connects.load() == 1; }));
         ASSERT_TRUE(WriteAll(client.get(), std::string("\x01\x01", 2)));
         ASSERT_TRUE(hixutil_test::WaitUntilSleeping(g_worker));
       },
       {}},
      {"control, client left",
       [&] {
         g_connects = 0;
         ControlUnSocket control(path.c_str(), Config(), &OnConnect);
         ASSERT_EQ(control.start(), 0);
         Fd client = ConnectUnix(path);
         ASSERT_TRUE(WaitFor([] { return g_connects.load() == 1; }));
         client.reset();
         ASSERT_TRUE(WaitFor([] { return hixutil_test::Tasks().count(g_worker) == 0; }));
       },
       {"E/vek_unix_domain_socket: thread_func: recv() failed, Success"}},
      {"server, never started", [] { SocketServ server(hixutil_test::FreeUdpPort()); }, {}},
      {"server, waiting for a datagram",
       [] {
         auto before = hixutil_test::TasksSettled();
         int port = 0;
         auto server = hixutil_test::StartedServer(&port);
         ASSERT_NE(server, nullptr);
         pid_t worker = hixutil_test::NewTask(before);
         ASSERT_NE(worker, 0);
         ASSERT_TRUE(hixutil_test::WaitUntilSleeping(worker));
       },
       {}},
      {"server, registered",
       [] {
         int port = hixutil_test::FreeUdpPort();
         ServerWithClient(&port);
       },
       {}},
      {"server, receive failed",
       [] {
         int port = 0;
         auto server = hixutil_test::StartedServer(&port);
         ASSERT_NE(server, nullptr);
         int fd = hixutil_test::FindUdpSocket(port);
         timeval timeout = {0, 1000};
         ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
         Fd client = hixutil_test::UdpClient();
         ASSERT_TRUE(hixutil_test::SendDatagram(client.get(), port, ""));
         ASSERT_TRUE(WaitFor([&] { return hixutil_test::FindUdpSocket(port) == -1; }));
       },
       {"W/vek_socket_serv: Mainloop: recvfrom() failed, Resource temporarily unavailable"}},
  };
  // Warm-up, so that any descriptor or thread that a runtime opens once is
  // part of the baseline.
  DataWithClient(path);
  for (const Case& c : cases) {
    Baseline baseline;
    LogCapture log;
    c.life();
    EXPECT_EQ(log.lines(), c.log) << c.state;
    EXPECT_TRUE(baseline.back()) << c.state << ": " << baseline.now();
  }
}

// ---- interrupted waits and writes

TEST(LifecycleTest, InterruptedAcceptKeepsWaitingForTheClient) {
  InterruptingSignal interrupting;
  TempDir dir;
  LogCapture log;
  const std::string data_path = dir.file("data");
  const std::string control_path = dir.file("control");
  auto before = hixutil_test::TasksSettled();
  DataUnSocket data(data_path.c_str());
  ASSERT_EQ(data.start(), 0);
  pid_t data_worker = hixutil_test::NewTask(before);
  before.insert(data_worker);
  g_connects = 0;
  ControlUnSocket control(control_path.c_str(), Config(), &OnConnect);
  ASSERT_EQ(control.start(), 0);
  pid_t control_worker = hixutil_test::NewTask(before);
  ASSERT_NE(data_worker, 0);
  ASSERT_NE(control_worker, 0);
  ASSERT_TRUE(InterruptingSignal::Interrupt(data_worker, 5));
  ASSERT_TRUE(InterruptingSignal::Interrupt(control_worker, 5));

  Fd data_client = ConnectUnix(data_path);
  ASSERT_TRUE(WaitFor([&] { return data.send_point(1, 2, 3, 4, 5, 6, 7) == 28; }));
  EXPECT_TRUE(ReadExactly(data_client.get(), 28).has_value());
  Fd control_client = ConnectUnix(control_path);
  EXPECT_TRUE(WaitFor([] { return g_connects.load() == 1; }));
  EXPECT_EQ(g_worker.load(), control_worker);
  EXPECT_EQ(log.lines(), Lines{});
}

TEST(LifecycleTest, InterruptedReceiveKeepsTheControlClient) {
  InterruptingSignal interrupting;
  TempDir dir;
  LogCapture log;
  const std::string path = dir.file("control");
  g_connects = 0;
  ControlUnSocket control(path.c_str(), Config(), &OnConnect);
  ASSERT_EQ(control.start(), 0);
  Fd client = ConnectUnix(path);
  ASSERT_TRUE(WaitFor([] { return g_connects.load() == 1; }));
  pid_t worker = g_worker;
  for (int value = 1; value <= 3; ++value) {
    ASSERT_TRUE(InterruptingSignal::Interrupt(worker, 3));
    // Half a message, then signals while the worker waits for the rest.
    ASSERT_TRUE(WriteAll(client.get(), std::string("\x01\x00", 2)));
    ASSERT_TRUE(InterruptingSignal::Interrupt(worker, 3));
    EXPECT_NE(Number(), value);
    ASSERT_TRUE(WriteAll(client.get(), std::string("\x01") + static_cast<char>(value)));
    EXPECT_TRUE(WaitFor([&] { return Number() == value; })) << value;
  }
  EXPECT_EQ(log.lines(), Lines{});
  // The client leaves after an interrupted receive: the line names the end
  // of the stream, not the interruption.
  ASSERT_TRUE(InterruptingSignal::Interrupt(worker, 3));
  client.reset();
  const Lines ended = {"E/vek_unix_domain_socket: thread_func: recv() failed, Success"};
  EXPECT_TRUE(WaitFor([&] { return log.lines() == ended; }))
      << ::testing::PrintToString(log.lines());
}

TEST(LifecycleTest, InterruptedReceiveKeepsTheDatagramServer) {
  InterruptingSignal interrupting;
  LogCapture log;
  auto before = hixutil_test::TasksSettled();
  int port = 0;
  auto server = hixutil_test::StartedServer(&port);
  ASSERT_NE(server, nullptr);
  pid_t worker = hixutil_test::NewTask(before);
  ASSERT_NE(worker, 0);
  ASSERT_TRUE(InterruptingSignal::Interrupt(worker, 5));
  Fd client = hixutil_test::UdpClient();
  ASSERT_TRUE(hixutil_test::Register(*server, port, client.get()));
  ASSERT_TRUE(InterruptingSignal::Interrupt(worker, 5));
  EXPECT_EQ(server->SendPoint(1, 2, 3, 4, 5), 20);
  EXPECT_TRUE(hixutil_test::ReceiveDatagram(client.get()).has_value());
  EXPECT_EQ(log.lines(), Lines{});
  // A receive that fails after an interrupted one: the line names the
  // failure, not the interruption.
  timeval timeout = {0, 1000};
  int fd = hixutil_test::FindUdpSocket(port);
  ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)), 0);
  ASSERT_TRUE(InterruptingSignal::Interrupt(worker, 1));
  const Lines ended = {
      "W/vek_socket_serv: Mainloop: recvfrom() failed, Resource temporarily "
      "unavailable"};
  EXPECT_TRUE(WaitFor([&] { return log.lines() == ended; }))
      << ::testing::PrintToString(log.lines());
}

// The client reads nothing until the sender, in the blocking mode, waits
// for room in a full socket buffer; signals then interrupt the waits.
// Every record must still arrive whole and in order, and every send report
// the record's size.
TEST(LifecycleTest, InterruptedWritesDeliverEveryRecordWhole) {
  struct Case {
    const char* what;
    size_t record_size;
    std::function<std::unique_ptr<UnSocket>(const std::string&)> make;
    std::function<int(UnSocket&, int)> send;
    std::function<std::string(int)> expected;
  };
  auto le32 = [](int v) {
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
      b[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return b;
  };
  const Case cases[] = {
      {"send_point", 28,
       [](const std::string& p) { return std::make_unique<DataUnSocket>(p.c_str()); },
       [](UnSocket& s, int i) {
         return static_cast<DataUnSocket&>(s).send_point(i, -i, i, -i, i, -i, i);
       },
       [&](int i) {
         return le32(i) + le32(-i) + le32(i) + le32(-i) + le32(i) + le32(-i) + le32(i);
       }},
      {"send_event", 12,
       [](const std::string& p) {
         return std::make_unique<ControlUnSocket>(p.c_str(), Config(), &OnConnect);
       },
       [](UnSocket& s, int i) { return static_cast<ControlUnSocket&>(s).send_event(i, -i, i); },
       [&](int i) { return le32(i) + le32(-i) + le32(i); }},
  };
  constexpr int kRecords = 20000;
  for (const Case& c : cases) {
    InterruptingSignal interrupting;
    TempDir dir;
    LogCapture log;
    const std::string path = dir.file("s");
    auto socket = c.make(path);
    ASSERT_EQ(socket->start(), 0);
    socket->set_send_wait(static_cast<int>(hixutil_test::kDeadline.count()));
    Fd client = ConnectUnix(path);
    ASSERT_TRUE(WaitFor([&] { return c.send(*socket, 0) == static_cast<int>(c.record_size); }));
    ASSERT_TRUE(ReadExactly(client.get(), c.record_size).has_value());

    std::atomic<pid_t> sender{0};
    std::vector<int> results;
    std::thread sending([&] {
      sender = hixutil_test::CurrentTid();
      for (int i = 1; i <= kRecords; ++i) results.push_back(c.send(*socket, i));
    });
    ASSERT_TRUE(WaitFor([&] { return sender.load() != 0; }));
    EXPECT_TRUE(InterruptingSignal::Interrupt(sender, 5)) << c.what;
    auto got = ReadExactly(client.get(), c.record_size * kRecords);
    sending.join();
    ASSERT_TRUE(got.has_value()) << c.what;
    EXPECT_EQ(results, std::vector<int>(kRecords, static_cast<int>(c.record_size))) << c.what;
    for (int i = 1; i <= kRecords; ++i) {
      ASSERT_EQ(got->substr((i - 1) * c.record_size, c.record_size), c.expected(i))
          << c.what << " record " << i;
    }
    EXPECT_EQ(log.lines(), Lines{}) << c.what;
  }
}

// ---- forks and racing senders

// A child that the daemon forks (without exec) and that destroys its copies
// of the objects closes its descriptors and leaves the parent's sockets as
// they were.
TEST(LifecycleTest, AForkedChildThatDestroysItsCopiesLeavesTheParentServing) {
  TempDir dir;
  LogCapture log;
  const std::string data_path = dir.file("data");
  const std::string control_path = dir.file("control");
  auto data = std::make_unique<DataUnSocket>(data_path.c_str());
  ASSERT_EQ(data->start(), 0);
  Fd data_client = ConnectUnix(data_path);
  ASSERT_TRUE(WaitFor([&] { return data->send_point(0, 0, 0, 0, 0, 0, 0) == 28; }));
  ASSERT_TRUE(ReadExactly(data_client.get(), 28).has_value());
  g_connects = 0;
  auto control = std::make_unique<ControlUnSocket>(control_path.c_str(), Config(), &OnConnect);
  ASSERT_EQ(control->start(), 0);
  Fd control_client = ConnectUnix(control_path);
  ASSERT_TRUE(WaitFor([] { return g_connects.load() == 1; }));
  auto before = hixutil_test::TasksSettled();
  int port = 0;
  auto server = hixutil_test::StartedServer(&port);
  ASSERT_NE(server, nullptr);
  pid_t receiver = hixutil_test::NewTask(before);
  ASSERT_NE(receiver, 0);
  Fd udp_client = hixutil_test::UdpClient();
  ASSERT_TRUE(hixutil_test::Register(*server, port, udp_client.get()));

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child closes its own descriptors of the sockets as it destroys
    // its copies: a daemon that forks a helper leaks none into it.
    const int fds[] = {data->get_scoket_fd(), control->get_scoket_fd(),
                       hixutil_test::FindUdpSocket(port)};
    data.reset();
    control.reset();
    server.reset();
    for (int fd : fds) {
      if (fd < 0 || fcntl(fd, F_GETFD) != -1) _exit(2);
    }
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  EXPECT_EQ(data->send_point(1, 2, 3, 4, 5, 6, 7), 28);
  EXPECT_TRUE(ReadExactly(data_client.get(), 28).has_value());
  EXPECT_EQ(control->send_event(1, 2, 3), 12);
  EXPECT_TRUE(ReadExactly(control_client.get(), 12).has_value());
  ASSERT_TRUE(WriteAll(control_client.get(), std::string("\x00\x00\x00\x21", 4)));
  EXPECT_TRUE(WaitFor([] { return Number() == 0x21; }));
  EXPECT_EQ(server->SendPoint(1, 2, 3, 4, 5), 20);
  EXPECT_TRUE(hixutil_test::ReceiveDatagram(udp_client.get()).has_value());
  Fd other = hixutil_test::UdpClient();
  EXPECT_TRUE(hixutil_test::Register(*server, port, other.get()));
  // The receive loop waits; it does not spin.
  EXPECT_LT(hixutil_test::BusyTicks(receiver, std::chrono::milliseconds(300)), 10);
  EXPECT_EQ(log.lines(), Lines{});
}

// Four threads send in the blocking mode to a client that reads nothing,
// until each one waits inside its send; the object is then destroyed. Every
// send returns, every record that went out is whole, and the destructor
// waits for the sends before it closes the client's descriptor
// (ThreadSanitizer sees a close that races a send).
TEST(LifecycleTest, DestroyingWhileFourThreadsSendIsSafe) {
  constexpr int kSenders = 4;
  TempDir dir;
  LogCapture log;
  const std::string path = dir.file("data");
  auto data = std::make_unique<DataUnSocket>(path.c_str());
  ASSERT_EQ(data->start(), 0);
  Fd client = ConnectUnix(path);
  ASSERT_TRUE(WaitFor([&] { return data->send_point(0, 0, 0, 0, 0, 0, 0) == 28; }));
  ASSERT_TRUE(ReadExactly(client.get(), 28).has_value());
  data->set_send_wait(static_cast<int>(hixutil_test::kDeadline.count()) * 6);

  std::atomic<pid_t> tids[kSenders] = {};
  int last[kSenders] = {};
  std::vector<std::thread> senders;
  DataUnSocket* socket = data.get();
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      tids[s] = hixutil_test::CurrentTid();
      int result;
      for (int i = 1; (result = socket->send_point(s, i, s, i, s, i, s)) == 28; ++i) {
      }
      last[s] = result;
    });
  }
  for (auto& tid : tids) {
    ASSERT_TRUE(WaitFor([&] { return tid.load() != 0; }));
    ASSERT_TRUE(hixutil_test::WaitUntilSleeping(tid));
  }
  auto begin = std::chrono::steady_clock::now();
  data.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(std::vector<int>(last, last + kSenders), std::vector<int>(kSenders, -1));

  // Everything that went out: whole records, each sender's in order.
  std::string bytes;
  for (;;) {
    char buffer[65536];
    ssize_t n = recv(client.get(), buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_EQ(bytes.size() % 28, 0u);
  int expected[kSenders] = {1, 1, 1, 1};
  for (size_t at = 0; at < bytes.size(); at += 28) {
    int32_t v[7];
    memcpy(v, bytes.data() + at, sizeof(v));
    ASSERT_TRUE(v[0] >= 0 && v[0] < kSenders) << at;
    EXPECT_EQ(v[1], expected[v[0]]++) << at;
    EXPECT_TRUE(v[2] == v[0] && v[4] == v[0] && v[6] == v[0] && v[3] == v[1] && v[5] == v[1]);
  }
  EXPECT_EQ(log.lines(), Lines{});
}

// ---- many objects

enum class Kind { kData, kControl, kServer };
struct ManyCase {
  Kind kind;
  bool client;
};

void PrintTo(const ManyCase& c, std::ostream* out) {
  static const char* const kNames[] = {"data", "control", "server"};
  *out << kNames[static_cast<int>(c.kind)] << (c.client ? " with a client" : " without a client");
}

class ManyObjectsTest : public ::testing::TestWithParam<ManyCase> {};

TEST_P(ManyObjectsTest, DescriptorsAndThreadsReturnToWhereTheyWere) {
  constexpr int kObjects = 1000;
  const ManyCase param = GetParam();
  TempDir dir;
  LogCapture log;
  const std::string path = dir.file("s");
  int port = hixutil_test::FreeUdpPort();
  auto life = [&] {
    switch (param.kind) {
      case Kind::kData:
        return param.client ? DataWithClient(path) : DataWithoutClient(path);
      case Kind::kControl:
        return param.client ? ControlWithClient(path) : ControlWithoutClient(path);
      case Kind::kServer:
        return param.client ? ServerWithClient(&port) : ServerWithoutClient(&port);
    }
  };
  life();  // warm-up: what a runtime opens once belongs to the baseline
  log.clear();
  Baseline baseline;
  for (int i = 0; i < kObjects && !::testing::Test::HasFatalFailure(); ++i) life();
  EXPECT_TRUE(baseline.back()) << baseline.now();
  // A port taken meanwhile by someone else is logged by the failed Start();
  // nothing else may be.
  for (const std::string& line : log.lines()) {
    EXPECT_EQ(line, "W/vek_socket_serv: Start: bind() failed, Address already in use");
  }
}

std::string CaseName(const ::testing::TestParamInfo<ManyCase>& info) {
  static const char* const kNames[] = {"Data", "Control", "Server"};
  return std::string(kNames[static_cast<int>(info.param.kind)]) +
         (info.param.client ? "WithClient" : "WithoutClient");
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, ManyObjectsTest,
    ::testing::Values(ManyCase{Kind::kData, false}, ManyCase{Kind::kData, true},
                      ManyCase{Kind::kControl, false}, ManyCase{Kind::kControl, true},
                      ManyCase{Kind::kServer, false}, ManyCase{Kind::kServer, true}),
    CaseName);

}  // namespace
