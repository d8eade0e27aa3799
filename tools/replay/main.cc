// hixutil-replay: plays a recording of hixutil-listen --csv to a client as
// the daemon sent it, through the library's own socket objects, so that the
// bytes on the wire are the library's.
//
//   hixutil-replay --socket PATH RECORDING    points on a data socket
//   hixutil-replay --control PATH RECORDING   events on a control socket
//   hixutil-replay --udp PORT RECORDING       datagrams from the server
//
// Steps: read and check the whole recording (nothing is sent from a
// recording with a row that cannot be sent), start the socket, wait for a
// client, then send each record at its deadline: the first when the client
// is there, each later one as much later as the recording says (divided by
// --speed). The deadlines are absolute, so a late record makes no later one
// late.

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/socket.h"
#include "tools/common/options.h"
#include "tools/replay/recording.h"

namespace {

constexpr const char* kProg = "hixutil-replay";

const char kUsage[] =
    "usage: hixutil-replay (--socket PATH | --control PATH | --udp PORT)\n"
    "                      [--speed F] [--loop] RECORDING\n"
    "\n"
    "Plays RECORDING, written by hixutil-listen --csv, to one client as the daemon\n"
    "sent it: on a data socket at PATH (--socket, 28-byte points), on a control\n"
    "socket at PATH (--control, 12-byte events; the control messages that the client\n"
    "sends are printed), or from a datagram server on 127.0.0.1 port PORT (--udp,\n"
    "1 to 65535; gestures, 20-byte points, hovers and azimuths). It waits for a\n"
    "client, sends the first record at once and each later one at the time the\n"
    "recording gives it, and ends after the last record.\n"
    "\n"
    "  --speed F   play F times as fast (default 1; from 0.001 to 1000)\n"
    "  --loop      start over after the last record, one mean interval later,\n"
    "              until interrupted; a client that goes away makes way for the\n"
    "              next\n"
    "  --help, --version\n"
    "\n"
    "Every row is checked before anything is sent; a row that cannot be sent is\n"
    "told as RECORDING:LINE: and what is wrong.\n"
    "\n"
    "Exit status: 0 after the last record or when interrupted, 1 for a recording\n"
    "refused or (without --loop) a client that went away or stopped reading, 2 for\n"
    "a usage error, a recording that cannot be read or a socket that cannot be\n"
    "started.\n";

// How long a stream send may wait for a client that reads slowly.
constexpr int kSendWaitMs = 1000;
// How often the client's arrival and its control messages are looked for.
constexpr long kPollNs = 1000000;

std::atomic<bool> g_stop(false);

void OnSignal(int) {
  g_stop.store(true);
}

int64_t Now() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Sleeps until `deadline` (CLOCK_MONOTONIC nanoseconds). False when a
// signal asks the replay to stop.
bool SleepUntil(int64_t deadline) {
  timespec at;
  at.tv_sec = static_cast<time_t>(deadline / 1000000000LL);
  at.tv_nsec = static_cast<long>(deadline % 1000000000LL);
  while (!g_stop.load()) {
    int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    if (rc == 0) return !g_stop.load();
    if (rc != EINTR) return !g_stop.load();
  }
  return false;
}

// Where the records go: one of the library's socket objects.
class Target {
 public:
  virtual ~Target() = default;
  // Starts the socket; false (told) when it cannot be.
  virtual bool Start() = 0;
  // Sends one record: its size when it went out, else -1 or less.
  virtual int Send(const tools::ReplayRow& row) = 0;
  // "on PATH", "on UDP port N", for the messages.
  virtual std::string Where() const = 0;
};

// The data and control sockets: a path of their own.
class StreamTarget : public Target {
 public:
  // `next_client`: once a client has gone, the socket accepts the next.
  StreamTarget(std::string path, bool next_client)
      : path_(std::move(path)), next_client_(next_client) {}
  ~StreamTarget() override {
    if (started_) unlink(path_.c_str());
  }
  std::string Where() const override { return "on " + path_; }

  // Refuses a path that holds anything but a socket (making the socket
  // object would remove it), then makes and starts the socket.
  bool Start() override {
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) {
      fprintf(stderr, "%s: %s exists and is not a socket\n", kProg, path_.c_str());
      return false;
    }
    UnSocket* socket = Make();
    socket->set_accept_next_client(next_client_);
    if (socket->start() != 0) {
      fprintf(stderr, "%s: cannot listen on %s\n", kProg, path_.c_str());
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
// the last of them only.
class ControlTarget : public StreamTarget {
 public:
  using StreamTarget::StreamTarget;
  ~ControlTarget() override {
    socket_.reset();
    watching_.store(false);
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
    while (watching_.load()) {
      int32_t number = __atomic_load_n(&number_, __ATOMIC_ACQUIRE);
      if (number >= 0) {
        bool f1 = __atomic_load_n(&flag1_, __ATOMIC_ACQUIRE);
        bool f2 = __atomic_load_n(&flag2_, __ATOMIC_ACQUIRE);
        bool f3 = __atomic_load_n(&flag3_, __ATOMIC_ACQUIRE);
        if (__atomic_compare_exchange_n(&number_, &number, -1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
          printf("control flag1=%d flag2=%d flag3=%d number=%d\n", f1, f2, f3,
                 static_cast<int>(number));
          fflush(stdout);
        }
        continue;  // a newer message came meanwhile: take it at once
      }
      timespec pause = {0, kPollNs};
      nanosleep(&pause, nullptr);
    }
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
    fprintf(stderr, "%s: cannot serve UDP port %ld\n", kProg, port_);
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

struct Options {
  std::string recording;
  std::string socket_path, control_path;
  long port = 0;
  double speed = 1.0;
  bool loop = false;
};

bool ParseSpeed(const std::string& text, double* speed) {
  char* end = nullptr;
  errno = 0;
  double v = strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(v >= 0.001 && v <= 1000)) return false;
  *speed = v;
  return true;
}

// `ns` of the recording's time as time of the replay.
int64_t Scaled(int64_t ns, double speed) {
  return speed == 1.0 ? ns : static_cast<int64_t>(static_cast<double>(ns) / speed);
}

// Waits for a client: sends the first row until one takes it. Sets *base to
// the time it went out; false when a signal asks the replay to stop.
bool AwaitClient(const tools::ReplayRow& first, Target& target, int64_t* base) {
  const int size = static_cast<int>(hixutil::wire::LayoutOf(first.kind).size);
  for (;;) {
    if (g_stop.load()) return false;
    *base = Now();
    if (target.Send(first) == size) return true;
    if (!SleepUntil(*base + kPollNs)) return false;
  }
}

// Plays the rows to `target`'s client; the exit status. With --loop a
// client that goes away makes way for the next: the socket accepts it and
// the playing goes on, or, once a record has found no client, the replay
// waits for the next one and starts over from the first row.
int Play(const std::vector<tools::ReplayRow>& rows, const Options& options, Target& target) {
  const int64_t t0 = rows[0].time_ns;
  const int64_t span = rows.back().time_ns - t0;
  // The next pass begins one mean interval after the last record.
  const int64_t pass =
      span + (rows.size() > 1 ? span / static_cast<int64_t>(rows.size() - 1) : 1000000000LL);
  long long sent = 0;
  int64_t start = 0;
  for (bool first_client = true;; first_client = false) {
    fprintf(stderr, "%s: waiting for %s client %s\n", kProg, first_client ? "a" : "the next",
            target.Where().c_str());
    int64_t base = 0;
    if (!AwaitClient(rows[0], target, &base)) {
      if (first_client) return 0;  // stopped before any client came
      break;
    }
    if (first_client) start = base;
    fprintf(stderr, "%s: a client is there; playing %zu records from %s\n", kProg, rows.size(),
            options.recording.c_str());
    ++sent;
    bool gone = false;
    for (size_t i = 1;; ++i) {
      if (i == rows.size()) {
        if (!options.loop) break;
        i = 0;
        base += Scaled(pass, options.speed);
      }
      const tools::ReplayRow& row = rows[i];
      if (!SleepUntil(base + Scaled(row.time_ns - t0, options.speed))) break;
      if (target.Send(row) != static_cast<int>(hixutil::wire::LayoutOf(row.kind).size)) {
        if (!options.loop) {
          fprintf(stderr, "%s: %s:%d: the client took no record; stopped after %lld records\n",
                  kProg, options.recording.c_str(), row.line, sent);
          return 1;
        }
        fprintf(stderr, "%s: %s:%d: the client took no record after %lld records\n", kProg,
                options.recording.c_str(), row.line, sent);
        gone = true;
        break;
      }
      ++sent;
    }
    if (!gone) break;
  }
  fprintf(stderr, "%s: %s %lld records in %.3f s\n", kProg,
          g_stop.load() ? "stopped after" : "played", sent,
          static_cast<double>(Now() - start) / 1e9);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string speed;
  tools::ArgReader args(kProg, argc, argv);
  while (args.Next()) {
    int status = 0;
    if (tools::HelpOrVersion(args, kProg, kUsage, &status)) return status;
    if (args.Path("--socket", &options.socket_path) ||
        args.Path("--control", &options.control_path) ||
        args.Number("--udp", 1, 65535, &options.port, "a port")) {
    } else if (args.Value("--speed", &speed)) {
      if (args.ok() && !ParseSpeed(speed, &options.speed))
        args.Reject("--speed wants a factor from 0.001 to 1000, not '" + speed + "'");
    } else if (args.Flag("--loop")) {
      options.loop = true;
    } else if (!args.IsOption() && options.recording.empty()) {
      options.recording = args.arg();
    } else {
      args.RejectUnknown();
    }
  }
  int modes = !options.socket_path.empty() + !options.control_path.empty() + (options.port != 0);
  if (args.ok() && modes != 1) args.Reject("give one of --socket, --control, --udp");
  if (args.ok() && options.recording.empty()) args.Reject("give the RECORDING to play");
  if (!args.ok()) return args.Fail();

  tools::ReplayTarget kind = !options.socket_path.empty()    ? tools::ReplayTarget::kDataSocket
                             : !options.control_path.empty() ? tools::ReplayTarget::kControlSocket
                                                             : tools::ReplayTarget::kDatagrams;
  FILE* file = fopen(options.recording.c_str(), "r");
  struct stat st;
  if (file != nullptr && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(file);  // opens, but cannot be read
    file = nullptr;
    errno = EISDIR;
  }
  if (file == nullptr) {
    fprintf(stderr, "%s: cannot read %s: %s\n", kProg, options.recording.c_str(), strerror(errno));
    return 2;
  }
  std::vector<std::string> errors;
  std::vector<tools::ReplayRow> rows = tools::ReadRecording(file, options.recording, kind, &errors);
  fclose(file);
  if (!errors.empty()) {
    for (const std::string& error : errors) fprintf(stderr, "%s\n", error.c_str());
    fprintf(stderr, "%s: nothing sent: %s cannot be played as it stands\n", kProg,
            options.recording.c_str());
    return 1;
  }

  // The signals reach the main thread only, whose sleep they cut short; the
  // socket objects' threads are started with them blocked.
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(sig, &action, nullptr);
    sigaddset(&stops, sig);
  }
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::unique_ptr<Target> target;
  if (kind == tools::ReplayTarget::kDataSocket) {
    target.reset(new DataTarget(options.socket_path, options.loop));
  } else if (kind == tools::ReplayTarget::kControlSocket) {
    target.reset(new ControlTarget(options.control_path, options.loop));
  } else {
    target.reset(new UdpTarget(options.port));
  }
  bool started = target->Start();
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  if (!started) return 2;
  // The kernel may otherwise wake a sleep up to 50 us late to batch timers:
  // half of a 10 % margin at 1 kHz.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  return Play(rows, options, *target);
}
