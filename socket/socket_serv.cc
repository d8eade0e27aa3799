// The datagram event server.
//
// One mutex guards the socket descriptor and the peer address. The receive
// loop writes the peer under it; a send holds it from its check to the end
// of its sendto(), so it always uses a whole address, and the loop cannot
// close the socket under a send that is under way (a send that came after
// would find socket_fd at -1 and return -1). Holding it across one
// datagram send costs an uncontended lock; sendto() on a datagram socket
// does not wait for the receiver, and MSG_DONTWAIT keeps it from waiting
// for buffer space.
//
// The destructor wakes the receive loop with shutdown(), which acts on the
// socket itself. A forked child shares that socket with its parent, so only
// the process that started the loop uses it; any other process only closes
// its own descriptor. The loop tells the wake-up (a zero-byte receive with
// no sender) from an empty datagram (which always has one).

#include <android/log.h>
#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <iterator>

#include "hixutil/socket.h"
#include "hixutil/wire.h"

namespace {

constexpr char kTag[] = "vek_socket_serv";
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

SocketServ::SocketServ(int port) : SocketServ(port, Loopback()) {}

SocketServ::SocketServ(int port, in_addr bind_address)
    : thread(),
      port(port),
      socket_fd(-1),
      peer(nullptr),
      bind_address_(bind_address),
      peer_address_(),
      thread_running_(false),
      owner_(0),
      stopping_(false),
      loop_ended_(false) {}

SocketServ::~SocketServ() {
  if (thread_running_ && owner_ != getpid()) {
    // A forked child: its only thread is this one, and the lock may have
    // been held by another thread of the parent when it forked.
    if (socket_fd >= 0) close(socket_fd);
    return;
  }
  if (thread_running_) {
    stopping_.store(true);
    {
      // Under the lock, so that the loop cannot close the descriptor between
      // the check and the shutdown.
      std::lock_guard<std::mutex> lock(mutex_);
      if (socket_fd >= 0) shutdown(socket_fd, SHUT_RDWR);  // ends recvfrom()
    }
    pthread_join(thread, nullptr);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_fd >= 0) close(socket_fd);
  socket_fd = -1;
  peer = nullptr;
}

int SocketServ::Start() {
  if (port < 0) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s: port number is invalid", "Start");
    return -1;
  }
  // A receive loop that has ended leaves a thread that has returned or is
  // about to; joined, it makes way for a new one.
  if (thread_running_ && loop_ended_.load()) {
    pthread_join(thread, nullptr);
    thread_running_ = false;
    loop_ended_.store(false);
  }
  // A second receive thread would lose the first one's handle.
  if (thread_running_) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s: already started", "Start");
    return -1;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s: socket() failed, %s", "Start",
                        strerror(errno));
    return -1;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A socket left open by an earlier failed bind is replaced, not leaked.
    if (socket_fd >= 0) close(socket_fd);
    socket_fd = fd;
  }
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr = bind_address_;
  local.sin_port = htons(static_cast<uint16_t>(static_cast<unsigned int>(port) & 0xFFFFu));
  if (bind(fd, reinterpret_cast<sockaddr const*>(&local), sizeof(local)) != 0) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s: bind() failed, %s", "Start", strerror(errno));
    return -1;
  }
  owner_ = getpid();
  int result = pthread_create(&thread, nullptr, &SocketServ::GlobalThreadFunc, this);
  if (result != 0) {
    // Undone, so that a later Start() can bind the port again.
    std::lock_guard<std::mutex> lock(mutex_);
    close(socket_fd);
    socket_fd = -1;
    return result;
  }
  thread_running_ = true;
  return 0;
}

void* SocketServ::GlobalThreadFunc(void* server) {
  static_cast<SocketServ*>(server)->Mainloop();
  return nullptr;
}

int SocketServ::Mainloop() {
  int fd;
  {
    std::lock_guard<std::mutex> lock(mutex_);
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
    if (stopping_.load()) return 0;
    if (n < 0 && receive_errno == EINTR) continue;
    if (n < 0 && Passing(receive_errno)) {
      if (!failing) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "%s: recvfrom() failed, %s; retrying",
                            "Mainloop", strerror(receive_errno));
      }
      failing = true;
      Pause();
      continue;
    }
    failing = false;
    // A zero-byte receive without a sender is no datagram: the socket was
    // shut down for reading (not by this process's destructor, which set
    // stopping_), and no datagram will come again.
    bool shut_down = n == 0 && sender_length == 0;
    if (n < 0 || shut_down) {
      {
        // From here on every send finds no socket and returns -1 without
        // touching the descriptor, and the destructor does not close it
        // again.
        std::lock_guard<std::mutex> lock(mutex_);
        if (fd >= 0 && socket_fd == fd) {
          close(fd);
          socket_fd = -1;
        }
        peer = nullptr;
      }
      // Set before the line is logged: whoever restarts the server on seeing
      // it finds the loop ended, and joining waits for the line.
      loop_ended_.store(true);
      if (shut_down) {
        __android_log_print(ANDROID_LOG_WARN, kTag, "%s: socket shut down", "Mainloop");
      } else {
        __android_log_print(ANDROID_LOG_WARN, kTag, "%s: recvfrom() failed, %s", "Mainloop",
                            strerror(receive_errno));
      }
      return 0;
    }
    // Any datagram, an empty one included, makes its sender the peer.
    std::lock_guard<std::mutex> lock(mutex_);
    peer_address_ = sender;
    peer = reinterpret_cast<sockaddr*>(&peer_address_);
  }
}

int SocketServ::Send(unsigned char const* message, size_t size, char const* operation) {
  ssize_t sent;
  int send_errno = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_fd < 0 || peer == nullptr) return -1;
    do {
      sent = sendto(socket_fd, message, size, MSG_NOSIGNAL | MSG_DONTWAIT, peer,
                    sizeof(peer_address_));
    } while (sent < 0 && errno == EINTR);
    send_errno = errno;
  }
  // Logged outside the lock, so a slow log never holds up the receive loop.
  if (sent < 0) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s: Wrote %d nbytes [%s]", operation,
                        static_cast<int>(sent), strerror(send_errno));
    return -1;
  }
  return static_cast<int>(sent);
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
