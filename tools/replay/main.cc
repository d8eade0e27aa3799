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
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hixutil/socket.h"
#include "tools/common/escape.h"
#include "tools/common/options.h"
#include "tools/listen/record.h"
#include "tools/replay/recording.h"

#if !HIXUTIL_PLATFORM_LOG
#include "hixutil/log_sink.h"
#endif

namespace {

constexpr const char* kProg = "hixutil-replay";

const char kUsage[] =
    "usage: hixutil-replay (--socket PATH | --control PATH | --udp PORT)\n"
    "                      [--speed F] [--loop [--renumber FIELD]] RECORDING\n"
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
    "  --loop      start over after the last record, one mean interval later\n"
    "              (a second when the rows share one time), until interrupted;\n"
    "              a client that goes away makes way for the next\n"
    "  --renumber FIELD  with --loop, each pass adds the field's run over the\n"
    "              recording (last - first + 1) once more to FIELD (arg1 to arg7),\n"
    "              so that a sequence number keeps counting up across passes\n"
    "  --help, --version\n"
    "\n"
    "Every row is checked before anything is sent; a row that cannot be sent is\n"
    "told as RECORDING:LINE: and what is wrong, at most 100 of one kind (the rest\n"
    "are counted).\n"
    "\n"
    "Exit status: 0 after the last record or when interrupted, 1 for a recording\n"
    "refused or (without --loop) a client that went away or stopped reading, 2 for\n"
    "a usage error, a recording that cannot be read or a socket that cannot be\n"
    "started.\n";

// How long a stream send may wait for a client that reads slowly.
constexpr int kSendWaitMs = 1000;
// How often the client's arrival and its control messages are looked for.
constexpr long kPollNs = 1000000;

// How long a write to standard output or standard error may wait for room,
// as long as the listener's default --timeout; an output that takes nothing
// for so long is given up.
constexpr int kOutputWaitMs = 10000;

std::atomic<bool> g_stop(false);

// A byte in this pipe (never read) ends every wait for an output at once:
// written at a stop and at the end of the replay, so that no output holds
// a thread from then on; what an output takes without waiting still goes.
int g_wake[2] = {-1, -1};

void WakeOutputs() {
  const char byte = 0;
  if (g_wake[1] >= 0 && write(g_wake[1], &byte, 1) < 0) {
    // Full already (so readable) or gone: the outputs are awake either way.
  }
}

void OnSignal(int) {
  const int saved = errno;
  g_stop.store(true);
  WakeOutputs();
  errno = saved;
}

// The replay's lines on standard error, its own and the library's, each
// written whole under one lock through an output that waits at most
// kOutputWaitMs for room. A standard error that takes nothing for that
// long, or whose reader has gone, gets no more lines: there is nowhere
// left to tell of it.
class Messages {
 public:
  Messages() : out_(kProg, "standard error") {
    out_.Attach(STDERR_FILENO, false, kOutputWaitMs);
    out_.Quiet(true);
    out_.WakeOn(g_wake[0]);
  }
  void Say(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu_);
    out_.Put(line + "\n");
    out_.Flush();
  }

 private:
  std::mutex mu_;
  tools::Output out_;
};

Messages* g_messages = nullptr;

void SayLine(const std::string& line) {
  if (g_messages != nullptr) g_messages->Say(line);
}

// One line, formatted as printf() does, after the program's name.
__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buf[512];
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(buf, sizeof(buf), format, copy);
  va_end(copy);
  std::string line = std::string(kProg) + ": ";
  if (n >= static_cast<int>(sizeof(buf))) {
    std::string big(static_cast<size_t>(n) + 1, '\0');
    vsnprintf(&big[0], big.size(), format, args);
    big.resize(static_cast<size_t>(n));
    line += big;
  } else if (n > 0) {
    line += buf;
  }
  va_end(args);
  SayLine(line);
}

#if !HIXUTIL_PLATFORM_LOG
// The library's log lines, in the host log's own form "P/TAG: TEXT", go the
// same way: its socket threads never wait on standard error for longer.
void LogToMessages(void*, int prio, const char* tag, const char* text) {
  const char letter = prio == ANDROID_LOG_INFO    ? 'I'
                      : prio == ANDROID_LOG_WARN  ? 'W'
                      : prio == ANDROID_LOG_ERROR ? 'E'
                      : prio < ANDROID_LOG_INFO   ? 'D'
                                                  : 'F';
  SayLine(std::string(1, letter) + "/" + (tag != nullptr ? tag : "") + ": " + text);
}
#endif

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

struct Options {
  std::string recording;
  std::string socket_path, control_path;
  long port = 0;
  double speed = 1.0;
  bool loop = false;
  int renumber = -1;  // the field's index, -1: none
};

// --renumber: each pass of the recording after the first moves the field on
// by its run over the recording (the last row's value less the first's,
// plus one), so that a sequence number that counts up by one counts on
// from the last pass's last value, as the daemon's own would. The sum wraps
// within the field's width, as a daemon's counter wraps.
class Renumbering {
 public:
  Renumbering(const std::vector<tools::ReplayRow>& rows, int field) : field_(field) {
    if (field < 0) return;
    bool first = true;
    int64_t lo = 0, hi = 0;
    for (const tools::ReplayRow& r : rows) {
      if (field >= r.fields) continue;
      if (first) lo = r.arg[field];
      hi = r.arg[field];
      first = false;
    }
    step_ = static_cast<uint64_t>(hi - lo + 1);
  }
  // `row` as pass `pass` (0: the first) sends it.
  tools::ReplayRow Row(const tools::ReplayRow& row, uint64_t pass) const {
    if (field_ < 0 || field_ >= row.fields || pass == 0) return row;
    tools::ReplayRow moved = row;
    const int width = hixutil::wire::LayoutOf(row.kind).widths[field_];
    const uint64_t sum =
        static_cast<uint64_t>(static_cast<int64_t>(row.arg[field_])) + pass * step_;
    moved.arg[field_] = Wrap(sum, width);
    return moved;
  }

 private:
  // `sum` modulo 2^(8 * width), as the field holds it: an unsigned byte, or
  // a 16- or 32-bit signed number.
  static int32_t Wrap(uint64_t sum, int width) {
    if (width == 1) return static_cast<int32_t>(sum & 0xff);
    const int bits = width == 2 ? 16 : 32;
    const int64_t low = static_cast<int64_t>(sum & ((uint64_t{1} << bits) - 1));
    return static_cast<int32_t>(low >= (int64_t{1} << (bits - 1)) ? low - (int64_t{1} << bits)
                                                                  : low);
  }

  int field_;
  uint64_t step_ = 0;
};

bool ParseSpeed(const std::string& text, double* speed) {
  char* end = nullptr;
  errno = 0;
  double v = strtod(text.c_str(), &end);
  if (errno != 0 || end == text.c_str() || *end != '\0' || !(v >= 0.001 && v <= 1000)) return false;
  *speed = v;
  return true;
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
  const double speed = options.speed;
  const int64_t t0 = rows[0].time_ns;
  // The reading refused every row more than kMaxScheduleNs of the replay
  // after the first, so no deadline below overflows.
  const int64_t span = tools::ScaledTime(rows.back().time_ns - t0, speed);
  // The next pass begins one mean interval after the last record; when
  // the rows share one time (or there is one row), a second of the
  // recording after it.
  const int64_t pass = span + (span > 0 ? span / static_cast<int64_t>(rows.size() - 1)
                                        : tools::ScaledTime(1000000000LL, speed));
  const std::string recording = tools::Escape(options.recording);
  long long sent = 0;
  int64_t start = 0;
  // The passes over the rows, for --renumber: one more at each start over.
  const Renumbering renumbering(rows, options.renumber);
  uint64_t round = 0;
  for (bool first_client = true;; first_client = false) {
    Say("waiting for %s client %s", first_client ? "a" : "the next", target.Where().c_str());
    int64_t base = 0;
    if (!first_client) ++round;
    if (!AwaitClient(renumbering.Row(rows[0], round), target, &base)) {
      if (first_client) return 0;  // stopped before any client came
      break;
    }
    if (first_client) start = base;
    Say("a client is there; playing %zu records from %s", rows.size(), recording.c_str());
    ++sent;
    bool gone = false;
    for (size_t i = 1;; ++i) {
      if (i == rows.size()) {
        if (!options.loop) break;
        i = 0;
        base += pass;
        ++round;
      }
      const tools::ReplayRow row = renumbering.Row(rows[i], round);
      if (!SleepUntil(base + tools::ScaledTime(row.time_ns - t0, speed))) break;
      if (target.Send(row) != static_cast<int>(hixutil::wire::LayoutOf(row.kind).size)) {
        if (!options.loop) {
          Say("%s:%lld: the client took no record; stopped after %lld records", recording.c_str(),
              row.line, sent);
          return 1;
        }
        Say("%s:%lld: the client took no record after %lld records", recording.c_str(), row.line,
            sent);
        gone = true;
        break;
      }
      ++sent;
    }
    if (!gone) break;
  }
  Say("%s %lld records in %.3f s", g_stop.load() ? "stopped after" : "played", sent,
      static_cast<double>(Now() - start) / 1e9);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string speed, renumber;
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
    } else if (args.Value("--renumber", &renumber)) {
      long field = 0;
      if (args.ok() &&
          (renumber.compare(0, 3, "arg") != 0 ||
           !tools::ParseLong(renumber.c_str() + 3, 1, 7, &field) || renumber.size() != 4))
        args.Reject("--renumber wants a field from arg1 to arg7, not '" + renumber + "'");
      options.renumber = static_cast<int>(field) - 1;
    } else if (!args.IsOption() && options.recording.empty()) {
      options.recording = args.arg();
    } else {
      args.RejectUnknown();
    }
  }
  int modes = !options.socket_path.empty() + !options.control_path.empty() + (options.port != 0);
  if (args.ok() && modes != 1) args.Reject("give one of --socket, --control, --udp");
  if (args.ok() && options.recording.empty()) args.Reject("give the RECORDING to play");
  if (args.ok() && options.renumber >= 0 && !options.loop) args.Reject("--renumber needs --loop");
  if (!args.ok()) return args.Fail();

  // A reader of standard output or standard error that goes away makes a
  // failed write (EPIPE), not the end of the replay: it still stops as it
  // should and removes its socket file.
  signal(SIGPIPE, SIG_IGN);
  if (pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    fprintf(stderr, "%s: cannot make a pipe: %s\n", kProg, strerror(errno));
    return 2;
  }
  Messages messages;
  g_messages = &messages;

  tools::ReplayTarget kind = !options.socket_path.empty()    ? tools::ReplayTarget::kDataSocket
                             : !options.control_path.empty() ? tools::ReplayTarget::kControlSocket
                                                             : tools::ReplayTarget::kDatagrams;
  const std::string recording = tools::Escape(options.recording);
  FILE* file = fopen(options.recording.c_str(), "r");
  struct stat st;
  if (file != nullptr && fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
    fclose(file);  // opens, but cannot be read
    file = nullptr;
    errno = EISDIR;
  }
  if (file == nullptr) {
    Say("cannot read %s: %s", recording.c_str(), strerror(errno));
    return 2;
  }
  // Each refused row is told as it is read; nothing is kept of the rows
  // once one is refused.
  std::vector<tools::ReplayRow> rows;
  const bool playable =
      tools::ReadRecording(file, options.recording, kind, options.speed, SayLine, &rows);
  fclose(file);
  if (!playable) {
    Say("nothing sent: %s cannot be played as it stands", recording.c_str());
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
#if !HIXUTIL_PLATFORM_LOG
  hixutil_log_set_sink(LogToMessages, nullptr);
#endif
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
  int status = 2;
  if (started) {
    // The kernel may otherwise wake a sleep up to 50 us late to batch
    // timers: half of a 10 % margin at 1 kHz.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    status = Play(rows, options, *target);
  }
  target.reset();  // the socket's threads end, its file goes
#if !HIXUTIL_PLATFORM_LOG
  hixutil_log_set_sink(nullptr, nullptr);
#endif
  g_messages = nullptr;
  return status;
}
