#include "tools/check/rule_walk.h"

#include <string.h>

#include "config/key_table.h"

namespace check {

namespace {

// The key a validation parameter is about: its first word, which is the
// key for every rule except one spelt differently in its report.
const hixutil::KeyInfo* ParamKey(const std::string& param) {
  std::string word = param.substr(0, param.find(' '));
  if (word == "vek_rx_trasparent_data") word = "vek_rx_transparent_data";
  return hixutil::FindKey(word.c_str());
}

// The value lists that validation reads, in the order it reads them, with
// the count it reads from each; the first that the library's list reader
// rejects is the one a report-less failure is about.
const hixutil::KeyInfo* FailingList(const us_all_info& info, const std::string& daemon,
                                    int* count) {
  struct List {
    bool read;
    const char* key;
    const char* field;
    int count;
  };
  const bool format0 = info.vek_tx_data_format == 0;
  const List lists[] = {
      {info.use_rx != 0, "vek_rx_transparent_data", info.vek_rx_transparent_data, 4},
      {true, "vek_tx_transparent_data", info.vek_tx_transparent_data, format0 ? 4 : 8},
      {format0 && daemon == "tamo", "vek_tx_ports", info.vek_tx_ports, info.vek_tx_port_count},
  };
  std::vector<LogLine> quiet;
  LogCapture capture(&quiet);
  for (const List& list : lists) {
    if (!list.read || list.count < 0 || list.count > 0xffff) continue;
    char copy[256] = {};
    memcpy(copy, list.field, sizeof(copy) - 1);
    unsigned char bytes[0x10000];
    if (hix_util_parse_string2array(static_cast<unsigned short>(list.count), copy, bytes) != 1) {
      *count = list.count;
      return hixutil::FindKey(list.key);
    }
  }
  return nullptr;
}

}  // namespace

void ReportValidation(const Pass& pass, const std::vector<LogLine>& log, const us_all_info& info,
                      const std::string& daemon, FileReport* report) {
  const std::vector<KeyLines> index = IndexKeys(pass);
  const std::string prefix = "Cfg file: " + report->path + " for parameter ";
  std::string param, detail;
  const hixutil::KeyInfo* key = nullptr;
  for (const LogLine& line : log) {
    if (line.text.compare(0, prefix.size(), prefix) != 0) continue;
    std::string rest = line.text.substr(prefix.size());
    size_t expected = rest.find(" expected: ");
    size_t actual = rest.rfind(", actual: ");
    if (expected == std::string::npos || actual == std::string::npos || actual < expected) continue;
    param = rest.substr(0, expected);
    detail = "expected " + rest.substr(expected + 11, actual - expected - 11) + ", actual " +
             rest.substr(actual + 10);
    key = ParamKey(param);
  }
  if (param.empty()) {
    int count = 0;
    key = FailingList(info, daemon, &count);
    if (key != nullptr) {
      param = key->name;
      detail = "validation reads " + std::to_string(count) + " numbers from it";
      const KeyLine* at = Lines(index, key).winner;
      if (at != nullptr)
        detail = "[" + at->value + "] does not hold the " + std::to_string(count) +
                 " numbers that validation reads";
    }
  }
  if (key == nullptr) {
    std::string why = "validation rejects the file";
    if (!param.empty()) why += ": " + Escape(param) + ": " + Escape(detail);
    report->AddAtEnd(true, "", why);
    return;
  }
  const KeyLines& lines = Lines(index, key);
  const KeyLine* at = lines.winner != nullptr ? lines.winner : lines.last;
  std::string text = Escape(param) + ": " + Escape(detail);
  if (at != nullptr) {
    report->Add(at->line, true, key->name, text);
  } else {
    report->AddAtEnd(true, key->name,
                     "missing key " + std::string(key->name) +
                         " (start-up takes 0): " + (param == key->name ? Escape(detail) : text));
  }
}

}  // namespace check
