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
//
// The lines on standard error are messages.*, the socket objects that the
// records go to targets.*.

#include <errno.h>
#include <fcntl.h>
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
#include <vector>

#include "hixutil/wire.h"
#include "tools/common/clock.h"
#include "tools/common/escape.h"
#include "tools/common/options.h"
#include "tools/replay/messages.h"
#include "tools/replay/recording.h"
#include "tools/replay/targets.h"

#if !HIXUTIL_PLATFORM_LOG
#include "hixutil/log_sink.h"
#endif

namespace {

using tools::replay::g_messages;
using tools::replay::g_wake;
using tools::replay::kPollNs;
using tools::replay::kProg;
using tools::replay::Messages;
using tools::replay::Say;
using tools::replay::SayLine;
using tools::replay::Target;
using tools::replay::WakeOutputs;
#if !HIXUTIL_PLATFORM_LOG
using tools::replay::LogToMessages;
#endif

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

std::atomic<bool> g_stop(false);

void OnSignal(int) {
  const int saved = errno;
  g_stop.store(true);
  WakeOutputs();
  errno = saved;
}

// Sleeps until `deadline` (CLOCK_MONOTONIC nanoseconds). False when a
// signal asks the replay to stop.
bool SleepUntil(int64_t deadline) {
  const timespec at = tools::TimespecOfNs(deadline);
  while (!g_stop.load()) {
    int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    if (rc == 0) return !g_stop.load();
    if (rc != EINTR) return !g_stop.load();
  }
  return false;
}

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
    *base = tools::MonotonicNs();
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
      static_cast<double>(tools::MonotonicNs() - start) / 1e9);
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
    target = tools::replay::MakeDataTarget(options.socket_path, options.loop);
  } else if (kind == tools::ReplayTarget::kControlSocket) {
    target = tools::replay::MakeControlTarget(options.control_path, options.loop);
  } else {
    target = tools::replay::MakeUdpTarget(options.port);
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
