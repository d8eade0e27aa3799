#include "tools/listen/view.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "tools/common/options.h"

namespace tools {
namespace {

constexpr int64_t kSecond = 1000000000;
// A jump of the sequence field larger than this is a restart, not a gap.
constexpr int64_t kLargestGap = 100000;

// Escape sequences (ECMA-48 and the xterm private modes every terminal
// emulator in use understands).
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";  // alternate screen, no cursor
constexpr char kLeave[] = "\x1b[0m\x1b[2J\x1b[?25h\x1b[?1049l";
constexpr char kClear[] = "\x1b[2J";
constexpr char kEraseLine[] = "\x1b[K";
constexpr char kBold[] = "\x1b[1m";
constexpr char kPlain[] = "\x1b[0m";

int64_t MonotonicNs() {
  timespec t = {};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * kSecond + t.tv_nsec;
}

void WriteAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t r = write(fd, s.data() + done, s.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // the terminal is gone; nothing more to show
    done += static_cast<size_t>(r);
  }
}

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
  while (!arrivals.empty() && arrivals.front() <= now_ns - kSecond) arrivals.pop_front();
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
  for (int i = 0; i < kStatusRows; ++i)
    lines[static_cast<size_t>(rows - kStatusRows + i)] = Cut(status[static_cast<size_t>(i)], width);
  return lines;
}

bool View::Start() {
  const char* term = getenv("TERM");
  if (!isatty(STDOUT_FILENO) || term == nullptr || *term == '\0' || strcmp(term, "dumb") == 0)
    return false;
  if (tcgetattr(STDOUT_FILENO, &saved_termios_) == 0) have_termios_ = true;

  // The signals the view thread takes; each is blocked in every thread so
  // that it stays pending until that thread asks for it.
  sigemptyset(&signals_);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) sigaddset(&signals_, sig);
  }
  sigaddset(&signals_, SIGWINCH);
  sigaddset(&signals_, SIGCONT);
  pthread_sigmask(SIG_BLOCK, &signals_, &saved_mask_);

  // Standard error would write over the picture and vanish with the
  // alternate screen: keep it in memory until the view ends.
  if (isatty(STDERR_FILENO)) {
    int kept = memfd_create("hixutil-listen-stderr", MFD_CLOEXEC);
    int saved = kept < 0 ? -1 : fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved >= 0 && dup2(kept, STDERR_FILENO) >= 0) {
      kept_stderr_ = kept;
      saved_stderr_ = saved;
    } else {
      if (kept >= 0) close(kept);
      if (saved >= 0) close(saved);
    }
  }
  EnterScreen();
  started_ = true;
  thread_ = std::thread(&View::Run, this);
  return true;
}

void View::OnRecord(const Record& record) {
  std::lock_guard<std::mutex> lock(mu_);
  state_.Add(record, MonotonicNs());
}

void View::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) return;
    stopping_ = true;
  }
  thread_.join();
  Restore(true);
  started_ = false;
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

void View::EnterScreen() {
  if (have_termios_) {
    termios quiet = saved_termios_;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);  // keys typed would land in the picture
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &quiet);
  }
  WriteAll(STDOUT_FILENO, kEnter);
  on_screen_ = true;
  shown_.clear();
}

void View::LeaveScreen() {
  if (!on_screen_) return;
  WriteAll(STDOUT_FILENO, kLeave);
  if (have_termios_) tcsetattr(STDOUT_FILENO, TCSADRAIN, &saved_termios_);
  on_screen_ = false;
}

void View::Restore(bool final_status) {
  LeaveScreen();
  if (final_status) {
    std::vector<std::string> status;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (state_.records > 0) status = StatusLines(state_, MonotonicNs());
    }
    std::string text;
    for (const std::string& line : status) text += line + "\n";
    WriteAll(STDOUT_FILENO, text);
  }
  if (kept_stderr_ >= 0) {
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(kept_stderr_, buf, sizeof(buf), at);
      if (n <= 0) break;
      WriteAll(STDERR_FILENO, std::string(buf, static_cast<size_t>(n)));
      at += n;
    }
    close(kept_stderr_);
    kept_stderr_ = saved_stderr_ = -1;
  }
}

void View::Run() {
  const int64_t period = kSecond / kFramesPerSecond;
  int64_t next_frame = MonotonicNs();
  bool full = true;
  for (;;) {
    int64_t wait = std::max<int64_t>(next_frame - MonotonicNs(), 0);
    timespec t = {static_cast<time_t>(wait / kSecond), static_cast<long>(wait % kSecond)};
    int sig = sigtimedwait(&signals_, nullptr, &t);
    if (sig == SIGWINCH) {
      full = true;
    } else if (sig == SIGTSTP) {
      LeaveScreen();
      kill(getpid(), SIGSTOP);
    } else if (sig == SIGCONT) {
      if (!on_screen_) EnterScreen();
      full = true;
    } else if (sig > 0) {
      // Held until the process ends: no record reaches a sink after the
      // final status has counted them.
      if (delivery_ != nullptr) delivery_->lock();
      Restore(true);
      if (at_signal_exit_) at_signal_exit_();
      signal(sig, SIG_DFL);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, sig);
      pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
      raise(sig);
      _exit(128 + sig);  // not reached unless the signal could not end us
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_) return;
    }
    int64_t now = MonotonicNs();
    if (now < next_frame || !on_screen_) continue;
    next_frame = now + period;
    Draw(full);
    full = false;
  }
}

void View::Draw(bool full) {
  winsize ws = {};
  int cols = 80, rows = 24;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    cols = ws.ws_col;
    rows = ws.ws_row;
  }
  if (cols != shown_cols_ || rows != shown_rows_) full = true;
  std::vector<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(mu_);
    lines = RenderView(state_, cols, rows, MonotonicNs());
  }
  std::string out = full ? kClear : "";
  if (full) shown_.clear();
  shown_.resize(lines.size());
  int picture_end = static_cast<int>(lines.size()) - 3;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (!full && lines[i] == shown_[i]) continue;
    out += "\x1b[" + std::to_string(i + 1) + ";1H";
    bool picture = i > 0 && static_cast<int>(i) < picture_end;
    for (char c : lines[i]) {
      if (picture && c == '@') {
        out += kBold;
        out += c;
        out += kPlain;
      } else {
        out += c;
      }
    }
    out += kEraseLine;
    shown_[i] = lines[i];
  }
  shown_cols_ = cols;
  shown_rows_ = rows;
  WriteAll(STDOUT_FILENO, out);
}

}  // namespace tools
