// The live view's terminal: its modes, its signals, the redraw thread and
// what is written to it (view.h).

#include "tools/listen/view.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "tools/common/clock.h"
#include "tools/common/signal_exit.h"
#include "util/write_all.h"

namespace tools {
namespace {

// Escape sequences (ECMA-48 and the xterm private modes every terminal
// emulator in use understands).
constexpr char kEnter[] = "\x1b[?1049h\x1b[?25l\x1b[2J";  // alternate screen, no cursor
constexpr char kLeave[] = "\x1b[0m\x1b[2J\x1b[?25h\x1b[?1049l";
constexpr char kClear[] = "\x1b[2J";
constexpr char kEraseLine[] = "\x1b[K";
constexpr char kBold[] = "\x1b[1m";
constexpr char kPlain[] = "\x1b[0m";

// All of `s` to `fd`. What a terminal that is gone does not take is not
// shown: there is nothing more to show it on.
void WriteText(int fd, const std::string& s) {
  hixutil::WriteAll(fd, s.data(), s.size());
}

}  // namespace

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
  // The view thread waits for a signal, a key and its next frame at once.
  signal_fd_ = signalfd(-1, &signals_, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    return false;
  }
  keys_ = isatty(STDIN_FILENO) != 0;
  state_.keys = keys_;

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
  close(signal_fd_);
  signal_fd_ = -1;
  pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
}

void View::EnterScreen() {
  if (have_termios_) {
    termios quiet = saved_termios_;
    // Keys typed would land in the picture; a key is read as it is typed.
    quiet.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON));
    quiet.c_cc[VMIN] = 1;
    quiet.c_cc[VTIME] = 0;
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &quiet);
  }
  WriteText(STDOUT_FILENO, kEnter);
  on_screen_ = true;
  shown_.clear();
}

void View::LeaveScreen() {
  if (!on_screen_) return;
  WriteText(STDOUT_FILENO, kLeave);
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
    WriteText(STDOUT_FILENO, text);
  }
  if (kept_stderr_ >= 0) {
    dup2(saved_stderr_, STDERR_FILENO);
    close(saved_stderr_);
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(kept_stderr_, buf, sizeof(buf), at);
      if (n <= 0) break;
      WriteText(STDERR_FILENO, std::string(buf, static_cast<size_t>(n)));
      at += n;
    }
    close(kept_stderr_);
    kept_stderr_ = saved_stderr_ = -1;
  }
}

void View::Run() {
  const int64_t period = kSecondNs / kFramesPerSecond;
  int64_t next_frame = MonotonicNs();
  bool full = true;
  for (;;) {
    const int64_t wait = std::max<int64_t>(next_frame - MonotonicNs(), 0);
    int sig = 0;
    const Wake wake = WaitForWake(static_cast<int>((wait + 999999) / 1000000), &sig);
    if (wake == Wake::kQuit) {
      // As a signal that ends the process does, but a user's own way out:
      // exit status 0.
      if (delivery_ != nullptr) delivery_->lock();
      Restore(true);
      _exit(0);
    }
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
      tools::EndBySignal(sig);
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

View::Wake View::WaitForWake(int timeout_ms, int* sig) {
  pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {keys_ ? STDIN_FILENO : -1, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return Wake::kNone;  // the frame's time, or EINTR
  if ((fds[0].revents & POLLIN) != 0) {
    signalfd_siginfo info = {};
    if (read(signal_fd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
      *sig = static_cast<int>(info.ssi_signo);
      return Wake::kNone;
    }
  }
  if (fds[1].revents != 0) {
    char keys[64];
    const ssize_t n = read(STDIN_FILENO, keys, sizeof(keys));
    // A terminal that is gone or gives no keys is no longer watched.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
      keys_ = false;
      std::lock_guard<std::mutex> lock(mu_);
      state_.keys = false;
    }
    for (ssize_t i = 0; i < n; ++i) {
      if (keys[i] == 'q' || keys[i] == 'Q') return Wake::kQuit;
    }
  }
  return Wake::kNone;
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
  WriteText(STDOUT_FILENO, out);
}

}  // namespace tools
