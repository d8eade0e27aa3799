// hixutil-listen --view, its drawing: what the live view shows for a
// terminal of a given size, apart from the terminal itself (view.h).
//
// A point record is read as the demo daemon lays it out: x, y, z, sequence
// number, angle, and on a data socket the display's width and height. The
// points are drawn in a rectangle of the display's aspect, the latest one
// marked '@' and the ones before it fading (O o + .); a status line counts
// the records, their rate, the gaps in the sequence numbers and the datagrams
// of no known size. Gestures, hovers, azimuths and control events are told
// in words below the picture.
#ifndef HIXUTIL_TOOLS_LISTEN_VIEW_DRAW_H_
#define HIXUTIL_TOOLS_LISTEN_VIEW_DRAW_H_

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "tools/listen/record.h"

namespace tools {

// How many points the trail keeps, the latest included.
constexpr size_t kTrailLength = 25;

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
  // The view reads keys: the first status line on screen ends with
  // kQuitHint.
  bool keys = false;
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

// What the first status line on screen ends with while the view reads keys.
constexpr char kQuitHint[] = "  q quits";

// The status lines alone, as printed when the view ends.
std::vector<std::string> StatusLines(ViewState& state, int64_t now_ns);

}  // namespace tools

#endif  // HIXUTIL_TOOLS_LISTEN_VIEW_DRAW_H_
