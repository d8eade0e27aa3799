// hixutil-listen: a client of a daemon's event sockets that prints every
// record it receives, decoded, one line each.
//
//   hixutil-listen --socket PATH [--count N]    a data socket's point records
//   hixutil-listen --control PATH [--count N]   a control socket's event records
//   hixutil-listen --udp PORT [--host ADDR] [--count N]
//                                               the datagram server's messages
//
// Records carry no type field: a stream socket's kind decides its record, a
// datagram's size decides its kind (8 gesture, 20 point, 7 hover, 4
// azimuth). Multi-byte fields are little-endian.
//
// The receivers decode each record into a tools::Record (record.h) and
// hand it to a RecordSink: the plain lines, or with --view the live picture
// (view.h), and with --csv FILE also the recording (csv.h).

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tools/analyze/analysis.h"
#include "tools/analyze/report.h"
#include "tools/common/clock.h"
#include "tools/common/options.h"
#include "tools/common/signal_exit.h"
#include "tools/listen/control_send.h"
#include "tools/listen/csv.h"
#include "tools/listen/record.h"
#include "tools/listen/view.h"
#include "tools/listen/wait.h"
#include "util/write_all.h"

namespace {

constexpr const char* kProg = "hixutil-listen";

const char kUsage[] =
    "usage: hixutil-listen (--socket PATH | --control PATH | --udp PORT [--host ADDR])\n"
    "                      [--wait SECONDS] [--count N] [--timeout SECONDS] [--view]\n"
    "                      [--display WxH] [--csv FILE] [--send FLAGS] [--summary]\n"
    "\n"
    "Connects to a daemon's data socket (--socket) or control socket (--control),\n"
    "or registers with its datagram server (--udp PORT, 1 to 65535, on 127.0.0.1\n"
    "unless --host), and prints each record decoded, one line each.\n"
    "\n"
    "  --wait SECONDS     until something listens at --socket or --control PATH, for\n"
    "                     at most this long, try the connection again (no file, or a\n"
    "                     socket file that no daemon listens on); default: once\n"
    "  --count N          stop after N records (default: run until the daemon goes away)\n"
    "  --timeout SECONDS  give up when no record arrives for this long (default 10)\n"
    "  --view             draw the points live in the terminal (plain lines when\n"
    "                     standard output is not one); a point is read as x, y, z,\n"
    "                     sequence, angle[, display width, display height]; q or\n"
    "                     Ctrl-C leaves it\n"
    "  --display WxH      the display size the view shows (default: from the records,\n"
    "                     else fitted to the points)\n"
    "  --csv FILE         also write every record to FILE, one row each, with its\n"
    "                     receive time\n"
    "  --send FLAGS       with --control: first send the control message FLAGS,\n"
    "                     four numbers 0 to 255 in the order it carries them\n"
    "                     (flag1,flag2,flag3,number, e.g. 1,0,1,255)\n"
    "  --summary          at the end (or on SIGINT, SIGTERM, SIGHUP) print the tables\n"
    "                     of hixutil-analyze for what was received\n"
    "  --help, --version\n"
    "\n"
    "Nothing waits longer than --timeout: the connection, a --csv FIFO's reader,\n"
    "an output that takes nothing.\n"
    "\n"
    "Exit status: 0 after N records, when the daemon closes the stream or q leaves\n"
    "the view, 1 when it goes away, falls silent or takes no connection (or a write\n"
    "to --csv or standard output failed), 2 for a usage error, a --csv FILE that\n"
    "cannot be written, or when nothing listens there (after --wait SECONDS, if\n"
    "given).\n";

// Waits up to `seconds` for `fd` to be readable: 1 ready, 0 timed out, -1 error.
int WaitReadable(int fd, int seconds) {
  pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, seconds * 1000);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : r;
  }
}

// Connects `fd` to `addr` within `seconds`: 0, or -1 with errno set
// (ETIMEDOUT when the connection was not made in time). A Unix-domain
// socket whose backlog is full refuses a non-blocking connect with EAGAIN
// rather than waiting: that is tried again until the time is up.
int ConnectWithin(int fd, const sockaddr* addr, socklen_t size, int seconds) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  const tools::Deadline deadline(seconds * int64_t{1000});
  auto left_ms = [&]() { return deadline.LeftMs(); };
  int r = connect(fd, addr, size);
  while (r != 0 && errno == EAGAIN && left_ms() > 0) {
    const timespec pause = {0, 20 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    r = connect(fd, addr, size);
  }
  if (r != 0 && errno == EAGAIN) errno = ETIMEDOUT;
  if (r != 0 && errno == EINPROGRESS) {
    pollfd p = {fd, POLLOUT, 0};
    int ready;
    while ((ready = poll(&p, 1, left_ms())) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t len = sizeof(error);
    if (ready == 0) {
      errno = ETIMEDOUT;
    } else if (ready > 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0) {
      r = error == 0 ? 0 : -1;
      errno = error;
    }
  }
  if (r != 0) return -1;
  return fcntl(fd, F_SETFL, flags);
}

struct Options {
  const char* stream_path = nullptr;
  const char* control_path = nullptr;
  std::string host = "127.0.0.1";
  long port = 0;  // 0: no --udp
  long count = -1;
  int timeout = 10;
  int wait = 0;  // seconds that a connection is tried again while nothing listens
  bool view = false;
  int display_w = 0, display_h = 0;  // 0: not given
  std::string csv_path;
  bool send = false;  // --send: `message` goes out first
  uint8_t message[4] = {};
  bool summary = false;
};

// What the view's title names as the records' source.
std::string Source(const Options& options) {
  if (options.stream_path != nullptr) return "socket " + tools::Escape(options.stream_path);
  if (options.control_path != nullptr)
    return "control socket " + tools::Escape(options.control_path);
  return "UDP " + options.host + ":" + std::to_string(options.port);
}

// --summary: the figures of hixutil-analyze (tools/analyze) for every
// record received, at the times and lines that --csv gives it, so that
// the tables are those that hixutil-analyze prints for that file.
class Summary : public tools::RecordSink {
 public:
  Summary(std::string source, const Options& options) : source_(std::move(source)) {
    analyze::Settings settings;
    settings.display_w = options.display_w;
    settings.display_h = options.display_h;
    analysis_.reset(new analyze::Analysis(settings));
  }
  void OnRecord(const tools::Record& record) override {
    ++records_;
    // The time as a recording's row has it: in microseconds.
    const int64_t ns = static_cast<int64_t>(record.received.tv_sec) * 1000000000LL +
                       record.received.tv_nsec / 1000 * 1000;
    if (record.kind == tools::RecordKind::kUnknown) {
      ++unknown_;  // a row that a recording's reader refuses
      return;
    }
    analysis_->Add(record.kind, ns, records_ + 1, record.fields, record.arg);
  }
  // The tables; once.
  std::string Text() {
    analyze::Source source;
    source.shown_name = source_;
    source.lines = records_ + 1;
    source.refused = unknown_;
    return analyze::TextReport(analysis_->Finish(), source, {});
  }

 private:
  std::string source_;
  std::unique_ptr<analyze::Analysis> analysis_;
  long long records_ = 0, unknown_ = 0;
};

// Prints the summary on standard output once, from whichever path ends the
// listener first: its end, or a signal.
void PrintSummary(Summary* summary, int timeout_ms) {
  static std::once_flag once;
  std::call_once(once, [&] {
    tools::Output out(kProg, "standard output");
    out.Attach(STDOUT_FILENO, false, timeout_ms);
    out.Put(summary->Text());
    out.Flush();
  });
}

// Without the view, which takes them itself, SIGINT, SIGTERM and SIGHUP
// (those not ignored) are taken by a thread of their own while --summary is
// asked for: it prints the summary with no record being delivered, then
// ends the process by the signal as it would have ended.
void TakeStopSignals(Summary* summary, std::mutex* delivery, int timeout_ms) {
  sigset_t stops;
  sigemptyset(&stops);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&stops, sig);
  }
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread([stops, summary, delivery, timeout_ms] {
    int sig = 0;
    if (sigwait(&stops, &sig) != 0) return;
    delivery->lock();  // held until the process ends
    PrintSummary(summary, timeout_ms);
    tools::EndBySignal(sig);
  }).detach();
}

// Reads records of `record_size` bytes from the stream socket at `path`.
int ListenStream(const char* path, size_t record_size, const Options& options,
                 tools::RecordSink& sink) {
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  // The path as the messages echo it.
  const std::string shown_path = tools::Escape(path);
  const char* shown = shown_path.c_str();
  if (strlen(path) >= sizeof(addr.sun_path)) {
    fprintf(stderr, "%s: socket path too long: %s\n", kProg, shown);
    return 2;
  }
  strcpy(addr.sun_path, path);
  int fd = -1;
  // A failed connect leaves a socket in no state to try again: a new one each time.
  if (tools::ConnectWhileNothingListens(int64_t{options.wait} * 1000, [&]() {
        if (fd >= 0) close(fd);
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return fd < 0 ? -1
                      : ConnectWithin(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr),
                                      options.timeout);
      }) != 0) {
    const bool late = errno == ETIMEDOUT;
    if (late) {
      fprintf(stderr, "%s: %s took no connection in %d s (another client may hold its slot)\n",
              kProg, shown, options.timeout);
    } else if (options.wait > 0 && tools::NothingListens(errno)) {
      fprintf(stderr, "%s: nothing listens at %s after %d s: %s\n", kProg, shown, options.wait,
              strerror(errno));
    } else {
      fprintf(stderr, "%s: nothing listens at %s: %s\n", kProg, shown, strerror(errno));
    }
    if (fd >= 0) close(fd);
    return late ? 1 : 2;
  }
  if (options.send) {
    const uint8_t* m = options.message;
    if (hixutil::WriteAll(fd, m, sizeof(options.message)) != sizeof(options.message)) {
      fprintf(stderr, "%s: cannot send the control message to %s: %s\n", kProg, shown,
              strerror(errno));
      close(fd);
      return 1;
    }
    fprintf(stderr, "%s: sent %s the control message %u,%u,%u,%u\n", kProg, shown, m[0], m[1], m[2],
            m[3]);
  }
  const long count = options.count;
  const int timeout = options.timeout;
  uint8_t record[28];
  for (long n = 0; count < 0 || n < count; ++n) {
    size_t have = 0;
    while (have < record_size) {
      int ready = WaitReadable(fd, timeout);
      if (ready == 0 && n == 0 && have == 0) {
        // A daemon serves one client at a time unless it was given a limit
        // of more: the connection is made, but waits in the daemon's
        // backlog until the client before it has gone.
        fprintf(stderr,
                "%s: connected to %s but not served: nothing came for %d s; the daemon serves "
                "one client at a time and has not accepted this one (another client holds it) "
                "or sent nothing yet\n",
                kProg, shown, timeout);
        close(fd);
        return 1;
      }
      if (ready == 0) {
        fprintf(stderr, "%s: no record from %s for %d s\n", kProg, shown, timeout);
        close(fd);
        return 1;
      }
      ssize_t r = ready < 0 ? -1 : read(fd, record + have, record_size - have);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r == 0 && have == 0 && n == 0) {
          // A daemon that serves several clients closes one beyond its
          // limit at once, before any record.
          fprintf(stderr,
                  "%s: connected to %s but not served: the daemon closed the connection before "
                  "any record; it serves a limit of clients at once and all of its places are "
                  "taken\n",
                  kProg, shown);
          close(fd);
          return 1;
        }
        if (r == 0 && have == 0) {
          fprintf(stderr, "%s: the daemon closed %s after %ld records\n", kProg, shown, n);
        } else {
          fprintf(stderr, "%s: lost the daemon at %s: %s\n", kProg, shown,
                  r == 0 ? "connection closed mid-record" : strerror(errno));
        }
        close(fd);
        return count < 0 && r == 0 && have == 0 ? 0 : 1;
      }
      have += static_cast<size_t>(r);
    }
    sink.OnRecord(tools::DecodeStreamRecord(record, record_size));
    if (sink.failed()) break;  // told already; no output is left
  }
  close(fd);
  return 0;
}

// Registers with the datagram server and reads its datagrams.
int ListenUdp(const Options& options, tools::RecordSink& sink) {
  const char* host = options.host.c_str();
  const long port = options.port;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
    fprintf(stderr, "%s: not an IPv4 address: %s\n", kProg, host);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  // A connected datagram socket hears of a closed port as ECONNREFUSED.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    fprintf(stderr, "%s: cannot reach %s:%ld: %s\n", kProg, host, port, strerror(errno));
    if (fd >= 0) close(fd);
    return 2;
  }
  long n = 0;
  int silent = 0;
  // Registering is sending any datagram; an empty one will do. It is repeated
  // every second of silence, which also tells when the server has gone.
  send(fd, "", 0, 0);
  while (options.count < 0 || n < options.count) {
    int ready = WaitReadable(fd, 1);
    if (ready == 0) {
      if (++silent >= options.timeout) {
        fprintf(stderr, "%s: no datagram from %s:%ld for %d s\n", kProg, host, port,
                options.timeout);
        close(fd);
        return 1;
      }
      send(fd, "", 0, 0);
      continue;
    }
    // MSG_TRUNC: the datagram's own size even when it is larger than buf.
    uint8_t buf[1024];
    ssize_t r = ready < 0 ? -1 : recv(fd, buf, sizeof(buf), MSG_TRUNC);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      bool refused = errno == ECONNREFUSED;
      fprintf(stderr, "%s: %s %s:%ld%s\n", kProg,
              refused ? (n == 0 ? "nothing listens at" : "the daemon went away from")
                      : "receive failed from",
              host, port, refused ? "" : (std::string(": ") + strerror(errno)).c_str());
      close(fd);
      return refused && n == 0 ? 2 : 1;
    }
    silent = 0;
    size_t size = static_cast<size_t>(r);
    tools::Record record = tools::DecodeDatagram(buf, std::min(size, sizeof(buf)));
    record.bytes = size;  // no kind is that large: it stays unknown
    sink.OnRecord(record);
    ++n;
    if (sink.failed()) break;  // told already; no output is left
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string stream_path, control_path, display, flags;
  long timeout = options.timeout, wait = 0;
  tools::ArgReader args(kProg, argc, argv);
  while (args.Next()) {
    int status = 0;
    if (tools::HelpOrVersion(args, kProg, kUsage, &status)) return status;
    if (args.Path("--socket", &stream_path)) {
      options.stream_path = stream_path.c_str();
    } else if (args.Path("--control", &control_path)) {
      options.control_path = control_path.c_str();
    } else if (args.Value("--host", &options.host)) {
      in_addr addr;
      if (args.ok() && inet_pton(AF_INET, options.host.c_str(), &addr) != 1)
        args.Reject("--host wants an IPv4 address, not '" + options.host + "'");
    } else if (args.Number("--udp", 1, 65535, &options.port, "a port") ||
               args.Number("--count", 1, 1L << 30, &options.count) ||
               args.Number("--timeout", 1, 86400, &timeout) ||
               args.Number("--wait", 1, 86400, &wait)) {
    } else if (args.Value("--csv", &options.csv_path)) {
      if (args.ok() && options.csv_path.empty()) args.Reject("--csv needs a file name");
    } else if (args.Value("--send", &flags)) {
      std::string why;
      options.send = true;
      if (args.ok() && !tools::ParseControlFlags(flags, options.message, &why)) args.Reject(why);
    } else if (args.Flag("--view")) {
      options.view = true;
    } else if (args.Flag("--summary")) {
      options.summary = true;
    } else if (args.Value("--display", &display)) {
      if (args.ok() &&
          !tools::ParseDisplay(display.c_str(), &options.display_w, &options.display_h))
        args.Reject("--display wants WIDTHxHEIGHT, each from 1 to 1000000, not '" + display + "'");
    } else {
      args.RejectUnknown();
    }
  }
  int modes =
      (options.stream_path != nullptr) + (options.control_path != nullptr) + (options.port != 0);
  if (args.ok() && modes != 1) args.Reject("give one of --socket, --control, --udp");
  if (args.ok() && options.send && options.control_path == nullptr)
    args.Reject("--send goes with --control PATH");
  if (args.ok() && wait > 0 && options.port != 0)
    args.Reject("--wait is for --socket and --control: a datagram server is asked again anyway");
  if (!args.ok()) return args.Fail();
  options.timeout = static_cast<int>(timeout);
  options.wait = static_cast<int>(wait);

  // A reader of the CSV file or of standard output that goes away is a
  // failed write (EPIPE), told once, not the end of the process.
  signal(SIGPIPE, SIG_IGN);
  const int timeout_ms = options.timeout * 1000;
  tools::SinkList sinks;
  tools::CsvWriter csv(kProg);
  if (!options.csv_path.empty()) {
    if (!csv.Open(options.csv_path.c_str(), timeout_ms)) {
      fprintf(stderr, "%s: cannot write %s: %s\n", kProg, tools::Escape(options.csv_path).c_str(),
              csv.why().c_str());
      return 2;
    }
    sinks.Add(&csv);
  }
  tools::LinePrinter printer(kProg, STDOUT_FILENO, timeout_ms);
  tools::View view(tools::ViewState(Source(options), options.display_w, options.display_h));
  view.HoldOnExit(&sinks.delivery());
  Summary summary(Source(options), options);
  if (options.summary) {
    sinks.Add(&summary);
    view.AtSignalExit([&summary, timeout_ms] { PrintSummary(&summary, timeout_ms); });
  }
  const bool viewing = options.view && view.Start();
  if (options.summary && !viewing) TakeStopSignals(&summary, &sinks.delivery(), timeout_ms);
  if (viewing) {
    sinks.Add(&view);
  } else {
    if (options.view)
      fprintf(stderr, "%s: %s: printing lines\n", kProg,
              isatty(STDOUT_FILENO) ? "TERM names no terminal that moves its cursor"
                                    : "standard output is not a terminal");
    sinks.Add(&printer);
  }

  int rc;
  if (options.stream_path != nullptr) {
    rc = ListenStream(options.stream_path, 28, options, sinks);
  } else if (options.control_path != nullptr) {
    rc = ListenStream(options.control_path, 12, options, sinks);
  } else {
    rc = ListenUdp(options, sinks);
  }
  view.Stop();
  if (options.summary) {
    std::lock_guard<std::mutex> lock(sinks.delivery());
    PrintSummary(&summary, timeout_ms);
  }
  return (csv.failed() || printer.failed()) && rc == 0 ? 1 : rc;
}
