// The datagram event server.
//
// One mutex guards the socket descriptor and the peer address. The receive
// loop writes the peer under it; a send holds it from its check to the end
// of its sendto(), so it always uses a whole address, and the loop cannot
// close the socket under a send that is under way (a send that came after
// would find socket_fd at -1 and return -1). Holding it across one
// datagram send costs an uncontended lock; sendto() on a datagram socket
// does not wait for the receiver, and MSG_DONTWAIT keeps it from waiting
// for buffer space. Senders are counted as well, so that the destructor
// frees the lock only once no send is on its way to it.
//
// The destructor wakes the receive loop with shutdown(), which acts on the
// socket itself. A forked child shares that socket with its parent, so only
// the process that started the loop uses it; any other process only closes
// its own descriptor. The loop tells the wake-up (a zero-byte receive with
// no sender) from an empty datagram (which always has one).

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <new>

#include "hixutil/socket.h"
#include "hixutil/wire.h"
#include "socket/tags.h"
#include "socket/worker.h"

#define HIXUTIL_LOG_TAG ::hixutil::kSocketServTag
#include "util/log.h"

namespace {

constexpr size_t kPayloadSize = 1024;

// How long the receive loop pauses after a passing failure, so that one
// that lasts never makes it spin.
constexpr long kRetryPauseNs = 10 * 1000 * 1000;

// Failures that the next receive may not meet: memory or buffers short for
// a moment, or an error that a network event left on the socket.
bool Passing(int error) {
  switch (error) {
    case ENOMEM:
    case ENOBUFS:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
      return true;
    default:
      return false;
  }
}

void Pause() {
  timespec pause = {0, kRetryPauseNs};
  nanosleep(&pause, nullptr);
}

in_addr Loopback() {
  in_addr address;
  address.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Everything of a SocketServ beyond its named fields.
struct __attribute__((visibility("hidden"))) SocketServ::Rep {
  explicit Rep(in_addr bind_address) : bind_address(bind_address) {}

  in_addr bind_address;
  sockaddr_in peer_address = {};  // guarded by mutex
  std::mutex mutex;
  hixutil::Worker worker;
  hixutil::LineLimiter lines;
};

SocketServ::SocketServ(int port) : SocketServ(port, Loopback()) {}

SocketServ::SocketServ(int port, in_addr bind_address)
    : thread(),
      port(port),
      socket_fd(-1),
      peer(nullptr),
      rep_(new (std::nothrow) Rep(bind_address)) {
  // Without its state Start() fails and every send returns -1.
  if (rep_ == nullptr) HIXUTIL_LOG(ANDROID_LOG_WARN, "SocketServ", "out of memory");
}

SocketServ::~SocketServ() {
  if (rep_ == nullptr || rep_->worker.Elsewhere()) {
    // A forked child: its only thread is this one, and the lock may have
    // been held by another thread of the parent when it forked.
    if (socket_fd >= 0) close(socket_fd);
    delete rep_;
    return;
  }
  rep_->worker.Stop(
      thread,
      [](void* self) {
        SocketServ& server = *static_cast<SocketServ*>(self);
        // Under the lock, so that the loop cannot close the descriptor
        // between the check and the shutdown.
        std::lock_guard<std::mutex> lock(server.rep_->mutex);
        if (server.socket_fd >= 0) shutdown(server.socket_fd, SHUT_RDWR);  // ends recvfrom()
      },
      this);
  {
    std::lock_guard<std::mutex> lock(rep_->mutex);
    if (socket_fd >= 0) close(socket_fd);
    socket_fd = -1;
    peer = nullptr;
  }
  // A send that looked at the object before the close may still be on its
  // way to the lock; it finds no socket there.
  rep_->worker.AwaitSenders();
  int unsent = 0;
  if (rep_->lines.Release(hixutil::MonotonicMs(), true, &unsent)) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, "~SocketServ", "%d more records not sent since the last line",
                unsent);
  }
  delete rep_;
}

int SocketServ::Start() {
  constexpr char kFunction[] = "Start";
  if (port < 0) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "port number is invalid");
    return -1;
  }
  if (rep_ == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "out of memory");
    return -1;
  }
  // A second receive thread would lose the first one's handle; one whose
  // loop has ended is joined and makes way for a new one.
  rep_->worker.JoinEnded(thread);
  if (rep_->worker.running()) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "already started");
    return -1;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "socket() failed, %s", strerror(errno));
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(rep_->mutex);
    // A socket left open by an earlier failed bind is replaced, not leaked.
    if (socket_fd >= 0) close(socket_fd);
    socket_fd = fd;
  }
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr = rep_->bind_address;
  local.sin_port = htons(static_cast<uint16_t>(static_cast<unsigned int>(port) & 0xFFFFu));
  if (bind(fd, reinterpret_cast<sockaddr const*>(&local), sizeof(local)) != 0) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "bind() failed, %s", strerror(errno));
    return -1;
  }
  int result = rep_->worker.Start(&thread, &SocketServ::GlobalThreadFunc, this);
  if (result != 0) {
    // Undone, so that a later Start() can bind the port again.
    std::lock_guard<std::mutex> lock(rep_->mutex);
    close(socket_fd);
    socket_fd = -1;
  }
  return result;
}

void* SocketServ::GlobalThreadFunc(void* server) {
  static_cast<SocketServ*>(server)->Mainloop();
  return nullptr;
}

int SocketServ::Mainloop() {
  constexpr char kFunction[] = "Mainloop";
  int fd;
  {
    std::lock_guard<std::mutex> lock(rep_->mutex);
    fd = socket_fd;
  }
  unsigned char payload[kPayloadSize];
  bool failing = false;  // within a run of passing failures
  for (;;) {
    sockaddr_in sender;
    socklen_t sender_length = sizeof(sender);
    ssize_t n = recvfrom(fd, payload, sizeof(payload), 0, reinterpret_cast<sockaddr*>(&sender),
                         &sender_length);
    int receive_errno = errno;
    // The destructor's shutdown() ends the wait; it closes the socket itself.
    if (rep_->worker.stopping()) return 0;
    if (n < 0 && receive_errno == EINTR) continue;
    if (n < 0 && Passing(receive_errno)) {
      if (!failing) {
        HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "recvfrom() failed, %s; retrying",
                    strerror(receive_errno));
      }
      failing = true;
      Pause();
      continue;
    }
    failing = false;
    // A zero-byte receive without a sender is no datagram: the socket was
    // shut down for reading (not by this process's destructor, which set
    // stopping), and no datagram will come again.
    bool shut_down = n == 0 && sender_length == 0;
    if (n < 0 || shut_down) {
      {
        // From here on every send finds no socket and returns -1 without
        // touching the descriptor, and the destructor does not close it
        // again.
        std::lock_guard<std::mutex> lock(rep_->mutex);
        if (fd >= 0 && socket_fd == fd) {
          close(fd);
          socket_fd = -1;
        }
        peer = nullptr;
      }
      // Set before the line is logged: whoever restarts the server on seeing
      // it finds the loop ended, and joining waits for the line.
      rep_->worker.MarkEnded();
      if (shut_down) {
        HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "socket shut down");
      } else {
        HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "recvfrom() failed, %s", strerror(receive_errno));
      }
      return 0;
    }
    // Any datagram, an empty one included, makes its sender the peer.
    std::lock_guard<std::mutex> lock(rep_->mutex);
    rep_->peer_address = sender;
    peer = reinterpret_cast<sockaddr*>(&rep_->peer_address);
  }
}

int SocketServ::Send(unsigned char const* message, size_t size, char const* operation) {
  // Counted before its first look at the object: the destructor waits for
  // the count to fall to 0 before it frees the lock.
  if (rep_ == nullptr) return -1;
  hixutil::Worker::SendScope counted(rep_->worker);
  ssize_t sent;
  int send_errno = 0;
  {
    std::lock_guard<std::mutex> lock(rep_->mutex);
    if (socket_fd < 0 || peer == nullptr) return -1;
    do {
      sent = sendto(socket_fd, message, size, MSG_NOSIGNAL | MSG_DONTWAIT, peer,
                    sizeof(rep_->peer_address));
    } while (sent < 0 && errno == EINTR);
    send_errno = errno;
  }
  int unsent = 0;
  if (sent >= 0) {
    // The failures held back are told once a second has passed since the
    // last line; the look costs no clock reading while there are none.
    if (rep_->lines.held() != 0 && rep_->lines.Release(hixutil::MonotonicMs(), false, &unsent)) {
      HIXUTIL_LOG(ANDROID_LOG_WARN, operation, "%d more records not sent since the last line",
                  unsent);
    }
    return static_cast<int>(sent);
  }
  // Logged outside the lock, so a slow log never holds up the receive loop;
  // bounded in time like the stream sockets' lines.
  if (rep_->lines.Admit(hixutil::MonotonicMs(), &unsent)) {
    if (unsent == 0) {
      HIXUTIL_LOG(ANDROID_LOG_WARN, operation, "Wrote %d nbytes [%s]", static_cast<int>(sent),
                  strerror(send_errno));
    } else {
      HIXUTIL_LOG(ANDROID_LOG_WARN, operation, "Wrote %d nbytes [%s]" HIXUTIL_UNSENT_SUFFIX,
                  static_cast<int>(sent), strerror(send_errno), unsent);
    }
  }
  return -1;
}

int SocketServ::SendGesture(int a1, int a2) {
  int32_t const fields[] = {a1, a2};
  unsigned char message[hixutil::wire::kGestureSize];
  return Send(message, hixutil::wire::Encode(hixutil::wire::kGesture, fields, message),
              "SendGesture");
}

int SocketServ::SendPoint(int a1, int a2, int a3, int a4, int a5) {
  int32_t const fields[] = {a1, a2, a3, a4, a5};
  unsigned char message[hixutil::wire::kDatagramPointSize];
  return Send(message, hixutil::wire::Encode(hixutil::wire::kDatagramPoint, fields, message),
              "SendPoint");
}

int SocketServ::SendHover(int a1, float a2, float a3, float a4) {
  unsigned char message[hixutil::wire::kHoverSize];
  return Send(message, hixutil::wire::EncodeHover(a1, a2, a3, a4, message), "SendHover");
}

int SocketServ::SendAzimuth(int a1, int a2, float a3) {
  unsigned char message[hixutil::wire::kAzimuthSize];
  return Send(message, hixutil::wire::EncodeAzimuth(a1, a2, a3, message), "SendAzimuth");
}
