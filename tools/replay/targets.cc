#include "tools/replay/targets.h"

#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "hixutil/socket.h"
#include "hixutil/wire.h"
#include "tools/common/escape.h"
#include "tools/listen/record.h"
#include "tools/replay/messages.h"

namespace tools {
namespace replay {
namespace {

// How long a stream send may wait for a client that reads slowly.
constexpr int kSendWaitMs = 1000;

// The data and control sockets: a path of their own.
class StreamTarget : public Target {
 public:
  // `next_client`: once a client has gone, the socket accepts the next.
  StreamTarget(std::string path, bool next_client)
      : path_(std::move(path)), next_client_(next_client) {}
  ~StreamTarget() override {
    if (started_) unlink(path_.c_str());
  }
  std::string Where() const override { return "on " + tools::Escape(path_); }

  // Refuses a path that holds anything but a socket (making the socket
  // object would remove it), then makes and starts the socket.
  bool Start() override {
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
      Say("%s exists and is not a socket", tools::Escape(path_).c_str());
      return false;
    }
    UnSocket* socket = Make();
    socket->set_accept_next_client(next_client_);
    if (socket->start() != 0) {
      Say("cannot listen on %s", tools::Escape(path_).c_str());
      return false;
    }
    socket->set_send_wait(kSendWaitMs);
    started_ = true;
    Started();
    return true;
  }

 protected:
  // Makes the socket object, owned by the subclass.
  virtual UnSocket* Make() = 0;
  // Called once the socket listens.
  virtual void Started() {}

  std::string path_;

 private:
  bool next_client_;
  bool started_ = false;
};

class DataTarget : public StreamTarget {
 public:
  using StreamTarget::StreamTarget;
  int Send(const tools::ReplayRow& r) override {
    return socket_->send_point(r.arg[0], r.arg[1], r.arg[2], r.arg[3], r.arg[4], r.arg[5],
                               r.arg[6]);
  }

 private:
  UnSocket* Make() override {
    socket_.reset(new DataUnSocket(path_.c_str()));
    return socket_.get();
  }

  std::unique_ptr<DataUnSocket> socket_;
};

// Prints each control message the client sends. The socket stores a
// message in the four targets, the number last; the watcher takes each
// message by putting -1 (which no message holds) back into the number.
// Messages that follow one another within a millisecond may be seen as
// the last of them only. The lines go to standard output through an output
// that waits at most kOutputWaitMs for room and not at all once the replay
// stops, so that a standard output nobody reads never holds the watcher,
// nor the end of the replay that waits for it.
class ControlTarget : public StreamTarget {
 public:
  using StreamTarget::StreamTarget;
  ~ControlTarget() override {
    socket_.reset();
    watching_.store(false);
    WakeOutputs();
    if (watcher_.joinable()) watcher_.join();
  }
  int Send(const tools::ReplayRow& r) override {
    return socket_->send_event(r.arg[0], r.arg[1], r.arg[2]);
  }

 private:
  UnSocket* Make() override {
    dynamic_config config = {&flag1_, &flag2_, &flag3_, &number_};
    socket_.reset(new ControlUnSocket(path_.c_str(), config, nullptr));
    return socket_.get();
  }
  void Started() override {
    watcher_ = std::thread([this] { Watch(); });
  }

  void Watch() {
    tools::Output out(kProg, "standard output");
    out.Attach(STDOUT_FILENO, false, kOutputWaitMs);
    out.Quiet(true);  // told here, through the lines on standard error
    out.WakeOn(g_wake[0]);
    bool told = false;
    auto tell = [&](const std::string& why) {
      if (!told) Say("cannot write standard output: %s", why.c_str());
      told = true;
    };
    while (watching_.load()) {
      int32_t number = __atomic_load_n(&number_, __ATOMIC_ACQUIRE);
      if (number >= 0) {
        bool f1 = __atomic_load_n(&flag1_, __ATOMIC_ACQUIRE);
        bool f2 = __atomic_load_n(&flag2_, __ATOMIC_ACQUIRE);
        bool f3 = __atomic_load_n(&flag3_, __ATOMIC_ACQUIRE);
        if (__atomic_compare_exchange_n(&number_, &number, -1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
          char line[96];
          snprintf(line, sizeof(line), "control flag1=%d flag2=%d flag3=%d number=%d\n", f1, f2, f3,
                   static_cast<int>(number));
          out.Put(line);
          out.Flush();
          if (out.failed()) tell(out.why());
        }
        continue;  // a newer message came meanwhile: take it at once
      }
      timespec pause = {0, kPollNs};
      nanosleep(&pause, nullptr);
    }
    if (!out.failed() && out.pending() > 0)
      tell("the replay ended with " + std::to_string(out.pending()) +
           " bytes of control lines not taken");
  }

  bool flag1_ = false, flag2_ = false, flag3_ = false;
  int32_t number_ = -1;
  std::unique_ptr<ControlUnSocket> socket_;
  std::atomic<bool> watching_{true};
  std::thread watcher_;
};

class UdpTarget : public Target {
 public:
  explicit UdpTarget(long port) : port_(port), server_(static_cast<int>(port)) {}
  bool Start() override {
    if (server_.Start() == 0) return true;
    Say("cannot serve UDP port %ld", port_);
    return false;
  }
  int Send(const tools::ReplayRow& r) override {
    const int32_t* a = r.arg;
    switch (r.kind) {
      case hixutil::wire::kGesture:
        return server_.SendGesture(a[0], a[1]);
      case hixutil::wire::kDatagramPoint:
        return server_.SendPoint(a[0], a[1], a[2], a[3], a[4]);
      // The 16-bit fields are whole numbers, which a float holds exactly
      // and the send's rounding leaves alone.
      case hixutil::wire::kHover:
        return server_.SendHover(a[0], static_cast<float>(a[1]), static_cast<float>(a[2]),
                                 static_cast<float>(a[3]));
      case hixutil::wire::kAzimuth:
        return server_.SendAzimuth(a[0], a[1], static_cast<float>(a[2]));
      default:
        return -1;  // the recording's check lets no other kind through
    }
  }
  std::string Where() const override { return "on UDP port " + std::to_string(port_); }

 private:
  long port_;
  SocketServ server_;
};

}  // namespace

std::unique_ptr<Target> MakeDataTarget(const std::string& path, bool next_client) {
  return std::unique_ptr<Target>(new DataTarget(path, next_client));
}

std::unique_ptr<Target> MakeControlTarget(const std::string& path, bool next_client) {
  return std::unique_ptr<Target>(new ControlTarget(path, next_client));
}

std::unique_ptr<Target> MakeUdpTarget(long port) {
  return std::unique_ptr<Target>(new UdpTarget(port));
}

}  // namespace replay
}  // namespace tools
