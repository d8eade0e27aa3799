/*
 * Formats decoded records as CSV rows and writes them through one open file. Open comes first,
 * then OnRecord passes each record to Write until a failure sets failed_, which main turns into a
 * non-zero exit.
 */
#include "tools/listen_csv.h"

#include <errno.h>
#include <string.h>

namespace tools {

const char kCsvHeader[] = "time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7\n";

std::string CsvRow(const Record& record, const timespec& received) {
  char buf[160];
  // Nanoseconds are cut to microseconds, not rounded, and zero-padded: 5000999 gives .005000.
  int n = snprintf(buf, sizeof(buf), "%lld.%06ld,%s,%zu", static_cast<long long>(received.tv_sec),
                   static_cast<long>(received.tv_nsec / 1000), KindName(record.kind), record.bytes);
  std::string row(buf, n > 0 ? static_cast<size_t>(n) : 0);
  for (int i = 0; i < 7; ++i) {
    row += ',';
    // The comma is written regardless, so a four-field hover ends in ,,, and the columns stay
    // aligned.
    if (i < record.fields) row += std::to_string(record.arg[i]);
  }
  row += '\n';
  return row;
}

CsvWriter::~CsvWriter() {
  if (file_ != nullptr) fclose(file_);
}

bool CsvWriter::Open(const char* path) {
  path_ = path;
  file_ = fopen(path, "w");
  if (file_ == nullptr) return false;
  // If the header fails, file_ stays open until the destructor closes it.
  return fputs(kCsvHeader, file_) >= 0 && fflush(file_) == 0;
}

bool CsvWriter::Write(const Record& record) {
  if (file_ == nullptr) {
    errno = EBADF;
    return false;
  }
  timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::string row = CsvRow(record, now);
  return fwrite(row.data(), 1, row.size(), file_) == row.size() && fflush(file_) == 0;
}

void CsvWriter::OnRecord(const Record& record) {
  if (failed_ || Write(record)) return;
  failed_ = true;
  fprintf(stderr, "%s: cannot write %s: %s\n", prog_, path_.c_str(), strerror(errno));
}

}  // namespace tools
