// hixutil-listen: a client of a daemon's event sockets that prints every
// record it receives, decoded, one line each.
//
//   hixutil-listen --socket PATH [--count N]    a data socket's point records
//   hixutil-listen --control PATH [--count N]   a control socket's event records
//   hixutil-listen --udp PORT [--host ADDR] [--count N]
//                                               the datagram server's messages
//
// --view draws the points live in the terminal instead (listen_view.h);
// --csv FILE records every record as a row (listen_csv.h).
//
// Records carry no type field: a stream socket's kind decides its record, a
// datagram's size decides its kind (8 gesture, 20 point, 7 hover, 4
// azimuth). Multi-byte fields are little-endian.

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "tools/listen_csv.h"
#include "tools/listen_view.h"
#include "tools/options.h"

namespace {

constexpr const char* kProg = "hixutil-listen";

const char kUsage[] =
    "usage: hixutil-listen (--socket PATH | --control PATH | --udp PORT [--host ADDR])\n"
    "                      [--count N] [--timeout SECONDS] [--view] [--display WxH] [--csv FILE]\n"
    "\n"
    "Connects to a daemon's data socket (--socket) or control socket (--control),\n"
    "or registers with its datagram server (--udp, on 127.0.0.1 unless --host),\n"
    "and prints each record decoded, one line each.\n"
    "\n"
    "  --count N          stop after N records (default: run until the daemon goes away)\n"
    "  --timeout SECONDS  give up when no record arrives for this long (default 10)\n"
    "  --view             draw the points live in the terminal (plain lines when\n"
    "                     standard output is not one); a point is read as x, y, z,\n"
    "                     sequence, angle[, display width, display height]\n"
    "  --display WxH      the display size the view shows (default: from the records,\n"
    "                     else fitted to the points)\n"
    "  --csv FILE         also write every record to FILE, one row each, with its\n"
    "                     receive time\n"
    "\n"
    "Exit status: 0 after N records or when the daemon closes the stream, 1 when\n"
    "it goes away or falls silent, 2 for a usage error or when nothing listens there.\n";

int32_t Le32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

int16_t Le16(const uint8_t* p) {
  return static_cast<int16_t>(static_cast<uint16_t>(p[0] | p[1] << 8));
}

void PrintInts(const char* kind, const uint8_t* p, int n) {
  printf("%s", kind);
  for (int i = 0; i < n; ++i) printf(" arg%d=%d", i + 1, Le32(p + 4 * i));
  printf("\n");
}

// Prints one datagram; its size tells its kind.
void PrintDatagram(const uint8_t* p, ssize_t size) {
  switch (size) {
    case 8:
      PrintInts("gesture", p, 2);
      break;
    case 20:
      PrintInts("point", p, 5);
      break;
    case 7:
      printf("hover arg1=%u arg2=%d arg3=%d arg4=%d\n", p[0], Le16(p + 1), Le16(p + 3),
             Le16(p + 5));
      break;
    case 4:
      printf("azimuth arg1=%u arg2=%u arg3=%d\n", p[0], p[1], Le16(p + 2));
      break;
    default:
      printf("unknown size=%zd\n", size);
  }
}

tools::View* g_view = nullptr;
tools::CsvWriter* g_csv = nullptr;
const char* g_csv_path = nullptr;
bool g_csv_failed = false;

// Hands one record to the recording and to the view; without a view it is
// printed.
void Deliver(const uint8_t* p, size_t size, bool stream) {
  if (g_csv != nullptr || g_view != nullptr) {
    tools::Record r = stream ? tools::DecodeStreamRecord(p, size) : tools::DecodeDatagram(p, size);
    if (g_csv != nullptr && !g_csv_failed && !g_csv->Write(r)) {
      g_csv_failed = true;
      fprintf(stderr, "%s: cannot write %s: %s\n", kProg, g_csv_path, strerror(errno));
    }
    if (g_view != nullptr) {
      g_view->Add(r);
      return;
    }
  }
  if (stream) {
    PrintInts(size == 28 ? "point" : "event", p, static_cast<int>(size / 4));
  } else {
    PrintDatagram(p, static_cast<ssize_t>(size));
  }
}

// Waits up to `seconds` for `fd` to be readable: 1 ready, 0 timed out, -1 error.
int WaitReadable(int fd, int seconds) {
  pollfd p = {fd, POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, seconds * 1000);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : r;
  }
}

int ListenStream(const char* path, size_t record_size, long count, int timeout) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  if (strlen(path) >= sizeof(addr.sun_path)) {
    fprintf(stderr, "%s: socket path too long: %s\n", kProg, path);
    return 2;
  }
  strcpy(addr.sun_path, path);
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    fprintf(stderr, "%s: nothing listens at %s: %s\n", kProg, path, strerror(errno));
    return 2;
  }
  uint8_t record[28];
  for (long n = 0; count < 0 || n < count; ++n) {
    size_t have = 0;
    while (have < record_size) {
      int ready = WaitReadable(fd, timeout);
      if (ready == 0) {
        fprintf(stderr, "%s: no record from %s for %d s\n", kProg, path, timeout);
        close(fd);
        return 1;
      }
      ssize_t r = ready < 0 ? -1 : read(fd, record + have, record_size - have);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        if (r == 0 && have == 0) {
          fprintf(stderr, "%s: the daemon closed %s after %ld records\n", kProg, path, n);
        } else {
          fprintf(stderr, "%s: lost the daemon at %s: %s\n", kProg, path,
                  r == 0 ? "connection closed mid-record" : strerror(errno));
        }
        close(fd);
        return count < 0 && r == 0 && have == 0 ? 0 : 1;
      }
      have += static_cast<size_t>(r);
    }
    Deliver(record, record_size, true);
    fflush(stdout);
  }
  close(fd);
  return 0;
}

int ListenUdp(const char* host, long port, long count, int timeout) {
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &addr.sin_addr) != 1) {
    fprintf(stderr, "%s: not an IPv4 address: %s\n", kProg, host);
    return 2;
  }
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // A connected datagram socket hears of a closed port as ECONNREFUSED.
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    fprintf(stderr, "%s: cannot reach %s:%ld: %s\n", kProg, host, port, strerror(errno));
    return 2;
  }
  long n = 0;
  int silent = 0;
  // Registering is sending any datagram; an empty one will do. It is repeated
  // every second of silence, which also tells when the server has gone.
  send(fd, "", 0, 0);
  while (count < 0 || n < count) {
    int ready = WaitReadable(fd, 1);
    if (ready == 0) {
      if (++silent >= timeout) {
        fprintf(stderr, "%s: no datagram from %s:%ld for %d s\n", kProg, host, port, timeout);
        close(fd);
        return 1;
      }
      send(fd, "", 0, 0);
      continue;
    }
    uint8_t buf[1024];
    ssize_t r = ready < 0 ? -1 : recv(fd, buf, sizeof(buf), 0);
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
    Deliver(buf, static_cast<size_t>(r), false);
    fflush(stdout);
    ++n;
  }
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* stream_path = nullptr;
  const char* control_path = nullptr;
  const char* host = "127.0.0.1";
  long port = -1, count = -1, timeout = 10;
  bool view = false;
  int display_w = 0, display_h = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool has_value = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--socket" && has_value) {
      stream_path = argv[++i];
    } else if (a == "--control" && has_value) {
      control_path = argv[++i];
    } else if (a == "--udp" && has_value && tools::ParseLong(argv[i + 1], 0, 65535, &port)) {
      ++i;
    } else if (a == "--host" && has_value) {
      host = argv[++i];
    } else if (a == "--count" && has_value && tools::ParseLong(argv[i + 1], 1, 1L << 30, &count)) {
      ++i;
    } else if (a == "--timeout" && has_value && tools::ParseLong(argv[i + 1], 1, 86400, &timeout)) {
      ++i;
    } else if (a == "--view") {
      view = true;
    } else if (a == "--csv" && has_value) {
      g_csv_path = argv[++i];
    } else if (a == "--display" && has_value &&
               tools::ParseDisplay(argv[i + 1], &display_w, &display_h)) {
      ++i;
    } else {
      fprintf(stderr, "%s: bad argument: %s\n%s", kProg, a.c_str(), kUsage);
      return 2;
    }
  }
  int modes = (stream_path != nullptr) + (control_path != nullptr) + (port >= 0);
  if (modes != 1) {
    fprintf(stderr, "%s: give one of --socket, --control, --udp\n%s", kProg, kUsage);
    return 2;
  }
  tools::CsvWriter csv;
  if (g_csv_path != nullptr) {
    if (!csv.Open(g_csv_path)) {
      fprintf(stderr, "%s: cannot write %s: %s\n", kProg, g_csv_path, strerror(errno));
      return 2;
    }
    g_csv = &csv;
  }
  std::string source = stream_path != nullptr ? std::string("socket ") + stream_path
                       : control_path != nullptr
                           ? std::string("control socket ") + control_path
                           : std::string("UDP ") + host + ":" + std::to_string(port);
  tools::View live(tools::ViewState(source, display_w, display_h));
  if (view && live.Start()) {
    g_view = &live;
  } else if (view) {
    fprintf(stderr, "%s: %s: printing lines\n", kProg,
            isatty(STDOUT_FILENO) ? "TERM names no terminal that moves its cursor"
                                  : "standard output is not a terminal");
  }
  int t = static_cast<int>(timeout), rc;
  if (stream_path != nullptr) {
    rc = ListenStream(stream_path, 28, count, t);
  } else if (control_path != nullptr) {
    rc = ListenStream(control_path, 12, count, t);
  } else {
    rc = ListenUdp(host, port, count, t);
  }
  live.Stop();
  g_view = nullptr;
  return g_csv_failed && rc == 0 ? 1 : rc;
}
