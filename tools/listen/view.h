// hixutil-listen --view: a live picture of the points in the terminal.
//
// ViewState and RenderView (view_draw.h) are the pure part: what is shown for
// a given terminal size. View owns the terminal: alternate screen, hidden
// cursor, no echo, a redraw thread, and putting everything back on the way
// out.
#ifndef HIXUTIL_TOOLS_LISTEN_VIEW_H_
#define HIXUTIL_TOOLS_LISTEN_VIEW_H_

#include <signal.h>
#include <termios.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/listen/record.h"
#include "tools/listen/view_draw.h"

namespace tools {

// Frames per second at most; see View.
constexpr int kFramesPerSecond = 10;

// The live view, a sink of the listener's records. A thread of its own
// redraws at most kFramesPerSecond times a second, writing only the lines
// that changed (all of them after a resize). It also takes the signals:
// SIGWINCH is a resize; SIGINT, SIGTERM, SIGHUP and SIGQUIT put the terminal
// back and then end the process by that signal; SIGTSTP puts it back and
// stops the process, and SIGCONT takes it again. A signal that was ignored
// when the view started stays ignored. The key q (or Q) on standard input,
// when that is a terminal, puts the terminal back, prints the final status
// and ends the process with exit status 0. While the view runs, what the process
// writes to standard error (when that is a terminal) is kept and shown after
// the view ends.
class View : public RecordSink {
 public:
  explicit View(ViewState state) : state_(std::move(state)) {}
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() override { Stop(); }

  // Takes the terminal on standard output. Returns false, changing nothing,
  // when standard output is not a terminal, TERM names none that moves the
  // cursor, or the signals cannot be waited for.
  bool Start();
  // Thread-safe.
  void OnRecord(const Record& record) override;
  // The lock held while a record is handed to this and the other sinks
  // (SinkList::delivery()). A signal that ends the process takes it before
  // the final status, which then counts every record the others took too
  // (the rows of a CSV file).
  void HoldOnExit(std::mutex* delivery) { delivery_ = delivery; }
  // Called after the final status when a signal ends the process, with
  // that lock held: the last words of another output (--summary).
  void AtSignalExit(std::function<void()> last) { at_signal_exit_ = std::move(last); }
  // Puts the terminal back and prints the final status (none when no record
  // came: a daemon not there is told by the receiver alone); idempotent.
  void Stop();

 private:
  enum class Wake { kNone, kQuit };
  void Run();
  // Waits up to `timeout_ms` for a signal (*sig) or a key: kQuit for q.
  Wake WaitForWake(int timeout_ms, int* sig);
  void Draw(bool full);
  void EnterScreen();
  void LeaveScreen();
  void Restore(bool final_status);

  std::mutex mu_;
  std::mutex* delivery_ = nullptr;
  std::function<void()> at_signal_exit_;
  ViewState state_;
  bool started_ = false, stopping_ = false, on_screen_ = false;
  int shown_cols_ = 0, shown_rows_ = 0;
  std::thread thread_;
  termios saved_termios_ = {};
  bool have_termios_ = false;
  int signal_fd_ = -1;
  bool keys_ = false;  // standard input is a terminal whose keys are read
  sigset_t signals_ = {}, saved_mask_ = {};
  int saved_stderr_ = -1, kept_stderr_ = -1;
  std::vector<std::string> shown_;
};

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_VIEW_H_
