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
//
// Senders take no lock. Each one counts itself in `senders_` before it
// looks at the client descriptor and out after its last write; the
// destructor takes the descriptor away first and closes it only once the
// count is 0. Both sides use sequentially consistent operations, so either
// the destructor sees the sender counted or the sender sees no descriptor:
// a send never reaches a descriptor number that the process has reused.
// Every send is bounded in time, so that wait is too.

#include <android/log.h>
#include <errno.h>
#include <sched.h>
#include <stddef.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iterator>

#include "hixutil/socket.h"
#include "hixutil/wire.h"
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
      senders_(0),
      send_wait_ms_(0),
      stalled_(false),
      given_up_fd_(-1) {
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
  // A socket file left by an earlier run would make bind() fail.
  unlink(address.sun_path);
}

UnSocket::~UnSocket() {
  // The subclasses have stopped the worker already; this only covers a
  // subclass that did not.
  stop_worker(nullptr);
  int given_up = given_up_fd_.exchange(-1);
  if (given_up >= 0) close(given_up);
  if (socket_fd >= 0) close(socket_fd);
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
  // The family field and the path characters, without the terminating NUL.
  socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + strlen(address.sun_path));
  if (bind(socket_fd, reinterpret_cast<sockaddr const*>(&address), length) != 0) {
    __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: bind() failed, %s", "start",
                        strerror(errno));
    return -1;
  }
  owner_ = getpid();
  // Set before the worker exists: a callback on it may destroy the object
  // before pthread_create() has returned, and its destructor must know that
  // it runs on the worker. Nothing here touches the object after a
  // successful pthread_create().
  worker_running_ = true;
  int result = pthread_create(&thread, nullptr, &UnSocket::run_worker, this);
  if (result != 0) {
    // Undone, so that a later start() can bind the path again.
    worker_running_ = false;
    close(socket_fd);
    socket_fd = -1;
    unlink(address.sun_path);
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
  if (listen(socket_fd, kListenBacklog) != 0) {
    if (!stopping()) {
      __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: listen() failed, %s", "thread_func",
                          strerror(errno));
    }
    return -1;
  }
  int fd = -1;
  for (;;) {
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
  return stopping() ? -1 : 0;
}

void UnSocket::stop_worker(std::atomic<int>* client) {
  // In a forked child neither the worker nor the parent's senders exist;
  // the counts and the shared sockets are the parent's business.
  bool elsewhere = owner_ != 0 && owner_ != getpid();
  if (worker_running_ && !elsewhere) {
    stopping_.store(true);
    if (socket_fd >= 0) shutdown(socket_fd, SHUT_RDWR);  // ends accept()
    int fd = client != nullptr ? client->load() : -1;
    // Ends the control loop's recv() and any send waiting for room.
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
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
  int fd = client->exchange(-1);
  if (!elsewhere) {
    while (senders_.load() != 0) sched_yield();
  }
  if (fd >= 0) close(fd);
}

int UnSocket::send_record(std::atomic<int>& client, unsigned char const* record, size_t size,
                          char const* operation) {
  senders_.fetch_add(1);
  int fd = client.load();
  if (fd < 0) {
    senders_.fetch_sub(1, std::memory_order_release);
    return -1;
  }
  hixutil::RecordResult result =
      hixutil::WriteRecord(fd, record, size, send_wait_ms_.load(std::memory_order_relaxed));
  if (result.fate == hixutil::RecordFate::kTorn) {
    // The reader would see every later record shifted: give the client up.
    // The descriptor stays open (another send may still use it) until the
    // destructor; later sends find no client.
    int expected = fd;
    if (client.compare_exchange_strong(expected, -1)) {
      shutdown(fd, SHUT_RDWR);
      given_up_fd_.store(fd);
    }
  }
  // A send that the destructor woke is not the client's failure.
  if (result.fate == hixutil::RecordFate::kSent || !stopping()) {
    hixutil::ReportRecord(result, stalled_, operation);
  }
  senders_.fetch_sub(1, std::memory_order_release);
  bool written = result.fate == hixutil::RecordFate::kSent;
  return written || result.fate == hixutil::RecordFate::kFailed ? result.value : -1;
}

// ------------------------------------------------------------ DataUnSocket

DataUnSocket::DataUnSocket(char const* socket_path) : UnSocket(socket_path), client_fd(-1) {}

DataUnSocket::~DataUnSocket() {
  stop_worker(&client_fd);
}

int DataUnSocket::thread_func() {
  return accept_client(client_fd);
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
  if (accept_client(client_fd) != 0) return -1;
  if (on_connect != nullptr && !run_callback(on_connect)) return -1;
  int fd = client_fd.load();
  for (;;) {
    // MSG_WAITALL still returns early when a signal arrives after part of a
    // message, so the loop keeps what came and waits for the rest; a
    // message is applied only once it is whole.
    unsigned char message[hixutil::wire::kControlSize];
    size_t received = 0;
    while (received < sizeof(message)) {
      // A clean end of stream leaves errno alone; clearing it keeps the
      // line below from naming an error of some earlier call.
      errno = 0;
      ssize_t n = recv(fd, message + received, sizeof(message) - received, MSG_WAITALL);
      if (n < 0 && errno == EINTR && !stopping()) continue;
      if (n <= 0) {
        if (!stopping()) {
          __android_log_print(ANDROID_LOG_ERROR, kUnSocketTag, "%s: recv() failed, %s",
                              "thread_func", strerror(errno));
        }
        return -1;
      }
      received += static_cast<size_t>(n);
    }
    hixutil::wire::ControlMessage control = hixutil::wire::DecodeControl(message);
    StoreTarget(config.flag1, control.flag1);
    StoreTarget(config.flag2, control.flag2);
    StoreTarget(config.flag3, control.flag3);
    StoreTarget(config.number, control.number);
  }
}
