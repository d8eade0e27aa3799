// The socket file at an object's path: its mode and group set on the very
// file that was bound, never through whatever someone puts at the path,
// and a stale socket told from a live one by what the kernel says, never
// by a text that other users can forge.

#include <errno.h>
#include <gtest/gtest.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hixutil/socket.h"
#include "socket/faults.h"
#include "socket/socket_test_util.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using hixutil_test::ConnectUnix;
using hixutil_test::Fd;
using hixutil_test::LogCapture;
using hixutil_test::ReadExactly;
using hixutil_test::TempDir;

using Lines = std::vector<std::string>;

std::string Line(const std::string& text) {
  return "E/vek_unix_domain_socket: " + text;
}

// A Unix-domain stream socket bound to `name` (a path, or an abstract name
// that begins with a NUL), listening when `listening`.
Fd BoundSocket(const std::string& name, bool listening) {
  Fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  EXPECT_LT(name.size(), sizeof(address.sun_path));
  memcpy(address.sun_path, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << strerror(errno);
  if (listening) {
    EXPECT_EQ(listen(fd.get(), 4), 0);
  }
  return fd;
}

mode_t ModeOf(const std::string& path) {
  struct stat st = {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// What start() says when the file at the path needs `call` and the kernel
// cannot say which file the socket is bound to.
std::string CannotTell(const std::string& call) {
  return Line("start: " + call +
              "() refused, the socket's own file cannot be told (socket diagnostics: ");
}

bool BeginsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// Whoever may write the socket's directory renames something over the
// fresh socket between bind() and its first look. Nothing is changed: the
// mode came with the file's creation, and the rest is set only on the file
// the socket is bound to. start() refuses with a line, the file at the path
// keeps its mode, a link's target too, and none of it is removed. Once the
// path is clear, start() may be retried.
TEST(SocketFileTest, AModeIsNeverSetThroughAFileSwappedInAfterBind) {
  struct Case {
    const char* what;
    const char* there;  // the line's words for it
    mode_t kept;        // the type and mode of what stays at the path, 0: nothing
  };
  const Case cases[] = {
      {"a symbolic link to a private file", "a symbolic link is there", S_IFLNK | 0777},
      {"a private file", "a file that is not a socket is there", S_IFREG | 0600},
      {"another socket", "another socket is there", S_IFSOCK | 0700},
      {"nothing", "nothing is there", 0},
  };
  hixutil_test::WorkingDirectoryGuard mask;
  umask(0);  // the mode, 0666, comes whole with the file's creation
  for (const Case& c : cases) {
    for (bool group : {false, true}) {
      const std::string what = std::string(c.what) + (group ? ", with a group" : "");
      TempDir dir;
      const std::string path = dir.file("s");
      const std::string secret = dir.write("secret", "root's own");
      ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
      const std::string swap = dir.file("swap");
      Fd other;
      std::string kind = c.what;
      if (kind == "a symbolic link to a private file") {
        ASSERT_EQ(symlink(secret.c_str(), swap.c_str()), 0);
      } else if (kind == "a private file") {
        dir.write("swap", "kept");
        ASSERT_EQ(chmod(swap.c_str(), 0600), 0);
      } else if (kind == "another socket") {
        other = BoundSocket(swap, false);
        ASSERT_EQ(chmod(swap.c_str(), 0700), 0);
      }
      DataUnSocket socket(path.c_str());
      socket.set_socket_mode(0666, group ? getegid() : static_cast<gid_t>(-1));
      hixutil_test::AfterNextBind([&](const std::string& bound) {
        if (kind == "nothing") {
          EXPECT_EQ(unlink(bound.c_str()), 0);
        } else {
          EXPECT_EQ(rename(swap.c_str(), bound.c_str()), 0);
        }
      });
      int fds = hixutil_test::OpenDescriptorCount();
      LogCapture log;
      EXPECT_EQ(socket.start(), -1) << what;
      // Another socket of the process's group wants only its mode; for
      // anything else the group comes first.
      const std::string call = group && kind != "another socket" ? "chown" : "chmod";
      Lines lines = log.lines();
      ASSERT_EQ(lines.size(), 1u) << what;
      if (kind == "another socket" && !hixutil_test::SocketDiagnostics()) {
        EXPECT_TRUE(BeginsWith(lines[0], CannotTell(call))) << what << ": " << lines[0];
      } else {
        EXPECT_EQ(lines[0], Line("start: " + call +
                                 "() refused, the socket just bound is no longer at the path (" +
                                 c.there + ")"))
            << what;
      }
      EXPECT_EQ(socket.get_scoket_fd(), -1) << what;
      EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds) << what;
      EXPECT_EQ(ModeOf(path), c.kept) << what;
      EXPECT_EQ(ModeOf(secret), S_IFREG | 0600) << what;
      EXPECT_EQ(hixutil_test::ReadFile(secret), "root's own") << what;

      unlink(path.c_str());
      ASSERT_EQ(socket.start(), 0) << what;
      EXPECT_EQ(ModeOf(path), S_IFSOCK | 0666) << what;
      EXPECT_EQ(ModeOf(secret), S_IFREG | 0600) << what;
      EXPECT_TRUE(ConnectUnix(path).valid()) << what;
    }
  }
}

// The mode comes with the file's creation, less the mask; what the mask
// takes away, and a group other than the process's, are set afterwards on
// the file the socket is bound to, which only the kernel's socket
// diagnostics tell. Without them that rest is refused, and the file stays
// with no more than the mode asked.
TEST(SocketFileTest, WhatCreationCannotGiveIsSetOnTheBoundFileOnly) {
  hixutil_test::WorkingDirectoryGuard mask;
  umask(022);
  const gid_t other_group = getegid() == 65534 ? 0 : 65534;
  std::vector<gid_t> groups(static_cast<size_t>(getgroups(0, nullptr)) + 1);
  groups.resize(static_cast<size_t>(getgroups(static_cast<int>(groups.size()), groups.data())));
  const bool may_chown =
      geteuid() == 0 || std::find(groups.begin(), groups.end(), other_group) != groups.end();
  struct Case {
    const char* what;
    int mode;
    gid_t group;
  };
  const Case cases[] = {
      {"a mode the mask leaves whole", 0600, static_cast<gid_t>(-1)},
      {"a mode the mask narrows", 0666, static_cast<gid_t>(-1)},
      {"another group", 0640, other_group},
  };
  for (const Case& c : cases) {
    for (bool no_netlink : {false, true}) {
      const std::string what = std::string(c.what) + (no_netlink ? ", without netlink" : "");
      const bool diagnostics = !no_netlink && hixutil_test::SocketDiagnostics();
      const bool group = c.group != static_cast<gid_t>(-1);
      const bool whole = c.mode == 0600 && !group;  // creation gives it all
      const std::string call = group ? "chown" : "chmod";
      TempDir dir;
      const std::string path = dir.file("s");
      LogCapture log;
      DataUnSocket socket(path.c_str());
      socket.set_socket_mode(static_cast<mode_t>(c.mode), c.group);
      hixutil_test::NoNetlink(no_netlink);
      int started = socket.start();
      hixutil_test::NoNetlink(false);
      struct stat st = {};
      bool there = lstat(path.c_str(), &st) == 0;
      if (whole || (diagnostics && (!group || may_chown))) {
        EXPECT_EQ(started, 0) << what;
        EXPECT_EQ(log.lines(), Lines{}) << what;
        EXPECT_EQ(st.st_mode, static_cast<mode_t>(S_IFSOCK | c.mode)) << what;
        if (group) {
          EXPECT_EQ(st.st_gid, c.group) << what;
        }
        EXPECT_TRUE(ConnectUnix(path).valid()) << what;
      } else if (diagnostics) {
        // The group is not the process's to give.
        EXPECT_EQ(started, -1) << what;
        EXPECT_EQ(log.lines(), Lines{Line("start: chown() failed, Operation not permitted")})
            << what;
        EXPECT_FALSE(there) << what;  // the socket's own file, removed
      } else {
        EXPECT_EQ(started, -1) << what;
        ASSERT_EQ(log.lines().size(), 1u) << what;
        EXPECT_TRUE(BeginsWith(log.lines()[0], CannotTell(call))) << what << ": " << log.lines()[0];
        if (no_netlink) {
          EXPECT_EQ(log.lines()[0], CannotTell(call) + "Protocol not supported)") << what;
        }
        // Left as it is, with no more than the mode asked.
        ASSERT_TRUE(there) << what;
        EXPECT_EQ(st.st_mode & ~static_cast<mode_t>(c.mode) & 07777, 0u) << what;
      }
    }
  }
}

// The constructor removes a stale socket file and nothing else: a file that
// any socket is bound to, listening or not yet, of either type, stays. It
// asks the kernel without a connection: nothing waits on the listening
// socket afterwards, so a daemon that serves one client keeps its place.
TEST(SocketFileTest, TheConstructorRemovesOnlyAStaleSocket) {
  struct Case {
    const char* what;
    bool removed;
  };
  const Case cases[] = {
      {"stale socket", true},
      {"listening socket", false},
      {"bound socket, not listening yet", false},
      {"datagram socket", false},
      {"regular file", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.file("s");
    Fd holder;
    std::string kind = c.what;
    if (kind == "regular file") {
      dir.write("s", "kept");
    } else if (kind == "datagram socket") {
      holder = Fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
      ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    } else {
      holder = BoundSocket(path, kind == "listening socket");
      if (kind == "stale socket") holder.reset();  // the file stays, nobody holds it
    }
    LogCapture log;
    DataUnSocket socket(path.c_str());
    EXPECT_EQ(ModeOf(path) == 0, c.removed) << c.what;
    if (kind == "listening socket") {
      EXPECT_TRUE(hixutil_test::NothingArrives(holder.get(), std::chrono::milliseconds(0)))
          << "the constructor connected";
    }
    EXPECT_EQ(log.lines(), Lines{}) << c.what;
  }
}

// Another user binds an abstract socket whose name ends its line of
// /proc/net/unix and adds a line of its own that lists the daemon's path as
// a listening socket. The daemon's stale socket is removed all the same,
// and the new object starts and serves.
TEST(SocketFileTest, AForgedLineOfTheSocketTableKeepsNoStaleSocket) {
  TempDir dir;
  const std::string path = dir.file("s");
  BoundSocket(path, true);  // closed at once: a stale socket file
  // flags 00010000: accepting; type 1: stream; state 1: unconnected.
  const std::string forged = "0: 00000002 0 00010000 0001 01 1 " + path;
  Fd forger = BoundSocket(std::string("\0x\n", 3) + forged, true);
  // The forged line is in the table, as a line of its own.
  std::string table = hixutil_test::ReadFile("/proc/net/unix");
  if (!table.empty()) {
    EXPECT_NE(table.find("\n" + forged + "\n"), std::string::npos) << table;
  }
  LogCapture log;
  DataUnSocket socket(path.c_str());
  EXPECT_EQ(ModeOf(path), 0u);
  ASSERT_EQ(socket.start(), 0);
  Fd client = ConnectUnix(path);
  ASSERT_TRUE(client.valid());
  EXPECT_TRUE(hixutil_test::WaitFor([&] { return socket.send_point(1, 2, 3, 4, 5, 6, 7) == 28; }));
  EXPECT_TRUE(ReadExactly(client.get(), 28).has_value());
  EXPECT_EQ(log.lines(), Lines{});
}

}  // namespace
