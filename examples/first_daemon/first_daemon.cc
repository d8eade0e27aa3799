// A first daemon of the framework: everything a daemon does with libhixutil,
// in the order it does it.
//
//   first_daemon [--data-dir DIR] [--socket PATH] [--port N] [--count N]
//
// The data directory (default /data/vek, the device's) holds
// form_factor.cfg and first_daemon.link, which names the configuration file
// (a tamo daemon's), and the pattern file that the configuration names. The
// daemon holds first_daemon.pid there (a second start stops at once), serves
// its point records on the data socket PATH (default: first_daemon.sock
// there) and as datagrams on UDP port N
// (default: the configuration's vek_tamo_event_out_port; 0 for none), and
// stops cleanly on SIGINT or SIGTERM, or after N points, removing its socket
// file and PID file.
//
// Started by an init system that made the data socket for it (Android's
// init with `socket first_daemon stream+listen ...`, or a systemd socket
// unit with FileDescriptorName=first_daemon), it serves on that socket
// instead and leaves its file, with the mode and owner the init system gave
// it, in place.

#include <errno.h>
#include <fcntl.h>
#include <hixutil/config.h>
#include <hixutil/socket.h>
#include <hixutil/stream.h>
#include <hixutil/util.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) {
  g_stop = 1;
}

// A whole decimal number of 0 to `max`, or -1.
long Number(const char* text, long max) {
  char* end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && value >= 0 && value <= max ? value : -1;
}

// True when the init system handed a socket over to this process: Android's
// init names it by the socket's name, systemd names this process in
// LISTEN_PID.
bool HandedOver(const char* name) {
  std::string android = std::string("ANDROID_SOCKET_") + name;
  const char* pid = getenv("LISTEN_PID");
  return getenv(android.c_str()) != nullptr ||
         (pid != nullptr && Number(pid, LONG_MAX) == static_cast<long>(getpid()));
}

// Opens `path` as start-up does: only a regular file, and never waiting at
// the open (a FIFO would). Returns the descriptor, or -1 with errno set.
int OpenRegular(const std::string& path, int flags) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    errno = EINVAL;
  }
  return fd;
}

// Why start-up failed, found by opening its files again in its order, and
// what to do about it. The library's own lines have said at which step; this
// names the file and the system's error.
std::string WhyStartUpFailed(const std::string& dir, const std::string& link) {
  const std::string form = dir + "/form_factor.cfg";
  int fd = OpenRegular(form, O_RDONLY);
  if (fd < 0) {
    return "cannot open the form factor " + form + ": " + strerror(errno) +
           "; pass --data-dir DIR of a data directory that holds form_factor.cfg";
  }
  close(fd);
  fd = OpenRegular(link, O_RDONLY);
  if (fd < 0) {
    return "cannot open the link file " + link + ": " + strerror(errno) +
           "; write the configuration's absolute path into it";
  }
  // Start-up reads the link file's first word within its first 499 bytes.
  char buf[500];
  ssize_t got = read(fd, buf, sizeof(buf) - 1);
  close(fd);
  buf[got > 0 ? got : 0] = '\0';
  char* save = nullptr;
  const char* word = strtok_r(buf, " \t\n", &save);
  if (word == nullptr) {
    return "the link file " + link + " names no configuration; write its absolute path into it";
  }
  const bool relative = word[0] != '/';
  const std::string config = relative ? "/" + std::string(word) : std::string(word);
  fd = OpenRegular(config, O_RDWR);
  if (fd < 0) {
    std::string why = "cannot open the configuration " + config + " (named in " + link +
                      ") for reading and writing: " + strerror(errno);
    return why + (relative ? "; the path there is relative, and start-up takes it from /: "
                             "write the absolute path into the link file"
                           : "; start-up opens it for writing too");
  }
  close(fd);
  return "the configuration " + config +
         " does not parse or validate; hixutil-check --daemon tamo --data-dir " + dir + " --link " +
         link + " shows each problem at its line";
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = "/data/vek";
  std::string socket_path;
  long port = -1, count = -1;
  for (int i = 1; i < argc; i += 2) {
    const char* value = i + 1 < argc ? argv[i + 1] : "";
    bool ok = true;
    if (strcmp(argv[i], "--data-dir") == 0) {
      dir = value;
    } else if (strcmp(argv[i], "--socket") == 0) {
      socket_path = value;
      ok = !socket_path.empty();
    } else if (strcmp(argv[i], "--port") == 0) {
      ok = (port = Number(value, 65535)) >= 0;
    } else if (strcmp(argv[i], "--count") == 0) {
      ok = (count = Number(value, LONG_MAX)) >= 0;
    } else {
      ok = false;
    }
    if (!ok) {
      fprintf(stderr,
              "usage: first_daemon [--data-dir DIR] [--socket PATH] [--port N] [--count N]\n");
      return 2;
    }
  }
  // 1. A stop request from now on ends the main loop below, so that the PID
  //    file is always removed.
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = OnSignal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  // 2. Where the daemon's files are, chosen before start-up reads anything.
  //    Only a run away from the device needs another than /data/vek.
  if (hix_util_set_data_dir(dir.c_str()) != 0) return 2;

  // 3. Start-up: the form factor, the configuration the link file names, and
  //    its validation for the daemon kind. The log says what went wrong.
  us_all_info info;
  std::string link = dir + "/first_daemon.link";
  char daemon_name[] = "tamo";
  if (hix_util_daemon_init(&info, &link[0], nullptr, daemon_name) != 0) {
    fprintf(stderr, "first_daemon: %s\n", WhyStartUpFailed(dir, link).c_str());
    return 1;
  }

  // 4. Bookkeeping: the PID file and the version line. The PID file stays
  //    locked while the daemon runs: a second start of it gets -1 here (the
  //    log names the running one's pid) and stops before it makes a socket,
  //    so the first one's socket and PID files stay as they are.
  if (hix_util_claim_pid(static_cast<int>(getpid()), "first_daemon.pid") != 0) return 1;
  hix_util_print_US_version("first_daemon", "1.0");

  // 5. Streams: capture and playback through the driver layer, and the
  //    speaker pattern (4 bytes a sample hold every sample width up to 32
  //    bits).
  char client_name[] = "first_daemon";
  size_t samples = info.vek_rx_pattern_size > 0 ? static_cast<size_t>(info.vek_rx_pattern_size) : 0;
  std::vector<unsigned char> pattern(samples * 4 + 1);
  std::string pattern_dir = dir + "/";
  int status = 0;
  if (hix_util_tx_config(&info, client_name) < 0 || hix_util_rx_config(&info, client_name) < 0 ||
      hix_util_read_pattern(&pattern[0], pattern.size(), &info, &pattern_dir[0]) != 0) {
    status = 1;
  }

  // 6. Results: a data socket for local clients and the datagram server.
  //    Sends before a client is there return -1 and are simply dropped.
  //    On a socket that the init system made, the object checks what it
  //    was given and leaves the file as the init system made it.
  if (socket_path.empty()) socket_path = dir + "/first_daemon.sock";
  bool handed_over = HandedOver("first_daemon");
  bool started = false;  // the socket file is this daemon's to remove
  if (status == 0) {
    if (port < 0) port = info.vek_tamo_event_out_port;
    DataUnSocket data(socket_path.c_str());
    if (handed_over) {
      // The init system made the socket with its policy's mode and owner.
      data.use_init_socket("first_daemon");
    } else {
      // Only this daemon's user (and group) may connect: start-up leaves no
      // file-creation mask, and another local user who connected first would
      // take the client's place.
      data.set_socket_mode(0660);
    }
    // Up to four clients at once (an app, and hixutil-listen beside it); a
    // client that leaves makes way for the next.
    data.set_max_clients(4);
    SocketServ serv(static_cast<int>(port));
    started = data.start() == 0;
    if (!started || (port != 0 && serv.Start() != 0)) {
      status = 1;
    } else {
      // With port 0 the datagram server is never started: no port is bound.
      const std::string udp =
          port != 0 ? "UDP port " + std::to_string(port) : std::string("no datagram server");
      printf("first_daemon: serving on %s%s and %s\n", socket_path.c_str(),
             handed_over ? " (from the init system)" : "", udp.c_str());
      fflush(stdout);
      for (long seq = 0; !g_stop && (count < 0 || seq < count); ++seq) {
        // Here a daemon reads its TX stream and computes; this one walks a
        // point along a diagonal.
        int x = static_cast<int>(seq % 100), y = static_cast<int>(seq % 100 * 2);
        data.send_point(x, y, 0, seq, 0, 0, 0);
        if (port != 0) serv.SendPoint(x, y, 0, static_cast<int>(seq), 0);
        struct timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
      }
    }
  }  // 7. The socket objects close their descriptors and stop their workers.

  // The socket file stays on disk until the daemon removes it. Only a file
  // that this daemon's start made is its own: the init system's is not, nor
  // is another process's live socket at the path, which start() refused.
  if (started && !handed_over) unlink(socket_path.c_str());

  // 8. The PID file goes last.
  hix_util_remove_declare_pid("first_daemon.pid");
  printf("first_daemon: stopped\n");
  return status;
}
