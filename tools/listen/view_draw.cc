// The drawing of the live view: what is shown for a terminal of a given
// size (view_draw.h).

#include "tools/listen/view_draw.h"

#include <math.h>
#include <string.h>

#include <algorithm>

#include "tools/common/clock.h"
#include "tools/common/options.h"

namespace tools {
namespace {

// A jump of the sequence field larger than this is a restart, not a gap.
constexpr int64_t kLargestGap = 100000;

// `s` in at most `width` characters. A line too long loses its last words
// whole, so that a number is never shown cut short ("h=20" of "h=200"); only
// a word longer than half the width (a socket path) is cut inside.
std::string Cut(std::string s, int width) {
  size_t w = static_cast<size_t>(std::max(width, 0));
  if (s.size() <= w) return s;
  size_t end = w;
  if (s[w] != ' ') {
    size_t space = s.rfind(' ', w);
    if (space != std::string::npos && 2 * space >= w) end = space;
  }
  while (end > 0 && s[end - 1] == ' ') --end;
  s.resize(end);
  return s;
}

// The display rectangle the picture shows; false when there is none yet.
bool DisplayRect(const ViewState& s, int64_t* x0, int64_t* y0, int64_t* w, int64_t* h,
                 std::string* said) {
  const Record& p = s.last_point;
  *x0 = *y0 = 0;
  if (s.display_w > 0 && s.display_h > 0) {
    *w = s.display_w;
    *h = s.display_h;
    *said = "display " + std::to_string(*w) + "x" + std::to_string(*h) + " (--display)";
  } else if (p.fields >= 7 && p.arg[5] > 0 && p.arg[6] > 0) {
    *w = p.arg[5];
    *h = p.arg[6];
    *said = "display " + std::to_string(*w) + "x" + std::to_string(*h) + " from the records";
  } else if (s.points > 0) {
    *x0 = s.min_x;
    *y0 = s.min_y;
    *w = s.max_x - s.min_x + 1;
    *h = s.max_y - s.min_y + 1;
    *said = "display size unknown: fitted to x " + std::to_string(s.min_x) + ".." +
            std::to_string(s.max_x) + ", y " + std::to_string(s.min_y) + ".." +
            std::to_string(s.max_y) + " (--display WxH sets it)";
  } else {
    *said = "no point yet";
    return false;
  }
  return true;
}

}  // namespace

bool ParseDisplay(const char* text, int* w, int* h) {
  const char* x = strchr(text, 'x');
  if (x == nullptr) return false;
  long pw = 0, ph = 0;
  if (!ParseLong(std::string(text, x).c_str(), 1, 1000000, &pw) ||
      !ParseLong(x + 1, 1, 1000000, &ph))
    return false;
  *w = static_cast<int>(pw);
  *h = static_cast<int>(ph);
  return true;
}

char TrailGlyph(size_t age) {
  if (age == 0) return '@';
  if (age <= 3) return 'O';
  if (age <= 9) return 'o';
  if (age <= 16) return '+';
  return '.';
}

void FitPicture(int64_t display_w, int64_t display_h, int cols, int rows, int* out_cols,
                int* out_rows) {
  if (cols <= 0 || rows <= 0) {
    *out_cols = *out_rows = 0;
    return;
  }
  if (display_w <= 0 || display_h <= 0) display_w = display_h = 1;
  double aspect = static_cast<double>(display_w) / static_cast<double>(display_h);
  double w = std::round(2.0 * rows * aspect), h = rows;
  if (w > cols) {
    w = cols;
    h = std::round(cols / (2.0 * aspect));
  }
  *out_cols = static_cast<int>(std::min<double>(std::max<double>(w, 1), cols));
  *out_rows = static_cast<int>(std::min<double>(std::max<double>(h, 1), rows));
}

bool PlaceInPicture(int64_t x, int64_t y, int64_t x0, int64_t y0, int64_t w, int64_t h, int cols,
                    int rows, int* col, int* row) {
  if (w <= 0) w = 1;
  if (h <= 0) h = 1;
  bool inside = x >= x0 && x - x0 < w && y >= y0 && y - y0 < h;
  int64_t dx = std::min(std::max<int64_t>(x - x0, 0), w - 1);
  int64_t dy = std::min(std::max<int64_t>(y - y0, 0), h - 1);
  *col = static_cast<int>(dx * cols / w);
  *row = static_cast<int>(dy * rows / h);
  return inside;
}

void ViewState::Add(const Record& r, int64_t now_ns) {
  ++records;
  arrivals.push_back(now_ns);
  RecordsInLastSecond(now_ns);
  switch (r.kind) {
    case RecordKind::kPoint: {
      int64_t x = r.arg[0], y = r.arg[1];
      if (points == 0) {
        min_x = max_x = x;
        min_y = max_y = y;
      }
      min_x = std::min(min_x, x);
      max_x = std::max(max_x, x);
      min_y = std::min(min_y, y);
      max_y = std::max(max_y, y);
      ++points;
      last_point = r;
      trail.push_back({x, y});
      if (trail.size() > kTrailLength) trail.pop_front();
      int64_t seq = r.arg[3], gap = seq - last_seq;
      if (have_seq && gap > 1 && gap <= kLargestGap) dropped += gap - 1;
      last_seq = r.arg[3];
      have_seq = true;
      break;
    }
    case RecordKind::kGesture:
      ++gestures;
      last_gesture = r;
      break;
    case RecordKind::kHover:
      ++hovers;
      last_hover = r;
      break;
    case RecordKind::kAzimuth:
      ++azimuths;
      last_azimuth = r;
      break;
    case RecordKind::kEvent:
      ++events;
      last_event = r;
      break;
    case RecordKind::kUnknown:
      ++malformed;
      break;
  }
}

int ViewState::RecordsInLastSecond(int64_t now_ns) {
  while (!arrivals.empty() && arrivals.front() <= now_ns - kSecondNs) arrivals.pop_front();
  return static_cast<int>(arrivals.size());
}

std::vector<std::string> StatusLines(ViewState& s, int64_t now_ns) {
  std::vector<std::string> lines;
  lines.push_back("records " + std::to_string(s.records) + "  " +
                  std::to_string(s.RecordsInLastSecond(now_ns)) + "/s  dropped " +
                  std::to_string(s.dropped) + "  malformed " + std::to_string(s.malformed));
  // The point and the event are named as the plain lines name them.
  lines.push_back(s.points > 0 ? RecordLine(s.last_point) : "no point yet");
  std::vector<std::string> other;
  auto counted = [](const std::string& what, int64_t n) {
    return what + (n > 1 ? " (" + std::to_string(n) + " so far)" : "");
  };
  if (s.gestures > 0) {
    const Record& g = s.last_gesture;
    other.push_back(
        counted("gesture code " + std::to_string(g.arg[0]) + ", arg2 " + std::to_string(g.arg[1]),
                s.gestures));
  }
  if (s.hovers > 0) {
    const Record& h = s.last_hover;
    other.push_back(counted("hover " + std::to_string(h.arg[0]) + " at (" +
                                std::to_string(h.arg[1]) + ", " + std::to_string(h.arg[2]) +
                                ") height " + std::to_string(h.arg[3]),
                            s.hovers));
  }
  if (s.azimuths > 0) {
    const Record& a = s.last_azimuth;
    other.push_back(counted("azimuth " + std::to_string(a.arg[0]) + ", arg2 " +
                                std::to_string(a.arg[1]) + ", direction " +
                                std::to_string(a.arg[2]) + " deg",
                            s.azimuths));
  }
  if (s.events > 0) {
    other.push_back(counted(RecordLine(s.last_event), s.events));
  }
  std::string joined;
  for (const std::string& o : other) joined += (joined.empty() ? "" : "  |  ") + o;
  lines.push_back(joined.empty() ? "no gesture, hover, azimuth or event yet" : joined);
  return lines;
}

std::vector<std::string> RenderView(ViewState& s, int cols, int rows, int64_t now_ns) {
  cols = std::min(cols, kMaxViewCols);
  rows = std::min(rows, kMaxViewRows);
  std::vector<std::string> lines(static_cast<size_t>(std::max(rows, 0)));
  int width = cols - 1;
  const int kStatusRows = 3;
  if (width < 20 || rows < kStatusRows + 5) {
    if (rows > 0) lines[0] = Cut(width >= 18 ? "terminal too small" : "too small", width);
    return lines;
  }
  int64_t x0 = 0, y0 = 0, w = 1, h = 1;
  std::string said;
  bool have_rect = DisplayRect(s, &x0, &y0, &w, &h, &said);
  lines[0] = Cut(s.title + "  " + said, width);

  // The picture: a frame round pw x ph cells, centred in the rows between
  // the title and the status lines.
  int area_rows = rows - 1 - kStatusRows;
  int pw = 0, ph = 0;
  FitPicture(have_rect ? w : 1, have_rect ? h : 1, width - 2, area_rows - 2, &pw, &ph);
  std::vector<std::string> grid(static_cast<size_t>(ph), std::string(static_cast<size_t>(pw), ' '));
  bool latest_off = false;
  if (have_rect) {
    for (size_t i = 0; i < s.trail.size(); ++i) {
      size_t age = s.trail.size() - 1 - i;
      int c = 0, r = 0;
      bool inside = PlaceInPicture(s.trail[i].x, s.trail[i].y, x0, y0, w, h, pw, ph, &c, &r);
      if (inside || age == 0)
        grid[static_cast<size_t>(r)][static_cast<size_t>(c)] = inside ? TrailGlyph(age) : '!';
      if (age == 0) latest_off = !inside;
    }
  }
  std::string pad(static_cast<size_t>((width - pw - 2) / 2), ' ');
  std::string edge = pad + "+" + std::string(static_cast<size_t>(pw), '-') + "+";
  lines[1] = edge;
  for (int r = 0; r < ph; ++r)
    lines[static_cast<size_t>(2 + r)] = pad + "|" + grid[static_cast<size_t>(r)] + "|";
  lines[static_cast<size_t>(2 + ph)] = edge;

  std::vector<std::string> status = StatusLines(s, now_ns);
  if (latest_off) status[1] += "  (off the display: '!')";
  // The hint whole or not at all: a lone "q" would tell nothing.
  if (s.keys && status[0].size() + sizeof(kQuitHint) - 1 <= static_cast<size_t>(width))
    status[0] += kQuitHint;
  for (int i = 0; i < kStatusRows; ++i)
    lines[static_cast<size_t>(rows - kStatusRows + i)] = Cut(status[static_cast<size_t>(i)], width);
  return lines;
}

}  // namespace tools
