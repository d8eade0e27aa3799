#include "socket/socket_test_util.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/temp_dir.h"

// The binaries that use these helpers wrap socket() (see faults.h).
extern "C" int __real_socket(int, int, int);

namespace hixutil_test {
namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point end) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  // poll() takes a negative timeout as "wait forever", so a deadline that has passed must give 0.
  return left > 0 ? static_cast<int>(left) : 0;
}

bool PollIn(int fd, int timeout_ms) {
  pollfd p = {fd, POLLIN, 0};
  int n;
  do {
    n = poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  // poll() also reports a hang-up or an error, so true means that a read will not block, not that
  // there are bytes to read.
  return n > 0;
}

sockaddr_in Loopback(int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

// The entry "." and ".." are skipped with all dot names. For /proc/self/fd the result includes the
// descriptor of the listing itself, which is closed by the time the caller sees its number.
std::set<std::string> DirEntries(const char* path) {
  std::set<std::string> names;
  DIR* dir = opendir(path);
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.insert(entry->d_name);
  }
  closedir(dir);
  return names;
}

// Atomic because the handler runs on whichever thread was signalled while another reads the count.
// It is not reset, so callers compare it with an earlier value.
std::atomic<int> g_signal_count{0};

void CountSignal(int) {
  g_signal_count.fetch_add(1);
}

}  // namespace

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  for (;;) {
    // The condition is tested before the clock, so it runs at least once even with a limit of
    // zero.
    if (condition()) return true;
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string Hex(const std::string& bytes) {
  std::string out;
  char digits[4];
  // The unsigned type matters: a byte such as 0xFF held in a signed char would be passed as -1 and
  // print as more than two digits.
  for (unsigned char c : bytes) {
    snprintf(digits, sizeof(digits), "%02X", c);
    if (!out.empty()) out += ' ';
    out += digits;
  }
  return out;
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // The other object gives its descriptor up before this one takes it, so no two objects close the
  // same number. The descriptor held until now is closed by reset().
  if (this != &other) reset(other.release());
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

Fd ConnectUnix(const std::string& path) {
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108 bytes that Linux gives sun_path, 107
  // characters pass and 108 are refused.
  if (path.size() >= sizeof(address.sun_path)) return Fd();
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Fd connected;
  WaitFor([&] {
    // Each try uses a new socket, since POSIX leaves the state of one whose connect() failed
    // unspecified. A failed one closes when the lambda returns.
    Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      return false;
    }
    connected = std::move(fd);
    return true;
  });
  return connected;
}

std::optional<std::string> ReadExactly(int fd, size_t size, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  std::string out;
  while (out.size() < size) {
    // The end is fixed once at the top, so a sender that trickles single bytes cannot stretch the
    // wait.
    if (!PollIn(fd, RemainingMs(end))) return std::nullopt;
    char buffer[4096];
    // Asks for no more than is missing, so bytes of a following record stay in the socket. For
    // size 5000 the first call asks for 4096 and, if that is filled, the next for 904.
    size_t want = size - out.size() < sizeof(buffer) ? size - out.size() : sizeof(buffer);
    ssize_t n = recv(fd, buffer, want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

bool NothingArrives(int fd, std::chrono::milliseconds quiet) {
  // A peer that closes its end counts as something arriving, because PollIn reports a hang-up too.
  return !PollIn(fd, static_cast<int>(quiet.count()));
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE in
    // the test process.
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SocketDiagnostics() {
  static const bool answered = [] {
    // The real call: NoNetlink() of the fault wrappers must not change the
    // answer.
    Fd fd(__real_socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!fd.valid()) return false;
    struct {
      nlmsghdr header;
      unix_diag_req request;
    } ask = {};
    ask.header.nlmsg_len = sizeof(ask);
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0u;
    if (send(fd.get(), &ask, sizeof(ask), 0) != static_cast<ssize_t>(sizeof(ask))) return false;
    if (!PollIn(fd.get(), 5000)) return false;
    alignas(nlmsghdr) char answer[8192];
    ssize_t n = recv(fd.get(), answer, sizeof(answer), 0);
    auto* first = reinterpret_cast<nlmsghdr*>(answer);
    return n >= static_cast<ssize_t>(sizeof(nlmsghdr)) && first->nlmsg_type != NLMSG_ERROR;
  }();
  return answered;
}

Fd UdpClient() {
  Fd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = Loopback(0);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return Fd();
  return fd;
}

int LocalPort(int fd) {
  sockaddr_in a = {};
  socklen_t length = sizeof(a);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return 0;
  return ntohs(a.sin_port);
}

in_addr LocalAddress(int fd) {
  sockaddr_in a = {};
  socklen_t length = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return a.sin_addr;
}

bool SendDatagram(int fd, int port, const std::string& bytes) {
  sockaddr_in to = Loopback(port);
  // Comparing with the size, not with zero, lets an empty datagram count as sent: 0 == 0.
  return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
         static_cast<ssize_t>(bytes.size());
}

std::optional<Datagram> ReceiveDatagram(int fd, std::chrono::milliseconds limit) {
  if (!PollIn(fd, static_cast<int>(limit.count()))) return std::nullopt;
  char buffer[2048];
  sockaddr_in from = {};
  socklen_t length = sizeof(from);
  // MSG_DONTWAIT keeps the limit even if the datagram that poll() announced is gone by now. A
  // result of 0 is an empty datagram, not an end, and longer ones are cut at 2048 bytes.
  ssize_t n = recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                       &length);
  if (n < 0) return std::nullopt;
  return Datagram{std::string(buffer, static_cast<size_t>(n)), ntohs(from.sin_port)};
}

int FreeUdpPort() {
  Fd probe = UdpClient();
  // The probe closes on return and frees the port, which anyone may then take; StartedServer
  // retries for that reason.
  return probe.valid() ? LocalPort(probe.get()) : 0;
}

namespace {

// Calls `each(fd, port)` for every IPv4 UDP socket of the process.
template <typename Each>
void ForEachUdpSocket(Each each) {
  for (const std::string& name : DirEntries("/proc/self/fd")) {
    int fd = atoi(name.c_str());
    int type = 0;
    socklen_t length = sizeof(type);
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_DGRAM) continue;
    sockaddr_in a = {};
    socklen_t address_length = sizeof(a);
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &address_length) != 0) continue;
    // Addresses of other families may be cut to fit `a`, but the family at its start is still
    // readable and filters them out.
    if (a.sin_family == AF_INET) each(fd, static_cast<int>(ntohs(a.sin_port)));
  }
}

}  // namespace

int FindUdpSocket(int port) {
  int found = -1;
  ForEachUdpSocket([&](int fd, int bound) {
    if (bound == port) found = fd;
  });
  return found;
}

std::set<int> UdpPorts() {
  std::set<int> ports;
  ForEachUdpSocket([&](int, int bound) { ports.insert(bound); });
  return ports;
}

std::unique_ptr<SocketServ> StartedServer(int* port) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    int candidate = FreeUdpPort();
    auto server = std::make_unique<SocketServ>(candidate);
    if (server->Start() == 0) {
      *port = candidate;
      return server;
    }
  }
  return nullptr;
}

bool Register(SocketServ& server, int server_port, int client) {
  constexpr int kProbe = 0x7e57;
  bool registered = WaitFor([&] {
    if (!SendDatagram(client, server_port, "")) return false;
    for (int i = 0; i < 20; ++i) {
      // A full send of 8 bytes does not show who got it, so the probe counts just when it reaches
      // this client from the server's port.
      if (server.SendGesture(kProbe, 0) == 8) {
        auto got = ReceiveDatagram(client, std::chrono::milliseconds(5));
        if (got.has_value() && got->from_port == server_port) return true;
      }
    }
    return false;
  });
  while (ReceiveDatagram(client, std::chrono::milliseconds(20)).has_value()) {
  }
  return registered;
}

std::set<pid_t> Tasks() {
  std::set<pid_t> tasks;
  for (const std::string& name : DirEntries("/proc/self/task")) tasks.insert(atoi(name.c_str()));
  return tasks;
}

std::set<pid_t> TasksSettled() {
  std::atomic<pid_t> helper{0};
  std::thread([&] { helper = CurrentTid(); }).join();
  // The join returns once the thread's id is cleared, before the kernel has
  // reaped it: until then it is still listed (under qemu-user, which wakes
  // the joiner before its host thread ends, for longer).
  WaitFor([&] { return Tasks().count(helper.load()) == 0; });
  return Tasks();
}

pid_t NewTask(const std::set<pid_t>& before) {
  pid_t found = 0;
  WaitFor([&] {
    for (pid_t tid : Tasks()) {
      if (before.count(tid) == 0) {
        found = tid;
        return true;
      }
    }
    return false;
  });
  return found;
}

namespace {

// The fields of thread `tid`'s stat after "tid (comm) ", from the state on;
// empty when it cannot be read.
std::string StatFields(pid_t tid) {
  std::string stat = ReadFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  // A thread name may itself contain ")" or spaces, so the last one ends it: "12 (a) b) S 1" gives
  // "S 1".
  size_t close_paren = stat.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= stat.size()
             ? std::string()
             : stat.substr(close_paren + 2);
}

// utime + stime of thread `tid`, in clock ticks; -1 when it cannot be read.
long CpuTicks(pid_t tid) {
  // The state is field 3, utime 14, stime 15.
  std::istringstream fields(StatFields(tid));
  std::string field;
  long utime = -1, stime = -1;
  // Counting starts at 3 because StatFields has cut the first two fields off. If the text ends
  // early, a time stays -1 and the result is -1.
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = atol(field.c_str());
    if (number == 15) stime = atol(field.c_str());
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

}  // namespace

bool WaitUntilSleeping(pid_t tid) {
  return WaitFor([&] {
    std::string fields = StatFields(tid);
    return !fields.empty() && fields[0] == 'S';
  });
}

long BusyTicks(pid_t tid, std::chrono::milliseconds span) {
  long before = CpuTicks(tid);
  std::this_thread::sleep_for(span);
  long after = CpuTicks(tid);
  return before < 0 || after < 0 ? -1 : after - before;
}

std::string TasksSince(const std::set<pid_t>& before) {
  std::set<pid_t> now = Tasks();
  std::string started, ended;
  for (pid_t tid : now) {
    if (before.count(tid) != 0) continue;
    std::string comm = ReadFile("/proc/self/task/" + std::to_string(tid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    started += (started.empty() ? "" : ", ") + std::to_string(tid) + " (" + comm + ")";
  }
  for (pid_t tid : before) {
    if (now.count(tid) == 0) ended += (ended.empty() ? "" : ", ") + std::to_string(tid);
  }
  return "threads started since and still there: " + (started.empty() ? "none" : started) +
         "; ended since: " + (ended.empty() ? "none" : ended);
}

bool TasksBackTo(const std::set<pid_t>& before) {
  return WaitFor([&] {
    for (pid_t tid : Tasks()) {
      if (before.count(tid) == 0) return false;
    }
    return true;
  });
}

pid_t CurrentTid() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

void SignalThread(pid_t tid, int signal) {
  // tgkill() reaches exactly this thread, where kill() would let the kernel choose any thread that
  // does not block the signal.
  syscall(SYS_tgkill, getpid(), tid, signal);
}

InterruptingSignal::InterruptingSignal() {
  struct sigaction action = {};
  action.sa_handler = &CountSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
  sigaction(kSignal, &action, &previous_);
}

InterruptingSignal::~InterruptingSignal() {
  sigaction(kSignal, &previous_, nullptr);
}

int InterruptingSignal::count() {
  return g_signal_count.load();
}

bool InterruptingSignal::Interrupt(pid_t tid, int times) {
  for (int i = 0; i < times; ++i) {
    if (!WaitUntilSleeping(tid)) return false;
    int before = count();
    SignalThread(tid, kSignal);
    // Pending standard signals of one number merge into one, so each must be counted before the
    // next is sent. `before` is read ahead of the signal so that a quick handler is not missed.
    if (!WaitFor([&] { return count() > before; })) return false;
  }
  return true;
}

NoMoreDescriptors::NoMoreDescriptors() {
  rlimit limit = {};
  getrlimit(RLIMIT_NOFILE, &limit);
  previous_soft_ = limit.rlim_cur;
  // The lowest free descriptor number is the one the next open would take.
  int lowest = dup(STDERR_FILENO);
  close(lowest);
  // The soft limit bounds descriptor numbers, not how many are open. If 7 is the lowest free
  // number, a limit of 7 leaves just 0 to 6, which are all taken; descriptors already open keep
  // working.
  limit.rlim_cur = static_cast<rlim_t>(lowest);
  setrlimit(RLIMIT_NOFILE, &limit);
}

NoMoreDescriptors::~NoMoreDescriptors() {
  rlimit limit = {};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(previous_soft_);
  setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace hixutil_test
