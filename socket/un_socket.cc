// The Unix-domain event sockets.
//
// The worker's life belongs to UnSocket: start() creates it, stop_worker()
// wakes it with shutdown() on whatever it waits on (the listening socket in
// accept, the client socket in the control loop) and joins it. Descriptors
// are closed only after that join, so a worker never waits on or reads
// through a descriptor that has been closed or reused. shutdown() is
// sticky: a worker that reaches its wait only after the wake-up returns
// from it at once. shutdown() acts on the socket itself, which a forked
// child shares with its parent, so only the process that started the
// worker uses it; any other process only closes its own descriptors.
// A socket handed over by the init system is the exception: the init
// system may listen on it after this process, so its worker waits in
// poll() beside a wake-up pipe of its own, and the pipe, not shutdown(),
// ends that wait.
//
// Senders take send_mutex_ for the whole of a record, so that records of
// several threads never interleave, even when the kernel takes one in
// pieces. Uncontended it costs no system call; a sender waits behind
// another only as long as that one's record takes, which is bounded (see
// WriteRecord). The senders look at the client under it, and whoever takes
// a client away from them (a send that finds it lost, the worker when it
// leaves, the destructor) does so under it too; so no send ever writes to
// a descriptor that has been closed, let alone one the process has reused.
//
// A client that a send gives up is shut down but stays open: the worker
// may still wait on it. The worker closes it when it moves on to the next
// client, else the destructor does.

#include <android/log.h>
#include <errno.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <iterator>

#include "hixutil/socket.h"
#include "hixutil/wire.h"
#include "socket/inherited_socket.h"
#include "socket/stream_send.h"

using hixutil::kUnSocketTag;

namespace {

constexpr int kListenBacklog = 5;

// Stores one control target as a single atomic store of its own width, so
// that a daemon reading it with __atomic_load_n never races the worker. A
// null target is skipped rather than written through.
template <typename T>
void StoreTarget(T* target, T value) {
  if (target != nullptr) __atomic_store_n(target, value, __ATOMIC_RELEASE);
}

// What a path holds, for the constructor (which removes only a stale
// socket) and for the line of a bind() that finds the path taken.
enum class PathHolds { kNothing, kStaleSocket, kLiveSocket, kOther };

PathHolds Examine(sockaddr_un const& address, socklen_t length) {
  struct stat st;
  if (lstat(address.sun_path, &st) != 0)
    return errno == ENOENT ? PathHolds::kNothing : PathHolds::kOther;
  if (!S_ISSOCK(st.st_mode)) return PathHolds::kOther;
  // Only a refused connect proves that nobody listens. A full backlog
  // (EAGAIN), a connect that succeeds, or one we may not make leaves it
  // counted as live.
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (probe < 0) return PathHolds::kLiveSocket;
  int result = connect(probe, reinterpret_cast<sockaddr const*>(&address), length);
  int error = errno;
  close(probe);
  return result != 0 && error == ECONNREFUSED ? PathHolds::kStaleSocket : PathHolds::kLiveSocket;
}

// The family field and the path characters, without the terminating NUL.
socklen_t AddressLength(sockaddr_un const& address) {
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + strlen(address.sun_path));
}

// A write error after which the client will never read again.
bool ClientGone(int error) {
  return error == EPIPE || error == ECONNRESET || error == ENOTCONN;
}

}  // namespace

// ---------------------------------------------------------------- UnSocket

UnSocket::UnSocket(char const* socket_path)
    : socket_fd(-1),
      address(),
      thread(),
      worker_running_(false),
      path_refused_("null"),
      owner_(0),
      destroyed_flag_(nullptr),
      stopping_(false),
      send_wait_ms_(0),
      senders_(0),
      given_up_fd_(-1),
      socket_mode_(-1),
      socket_group_(static_cast<gid_t>(-1)),
      accept_next_(false),
      last_line_ms_(hixutil::kNoLineYet),
      lines_held_(0),
      handed_over_(nullptr) {
  // The zeroed address (family 0) marks an object without a path.
  if (socket_path == nullptr) {
    __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: socket_path is null", "UnSocket");
    return;
  }
  // Cutting the path would name (and remove) a file the caller never named;
  // an empty one would bind a name in the abstract namespace that no client
  // finds.
  const size_t length = strnlen(socket_path, sizeof(address.sun_path));
  if (length == 0 || length >= sizeof(address.sun_path)) {
    path_refused_ = length == 0 ? "empty" : "too long";
    __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: socket_path is %s", "UnSocket",
                        path_refused_);
    return;
  }
  path_refused_ = nullptr;
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, socket_path);
  // A socket file left by an earlier run would make bind() fail. Anything
  // else at the path is someone's: a running daemon's socket, a file kept
  // there, or one that the init system made and hands over.
  if (!hixutil::IsHandedOverPath(address.sun_path) &&
      Examine(address, AddressLength(address)) == PathHolds::kStaleSocket) {
    unlink(address.sun_path);
  }
}

UnSocket::~UnSocket() {
  // The subclasses have stopped the worker already; this only covers a
  // subclass that did not.
  stop_worker(nullptr);
  int given_up = given_up_fd_.exchange(-1);
  if (given_up >= 0) close(given_up);
  if (socket_fd >= 0) close(socket_fd);
  delete handed_over_;
}

int UnSocket::start() {
  if (address.sun_family != AF_UNIX) {
    __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: socket_path is %s", "start",
                        path_refused_ != nullptr ? path_refused_ : "null");
    return -1;
  }
  // A second worker would lose the first one's handle, so it could never be
  // joined.
  if (worker_running_) {
    __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: already started", "start");
    return -1;
  }
  if (handed_over_ != nullptr) {
    // Taken once; a start() retried after a failed thread creation serves
    // on what the first one took. Its mode and owner are the init system's.
    if (socket_fd < 0) socket_fd = handed_over_->Take(address.sun_path);
    if (socket_fd < 0) return -1;
  } else {
    // A socket left open by an earlier failed bind is replaced, not leaked.
    if (socket_fd >= 0) {
      close(socket_fd);
      socket_fd = -1;
    }
    socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) {
      __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: socket() failed, %s", "start",
                          strerror(errno));
      return -1;
    }
    socklen_t length = AddressLength(address);
    if (bind(socket_fd, reinterpret_cast<sockaddr const*>(&address), length) != 0) {
      int error = errno;
      PathHolds holds = error == EADDRINUSE ? Examine(address, length) : PathHolds::kNothing;
      const char* what = holds == PathHolds::kLiveSocket ? " (a live socket is at the path)"
                         : holds == PathHolds::kOther
                             ? " (a file that is not a socket is at the path)"
                             : "";
      __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: bind() failed, %s%s", "start",
                          strerror(error), what);
      return -1;
    }
    // Before listen(): until then every connect is refused, so no client
    // gets in under the mask's mode.
    const char* failed = nullptr;
    if (socket_group_ != static_cast<gid_t>(-1) &&
        lchown(address.sun_path, static_cast<uid_t>(-1), socket_group_) != 0) {
      failed = "chown";
    } else if (socket_mode_ >= 0 &&
               chmod(address.sun_path, static_cast<mode_t>(socket_mode_)) != 0) {
      failed = "chmod";
    }
    if (failed != nullptr) {
      __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: %s() failed, %s", "start", failed,
                          strerror(errno));
      close(socket_fd);
      socket_fd = -1;
      unlink(address.sun_path);
      return -1;
    }
  }
  owner_ = getpid();
  // Set before the worker exists: a callback on it may destroy the object
  // before pthread_create() has returned, and its destructor must know that
  // it runs on the worker. Nothing here touches the object after a
  // successful pthread_create().
  worker_running_ = true;
  int result = pthread_create(&thread, nullptr, &UnSocket::run_worker, this);
  if (result != 0) {
    // Undone, so that a later start() can bind the path again. A
    // handed-over socket is kept for that start(): it cannot be taken twice.
    worker_running_ = false;
    if (handed_over_ == nullptr) {
      close(socket_fd);
      socket_fd = -1;
      unlink(address.sun_path);
    }
    return result;
  }
  return 0;
}

int UnSocket::get_scoket_fd() {
  return socket_fd;
}

void UnSocket::set_send_wait(int milliseconds) {
  send_wait_ms_.store(milliseconds > 0 ? milliseconds : 0, std::memory_order_relaxed);
}

void UnSocket::set_socket_mode(mode_t mode, gid_t group) {
  socket_mode_ = static_cast<int>(mode & 07777);
  socket_group_ = group;
}

void UnSocket::set_accept_next_client(bool enabled) {
  accept_next_.store(enabled);
}

int UnSocket::use_init_socket(char const* name) {
  if (worker_running_ || socket_fd >= 0) {
    __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: already started", "use_init_socket");
    return -1;
  }
  delete handed_over_;
  handed_over_ = name != nullptr ? new hixutil::HandedOverSocket(name) : nullptr;
  return 0;
}

void* UnSocket::run_worker(void* self) {
  // The object may be gone once thread_func() returns (a callback may have
  // destroyed it), so nothing here touches it afterwards.
  static_cast<UnSocket*>(self)->thread_func();
  return nullptr;
}

bool UnSocket::stopping() const {
  return stopping_.load();
}

bool UnSocket::run_callback(void (*callback)()) {
  bool destroyed = false;
  destroyed_flag_ = &destroyed;
  callback();
  if (destroyed) return false;
  destroyed_flag_ = nullptr;
  return true;
}

int UnSocket::accept_client(std::atomic<int>& client) {
  // A handed-over socket listens already, with the init system's backlog.
  if (handed_over_ == nullptr && listen(socket_fd, kListenBacklog) != 0) {
    if (!stopping()) {
      __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: listen() failed, %s", "thread_func",
                          strerror(errno));
    }
    return -1;
  }
  int fd = -1;
  for (;;) {
    // The init system may go on listening on a handed-over socket after
    // this process, so it is not shut down to end the wait: its own
    // wake-up ends it instead.
    if (handed_over_ != nullptr && !handed_over_->WaitForConnection(socket_fd)) break;
    sockaddr_un peer;
    socklen_t peer_length = sizeof(peer);
    fd = accept4(socket_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
    // A signal is no reason to give up the client; the destructor's wake-up
    // is.
    if (fd < 0 && errno == EINTR && !stopping()) continue;
    break;
  }
  int accept_errno = errno;
  // Sequentially consistent on both sides: either stop_worker() sees this
  // descriptor and shuts it down, or the check below sees the stop.
  client.store(fd);
  if (fd < 0) {
    if (!stopping()) {
      __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: accept() failed, %s", "thread_func",
                          strerror(accept_errno));
    }
    return -1;
  }
  return stopping() ? -1 : fd;
}

bool UnSocket::accepts_next_client() const {
  return accept_next_.load();
}

bool UnSocket::next_client(std::atomic<int>& client, int fd) {
  if (!accepts_next_client() || stopping()) return false;
  {
    // From here on no send reaches `fd`; a send under way ends first.
    std::lock_guard<std::mutex> senders(send_mutex_);
    int expected = fd;
    client.compare_exchange_strong(expected, -1);
    expected = fd;
    given_up_fd_.compare_exchange_strong(expected, -1);
  }
  {
    std::lock_guard<std::mutex> lock(client_mutex_);
    close(fd);
  }
  return !stopping();
}

void UnSocket::stop_worker(std::atomic<int>* client) {
  // In a forked child neither the worker nor the parent's senders exist,
  // and a lock may have been held by one of the parent's threads at the
  // fork; the shared sockets are the parent's business.
  bool elsewhere = owner_ != 0 && owner_ != getpid();
  if (worker_running_ && !elsewhere) {
    stopping_.store(true);
    if (handed_over_ != nullptr) {
      handed_over_->Wake();
    } else if (socket_fd >= 0) {
      shutdown(socket_fd, SHUT_RDWR);  // ends accept()
    }
    {
      // Ends the worker's wait on its client and any send waiting for room.
      // Under the lock, so that the worker cannot close the descriptor
      // between the look and the shutdown.
      std::lock_guard<std::mutex> lock(client_mutex_);
      int fd = client != nullptr ? client->load() : -1;
      if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    if (pthread_equal(pthread_self(), thread)) {
      // Destroyed from a callback on the worker: the worker learns it when
      // the callback returns and ends without touching the object.
      if (destroyed_flag_ != nullptr) *destroyed_flag_ = true;
      pthread_detach(thread);
    } else {
      pthread_join(thread, nullptr);
    }
  }
  worker_running_ = false;
  if (client == nullptr) return;
  int fd = -1;
  if (elsewhere) {
    fd = client->exchange(-1);
  } else {
    // Waits for a send under way, which the shutdown above cut short.
    {
      std::lock_guard<std::mutex> senders(send_mutex_);
      fd = client->exchange(-1);
    }
    // A send that began before the exchange may still be on its way to
    // the lock; it finds no client there.
    while (senders_.load() != 0) sched_yield();
  }
  if (fd >= 0) close(fd);
}

void UnSocket::give_up(std::atomic<int>& client, int fd) {
  // The reader would see every later record shifted, or reads no more:
  // later sends find no client. The descriptor stays open, as the worker
  // may wait on it, until the worker moves on or the destructor.
  client.store(-1);
  shutdown(fd, SHUT_RDWR);
  given_up_fd_.store(fd);
}

int UnSocket::send_record(std::atomic<int>& client, unsigned char const* record, size_t size,
                          char const* operation) {
  // Counted before its first look at the object: the destructor waits for
  // the count to fall to 0 once it has taken the client away.
  senders_.fetch_add(1);
  int result = send_counted(client, record, size, operation);
  senders_.fetch_sub(1, std::memory_order_release);
  return result;
}

int UnSocket::send_counted(std::atomic<int>& client, unsigned char const* record, size_t size,
                           char const* operation) {
  if (client.load() < 0) return -1;
  int wait_ms = send_wait_ms_.load(std::memory_order_relaxed);
  std::unique_lock<std::mutex> one_at_a_time(send_mutex_, std::defer_lock);
  if (wait_ms == 0) {
    one_at_a_time.lock();
  } else if (!one_at_a_time.try_lock()) {
    // Behind other senders, a send that may wait gives them no more than
    // its own wait, polled in steps of a millisecond (a timed lock would
    // do, but the thread checker used in testing cannot follow one).
    int64_t until = hixutil::MonotonicMs() + wait_ms;
    while (!one_at_a_time.try_lock()) {
      if (hixutil::MonotonicMs() >= until) {
        hixutil::ReportRecord({hixutil::RecordFate::kDropped, -1, EAGAIN}, last_line_ms_,
                              lines_held_, operation, hixutil::MonotonicMs());
        return -1;
      }
      timespec step = {0, 1000 * 1000};
      nanosleep(&step, nullptr);
    }
  }
  int fd = client.load();
  if (fd < 0) return -1;
  hixutil::RecordResult result = hixutil::WriteRecord(fd, record, size, wait_ms);
  bool lost = result.fate == hixutil::RecordFate::kTorn ||
              (result.fate == hixutil::RecordFate::kFailed && ClientGone(result.error));
  if (lost) give_up(client, fd);
  one_at_a_time.unlock();
  // A send that the destructor woke is not the client's failure.
  if (result.fate != hixutil::RecordFate::kSent && !stopping()) {
    hixutil::ReportRecord(result, last_line_ms_, lines_held_, operation, hixutil::MonotonicMs());
  }
  if (result.fate == hixutil::RecordFate::kSent) return result.value;
  return result.fate == hixutil::RecordFate::kFailed ? result.value : -1;
}

// ------------------------------------------------------------ DataUnSocket

DataUnSocket::DataUnSocket(char const* socket_path) : UnSocket(socket_path), client_fd(-1) {}

DataUnSocket::~DataUnSocket() {
  stop_worker(&client_fd);
}

int DataUnSocket::thread_func() {
  for (;;) {
    int fd = accept_client(client_fd);
    if (fd < 0) return -1;
    // The client sends nothing; a receive ends when it leaves, when a send
    // gives it up, or when the destructor wakes the worker.
    if (!accepts_next_client()) return 0;
    char ignored[64];
    for (;;) {
      ssize_t n = recv(fd, ignored, sizeof(ignored), 0);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
    if (!next_client(client_fd, fd)) return 0;
  }
}

int DataUnSocket::send_point(long a1, long a2, long a3, long a4, long a5, long a6, long a7) {
  using hixutil::wire::Low32;
  int32_t const fields[] = {Low32(a1), Low32(a2), Low32(a3), Low32(a4),
                            Low32(a5), Low32(a6), Low32(a7)};
  unsigned char record[hixutil::wire::kPointSize];
  size_t size = hixutil::wire::Encode(hixutil::wire::kPoint, fields, record);
  return send_record(client_fd, record, size, "send_point");
}

// --------------------------------------------------------- ControlUnSocket

ControlUnSocket::ControlUnSocket(char const* socket_path, dynamic_config config,
                                 void (*on_connect)())
    : UnSocket(socket_path), config(config), client_fd(-1), on_connect(on_connect) {}

ControlUnSocket::~ControlUnSocket() {
  stop_worker(&client_fd);
}

dynamic_config ControlUnSocket::get_config() {
  return config;
}

int ControlUnSocket::send_event(int a1, int a2, int a3) {
  int32_t const fields[] = {a1, a2, a3};
  unsigned char record[hixutil::wire::kEventSize];
  size_t size = hixutil::wire::Encode(hixutil::wire::kEvent, fields, record);
  return send_record(client_fd, record, size, "send_event");
}

int ControlUnSocket::thread_func() {
  for (;;) {
    int fd = accept_client(client_fd);
    if (fd < 0) return -1;
    if (on_connect != nullptr && !run_callback(on_connect)) return -1;
    // Each client's messages start afresh.
    for (;;) {
      // MSG_WAITALL still returns early when a signal arrives after part of
      // a message, so the loop keeps what came and waits for the rest; a
      // message is applied only once it is whole.
      unsigned char message[hixutil::wire::kControlSize];
      size_t received = 0;
      ssize_t n = 0;
      while (received < sizeof(message)) {
        // A clean end of stream leaves errno alone; clearing it keeps the
        // line below from naming an error of some earlier call.
        errno = 0;
        n = recv(fd, message + received, sizeof(message) - received, MSG_WAITALL);
        if (n < 0 && errno == EINTR && !stopping()) continue;
        if (n <= 0) break;
        received += static_cast<size_t>(n);
      }
      if (n <= 0) {
        if (!stopping()) {
          __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: recv() failed, %s",
                              "thread_func", strerror(errno));
        }
        break;
      }
      hixutil::wire::ControlMessage control = hixutil::wire::DecodeControl(message);
      StoreTarget(config.flag1, control.flag1);
      StoreTarget(config.flag2, control.flag2);
      StoreTarget(config.flag3, control.flag3);
      StoreTarget(config.number, control.number);
    }
    if (!next_client(client_fd, fd)) return -1;
  }
}
