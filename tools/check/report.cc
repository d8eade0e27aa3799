#include "tools/check/report.h"

#include <limits.h>
#include <stdio.h>

#include <algorithm>

namespace check {

std::string DiagnosticKind(const Diagnostic& d) {
  std::string kind = d.error ? "E" : "W";
  kind += d.at_end ? "$" : ":";
  const std::string& text = d.text;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!d.key.empty() && text.compare(i, d.key.size(), d.key) == 0) {
      kind += '\1';
      i += d.key.size() - 1;
      continue;
    }
    const char c = text[i];
    if (c == '[' || c == '\'') break;
    if (c < '0' || c > '9') kind += c;
  }
  return kind;
}

void SortDiagnostics(FileReport* report) {
  for (auto& entry : report->omitted) {
    FileReport::Omitted& o = entry.second;
    if (o.count > 1) {
      o.first.text += " (and " + std::to_string(o.count - 1) + " more like it";
      if (o.first.line > 0) o.first.text += " up to line " + std::to_string(o.last_line);
      o.first.text += ", not shown; --max-diagnostics=0 shows them all)";
    }
    report->diagnostics.push_back(std::move(o.first));
  }
  report->omitted.clear();
  auto rank = [](const Diagnostic& d) { return d.at_end ? INT_MAX : d.line; };
  std::stable_sort(report->diagnostics.begin(), report->diagnostics.end(),
                   [&](const Diagnostic& a, const Diagnostic& b) { return rank(a) < rank(b); });
}

void PrintText(const FileReport& report, bool with_log) {
  if (with_log) {
    for (const LogLine& line : report.log) PrintLogLine(line);
  }
  for (const Diagnostic& d : report.diagnostics) {
    std::string where = Escape(report.path) + (d.line > 0 ? ":" + std::to_string(d.line) : "");
    fprintf(stderr, "%s: %s: %s\n", where.c_str(), d.error ? "error" : "warning", d.text.c_str());
  }
  fflush(stderr);
}

std::string JsonReport(const FileReport& report) {
  std::string out = "    {\"file\": " + Json(report.path) + ", \"role\": " + Json(report.role) +
                    ", \"verdict\": " + Json(report.verdict) + ",\n     \"diagnostics\": [";
  const char* sep = "";
  for (const Diagnostic& d : report.diagnostics) {
    out += sep;
    out += "\n      {\"line\": " + (d.line > 0 ? std::to_string(d.line) : "null") +
           ", \"severity\": " + Json(d.error ? "error" : "warning") +
           ", \"key\": " + (d.key.empty() ? "null" : Json(d.key)) + ", \"text\": " + Json(d.text) +
           "}";
    sep = ",";
  }
  out += "],\n     \"log\": [";
  sep = "";
  for (const LogLine& line : report.log) {
    out += sep;
    out += "\n      " + Json(Escape(DeviceForm(line)));
    sep = ",";
  }
  return out + "]}";
}

}  // namespace check
