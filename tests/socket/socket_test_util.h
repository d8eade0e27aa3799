// Helpers for the event socket tests: bounded client operations on real
// Unix-domain and loopback UDP sockets, and views of the process's threads
// and descriptors. Every wait has a deadline.
#ifndef HIXUTIL_TESTS_SOCKET_SOCKET_TEST_UTIL_H_
#define HIXUTIL_TESTS_SOCKET_SOCKET_TEST_UTIL_H_

#include <netinet/in.h>
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "hixutil/socket.h"

namespace hixutil_test {

// How long any single wait of a test may take before it counts as failed.
constexpr std::chrono::milliseconds kDeadline{10000};

// Polls `condition` every millisecond until it holds or `limit` has passed.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDeadline);

// "01 00 FF" for the bytes 0x01 0x00 0xFF.
std::string Hex(const std::string& bytes);

// Closes its descriptor on destruction.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();
  void reset(int fd = -1);

 private:
  int fd_;
};

// --- Unix-domain clients

// Connects to the stream socket at `path`, retrying while the worker has not
// begun to listen yet. Invalid Fd when it cannot within the deadline.
Fd ConnectUnix(const std::string& path);
// Reads exactly `size` bytes; nullopt when they do not all come in time or
// the stream ends.
std::optional<std::string> ReadExactly(int fd, size_t size,
                                       std::chrono::milliseconds limit = kDeadline);
// True when nothing arrives on `fd` within `quiet`.
bool NothingArrives(int fd, std::chrono::milliseconds quiet);
// Writes all of `bytes`.
bool WriteAll(int fd, const std::string& bytes);

// True when the kernel answers a dump of the Unix-domain sockets through
// its socket diagnostics (NETLINK_SOCK_DIAG), as a host's does; false where
// it cannot (no CONFIG_UNIX_DIAG, or a user-mode emulator that passes no
// such netlink traffic). Asked once, with nothing of the library's.
bool SocketDiagnostics();

// --- UDP on 127.0.0.1

// A UDP socket bound to 127.0.0.1 on a port the system chooses.
Fd UdpClient();
// The port (host order) a socket is bound to; 0 when unknown.
int LocalPort(int fd);
// The address (network order) a socket is bound to.
in_addr LocalAddress(int fd);
// Sends `bytes` as one datagram to 127.0.0.1:`port`.
bool SendDatagram(int fd, int port, const std::string& bytes);
// The next datagram on `fd`, with the port (host order) it came from.
struct Datagram {
  std::string bytes;
  int from_port;
};
std::optional<Datagram> ReceiveDatagram(int fd, std::chrono::milliseconds limit = kDeadline);
// A UDP port on 127.0.0.1 that was free a moment ago.
int FreeUdpPort();
// The process's UDP socket bound to `port`; -1 when there is none.
int FindUdpSocket(int port);
// The ports of all the process's UDP sockets.
std::set<int> UdpPorts();

// A started server on a free loopback port; retries with another port when
// one is taken meanwhile. Stores the port in `port`.
std::unique_ptr<SocketServ> StartedServer(int* port);
// Makes `client` the server's peer: sends empty datagrams until `probe`
// (a send to the peer) succeeds, then drains what the probes delivered.
bool Register(SocketServ& server, int server_port, int client);

// --- threads and descriptors of this process

std::set<pid_t> Tasks();
// Tasks(), taken once any helper thread that a runtime starts along with a
// process's first thread (ThreadSanitizer has one) is running, so that the
// next new thread is the one the test started, and once the thread started
// for that has left the list.
std::set<pid_t> TasksSettled();
// The threads now that are not in `before`, as "TID (NAME)" each; and those
// of `before` that have ended. For a failure's message.
std::string TasksSince(const std::set<pid_t>& before);
// Waits until every thread of the process is one of `before`: whatever
// started since has ended. A thread of `before` that has ended meanwhile is
// no leak: a thread joined just before `before` was taken may still have
// been listed then (under qemu-user for longer than natively).
bool TasksBackTo(const std::set<pid_t>& before);
// Waits for a thread that is not in `before` and returns its id (0 on
// timeout).
pid_t NewTask(const std::set<pid_t>& before);
// Waits until thread `tid` sleeps in the kernel (state S).
bool WaitUntilSleeping(pid_t tid);
// Clock ticks that thread `tid` spends on a CPU during `span`.
long BusyTicks(pid_t tid, std::chrono::milliseconds span);
pid_t CurrentTid();
// Sends `signal` to thread `tid` of this process.
void SignalThread(pid_t tid, int signal);

// While alive, SIGUSR1 runs a handler that only counts, installed without
// SA_RESTART, so that a blocking call it interrupts fails with EINTR.
class InterruptingSignal {
 public:
  static constexpr int kSignal = SIGUSR1;
  InterruptingSignal();
  ~InterruptingSignal();
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;
  // Handler runs so far.
  static int count();
  // Sends the signal to `tid` `times` times, each once `tid` sleeps again,
  // and waits until all were handled. False if any step timed out.
  static bool Interrupt(pid_t tid, int times);

 private:
  struct sigaction previous_;
};

// While alive, the process may open no further descriptor.
class NoMoreDescriptors {
 public:
  NoMoreDescriptors();
  ~NoMoreDescriptors();
  NoMoreDescriptors(const NoMoreDescriptors&) = delete;
  NoMoreDescriptors& operator=(const NoMoreDescriptors&) = delete;

 private:
  unsigned long long previous_soft_;
};

}  // namespace hixutil_test

#endif  // HIXUTIL_TESTS_SOCKET_SOCKET_TEST_UTIL_H_
