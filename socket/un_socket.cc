// The Unix-domain event sockets.
//
// The worker's life belongs to UnSocket::Rep: start() creates it, StopWorker()
// wakes it with shutdown() on whatever it waits on (the listening socket in
// accept, the client socket in the control loop) and joins it. Descriptors
// are closed only after that join, so a worker never waits on or reads
// through a descriptor that has been closed or reused. shutdown() is
// sticky: a worker that reaches its wait only after the wake-up returns
// from it at once. shutdown() acts on the socket itself, which a forked
// child shares with its parent, so only the process that started the
// worker uses it; any other process only closes its own descriptors.
// An init socket (one handed over by the init system) is the exception: the init
// system may listen on it after this process, so its worker waits in
// poll() beside a wake-up pipe of its own, and the pipe, not shutdown(),
// ends that wait.
//
// Senders take the send lock for the whole of a record, so that records of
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
//
// An accept() that fails for a reason that may pass is tried again after a
// pause, which the destructor's wake-up cuts short as it ends any other
// wait of the worker's: the shutdown() of the listening socket makes a
// poll() of it report a hang-up, and an init socket's pipe ends its
// own.
//
// An object that serves several clients at once keeps them in
// socket/clients.cc: there its worker waits on them all, and a send goes to
// each of them under the same send lock.

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <new>

#include "hixutil/socket.h"
#include "hixutil/wire.h"
#include "socket/clients.h"
#include "socket/init_socket.h"
#include "socket/socket_file.h"
#include "socket/stale_socket.h"
#include "socket/stream_send.h"
#include "socket/tags.h"
#include "socket/un_shared.h"
#include "socket/worker.h"

#define HIXUTIL_LOG_TAG ::hixutil::kUnSocketTag
#include "util/log.h"

namespace {

using hixutil::AcceptMayPass;
using hixutil::ClearFd;
using hixutil::ExchangeFd;
using hixutil::kAcceptPauseMs;
using hixutil::LoadFd;
using hixutil::MoreFailures;
using hixutil::StoreFd;
using hixutil::StoreTarget;

constexpr int kListenBacklog = 5;

// The family field and the path characters, without the terminating NUL.
socklen_t AddressLength(sockaddr_un const& address) {
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + strlen(address.sun_path));
}

// ---------------------------------------------------------- UnSocket::Rep

// The socket file's set-up: what set_socket_mode() asked for, and why the
// constructor refused the path, for start()'s line.
struct SocketFileSetup {
  hixutil::FileMode mode = {-1, static_cast<gid_t>(-1)};  // the mask's, the process's group
  const char* path_refused = "null";  // "null", "empty", "too long"; null once accepted
};

// How the worker takes its clients: from the listening socket it made or
// from the init socket, the next one or none once a client has gone, and
// the bound on its failure lines.
struct Accepting {
  // The socket handed over by the init system, when use_init_socket() asked
  // for one.
  std::unique_ptr<hixutil::InitSocket> init_socket;
  std::atomic<bool> next_client{false};  // set_accept_next_client()
  hixutil::LineLimiter lines;            // the worker's accept() lines
};

// The client's side of sending: the lock that keeps records whole, the send
// wait, the senders' failure lines, and a client that a send gave up.
struct Sending {
  // One send at a time, so that records never interleave; the worker and
  // the destructor take it to take a client away from the senders.
  std::mutex lock;
  // Orders the worker's close of a client against the destructor's
  // shutdown() of it, which must never reach a reused descriptor.
  std::mutex client_mutex;
  std::atomic<int> wait_ms{0};       // set_send_wait()
  std::atomic<int> given_up_fd{-1};  // a client a send gave up, open until closed here
  hixutil::LineLimiter lines;        // the senders' failure lines
};

}  // namespace

// Everything of an UnSocket beyond its named fields: the worker, the three
// concerns above, and the clients when it serves several.
struct __attribute__((visibility("hidden"))) UnSocket::Rep {
  explicit Rep(UnSocket& object)
      : object(object),
        clients({sending.lock, sending.client_mutex, sending.lines, accepting.lines, worker}) {}

  // Accepts a client on the listening socket and stores its descriptor in
  // `*client` (-1 when the accept fails). Failures that may pass are
  // retried after a pause, with a line at most once a second; the
  // descriptor, or -1 once the object stops or an accept fails for good.
  int AcceptClient(int* client);
  // The pause between two accepts, cut short when the object stops.
  void PauseWorker(int listen_fd);
  // Called by the worker once client `fd` has gone: takes it from `*client`
  // and the senders and closes it, and true, for the worker to accept the
  // next one. False, touching nothing, in the default mode or once the
  // object is stopping: the worker then ends.
  bool NextClient(int* client, int fd);
  // Runs a callback of the daemon's on the worker. False when the callback
  // destroyed the object: the worker must then return without touching it.
  bool RunCallback(void (*callback)());
  // RunCallback() in the shape the clients' loop calls it.
  static bool RunCallbackOf(void* rep, void (*callback)()) {
    return static_cast<Rep*>(rep)->RunCallback(callback);
  }
  // The several clients' worker loop, on the listening socket.
  int ServeMany(void (*on_connect)(), dynamic_config const* config) {
    return clients.Serve(object.socket_fd, on_connect, config, &RunCallbackOf, this);
  }
  // Wakes the worker out of any wait (on the listening socket or on
  // `*client`) and joins it, waits for the sends under way, then closes the
  // client. Every subclass destructor calls it first, so that the worker
  // never sees the subclass's members go away.
  void StopWorker(int* client);
  // StopWorker(), then the failures of `operation` still held back by the
  // line bound are told (in the process that sent, not in a forked child).
  void Finish(int* client, char const* operation);
  // UnSocket::send_record() once counted among the senders.
  int SendCounted(int* client, unsigned char const* record, size_t size, char const* operation);
  // Gives up client `fd` that a send found lost; called with sending.lock.
  void GiveUp(int* client, int fd);

  static void* RunWorker(void* self);

  bool stopping() const { return worker.stopping(); }
  bool accepts_next_client() const { return accepting.next_client.load(); }

  UnSocket& object;
  hixutil::Worker worker;
  bool* destroyed_flag = nullptr;  // set while a callback runs on the worker
  SocketFileSetup file;
  Accepting accepting;
  Sending sending;
  hixutil::Clients clients;  // after what it borrows
};

void* UnSocket::Rep::RunWorker(void* self) {
  // The object may be gone once thread_func() returns (a callback may have
  // destroyed it), so nothing here touches it afterwards.
  static_cast<UnSocket*>(self)->thread_func();
  return nullptr;
}

bool UnSocket::Rep::RunCallback(void (*callback)()) {
  bool destroyed = false;
  destroyed_flag = &destroyed;
  callback();
  if (destroyed) return false;
  destroyed_flag = nullptr;
  return true;
}

int UnSocket::Rep::AcceptClient(int* client) {
  constexpr char kFunction[] = "thread_func";
  int listen_fd = object.socket_fd;
  int fd = -1;
  int accept_errno = 0;
  for (;;) {
    // The init system may go on listening on an init socket after
    // this process, so it is not shut down to end the wait: its own
    // wake-up ends it instead.
    if (accepting.init_socket == nullptr || accepting.init_socket->WaitForConnection(listen_fd)) {
      sockaddr_un peer;
      socklen_t peer_length = sizeof(peer);
      fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC);
      if (fd >= 0) break;
    }
    accept_errno = errno;
    // The destructor's wake-up ends the worker; a signal is no reason to.
    if (stopping()) break;
    if (accept_errno == EINTR) continue;
    if (!AcceptMayPass(accept_errno)) break;
    int held = 0;
    if (accepting.lines.Admit(hixutil::MonotonicMs(), &held)) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "accept() failed, %s; retrying%s",
                  strerror(accept_errno), MoreFailures(held).text);
    }
    PauseWorker(listen_fd);
  }
  // Either StopWorker() sees this descriptor and shuts it down, or the
  // check below sees the stop.
  StoreFd(client, fd);
  int held = 0;
  if (fd < 0 && !stopping()) {
    // An error that cannot pass: the worker ends.
    held = accepting.lines.Force(hixutil::MonotonicMs());
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "accept() failed, %s%s", strerror(accept_errno),
                MoreFailures(held).text);
  } else if (accepting.lines.Release(hixutil::MonotonicMs(), true, &held)) {
    // The failures held back are told once a client is accepted or the
    // object ends, whichever comes first.
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "accept() failed %d more times since the last line",
                held);
  }
  if (fd < 0) return -1;
  return stopping() ? -1 : fd;
}

void UnSocket::Rep::PauseWorker(int listen_fd) {
  // Cut short by the destructor's wake-up: the init socket's own,
  // or the shutdown() of the listening socket, which makes it report a
  // hang-up (no other event is asked for: a connection that waits would
  // end the pause at once).
  if (accepting.init_socket != nullptr) {
    accepting.init_socket->Sleep(kAcceptPauseMs);
    return;
  }
  pollfd listening = {listen_fd, 0, 0};
  if (poll(&listening, 1, kAcceptPauseMs) < 0 && errno != EINTR) {
    timespec pause = {0, kAcceptPauseMs * 1000L * 1000L};
    nanosleep(&pause, nullptr);
  }
}

bool UnSocket::Rep::NextClient(int* client, int fd) {
  if (!accepts_next_client() || stopping()) return false;
  {
    // From here on no send reaches `fd`; a send under way ends first.
    std::lock_guard<std::mutex> senders(sending.lock);
    ClearFd(client, fd);
    int expected = fd;
    sending.given_up_fd.compare_exchange_strong(expected, -1);
  }
  {
    std::lock_guard<std::mutex> lock(sending.client_mutex);
    close(fd);
  }
  return !stopping();
}

void UnSocket::Rep::StopWorker(int* client) {
  struct Wake {
    Rep* rep;
    int* client;
  } wake = {this, client};
  bool on_worker = worker.Stop(
      object.thread,
      [](void* context) {
        Wake& w = *static_cast<Wake*>(context);
        w.rep->clients.Poke();
        if (w.rep->accepting.init_socket != nullptr) {
          w.rep->accepting.init_socket->Wake();
        } else if (w.rep->object.socket_fd >= 0) {
          shutdown(w.rep->object.socket_fd, SHUT_RDWR);  // ends accept()
        }
        // Ends the worker's wait on its client and any send waiting for
        // room. Under the lock, so that the worker cannot close the
        // descriptor between the look and the shutdown.
        std::lock_guard<std::mutex> lock(w.rep->sending.client_mutex);
        int fd = w.client != nullptr ? LoadFd(w.client) : -1;
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
      },
      &wake);
  // Destroyed from a callback on the worker: the worker learns it when the
  // callback returns and ends without touching the object.
  if (on_worker && destroyed_flag != nullptr) *destroyed_flag = true;
  if (client == nullptr) return;
  int fd = -1;
  if (worker.Elsewhere()) {
    fd = ExchangeFd(client, -1);
  } else {
    // Waits for a send under way, which the shutdown above cut short.
    {
      std::lock_guard<std::mutex> senders(sending.lock);
      fd = ExchangeFd(client, -1);
      clients.ForgetAll();
    }
    // A send that began before the exchange may still be on its way to
    // the lock; it finds no client there.
    worker.AwaitSenders();
  }
  if (fd >= 0) close(fd);
  // The worker has gone: its clients are the destructor's to close.
  clients.CloseAll(worker.Elsewhere());
}

void UnSocket::Rep::Finish(int* client, char const* operation) {
  StopWorker(client);
  if (!worker.Elsewhere()) hixutil::ReportHeld(sending.lines, operation, hixutil::MonotonicMs());
}

void UnSocket::Rep::GiveUp(int* client, int fd) {
  // The reader would see every later record shifted, or reads no more:
  // later sends find no client. The descriptor stays open, as the worker
  // may wait on it, until the worker moves on or the destructor.
  StoreFd(client, -1);
  shutdown(fd, SHUT_RDWR);
  sending.given_up_fd.store(fd);
}

int UnSocket::Rep::SendCounted(int* client, unsigned char const* record, size_t size,
                               char const* operation) {
  bool many = clients.many();
  if (!many && LoadFd(client) < 0) return -1;
  int wait_ms = sending.wait_ms.load(std::memory_order_relaxed);
  std::unique_lock<std::mutex> one_at_a_time(sending.lock, std::defer_lock);
  if (wait_ms == 0) {
    one_at_a_time.lock();
  } else if (!one_at_a_time.try_lock()) {
    // Behind other senders, a send that may wait gives them no more than
    // its own wait, polled in steps of a millisecond (a timed lock would
    // do, but the thread checker used in testing cannot follow one).
    int64_t until = hixutil::MonotonicMs() + wait_ms;
    while (!one_at_a_time.try_lock()) {
      if (hixutil::MonotonicMs() >= until) {
        hixutil::ReportRecord({hixutil::RecordFate::kDropped, -1, EAGAIN}, sending.lines, operation,
                              hixutil::MonotonicMs());
        return -1;
      }
      timespec step = {0, 1000 * 1000};
      nanosleep(&step, nullptr);
    }
  }
  if (many) {
    one_at_a_time.release();  // SendToAll() takes the held lock over
    return clients.SendToAll(record, size, operation);
  }
  int fd = LoadFd(client);
  if (fd < 0) return -1;
  hixutil::RecordResult result = hixutil::WriteRecord(fd, record, size, wait_ms);
  if (hixutil::LosesClient(result)) GiveUp(client, fd);
  one_at_a_time.unlock();
  if (result.fate == hixutil::RecordFate::kSent) {
    // Tells the failures held back, once a second has passed; the look
    // costs no clock reading while there are none.
    if (sending.lines.held() != 0)
      hixutil::ReportRecord(result, sending.lines, operation, hixutil::MonotonicMs());
    return result.value;
  }
  // A send that the destructor woke is not the client's failure.
  if (!stopping()) hixutil::ReportRecord(result, sending.lines, operation, hixutil::MonotonicMs());
  return result.fate == hixutil::RecordFate::kFailed ? result.value : -1;
}

// ---------------------------------------------------------------- UnSocket

UnSocket::UnSocket(char const* socket_path)
    : socket_fd(-1), address(), thread(), rep_(new (std::nothrow) Rep(*this)) {
  constexpr char kFunction[] = "UnSocket";
  // Without its state the object has no address: start() fails, sends
  // return -1.
  if (rep_ == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "out of memory");
    return;
  }
  // The zeroed address (family 0) marks an object without a path.
  if (socket_path == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "socket_path is null");
    return;
  }
  // Cutting the path would name (and remove) a file the caller never named;
  // an empty one would bind a name in the abstract namespace that no client
  // finds.
  const size_t length = strnlen(socket_path, sizeof(address.sun_path));
  if (length == 0 || length >= sizeof(address.sun_path)) {
    rep_->file.path_refused = length == 0 ? "empty" : "too long";
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "socket_path is %s", rep_->file.path_refused);
    return;
  }
  rep_->file.path_refused = nullptr;
  address.sun_family = AF_UNIX;
  strcpy(address.sun_path, socket_path);
  // A socket file left by an earlier run would make bind() fail. Anything
  // else at the path is someone's: a running daemon's socket, a file kept
  // there, or one that the init system made and hands over.
  if (!hixutil::IsInitSocketPath(address.sun_path) &&
      hixutil::ExaminePath(address, AddressLength(address)) == hixutil::PathHolds::kStaleSocket) {
    unlink(address.sun_path);
  }
}

UnSocket::~UnSocket() {
  if (rep_ != nullptr) {
    // The subclasses have stopped the worker already; this only covers a
    // subclass that did not.
    rep_->StopWorker(nullptr);
    int given_up = rep_->sending.given_up_fd.exchange(-1);
    if (given_up >= 0) close(given_up);
  }
  if (socket_fd >= 0) close(socket_fd);
  delete rep_;
}

int UnSocket::start() {
  constexpr char kFunction[] = "start";
  if (rep_ == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "out of memory");
    return -1;
  }
  if (address.sun_family != AF_UNIX) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "socket_path is %s",
                rep_->file.path_refused != nullptr ? rep_->file.path_refused : "null");
    return -1;
  }
  // A second worker would lose the first one's handle, so it could never be
  // joined.
  rep_->worker.JoinEnded(thread);
  if (rep_->worker.running()) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "already started");
    return -1;
  }
  hixutil::InitSocket* init_socket = rep_->accepting.init_socket.get();
  if (init_socket != nullptr) {
    // Taken once; a start() retried after a failed thread creation serves
    // on what the first one took. Its mode and owner are the init system's.
    if (socket_fd < 0) {
      try {
        socket_fd = init_socket->Take(address.sun_path);
      } catch (std::bad_alloc const&) {
        HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "out of memory");
        return -1;
      }
    }
    if (socket_fd < 0) return -1;
  } else {
    // A socket left open by an earlier failed bind is replaced, not leaked.
    if (socket_fd >= 0) {
      close(socket_fd);
      socket_fd = -1;
    }
    socket_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_fd < 0) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "socket() failed, %s", strerror(errno));
      return -1;
    }
    hixutil::FileMode want = rep_->file.mode;
    // The mode the file is created with (less the mask).
    if (want.mode >= 0 && fchmod(socket_fd, static_cast<mode_t>(want.mode)) != 0) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "chmod() failed, %s", strerror(errno));
      close(socket_fd);
      socket_fd = -1;
      return -1;
    }
    socklen_t length = AddressLength(address);
    if (bind(socket_fd, reinterpret_cast<sockaddr const*>(&address), length) != 0) {
      int error = errno;
      hixutil::PathHolds holds = error == EADDRINUSE ? hixutil::ExaminePath(address, length)
                                                     : hixutil::PathHolds::kNothing;
      const char* what =
          holds == hixutil::PathHolds::kLiveSocket ? " (a live socket is at the path)"
          : holds == hixutil::PathHolds::kOther    ? " (a file that is not a socket is at the path)"
                                                   : "";
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "bind() failed, %s%s", strerror(error), what);
      return -1;
    }
    // Before listen(): until then every connect is refused, so no client
    // gets in before the file has all of its mode and group.
    bool ours = true;
    bool ready =
        !want.wanted() || hixutil::FinishFileMode(socket_fd, address.sun_path, want, &ours);
    // Listening before start() returns: a client that connects as soon as
    // it has returned is queued for the worker, not refused.
    if (ready && listen(socket_fd, kListenBacklog) != 0) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "listen() failed, %s", strerror(errno));
      ready = false;
    }
    if (!ready) {
      close(socket_fd);
      socket_fd = -1;
      // Whatever someone put at the path in its place is not ours to remove.
      if (ours) unlink(address.sun_path);
      return -1;
    }
  }
  if (rep_->clients.many()) {
    int error = rep_->clients.MakePoke();
    if (error != 0) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "eventfd() failed, %s", strerror(error));
      if (init_socket == nullptr) {
        close(socket_fd);
        socket_fd = -1;
        unlink(address.sun_path);
      }
      return -1;
    }
  }
  int result = rep_->worker.Start(&thread, &Rep::RunWorker, this);
  // After a successful start the object may be gone already (a callback on
  // the worker may destroy it): nothing touches it then.
  if (result != 0 && init_socket == nullptr) {
    // Undone, so that a later start() can bind the path again. An
    // init socket is kept for that start(): it cannot be taken twice.
    close(socket_fd);
    socket_fd = -1;
    unlink(address.sun_path);
  }
  return result;
}

int UnSocket::get_scoket_fd() {
  return socket_fd;
}

void UnSocket::set_send_wait(int milliseconds) {
  if (rep_ == nullptr) return;
  rep_->sending.wait_ms.store(milliseconds > 0 ? milliseconds : 0, std::memory_order_relaxed);
}

void UnSocket::set_socket_mode(mode_t mode, gid_t group) {
  if (rep_ == nullptr) return;
  rep_->file.mode.mode = static_cast<int>(mode & 07777);
  rep_->file.mode.group = group;
}

void UnSocket::set_accept_next_client(bool enabled) {
  if (rep_ == nullptr) return;
  rep_->accepting.next_client.store(enabled);
}

int UnSocket::set_max_clients(int n) {
  constexpr char kFunction[] = "set_max_clients";
  if (rep_ == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "out of memory");
    return -1;
  }
  if (rep_->worker.running() || socket_fd >= 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "already started");
    return -1;
  }
  if (n < 1) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "%d is not a number of clients (1 or more)", n);
    return -1;
  }
  // The places are made here, once: no send ever allocates.
  if (!rep_->clients.SetMax(n)) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "out of memory");
    return -1;
  }
  return 0;
}

int UnSocket::use_init_socket(char const* name) {
  if (rep_ == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, "use_init_socket", "out of memory");
    return -1;
  }
  if (rep_->worker.running() || socket_fd >= 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, "use_init_socket", "already started");
    return -1;
  }
  // The name is kept as a string: like every allocation of the object's
  // state, one that fails is a logged failure, never an exception.
  try {
    rep_->accepting.init_socket.reset(name != nullptr ? new hixutil::InitSocket(name) : nullptr);
  } catch (std::bad_alloc const&) {
    rep_->accepting.init_socket.reset();
    HIXUTIL_LOG(ANDROID_LOG_ERROR, "use_init_socket", "out of memory");
    return -1;
  }
  return 0;
}

int UnSocket::send_record(int& client, unsigned char const* record, size_t size,
                          char const* operation) {
  // Counted before its first look at the object: the destructor waits for
  // the count to fall to 0 once it has taken the client away.
  if (rep_ == nullptr) return -1;
  hixutil::Worker::SendScope counted(rep_->worker);
  return rep_->SendCounted(&client, record, size, operation);
}

// ------------------------------------------------------------ DataUnSocket

DataUnSocket::DataUnSocket(char const* socket_path) : UnSocket(socket_path), client_fd(-1) {}

DataUnSocket::~DataUnSocket() {
  if (rep_ != nullptr) rep_->Finish(&client_fd, "send_point");
}

int DataUnSocket::thread_func() {
  if (rep_->clients.many()) return rep_->ServeMany(nullptr, nullptr);
  for (;;) {
    int fd = rep_->AcceptClient(&client_fd);
    if (fd < 0) return -1;
    // The client sends nothing; a receive ends when it leaves, when a send
    // gives it up, or when the destructor wakes the worker.
    if (!rep_->accepts_next_client()) return 0;
    char ignored[64];
    for (;;) {
      ssize_t n = recv(fd, ignored, sizeof(ignored), 0);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
    if (!rep_->NextClient(&client_fd, fd)) return 0;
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
  if (rep_ != nullptr) rep_->Finish(&client_fd, "send_event");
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
  if (rep_->clients.many()) return rep_->ServeMany(on_connect, &config);
  for (;;) {
    int fd = rep_->AcceptClient(&client_fd);
    if (fd < 0) return -1;
    if (on_connect != nullptr && !rep_->RunCallback(on_connect)) return -1;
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
        if (n < 0 && errno == EINTR && !rep_->stopping()) continue;
        if (n <= 0) break;
        received += static_cast<size_t>(n);
      }
      if (n <= 0) {
        if (!rep_->stopping()) {
          HIXUTIL_LOG(ANDROID_LOG_ERROR, "thread_func", "recv() failed, %s", strerror(errno));
        }
        break;
      }
      hixutil::wire::ControlMessage control = hixutil::wire::DecodeControl(message);
      StoreTarget(config.flag1, control.flag1);
      StoreTarget(config.flag2, control.flag2);
      StoreTarget(config.flag3, control.flag3);
      StoreTarget(config.number, control.number);
    }
    if (!rep_->NextClient(&client_fd, fd)) return -1;
  }
}
