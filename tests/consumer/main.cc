// Parses a configuration text and validates it, and decodes the records
// that a data socket and a control socket send it: prints "consumer: ok"
// when the installed headers and libraries work together. It includes every
// installed header (log_sink.h comes with the host log only).
#include <hixutil/config.h>
#include <hixutil/hix.h>
#if __has_include(<hixutil/log_sink.h>)
#include <hixutil/log_sink.h>
#endif
#include <hixutil/socket.h>
#include <hixutil/stream.h>
#include <hixutil/util.h>
#include <hixutil/validation.h>
#include <hixutil/wire.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

namespace {

// A client of the socket at `path`, once it listens (for up to 5 seconds);
// -1 when it cannot connect.
int Connect(const char* path) {
  sockaddr_un addr;
  memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path);
  for (int i = 0; i < 5000; ++i) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) return fd;
    close(fd);
    usleep(1000);
  }
  return -1;
}

// Sends by `send` until the worker has accepted the client (a send before
// that returns -1), for up to 5 seconds; its last result.
template <typename Send>
int SendOnceAccepted(Send send) {
  int sent = -1;
  for (int i = 0; i < 5000 && sent < 0; ++i) {
    sent = send();
    if (sent < 0) usleep(1000);
  }
  return sent;
}

bool ReadAll(int fd, unsigned char* out, size_t size) {
  size_t have = 0;
  while (have < size) {
    ssize_t n = read(fd, out + have, size - have);
    if (n <= 0) return false;
    have += static_cast<size_t>(n);
  }
  return true;
}

struct SendPoint {
  DataUnSocket* socket;
  int operator()() const {
    return socket->send_point(1, -2, 3, -2147483647L - 1, 5, 6, 2147483647L);
  }
};

struct SendEvent {
  ControlUnSocket* socket;
  int operator()() const { return socket->send_event(7, -8, 9); }
};

// A point and an event from the library, decoded as a client decodes them,
// and a control message that the client encodes, as the library applies it.
bool WireRoundTrip() {
  char dir[] = "/tmp/hixutil-consumer.XXXXXX";
  if (mkdtemp(dir) == nullptr) return false;
  std::string data_path = std::string(dir) + "/data.sock";
  std::string control_path = std::string(dir) + "/control.sock";
  using namespace hixutil::wire;
  bool ok = false;
  {
    DataUnSocket data(data_path.c_str());
    bool flag1 = false, flag2 = true, flag3 = false;
    int32_t number = 0;
    dynamic_config config = {&flag1, &flag2, &flag3, &number};
    ControlUnSocket control(control_path.c_str(), config, NULL);
    int data_fd = -1, control_fd = -1;
    if (data.start() == 0 && control.start() == 0) {
      data_fd = Connect(data_path.c_str());
      control_fd = Connect(control_path.c_str());
    }
    unsigned char point[kPointSize], event[kEventSize], message[kControlSize];
    SendPoint send_point = {&data};
    SendEvent send_event = {&control};
    if (data_fd >= 0 && control_fd >= 0 &&
        SendOnceAccepted(send_point) == static_cast<int>(kPointSize) &&
        SendOnceAccepted(send_event) == static_cast<int>(kEventSize) &&
        ReadAll(data_fd, point, sizeof(point)) && ReadAll(control_fd, event, sizeof(event))) {
      int32_t p[kMaxFields], e[kMaxFields];
      Decode(kPoint, point, p);
      Decode(kEvent, event, e);
      ControlMessage sent = {true, false, true, 200};
      EncodeControl(sent, message);
      bool applied = false;
      if (write(control_fd, message, sizeof(message)) == static_cast<ssize_t>(sizeof(message))) {
        for (int i = 0; i < 5000 && !applied; ++i) {
          applied = __atomic_load_n(&number, __ATOMIC_ACQUIRE) == 200;
          if (!applied) usleep(1000);
        }
      }
      ok = p[0] == 1 && p[1] == -2 && p[2] == 3 && p[3] == -2147483647 - 1 && p[4] == 5 &&
           p[5] == 6 && p[6] == 2147483647 && e[0] == 7 && e[1] == -8 && e[2] == 9 && applied &&
           __atomic_load_n(&flag1, __ATOMIC_ACQUIRE) &&
           !__atomic_load_n(&flag2, __ATOMIC_ACQUIRE) && __atomic_load_n(&flag3, __ATOMIC_ACQUIRE);
    }
    if (data_fd >= 0) close(data_fd);
    if (control_fd >= 0) close(control_fd);
  }
  unlink(data_path.c_str());
  unlink(control_path.c_str());
  rmdir(dir);
  return ok;
}

}  // namespace

int main() {
  char text[] = "vek_device_id [2]\n";
  FILE* file = fmemopen(text, strlen(text), "r");
  if (file == nullptr) return 1;
  us_all_info info;
  int parsed = hix_util_parse_cfg_file(file, &info);
  fclose(file);
  FormStruct form = {};
  int valid = vek_validation_cfg_file("consumer.cfg", "tester", &info, &form);
  bool ok = parsed == 1 && info.vek_device_id == 2 && valid == 1 && WireRoundTrip();
  printf("consumer: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
