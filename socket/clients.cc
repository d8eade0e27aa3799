// Several clients of one Unix-domain event socket.
//
// Each record goes to every client with one non-blocking send: a client
// without room for the whole record loses that record, and none waits for
// another. A client found full is skipped, without a system call, until
// the worker sees it writable again; the send pokes the worker so that it
// asks. A client whose record went out in part, or that has gone, is shut
// down by the send and closed by the worker, which sees its end.
//
// The senders write to a place's `fd` under the send lock; the worker owns
// `open_fd`, which it waits on and closes, and clears `fd` under that lock
// first, so no send reaches a descriptor that has been closed.

#include "socket/clients.h"

#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "socket/stream_send.h"
#include "socket/tags.h"
#include "socket/un_shared.h"

#define HIXUTIL_LOG_TAG ::hixutil::kUnSocketTag
#include "util/log.h"

namespace hixutil {

namespace {
constexpr char kWorkerFunction[] = "thread_func";
}  // namespace

Clients::~Clients() {
  if (poke_ >= 0) close(poke_);
}

bool Clients::SetMax(int n) {
  ClientPlace* places = nullptr;
  if (n > 1) {
    places = new (std::nothrow) ClientPlace[n];
    if (places == nullptr) return false;
  }
  places_.reset(places);
  max_ = n;
  return true;
}

int Clients::MakePoke() {
  if (poke_ >= 0) return 0;
  poke_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return poke_ >= 0 ? 0 : errno;
}

void Clients::Poke() {
  if (poke_ < 0) return;
  uint64_t one = 1;
  if (write(poke_, &one, sizeof(one)) < 0) {
    // A poke already pending wakes the worker just as well.
  }
}

int Clients::SendToAll(unsigned char const* record, size_t size, char const* operation) {
  std::unique_lock<std::mutex> held(host_.send_lock, std::adopt_lock);
  int taken = 0;
  for (int i = 0; i < max_; ++i) {
    ClientPlace& place = places_[i];
    int fd = LoadFd(&place.fd);
    if (fd < 0) continue;
    if (place.full.load(std::memory_order_relaxed)) {
      if (!stopping()) {
        ReportRecord({RecordFate::kDropped, -1, EAGAIN}, host_.send_lines, operation,
                     MonotonicMs());
      }
      continue;
    }
    ssize_t written;
    do {
      written = send(fd, record, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(size)) {
      ++taken;
      continue;
    }
    int error = errno;
    RecordResult result = {RecordFate::kFailed, static_cast<int>(written), error};
    if (written > 0) {
      // Part of a record went out: this reader would see every later one
      // shifted.
      result = {RecordFate::kTorn, -1, EAGAIN};
    } else if (written < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
      result.fate = RecordFate::kDropped;
      // Skipped until the worker sees room again; it must be told to look.
      place.full.store(true, std::memory_order_relaxed);
      Poke();
    }
    if (LosesClient(result)) {
      place.given_up.store(true);
      StoreFd(&place.fd, -1);
      shutdown(fd, SHUT_RDWR);  // the worker sees the end and closes it
    }
    if (!stopping()) ReportRecord(result, host_.send_lines, operation, MonotonicMs());
  }
  held.unlock();
  if (taken == 0) return -1;
  if (host_.send_lines.held() != 0) {
    ReportRecord({RecordFate::kSent, static_cast<int>(size), 0}, host_.send_lines, operation,
                 MonotonicMs());
  }
  return static_cast<int>(size);
}

void Clients::ForgetAll() {
  if (!many()) return;
  for (int i = 0; i < max_; ++i) StoreFd(&places_[i].fd, -1);
}

void Clients::CloseAll(bool elsewhere) {
  if (!many()) return;
  for (int i = 0; i < max_; ++i) {
    ClientPlace& place = places_[i];
    if (elsewhere) StoreFd(&place.fd, -1);
    if (place.open_fd >= 0) close(place.open_fd);
    place.open_fd = -1;
  }
}

void Clients::Drop(int i, char const* why) {
  ClientPlace& place = places_[i];
  bool told;
  {
    // From here on no send reaches the descriptor; a send under way ends
    // first.
    std::lock_guard<std::mutex> senders(host_.send_lock);
    StoreFd(&place.fd, -1);
    told = place.given_up.exchange(false);
  }
  {
    std::lock_guard<std::mutex> lock(host_.client_mutex);
    close(place.open_fd);
    place.open_fd = -1;
  }
  place.full.store(false);
  place.have = 0;
  --in_use_;
  if (!told && !stopping()) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kWorkerFunction, "a client %s (%d of %d places in use)", why,
                in_use_, max_);
  }
}

char const* Clients::Read(ClientPlace& place, dynamic_config const* config) {
  // Everything that has come, without waiting for more.
  for (;;) {
    unsigned char buffer[64];
    unsigned char* into = config != nullptr ? place.partial + place.have : buffer;
    size_t room = config != nullptr ? sizeof(place.partial) - place.have : sizeof(buffer);
    ssize_t n = recv(place.open_fd, into, room, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return nullptr;
    if (n <= 0) return n == 0 ? "left" : "was lost";
    if (config == nullptr) continue;
    place.have += static_cast<size_t>(n);
    if (place.have < sizeof(place.partial)) continue;
    place.have = 0;
    wire::ControlMessage control = wire::DecodeControl(place.partial);
    StoreTarget(config->flag1, control.flag1);
    StoreTarget(config->flag2, control.flag2);
    StoreTarget(config->flag3, control.flag3);
    StoreTarget(config->number, control.number);
  }
}

bool Clients::Place(int fd) {
  int free_place = -1;
  for (int i = 0; i < max_ && free_place < 0; ++i) {
    if (places_[i].open_fd < 0) free_place = i;
  }
  if (free_place < 0) {
    // Told at once: its end of stream comes before any record.
    close(fd);
    int held = 0;
    if (host_.accept_lines.Admit(MonotonicMs(), &held)) {
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kWorkerFunction, "a client refused: all %d places are taken%s",
                  max_, MoreFailures(held).text);
    }
    return false;
  }
  ClientPlace& place = places_[free_place];
  place.open_fd = fd;
  place.have = 0;
  place.full.store(false);
  place.given_up.store(false);
  ++in_use_;
  // Either the destructor's wake-up sees the stop and the worker returns
  // before it waits again, or the place; the destructor closes it.
  StoreFd(&place.fd, fd);
  return true;
}

int Clients::Serve(int listen_fd, void (*on_connect)(), dynamic_config const* config,
                   bool (*run_callback)(void* context, void (*callback)()), void* context) {
  // Made once, here on the worker: the listening socket, the poke, each
  // place.
  std::unique_ptr<pollfd[]> waits(new (std::nothrow) pollfd[2 + max_]);
  if (!waits) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kWorkerFunction, "out of memory");
    return -1;
  }
  for (;;) {
    if (stopping()) return 0;
    waits[0] = {listen_fd, POLLIN, 0};
    waits[1] = {poke_, POLLIN, 0};
    for (int i = 0; i < max_; ++i) {
      ClientPlace& place = places_[i];
      short events = POLLIN;
      if (place.full.load(std::memory_order_relaxed)) events |= POLLOUT;
      waits[2 + i] = {place.open_fd, events, 0};  // a negative descriptor is skipped
    }
    int ready = poll(waits.get(), static_cast<nfds_t>(2 + max_), -1);
    if (stopping()) return 0;
    if (ready < 0) {
      if (errno == EINTR) continue;
      HIXUTIL_LOG(ANDROID_LOG_ERROR, kWorkerFunction, "poll() failed, %s", strerror(errno));
      return -1;
    }
    if (waits[1].revents != 0) {
      uint64_t count;
      if (read(poke_, &count, sizeof(count)) < 0) {
        // Nothing pending: another wake-up read it.
      }
    }
    for (int i = 0; i < max_; ++i) {
      ClientPlace& place = places_[i];
      short revents = waits[2 + i].revents;
      if (place.open_fd < 0 || revents == 0) continue;
      if ((revents & POLLOUT) != 0) place.full.store(false, std::memory_order_relaxed);
      if ((revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char const* gone = Read(place, config);
      if (gone != nullptr) Drop(i, gone);
    }
    if (waits[0].revents == 0) continue;
    int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int error = errno;
      if (stopping()) return 0;
      if (!AcceptMayPass(error)) {
        int held = host_.accept_lines.Force(MonotonicMs());
        HIXUTIL_LOG(ANDROID_LOG_ERROR, kWorkerFunction, "accept() failed, %s%s", strerror(error),
                    MoreFailures(held).text);
        return -1;
      }
      if (error == EINTR) continue;
      int held = 0;
      if (host_.accept_lines.Admit(MonotonicMs(), &held)) {
        HIXUTIL_LOG(ANDROID_LOG_ERROR, kWorkerFunction, "accept() failed, %s; retrying%s",
                    strerror(error), MoreFailures(held).text);
      }
      // The pause, cut short by the destructor's poke.
      pollfd poke = {poke_, POLLIN, 0};
      poll(&poke, 1, kAcceptPauseMs);
      continue;
    }
    if (Place(fd) && on_connect != nullptr && !run_callback(context, on_connect)) return -1;
  }
}

}  // namespace hixutil
