// Init sockets: the listening sockets that the init system hands over.
//
// Android's init creates each `socket` of a service, sets its mode, owner
// and label, and passes it to the service as ANDROID_SOCKET_<name>. systemd
// passes the sockets of a socket unit as descriptors 3, 4, ... with
// LISTEN_PID (the process they are meant for: a child that inherited the
// variables is not it), LISTEN_FDS (how many) and LISTEN_FDNAMES (their
// names, in order, colon-separated).
//
// A socket is taken once. Android's variable is removed. systemd's names
// several sockets at once, possibly for several objects of the daemon, so
// the taken socket's name is blanked in LISTEN_FDNAMES (nothing finds a
// blank name), and once every name is blank all three variables are
// removed, as sd_listen_fds(1) would have. The taken descriptor is marked
// close-on-exec, so that no program the daemon runs holds it either.

#include "socket/init_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <utility>
#include <vector>

#include "socket/tags.h"

#define HIXUTIL_LOG_TAG ::hixutil::kUnSocketTag
#include "util/log.h"

extern char** environ;

namespace hixutil {
namespace {

constexpr char kAndroidPrefix[] = "ANDROID_SOCKET_";
constexpr int kFirstListenFd = 3;

// A whole decimal number of 0 to INT_MAX, or -1.
int DescriptorNumber(char const* text) {
  if (text == nullptr || *text < '0' || *text > '9') return -1;
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  return errno == 0 && *end == '\0' && value <= INT_MAX ? static_cast<int>(value) : -1;
}

std::vector<std::string> Split(std::string const& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  for (;;) {
    size_t end = text.find(separator, begin);
    parts.push_back(text.substr(begin, end - begin));
    if (end == std::string::npos) return parts;
    begin = end + 1;
  }
}

// The systemd variables as they stand for this process.
struct ListenSet {
  bool present = false;            // LISTEN_FDS is set
  std::string fault;               // why the set cannot be used; empty when it can
  std::vector<std::string> names;  // one per descriptor, from kFirstListenFd on
};

ListenSet ReadListenSet() {
  ListenSet set;
  char const* fds = getenv("LISTEN_FDS");
  if (fds == nullptr) return set;
  set.present = true;
  char const* pid_text = getenv("LISTEN_PID");
  int pid = DescriptorNumber(pid_text);
  if (pid != static_cast<int>(getpid())) {
    set.fault = std::string("LISTEN_PID is '") + (pid_text != nullptr ? pid_text : "") +
                "', not this process (" + std::to_string(getpid()) + ")";
    return set;
  }
  int count = DescriptorNumber(fds);
  if (count < 0 || count > INT_MAX - kFirstListenFd) {
    set.fault = std::string("LISTEN_FDS is not a count: '") + fds + "'";
    return set;
  }
  char const* names = getenv("LISTEN_FDNAMES");
  if (names != nullptr) set.names = Split(names, ':');
  if (set.names.size() != static_cast<size_t>(count)) {
    set.fault = "LISTEN_FDNAMES names " + std::to_string(set.names.size()) +
                " descriptors, LISTEN_FDS counts " + std::to_string(count);
    set.names.clear();
  }
  return set;
}

// The path `fd` is bound to, in `path`. False when `fd` is no socket or has
// no address; `path` is empty for a socket bound to no path.
bool BoundPath(int fd, std::string* path) {
  sockaddr_un bound;
  memset(&bound, 0, sizeof(bound));
  socklen_t length = sizeof(bound);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      bound.sun_family != AF_UNIX) {
    return false;
  }
  size_t size =
      length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
  // A name in the abstract namespace begins with a NUL: no path.
  path->assign(bound.sun_path, strnlen(bound.sun_path, size));
  return true;
}

// One socket option as an int; false (errno set) when it cannot be read.
bool SocketOption(int fd, int option, int* value) {
  socklen_t length = sizeof(*value);
  return getsockopt(fd, SOL_SOCKET, option, value, &length) == 0;
}

// Why `fd` cannot serve as the listening socket at `path`; empty when it can.
std::string Refusal(int fd, char const* path) {
  if (fcntl(fd, F_GETFD) < 0) return "is not open";
  struct stat st;
  if (fstat(fd, &st) != 0) return std::string("fstat() failed, ") + strerror(errno);
  if (!S_ISSOCK(st.st_mode)) return "is not a socket";
  // Each check, in order, with what it wants and the words for a mismatch.
  struct Check {
    int option;
    int wanted;
    char const* mismatch;
  };
  static Check const kChecks[] = {
      {SO_DOMAIN, AF_UNIX, "is not a Unix-domain socket"},
      {SO_TYPE, SOCK_STREAM, "is not a stream socket"},
      {SO_ACCEPTCONN, 1, "is not listening"},
  };
  for (Check const& check : kChecks) {
    int value = 0;
    if (!SocketOption(fd, check.option, &value)) {
      return std::string("getsockopt() failed, ") + strerror(errno);
    }
    if (value != check.wanted) return check.mismatch;
  }
  std::string bound;
  if (!BoundPath(fd, &bound)) return std::string("getsockname() failed, ") + strerror(errno);
  if (bound != path) {
    return (bound.empty() ? std::string("is bound to no path") : "is bound to '" + bound + "'") +
           ", not '" + path + "'";
  }
  return std::string();
}

void LogRefusal(std::string const& name, std::string const& why) {
  HIXUTIL_LOG(ANDROID_LOG_ERROR, "start", "handed-over socket %s: %s", name.c_str(), why.c_str());
}

// Forgets the systemd name at `index`.
void ReleaseListenName(ListenSet set, size_t index) {
  set.names[index].clear();
  std::string joined;
  bool any = false;
  for (size_t i = 0; i < set.names.size(); ++i) {
    if (i > 0) joined += ':';
    joined += set.names[i];
    any = any || !set.names[i].empty();
  }
  if (any) {
    setenv("LISTEN_FDNAMES", joined.c_str(), 1);
    return;
  }
  for (char const* variable : {"LISTEN_PID", "LISTEN_FDS", "LISTEN_FDNAMES"}) unsetenv(variable);
}

bool IsBoundTo(int fd, char const* path) {
  std::string bound;
  return fd >= 0 && BoundPath(fd, &bound) && !bound.empty() && bound == path;
}

}  // namespace

InitSocket::InitSocket(std::string name) : name_(std::move(name)), wake_{-1, -1} {}

InitSocket::~InitSocket() {
  for (int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

int InitSocket::Take(char const* path) {
  // Neither convention can carry such a name.
  if (name_.empty() || name_.find_first_of("=:") != std::string::npos) {
    LogRefusal(name_, "not a name the init system can hand a socket over by");
    return -1;
  }
  std::string const android = kAndroidPrefix + name_;
  char const* android_value = getenv(android.c_str());
  ListenSet set;
  size_t index = 0;
  int fd = -1;
  std::string where;
  if (android_value != nullptr) {
    fd = DescriptorNumber(android_value);
    if (fd < 0) {
      LogRefusal(name_, android + " is not a descriptor number: '" + android_value + "'");
      return -1;
    }
    where = android;
  } else {
    set = ReadListenSet();
    if (!set.fault.empty()) {
      LogRefusal(name_, set.fault);
      return -1;
    }
    while (index < set.names.size() && set.names[index] != name_) ++index;
    if (index == set.names.size()) {
      LogRefusal(name_, "neither " + android + " nor LISTEN_FDNAMES names it");
      return -1;
    }
    fd = kFirstListenFd + static_cast<int>(index);
    where = "LISTEN_FDNAMES";
  }
  std::string why = Refusal(fd, path);
  if (!why.empty()) {
    LogRefusal(name_, "descriptor " + std::to_string(fd) + " (" + where + ") " + why);
    return -1;
  }
  if (wake_[0] < 0 && pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
    LogRefusal(name_, std::string("pipe() failed, ") + strerror(errno));
    return -1;
  }
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  if (android_value != nullptr) {
    unsetenv(android.c_str());
  } else {
    ReleaseListenName(set, index);
  }
  return fd;
}

bool InitSocket::WaitForConnection(int listen_fd) {
  pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
    // An error or hang-up on the socket is for accept() to report.
    if (fds[0].revents != 0) return true;
  }
}

void InitSocket::Sleep(int ms) {
  pollfd wake = {wake_[0], POLLIN, 0};
  // A failed wait still pauses, if without the wake-up.
  if (poll(&wake, 1, ms) < 0 && errno != EINTR) {
    timespec pause = {ms / 1000, (ms % 1000) * 1000L * 1000L};
    nanosleep(&pause, nullptr);
  }
}

void InitSocket::Wake() {
  // One byte, never read: the pipe stays readable, so every later wait
  // returns at once. A full pipe is just as readable.
  if (wake_[1] >= 0 && write(wake_[1], "x", 1) < 0) return;
}

namespace {

// IsInitSocketPath() without its guard.
bool NamesAnInitSocket(char const* path) {
  size_t const prefix = sizeof(kAndroidPrefix) - 1;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (strncmp(*entry, kAndroidPrefix, prefix) != 0) continue;
    char const* value = strchr(*entry + prefix, '=');
    if (value != nullptr && IsBoundTo(DescriptorNumber(value + 1), path)) return true;
  }
  ListenSet set = ReadListenSet();
  for (size_t i = 0; i < set.names.size(); ++i) {
    if (!set.names[i].empty() && IsBoundTo(kFirstListenFd + static_cast<int>(i), path)) return true;
  }
  return false;
}

}  // namespace

bool IsInitSocketPath(char const* path) {
  // Reading the names takes memory; without it the answer is the one that
  // removes nothing: bind() then says what is at the path.
  try {
    return NamesAnInitSocket(path);
  } catch (std::bad_alloc const&) {
    return true;
  }
}

}  // namespace hixutil
