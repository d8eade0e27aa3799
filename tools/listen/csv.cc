#include "tools/listen/csv.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tools/common/escape.h"
#include "util/open_file.h"

namespace tools {

const char kCsvHeader[] = "time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7\n";

std::string CsvRow(const Record& record, const timespec& received) {
  char buf[160];
  int n = snprintf(buf, sizeof(buf), "%lld.%06ld,%s,%zu", static_cast<long long>(received.tv_sec),
                   static_cast<long>(received.tv_nsec / 1000), KindName(record.kind), record.bytes);
  std::string row(buf, n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < 7; ++i) {
    row += ',';
    if (i < record.fields) row += std::to_string(record.arg[i]);
  }
  row += '\n';
  return row;
}

namespace {

// The descriptor that `path` names when it is one of the listener's own
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N), else -1. Such a
// path leads through links into /proc to what the descriptor holds, which
// may have no path at all (a pipe of `--csv >(plot)`); the recording is
// written to a copy of the descriptor instead, with no open and no
// truncation.
int OwnDescriptor(const char* path) {
  if (strcmp(path, "/dev/stdout") == 0) return STDOUT_FILENO;
  if (strcmp(path, "/dev/stderr") == 0) return STDERR_FILENO;
  for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    const size_t n = strlen(prefix);
    if (strncmp(path, prefix, n) != 0 || path[n] == '\0') continue;
    long fd = 0;
    for (const char* p = path + n; *p != '\0'; ++p) {
      if (*p < '0' || *p > '9' || fd > INT_MAX / 10) return -1;
      fd = fd * 10 + (*p - '0');
    }
    return fd <= INT_MAX ? static_cast<int>(fd) : -1;
  }
  return -1;
}

// A copy of the listener's own descriptor `own`, open for writing; -1 with
// errno set otherwise. Its file status flags are shared with `own`: it is
// left blocking, and the output waits on it with poll().
int CopyOwn(int own) {
  const int flags = fcntl(own, F_GETFL);
  if (flags < 0) return -1;
  if ((flags & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return fcntl(own, F_DUPFD_CLOEXEC, 3);
}

// Opens `path` as the library's writers do (util/open_file.h): a symbolic
// link, on the way or at the end, is followed only when the effective user
// or the owner of the directory holding it owns it, so that a link another
// user planted in a shared directory (/tmp) leads nowhere. Nothing is
// truncated before that check: only the regular file it let through, once
// it is open. A FIFO without a reader fails with ENXIO, at once.
int OpenChecked(const char* path) {
  const int fd = hixutil::OpenForWritingDescriptor(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  struct stat st;
  const int flags = fcntl(fd, F_GETFL);
  // Non-blocking, each write takes what the file takes at once; the rest
  // waits in Drain(). The descriptor is the listener's own.
  if (fstat(fd, &st) != 0 || (S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) || flags < 0 ||
      fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

}  // namespace

bool CsvWriter::Open(const char* path, int timeout_ms) {
  out_.reset(new Output(prog_, Escape(path)));
  const int own = OwnDescriptor(path);
  const timespec pause = {0, 20 * 1000 * 1000};
  int fd = -1;
  bool fifo = false;
  int err = 0;
  for (int waited = 0;; waited += 20) {
    fd = own >= 0 ? CopyOwn(own) : OpenChecked(path);
    err = errno;
    // A FIFO that no reader holds open is tried again until the timeout.
    struct stat st;
    fifo = fd < 0 && err == ENXIO && stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
    if (!fifo || waited >= timeout_ms) break;
    nanosleep(&pause, nullptr);
  }
  if (fd < 0) {
    out_->Fail(fifo ? "no reader opened the FIFO in " + std::to_string(timeout_ms / 1000) + " s"
                    : strerror(err),
               true);
    return false;
  }
  out_->Attach(fd, true, timeout_ms);
  out_->Quiet(true);  // the caller tells a failed open
  out_->Put(kCsvHeader);
  out_->Flush();
  out_->Quiet(false);
  return !out_->failed();
}

void CsvWriter::OnRecord(const Record& record) {
  timespec now = record.received;
  if (now.tv_sec == 0 && now.tv_nsec == 0) clock_gettime(CLOCK_REALTIME, &now);
  if (out_ != nullptr) out_->Put(CsvRow(record, now));
}

void CsvWriter::Drain() {
  if (out_ != nullptr) out_->Flush();
}

}  // namespace tools
