// The socket diagnostics dump of Unix-domain sockets.
//
// One request asks for every socket of the namespace with its file
// (UDIAG_SHOW_VFS); the answer comes as datagrams of netlink messages up to
// NLMSG_DONE. Only datagrams from the kernel (port 0) that answer this
// request (its sequence number) are read: another process that could send
// to the socket's port never gets a word into the answer.
//
// The kernel names the file's device as its own dev_t (major << 20 |
// minor), not as stat(2) encodes it, so the two are compared by major and
// minor number.

#include "socket/unix_diag.h"

#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <stdint.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace hixutil {
namespace {

constexpr uint32_t kSequence = 1;

// The kernel's dev_t as stat(2) gives it.
dev_t FromKernelDev(uint32_t dev) {
  return makedev(dev >> 20, dev & 0xFFFFFu);
}

// One socket of the dump: its own inode number (the one fstat() of its
// descriptor gives) and, when it is bound to a file, that file.
struct Listed {
  uint32_t socket_ino;
  bool has_file;
  FileId file;
};

// Calls `visit(listed)` for every Unix-domain socket of the
// namespace until it returns true. 0 when the whole dump (or the visit)
// ended it; otherwise the error number that ended it.
template <typename Visit>
int Dump(Visit visit) {
  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return errno;
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } ask;
  memset(&ask, 0, sizeof(ask));
  ask.header.nlmsg_len = sizeof(ask);
  ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.header.nlmsg_seq = kSequence;
  ask.request.sdiag_family = AF_UNIX;
  ask.request.udiag_states = ~0u;
  ask.request.udiag_show = UDIAG_SHOW_VFS;
  sockaddr_nl kernel;
  memset(&kernel, 0, sizeof(kernel));
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = sendto(fd, &ask, sizeof(ask), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel));
  } while (sent < 0 && errno == EINTR);
  int error = sent == static_cast<ssize_t>(sizeof(ask)) ? 0 : sent < 0 ? errno : EIO;
  // A datagram of the dump is never larger than the receive buffer the
  // reader offers (and the first one at most a page): MSG_TRUNC tells one
  // that is, which would hide sockets.
  alignas(nlmsghdr) unsigned char buffer[8192];
  bool done = error != 0;
  while (!done) {
    sockaddr_nl from;
    socklen_t from_length = sizeof(from);
    ssize_t n = recvfrom(fd, buffer, sizeof(buffer), MSG_TRUNC, reinterpret_cast<sockaddr*>(&from),
                         &from_length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    if (n > static_cast<ssize_t>(sizeof(buffer))) {
      error = EMSGSIZE;
      break;
    }
    if (from_length != sizeof(from) || from.nl_family != AF_NETLINK || from.nl_pid != 0) continue;
    size_t left = static_cast<size_t>(n);
    for (nlmsghdr const* h = reinterpret_cast<nlmsghdr const*>(buffer); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != kSequence) continue;
      if (h->nlmsg_type == NLMSG_DONE) {
        done = true;
        break;
      }
      if (h->nlmsg_type == NLMSG_ERROR) {
        nlmsgerr const* failure = static_cast<nlmsgerr const*>(NLMSG_DATA(h));
        bool whole = h->nlmsg_len >= NLMSG_LENGTH(sizeof(*failure));
        error = whole && failure->error < 0 ? -failure->error : EPROTO;
        done = true;
        break;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg)))
        continue;
      unix_diag_msg const* message = static_cast<unix_diag_msg const*>(NLMSG_DATA(h));
      Listed listed = {message->udiag_ino, false, {0, 0}};
      unsigned attributes = h->nlmsg_len - static_cast<unsigned>(NLMSG_LENGTH(sizeof(*message)));
      for (rtattr const* a = reinterpret_cast<rtattr const*>(message + 1); RTA_OK(a, attributes);
           a = RTA_NEXT(a, attributes)) {
        if (a->rta_type != UNIX_DIAG_VFS || RTA_PAYLOAD(a) < sizeof(unix_diag_vfs)) continue;
        unix_diag_vfs vfs;
        memcpy(&vfs, RTA_DATA(a), sizeof(vfs));
        listed.has_file = true;
        listed.file = {FromKernelDev(vfs.udiag_vfs_dev), static_cast<ino_t>(vfs.udiag_vfs_ino)};
      }
      if (visit(listed)) {
        done = true;
        break;
      }
    }
  }
  close(fd);
  return error;
}

}  // namespace

bool BoundFile(int fd, FileId* file) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  bool found = false;
  bool has_file = false;
  int error = Dump([&](Listed const& listed) {
    if (listed.socket_ino != st.st_ino) return false;
    found = true;
    has_file = listed.has_file;
    if (has_file) *file = listed.file;
    return true;
  });
  if (found && has_file) return true;
  // A socket listed without a file, or one of this process missing from a
  // whole dump: the answer says nothing of the file.
  errno = error != 0 ? error : ENOENT;
  return false;
}

bool SameFile(FileId a, FileId b) {
  return major(a.dev) == major(b.dev) && minor(a.dev) == minor(b.dev) && a.ino == b.ino;
}

}  // namespace hixutil
