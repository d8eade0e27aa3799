// hixutil-listen --csv: every record received, one row each, after a header
// row that names the columns:
//
//   time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7
//
// time is the receive time in seconds since the Unix epoch with microseconds;
// kind and bytes tell the record's kind and its size on the wire; a kind
// with fewer than seven fields leaves the rest of the row's cells empty.
#ifndef HIXUTIL_TOOLS_LISTEN_CSV_H_
#define HIXUTIL_TOOLS_LISTEN_CSV_H_

#include <stdio.h>
#include <time.h>

#include <string>

#include "tools/listen_record.h"

namespace tools {

extern const char kCsvHeader[];  // with its line end

// One row, with its line end.
std::string CsvRow(const Record& record, const timespec& received);

// The recording, a sink of the listener's records.
class CsvWriter : public RecordSink {
 public:
  // `prog` names the program in the one message of a failed write.
  explicit CsvWriter(const char* prog) : prog_(prog) {}
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;
  ~CsvWriter() override;

  // Creates (or truncates) the file and writes the header. On failure
  // returns false with errno set.
  bool Open(const char* path);
  // Writes one row stamped with the current time. Each row reaches the file
  // at once, so that a reader follows it live and an interrupted listener
  // loses nothing. Returns false when the write fails.
  bool Write(const Record& record);
  // Writes the record; the first write that fails is told on standard
  // error, and writing stops there.
  void OnRecord(const Record& record) override;
  bool failed() const { return failed_; }

 private:
  const char* prog_;
  std::string path_;
  FILE* file_ = nullptr;
  bool failed_ = false;
};

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_CSV_H_
