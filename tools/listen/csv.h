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

#include <memory>
#include <string>

#include "tools/listen/record.h"

namespace tools {

extern const char kCsvHeader[];  // with its line end

// One row, with its line end.
std::string CsvRow(const Record& record, const timespec& received);

// The recording, a sink of the listener's records. No write waits longer
// than the timeout given to Open(), a FIFO's reader included.
class CsvWriter : public RecordSink {
 public:
  // `prog` names the program in the one message of a failed write.
  explicit CsvWriter(const char* prog) : prog_(prog) {}
  CsvWriter(const CsvWriter&) = delete;
  CsvWriter& operator=(const CsvWriter&) = delete;

  // Creates (or truncates) the file and writes the header; a FIFO is waited
  // on up to `timeout_ms` for a reader. On failure returns false, the
  // reason in why().
  bool Open(const char* path, int timeout_ms);
  // Writes one row stamped with the record's receive time (else the
  // current time), at once where the file
  // takes it (so that a reader follows it live and an interrupted listener
  // loses nothing), else in Drain().
  void OnRecord(const Record& record) override;
  void Drain() override;
  bool failed() const override { return out_ != nullptr && out_->failed(); }
  std::string why() const { return out_ != nullptr ? out_->why() : ""; }

 private:
  const char* prog_;
  std::unique_ptr<Output> out_;
};

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_CSV_H_
