// hixutil-demo: a daemon of the framework on a host. It starts from a link
// file as every daemon does, sets up its streams through the driver layer,
// writes its PID file and version line, and then sends synthetic point
// records (a point moving on a circle across the display) to a data socket
// and to the datagram server's client until SIGINT, SIGTERM or SIGHUP, and prints
// each record that reached a client with its fields' names. The first flag
// of a control message pauses the stream while it is set. When it stops it
// removes its PID file and its socket files.

#include <errno.h>
#include <math.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hixutil/config.h"
#include "hixutil/socket.h"
#include "hixutil/stream.h"
#include "hixutil/util.h"
#include "startup/startup.h"
#include "tools/common/clock.h"
#include "tools/common/options.h"
#include "util/data_dir.h"
#include "util/open_file.h"

namespace {

constexpr const char* kProg = "hixutil-demo";

const char kUsage[] =
    "usage: hixutil-demo --link FILE [--daemon NAME] [--socket PATH] [--control PATH]\n"
    "                    [--port N] [--rate HZ] [--count N] [--pattern-dir DIR]\n"
    "                    [--data-dir DIR]\n"
    "\n"
    "Starts like a daemon of the framework from the link FILE (which names its\n"
    "configuration file), sets up its capture and playback streams, loads its\n"
    "pattern, writes its PID file and logs its version line. Then it sends a point\n"
    "moving on a circle across the display, RATE times a second, to the data\n"
    "socket PATH and to the datagram server's client on UDP port N, until SIGINT,\n"
    "SIGTERM or SIGHUP (or N points with --count). A control client on the control\n"
    "socket pauses the stream while the first flag of its last message is set.\n"
    "Each record that reached a client is printed with its fields' names:\n"
    "  point x=X y=Y z=Z seq=N angle=DEGREES width=W height=H\n"
    "(hixutil-listen shows the same fields as arg1 to arg7; a datagram has the\n"
    "first five). The socket files are removed when the demo stops.\n"
    "\n"
    "  --daemon NAME       the daemon name validation applies (default tamo)\n"
    "  --socket PATH       data socket (default $TMPDIR/hixutil-demo.sock, or in /tmp)\n"
    "  --control PATH      control socket (default: the data socket path + .ctl)\n"
    "  --port N            UDP port of the datagram server, 0 for none (default 5005)\n"
    "  --rate HZ           points per second, 1 to 1000 (default 20)\n"
    "  --count N           stop after N points (default: until a signal)\n"
    "  --pattern-dir DIR   where the pattern file lies (default: the configuration's folder)\n"
    "  --data-dir DIR      the data directory: form_factor.cfg is read from it and the\n"
    "                      PID file hixutil-demo.pid written into it (default " HIXUTIL_DATA_DIR
    ")\n"
    "\n"
    "  --help, --version\n"
    "\n"
    "Start-up opens the configuration for reading and writing: give it a copy, not\n"
    "a file of the source tree (the build copies the tamo example, its pattern and\n"
    "form factor into tools/demo/ of the build folder).\n";

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

// The control socket's worker writes these; the main loop reads them.
bool g_paused = false;
bool g_flag2 = false;
bool g_flag3 = false;
int g_number = 0;

void OnControlConnect() {
  static const char msg[] = "hixutil-demo: control client connected\n";
  ssize_t ignored = write(STDERR_FILENO, msg, sizeof(msg) - 1);
  (void)ignored;
}

// The configuration's path that the link file gives, as start-up takes it
// (a relative path from "/"), or empty when it gives none; `*relative` says
// whether the link file wrote it relative.
std::string LinkedConfig(FILE* link, bool* relative) {
  char buf[hixutil::kLinkFileBuffer];
  size_t got = 0;
  const char* word = hixutil::ReadLinkFile(link, buf, &got);
  if (word == nullptr) return "";
  *relative = word[0] != '/';
  return *relative ? "/" + std::string(word) : std::string(word);
}

// The folder of the file the link file names, with a trailing slash. The
// link file is opened as start-up opens it, so a FIFO cannot hold it here.
std::string ConfigFolder(const std::string& link) {
  FILE* f = hixutil::OpenRegularFile(link.c_str(), "r");
  if (f == nullptr) return "/";
  bool relative = false;
  const std::string path = LinkedConfig(f, &relative);
  fclose(f);
  if (path.empty()) return "/";
  return path.substr(0, path.rfind('/') + 1);
}

// Why start-up failed, found by opening its files again in its order, and
// what to pass for it; the library's own lines have said at which step.
std::string WhyStartUpFailed(const std::string& link_path, const std::string& daemon) {
  const std::string form = std::string(hixutil::DataDir()) + "/form_factor.cfg";
  FILE* f = hixutil::OpenRegularFile(form.c_str(), "r");
  if (f == nullptr) {
    return "cannot open the form factor " + form + ": " + strerror(errno) +
           "; pass --data-dir DIR of a data directory that holds form_factor.cfg";
  }
  fclose(f);
  FILE* link = hixutil::OpenRegularFile(link_path.c_str(), "r");
  if (link == nullptr) {
    return "cannot open the link file " + link_path + ": " + strerror(errno) +
           "; pass --link FILE of a link file that names the configuration";
  }
  bool relative = false;
  const std::string config = LinkedConfig(link, &relative);
  fclose(link);
  if (config.empty()) {
    return "the link file " + link_path +
           " names no configuration; write the configuration's absolute path into it";
  }
  f = hixutil::OpenRegularFile(config.c_str(), "r+");
  if (f == nullptr) {
    std::string why = "cannot open the configuration " + config + " (named in " + link_path +
                      ") for reading and writing: " + strerror(errno);
    return why + (relative ? "; the path there is relative, and start-up takes it from /: "
                             "write the absolute path into the link file"
                           : "; give start-up a copy of the configuration that it may write");
  }
  fclose(f);
  return "the configuration " + config + " does not parse or validate; hixutil-check --daemon " +
         daemon + " --data-dir " + hixutil::DataDir() + " --link " + link_path +
         " shows each problem at its line";
}

void SleepFor(long nanoseconds) {
  const timespec t = tools::TimespecOfNs(nanoseconds);
  nanosleep(&t, nullptr);  // a signal ends the wait early, which is what we want
}

}  // namespace

int main(int argc, char** argv) {
  std::string link, daemon = "tamo", data_path = tools::TempDir() + "/hixutil-demo.sock",
                    control_path, pattern_dir, data_dir;
  long port = 5005, rate = 20, count = -1;
  tools::ArgReader args(kProg, argc, argv);
  while (args.Next()) {
    int status = 0;
    if (tools::HelpOrVersion(args, kProg, kUsage, &status)) return status;
    if (args.Path("--link", &link) || args.Value("--daemon", &daemon) ||
        args.Path("--socket", &data_path) || args.Path("--control", &control_path) ||
        args.Path("--pattern-dir", &pattern_dir) || args.Path("--data-dir", &data_dir) ||
        args.Number("--port", 0, 65535, &port, "a port") || args.Number("--rate", 1, 1000, &rate) ||
        args.Number("--count", 1, 1L << 30, &count)) {
    } else {
      args.RejectUnknown();
    }
  }
  if (args.ok() && link.empty()) args.Reject("--link is required");
  if (!args.ok()) return args.Fail();
  // Start-up moves to "/": make every path absolute first.
  link = tools::Absolute(link);
  data_path = tools::Absolute(data_path);
  control_path = control_path.empty() ? data_path + ".ctl" : tools::Absolute(control_path);
  pattern_dir = pattern_dir.empty() ? ConfigFolder(link) : tools::Absolute(pattern_dir);
  if (pattern_dir.back() != '/') pattern_dir += '/';
  if (!data_dir.empty()) {
    data_dir = tools::Absolute(data_dir);
    if (hix_util_set_data_dir(data_dir.c_str()) != 0) return 2;
    // The PID file goes into the data directory: never into any other than
    // the one asked for.
    std::string wanted = data_dir;
    while (wanted.size() > 1 && wanted.back() == '/') wanted.pop_back();
    if (wanted != hixutil::DataDir()) {
      fprintf(stderr, "%s: the data directory %s was not taken\n", kProg, data_dir.c_str());
      return 2;
    }
  }

  struct sigaction sa = {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);  // its terminal closed

  us_all_info info;
  if (hix_util_daemon_init(&info, &link[0], nullptr, &daemon[0]) != 0) {
    fprintf(stderr, "%s: start-up failed (see the log lines above)\n", kProg);
    fprintf(stderr, "%s: %s\n", kProg, tools::Escape(WhyStartUpFailed(link, daemon)).c_str());
    return 1;
  }
  // One demo per data directory: a second one stops here, before it makes
  // any socket, and leaves the first one's files alone.
  const char* pid_name = "hixutil-demo.pid";
  if (hix_util_claim_pid(static_cast<int>(getpid()), pid_name) != 0) {
    fprintf(stderr, "%s: could not take the PID file (see the log line above)\n", kProg);
    return 1;
  }
  hix_util_print_US_version("hixutil-demo", "1.0");

  char client_name[] = "hixutil-demo";
  int status = 0;
  if (hix_util_tx_config(&info, client_name) < 0 || hix_util_rx_config(&info, client_name) < 0) {
    fprintf(stderr, "%s: stream set-up failed\n", kProg);
    status = 1;
  }
  std::vector<unsigned char> pattern(
      static_cast<size_t>(info.vek_rx_pattern_size > 0 ? info.vek_rx_pattern_size : 0) * 4 + 1);
  if (status == 0 &&
      hix_util_read_pattern(pattern.data(), pattern.size(), &info, &pattern_dir[0]) != 0) {
    fprintf(stderr, "%s: could not load the pattern\n", kProg);
    status = 1;
  }

  // The display the point circles on: the configured on-screen size if any.
  int width = 1080, height = 1920;
  int w = 0, h = 0;
  if (sscanf(info.vek_tamo_on_screen_size, "%d,%d", &w, &h) == 2 && w > 0 && h > 0) {
    width = w;
    height = h;
  }

  // Each socket file is removed only by the object that made it: a start that
  // failed (a live socket of another demo at the path) leaves it alone.
  bool data_started = false, control_started = false;
  if (status == 0) {
    DataUnSocket data(data_path.c_str());
    ControlUnSocket control(control_path.c_str(),
                            dynamic_config{&g_paused, &g_flag2, &g_flag3, &g_number},
                            OnControlConnect);
    // The daemon's user and group only, and up to four clients at once, so
    // that hixutil-listen watches beside an app; a client that leaves makes
    // way for the next.
    for (UnSocket* socket : {static_cast<UnSocket*>(&data), static_cast<UnSocket*>(&control)}) {
      socket->set_socket_mode(0660);
      socket->set_max_clients(4);
    }
    SocketServ serv(static_cast<int>(port));
    // The datagram server first: the data socket's file then appears only
    // once the port is taken, which tells a starting script that it was free.
    bool ok = port == 0 || serv.Start() == 0;
    if (ok) ok = data_started = data.start() == 0;
    if (ok) ok = control_started = control.start() == 0;
    if (!ok) {
      fprintf(stderr, "%s: could not start the sockets\n", kProg);
      status = 1;
    } else {
      const std::string udp = port != 0 ? "UDP port " + std::to_string(port) : "no datagram server";
      fprintf(stderr, "%s: sending to %s and %s, %ld points a second\n", kProg, data_path.c_str(),
              udp.c_str(), rate);
      const double kPi = 3.14159265358979323846;
      long period = 1000000000L / rate;
      for (long seq = 0; !g_stop && (count < 0 || seq < count);) {
        if (!__atomic_load_n(&g_paused, __ATOMIC_RELAXED)) {
          double angle = 2 * kPi * static_cast<double>(seq % 100) / 100.0;
          int x = static_cast<int>(lround(width / 2.0 + width / 3.0 * cos(angle)));
          int y = static_cast<int>(lround(height / 2.0 + height / 3.0 * sin(angle)));
          int deg = static_cast<int>(seq % 100 * 360 / 100);
          // Each record: x, y, z, sequence, angle in degrees, display width and height.
          bool sent = data.send_point(x, y, 0, seq, deg, width, height) > 0;
          if (port != 0) sent = serv.SendPoint(x, y, 0, static_cast<int>(seq), deg) > 0 || sent;
          if (sent) {
            printf("point x=%d y=%d z=0 seq=%ld angle=%d width=%d height=%d\n", x, y, seq, deg,
                   width, height);
            fflush(stdout);
          }
          ++seq;
        }
        SleepFor(period);
      }
    }
  }
  // The socket objects are gone here; the files they made are not (a stale
  // file left by an earlier run was removed when they started).
  if (data_started) unlink(data_path.c_str());
  if (control_started) unlink(control_path.c_str());
  hix_util_remove_declare_pid(pid_name);
  fprintf(stderr, "%s: stopped\n", kProg);
  return status;
}
