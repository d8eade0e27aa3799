#include "tools/listen/csv.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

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

bool CsvWriter::Open(const char* path, int timeout_ms) {
  out_.reset(new Output(prog_, path));
  // Non-blocking, the open of a FIFO without a reader fails (ENXIO) instead
  // of waiting for one; it is tried again until the timeout.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC;
  const timespec pause = {0, 20 * 1000 * 1000};
  int fd = -1;
  for (int waited = 0;; waited += 20) {
    fd = open(path, flags, 0666);
    if (fd >= 0 || errno != ENXIO || waited >= timeout_ms) break;
    nanosleep(&pause, nullptr);
  }
  if (fd < 0) {
    out_->Fail(errno == ENXIO
                   ? "no reader opened the FIFO in " + std::to_string(timeout_ms / 1000) + " s"
                   : strerror(errno),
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
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  if (out_ != nullptr) out_->Put(CsvRow(record, now));
}

void CsvWriter::Drain() {
  if (out_ != nullptr) out_->Flush();
}

}  // namespace tools
