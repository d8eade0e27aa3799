// hixutil-listen --view: a live picture of the points in the terminal.
//
// A point record is read as the demo daemon lays it out: x, y, z, sequence
// number, angle, and on a data socket the display's width and height. The
// points are drawn in a rectangle of the display's aspect, the latest one
// marked '@' and the ones before it fading (O o + .); a status line counts
// the records, their rate, the gaps in the sequence numbers and the datagrams
// of no known size. Gestures, hovers, azimuths and control events are told
// in words below the picture.
//
// ViewState and RenderView are the pure part: what is shown for a given
// terminal size. View owns the terminal: alternate screen, hidden cursor,
// no echo, a redraw thread, and putting everything back on the way out.
#ifndef HIXUTIL_TOOLS_LISTEN_VIEW_H_
#define HIXUTIL_TOOLS_LISTEN_VIEW_H_

#include <signal.h>
#include <stdint.h>
#include <termios.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/listen/record.h"

namespace tools {

// How many points the trail keeps, the latest included.
constexpr size_t kTrailLength = 25;
// Frames per second at most; see View.
constexpr int kFramesPerSecond = 10;

// The glyph of a trail point `age` records old (0: the latest).
char TrailGlyph(size_t age);

// The rectangle of the display's aspect, inside `cols` x `rows` cells,
// taking a cell as twice as tall as it is wide. Both results are at least 1
// (0 when the area is empty).
void FitPicture(int64_t display_w, int64_t display_h, int cols, int rows, int* out_cols,
                int* out_rows);

// The cell of display position (x, y) in a picture of `cols` x `rows` cells
// showing the display rectangle from (x0, y0), `w` x `h` wide. A position off
// the display is clamped to the nearest cell and reported as false.
bool PlaceInPicture(int64_t x, int64_t y, int64_t x0, int64_t y0, int64_t w, int64_t h, int cols,
                    int rows, int* col, int* row);

// Reads "WxH" (two decimal numbers from 1 to 1000000) into *w and *h;
// false, leaving them alone, for anything else.
bool ParseDisplay(const char* text, int* w, int* h);

struct ViewState {
  explicit ViewState(std::string title_in, int display_w_in = 0, int display_h_in = 0)
      : title(std::move(title_in)), display_w(display_w_in), display_h(display_h_in) {}

  // Takes one record received at `now_ns` (a monotonic clock).
  void Add(const Record& record, int64_t now_ns);
  // Records received in the second up to `now_ns`.
  int RecordsInLastSecond(int64_t now_ns);

  std::string title;
  int display_w, display_h;  // from --display; 0 when not given
  struct Point {
    int64_t x, y;
  };
  std::deque<Point> trail;  // oldest first
  std::deque<int64_t> arrivals;
  int64_t records = 0, points = 0, dropped = 0, malformed = 0;
  int64_t min_x = 0, max_x = 0, min_y = 0, max_y = 0;  // of every point seen
  bool have_seq = false;
  int32_t last_seq = 0;
  Record last_point, last_gesture, last_hover, last_azimuth, last_event;
  int64_t gestures = 0, hovers = 0, azimuths = 0, events = 0;
};

// The largest screen drawn, whatever size the terminal claims (a pty may
// say 65535 x 65535): a larger terminal gets this much in its top left.
constexpr int kMaxViewCols = 1000;
constexpr int kMaxViewRows = 500;

// The screen for a terminal of `cols` x `rows` (each cut to the largest
// drawn): as many lines, of at most cols - 1 characters (the last column
// stays free, so nothing wraps).
std::vector<std::string> RenderView(ViewState& state, int cols, int rows, int64_t now_ns);

// The status lines alone, as printed when the view ends.
std::vector<std::string> StatusLines(ViewState& state, int64_t now_ns);

// The live view. A thread of its own redraws at most kFramesPerSecond times a
// second, writing only the lines that changed (all of them after a resize).
// It also takes the signals: SIGWINCH is a resize; SIGINT, SIGTERM, SIGHUP
// and SIGQUIT put the terminal back and then end the process by that signal;
// SIGTSTP puts it back and stops the process, and SIGCONT takes it again.
// A signal that was ignored when the view started stays ignored.
// While the view runs, what the process writes to standard error (when that
// is a terminal) is kept and shown after the view ends.
// A sink of the listener's records.
class View : public RecordSink {
 public:
  explicit View(ViewState state) : state_(std::move(state)) {}
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  ~View() override { Stop(); }

  // Takes the terminal on standard output. Returns false, changing nothing,
  // when standard output is not a terminal or TERM names none that moves the
  // cursor.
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
  void Run();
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
  sigset_t signals_ = {}, saved_mask_ = {};
  int saved_stderr_ = -1, kept_stderr_ = -1;
  std::vector<std::string> shown_;
};

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_VIEW_H_
