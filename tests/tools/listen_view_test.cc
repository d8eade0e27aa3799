// The listener's record decoding, plain lines, CSV rows and the view's
// picture, without a terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "tools/listen/csv.h"
#include "tools/listen/record.h"
#include "tools/listen/view.h"

namespace tools {
namespace {

// One second in nanoseconds, the unit of the times handed to the view.
constexpr int64_t kSecond = 1000000000;

// Builds a point as the 28-byte stream form would decode: seven four-byte fields in the order x,
// y, z, seq, angle, w, h, with z and angle left at 0.
Record Point(int32_t x, int32_t y, int32_t seq, int32_t w = 100, int32_t h = 200) {
  Record r;
  r.kind = RecordKind::kPoint;
  r.bytes = 28;
  r.fields = 7;
  int32_t v[7] = {x, y, 0, seq, 0, w, h};
  for (int i = 0; i < 7; ++i) r.arg[i] = v[i];
  return r;
}

Record Datagram(std::vector<uint8_t> bytes) {
  return DecodeDatagram(bytes.data(), bytes.size());
}

// Takes only the fields the record says it has, so a comparison also checks their number; an
// unknown record gives an empty list.
std::vector<int32_t> Args(const Record& r) {
  return std::vector<int32_t>(r.arg, r.arg + r.fields);
}

// A datagram carries no type tag, so its length decides: 8 bytes are a gesture, 20 a point, 7 a
// hover and 4 an azimuth, while 0 and 13 match nothing. Fields are little-endian. In the azimuth
// cases the second byte is unsigned (0xfe is 254) and the last two form a signed value: 0x0168 is
// 360 and 0xfffd is -3.
TEST(ListenRecord, DatagramSizeTellsKindAndFieldWidths) {
  struct Case {
    std::vector<uint8_t> bytes;
    RecordKind kind;
    std::vector<int32_t> args;
  } cases[] = {
      {{3, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}, RecordKind::kGesture, {3, -1}},
      {{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0},
       RecordKind::kPoint,
       {1, 2, 3, 4, 5}},
      // Unsigned first byte; 16-bit signed fields at odd offsets, 40000 wrapped.
      {{0xfb, 0x02, 0x00, 0xfe, 0xff, 0x40, 0x9c}, RecordKind::kHover, {251, 2, -2, -25536}},
      {{0x01, 0xfe, 0x68, 0x01}, RecordKind::kAzimuth, {1, 254, 360}},
      {{0x01, 0x02, 0xfd, 0xff}, RecordKind::kAzimuth, {1, 2, -3}},
      {{}, RecordKind::kUnknown, {}},
      {std::vector<uint8_t>(13, 7), RecordKind::kUnknown, {}},
  };
  for (const Case& c : cases) {
    Record r = Datagram(c.bytes);
    EXPECT_EQ(r.kind, c.kind) << c.bytes.size() << " bytes";
    EXPECT_EQ(r.bytes, c.bytes.size());
    EXPECT_EQ(Args(r), c.args) << c.bytes.size() << " bytes";
  }
}

// Stream records follow other sizes than datagrams: 28 bytes are a point and 12 an event, and 20,
// which is a point as a datagram, is unknown here.
TEST(ListenRecord, StreamRecordSizeTellsPointOrEvent) {
  uint8_t bytes[28] = {};
  // Sets only the low byte of each field, giving 1 to 7. The next line then fills the seventh
  // field with 0xff, which must read as -1.
  for (int i = 0; i < 7; ++i) bytes[4 * i] = static_cast<uint8_t>(i + 1);
  bytes[24] = bytes[25] = bytes[26] = bytes[27] = 0xff;
  Record point = DecodeStreamRecord(bytes, 28);
  EXPECT_EQ(point.kind, RecordKind::kPoint);
  EXPECT_EQ(Args(point), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, -1}));
  Record event = DecodeStreamRecord(bytes, 12);
  EXPECT_EQ(event.kind, RecordKind::kEvent);
  EXPECT_EQ(Args(event), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(DecodeStreamRecord(bytes, 20).kind, RecordKind::kUnknown);
}

// Covers the sign handling as well as the text: the event's last field has just its top byte set
// to 0x80, which is the smallest 32-bit value, -2147483648. A record of unknown kind shows its
// size instead of fields.
TEST(ListenRecord, PlainLineNumbersTheFields) {
  uint8_t event[12] = {1, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0x80};
  struct Case {
    Record record;
    const char* line;
  } cases[] = {
      {Point(-5, 7, 3), "point arg1=-5 arg2=7 arg3=0 arg4=3 arg5=0 arg6=100 arg7=200"},
      {DecodeStreamRecord(event, 12), "event arg1=1 arg2=-2 arg3=-2147483648"},
      {Datagram({0x05, 0x02, 0x00, 0xfe, 0xff, 0x40, 0x9c}),
       "hover arg1=5 arg2=2 arg3=-2 arg4=-25536"},
      {Datagram({0x01, 0xfe, 0x68, 0x01}), "azimuth arg1=1 arg2=254 arg3=360"},
      {Datagram({9, 0, 0, 0, 1, 0, 0, 0}), "gesture arg1=9 arg2=1"},
      {Datagram(std::vector<uint8_t>(13, 7)), "unknown size=13"},
      {Datagram({}), "unknown size=0"},
  };
  for (const Case& c : cases) EXPECT_EQ(RecordLine(c.record), c.line);
}

// Short records keep their trailing commas, so the columns stay aligned: a hover has four fields
// and ends in three empty ones. The time is cut to microseconds, not rounded, so 123456789 ns
// prints as .123456.
TEST(ListenCsv, RowsHaveEveryColumnOfTheHeader) {
  timespec t = {1700000000, 123456789};
  struct Case {
    Record record;
    const char* row;
  } cases[] = {
      {Point(-5, 7, 2147483647, 100, 200),
       "1700000000.123456,point,28,-5,7,0,2147483647,0,100,200\n"},
      {Datagram({0x05, 0x02, 0x00, 0xfe, 0xff, 0x40, 0x9c}),
       "1700000000.123456,hover,7,5,2,-2,-25536,,,\n"},
      {Datagram({9, 0, 0, 0, 1, 0, 0, 0}), "1700000000.123456,gesture,8,9,1,,,,,\n"},
      {Datagram(std::vector<uint8_t>(3, 0)), "1700000000.123456,unknown,3,,,,,,,\n"},
  };
  std::string header = kCsvHeader;
  // Ten column names are separated by nine commas, hence the one added; each row is counted the
  // same way below.
  size_t columns = static_cast<size_t>(std::count(header.begin(), header.end(), ',')) + 1;
  EXPECT_EQ(header, "time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7\n");
  for (const Case& c : cases) {
    std::string row = CsvRow(c.record, t);
    EXPECT_EQ(row, c.row);
    EXPECT_EQ(static_cast<size_t>(std::count(row.begin(), row.end(), ',')) + 1, columns);
  }
  // The fraction is padded to six digits, and 999 ns is cut to zero rather than rounded up to a
  // microsecond.
  EXPECT_EQ(CsvRow(Point(1, 1, 1), timespec{5, 999}), "5.000000,point,28,1,1,0,1,0,100,200\n");
}

TEST(ListenView, ParseDisplay) {
  struct Case {
    const char* text;
    bool ok;
    int w, h;
  } cases[] = {
      {"1080x1920", true, 1080, 1920},
      {"1x1", true, 1, 1},
      {"0x10", false, 0, 0},
      {"10x", false, 0, 0},
      {"x10", false, 0, 0},
      {"10*20", false, 0, 0},
      {"10x20x30", false, 0, 0},
      {"-4x5", false, 0, 0},
      {"1000001x5", false, 0, 0},
  };
  for (const Case& c : cases) {
    // Both start at 0 and must still read 0 after a refused text.
    int w = 0, h = 0;
    EXPECT_EQ(ParseDisplay(c.text, &w, &h), c.ok) << c.text;
    EXPECT_EQ(w, c.w) << c.text;
    EXPECT_EQ(h, c.h) << c.text;
  }
}

// A cell counts as twice as tall as it is wide. For 1920x1080 in 78x19, the 19 rows allow 2 * 19 *
// 1920 / 1080 = 67.6, so 68 columns, which fit. With 40 columns the width is the limit, and the
// rows become 40 * 1080 / 1920 / 2 = 11.25, so 11.
TEST(ListenView, PictureKeepsTheDisplayAspectWithTallCells) {
  struct Case {
    int64_t w, h;
    int cols, rows;
    int want_cols, want_rows;
  } cases[] = {
      {100, 100, 78, 19, 38, 19},    // square: twice as many columns as rows
      {100, 200, 78, 19, 19, 19},    // portrait
      {1920, 1080, 78, 19, 68, 19},  // landscape, bounded by the rows
      {1920, 1080, 40, 19, 40, 11},  // landscape, bounded by the columns
      {1000, 1, 78, 19, 78, 1},      // a line still gets a row
      {1, 1000, 78, 19, 1, 19},      // and a column
      {0, 0, 10, 10, 10, 5},         // no size: square
      {100, 100, 0, 19, 0, 0},      {100, 100, 78, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that both results are written even when there is no room and they must
    // be 0.
    int cols = -1, rows = -1;
    FitPicture(c.w, c.h, c.cols, c.rows, &cols, &rows);
    EXPECT_EQ(cols, c.want_cols) << c.w << "x" << c.h << " in " << c.cols << "x" << c.rows;
    EXPECT_EQ(rows, c.want_rows) << c.w << "x" << c.h << " in " << c.cols << "x" << c.rows;
  }
}

// A 100 x 200 area is mapped to 10 x 20 cells, rounding down: x = 99 gives 99 * 10 / 100 = 9.
// Position (100, 200) is the first one past the far corner, so it is reported as outside and put
// in the last cell. The extreme 32-bit values must clamp as well.
TEST(ListenView, PlacesPositionsInCellsAndClampsTheOffDisplayOnes) {
  struct Case {
    int64_t x, y;
    bool inside;
    int col, row;
  } cases[] = {
      {0, 0, true, 0, 0},    {99, 199, true, 9, 19}, {50, 100, true, 5, 10},
      {9, 9, true, 0, 0},    {10, 10, true, 1, 1},   {100, 200, false, 9, 19},
      {-1, 50, false, 0, 5}, {50, -7, false, 5, 0},  {-2147483648LL, 2147483647LL, false, 0, 19},
  };
  for (const Case& c : cases) {
    int col = -1, row = -1;
    EXPECT_EQ(PlaceInPicture(c.x, c.y, 0, 0, 100, 200, 10, 20, &col, &row), c.inside)
        << c.x << "," << c.y;
    EXPECT_EQ(col, c.col) << c.x << "," << c.y;
    EXPECT_EQ(row, c.row) << c.x << "," << c.y;
  }
  int col = -1, row = -1;
  // The area here starts at (-50, 1000) and is one unit wide and high, so its only position lands
  // in the first cell.
  EXPECT_TRUE(PlaceInPicture(-50, 1000, -50, 1000, 1, 1, 10, 20, &col, &row));
  EXPECT_EQ(col, 0);
  EXPECT_EQ(row, 0);
}

// Where `glyph` is in the picture rows, as (column, row); (-1, -1) if absent.
std::pair<int, int> Find(const std::vector<std::string>& lines, char glyph) {
  // Leaves out the title and the three status lines, whose text could hold the same character. The
  // result counts from the screen's top left corner, so borders and left margin are included.
  for (size_t r = 1; r + 3 < lines.size(); ++r) {
    size_t c = lines[r].find(glyph);
    if (c != std::string::npos) return {static_cast<int>(c), static_cast<int>(r)};
  }
  return {-1, -1};
}

TEST(ListenView, MarksTheLatestPointAndFadesTheOnesBefore) {
  ViewState s("title");
  // 80 x 24: the picture gets 24 - 6 inner rows, a 100 x 200 display 18 x 18
  // cells, so 10 display units a row and about 5.6 a column.
  for (int i = 0; i < 40; ++i) s.Add(Point(2 * i, 5 * i, i), kSecond);
  std::vector<std::string> lines = RenderView(s, 80, 24, kSecond);
  ASSERT_EQ(lines.size(), 24u);
  for (const std::string& l : lines) EXPECT_LT(l.size(), 80u) << l;
  EXPECT_EQ(lines[0], "title  display 100x200 from the records");
  std::string edge = lines[1];
  EXPECT_EQ(edge.find_first_not_of(' '), 29u);
  EXPECT_EQ(edge.substr(29), "+" + std::string(18, '-') + "+");
  EXPECT_EQ(lines[20], edge);
  // The latest point, (78, 195): last row, column 78 * 18 / 100 = 14.
  EXPECT_EQ(Find(lines, '@'), std::make_pair(30 + 14, 2 + 17));
  size_t glyphs = 0;
  for (size_t r = 2; r < 20; ++r)
    for (char c : lines[r].substr(30, 18)) glyphs += c != ' ';
  EXPECT_LE(glyphs, kTrailLength);
  EXPECT_GT(glyphs, kTrailLength / 2);
  EXPECT_EQ(Find(lines, '.').second < Find(lines, '@').second, true) << "older points above";
  EXPECT_EQ(lines[21], "records 40  40/s  dropped 0  malformed 0");
  EXPECT_EQ(lines[22], "point arg1=78 arg2=195 arg3=0 arg4=39 arg5=0 arg6=100 arg7=200");
  EXPECT_EQ(lines[23], "no gesture, hover, azimuth or event yet");
  std::string faded;
  for (size_t age = 0; age < kTrailLength; ++age)
    if (faded.empty() || faded.back() != TrailGlyph(age)) faded += TrailGlyph(age);
  EXPECT_EQ(faded, "@Oo+.");
}

// Sequence 11 followed by 15 loses 15 - 11 - 1 = 3 records. The malformed datagram still counts as
// a record, which makes six.
TEST(ListenView, CountsRateGapsAndMalformedRecords) {
  ViewState s("t");
  s.Add(Point(1, 1, 10), 0);
  s.Add(Point(1, 1, 11), kSecond / 2);
  s.Add(Point(1, 1, 15), kSecond / 2);   // 12 to 14 lost
  s.Add(Point(1, 1, 3), kSecond);        // a restart, not a gap
  s.Add(Point(1, 1, 2000000), kSecond);  // no sequence there: not counted
  s.Add(Datagram({1, 2, 3}), kSecond);
  // The record added at time 0 is a full second old and no longer in the rate, leaving 5. A second
  // later the four added at kSecond have aged out in the same way.
  EXPECT_EQ(StatusLines(s, kSecond)[0], "records 6  5/s  dropped 3  malformed 1");
  EXPECT_EQ(StatusLines(s, 2 * kSecond)[0], "records 6  0/s  dropped 3  malformed 1");
}

TEST(ListenView, TellsGesturesHoversAzimuthsAndEventsInWords) {
  ViewState s("t");
  s.Add(Datagram({7, 0, 0, 0, 2, 0, 0, 0}), 0);
  // The same gesture again: the count goes up to 2 and the status shows the newer second field.
  s.Add(Datagram({7, 0, 0, 0, 3, 0, 0, 0}), 0);
  s.Add(Datagram({0x05, 0x0c, 0x00, 0xfd, 0xff, 0x28, 0x00}), 0);
  s.Add(Datagram({0x01, 0x02, 0x67, 0x01}), 0);
  uint8_t event[12] = {4, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0};
  s.Add(DecodeStreamRecord(event, 12), 0);
  std::vector<std::string> status = StatusLines(s, 0);
  EXPECT_EQ(status[1], "no point yet");
  EXPECT_EQ(status[2],
            "gesture code 7, arg2 3 (2 so far)  |  hover 5 at (12, -3) height 40  |  "
            "azimuth 1, arg2 2, direction 359 deg  |  event arg1=4 arg2=5 arg3=6");
  // None of them is drawn as a point.
  std::vector<std::string> lines = RenderView(s, 120, 30, 0);
  EXPECT_EQ(lines[0], "t  no point yet");
  for (size_t r = 2; r + 5 < lines.size(); ++r)
    EXPECT_EQ(lines[r].find_first_not_of(" |"), std::string::npos) << lines[r];
}

TEST(ListenView, DisplaySizeFromTheOptionTheRecordsOrThePointsSeen) {
  ViewState given("t", 1000, 1000);
  given.Add(Point(999, 0, 1, 100, 200), 0);
  EXPECT_EQ(RenderView(given, 80, 24, 0)[0], "t  display 1000x1000 (--display)");

  ViewState fitted("t");
  Record udp = Datagram({10, 0, 0, 0, 20, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0});
  fitted.Add(udp, 0);
  udp.arg[0] = 30;
  udp.arg[1] = 60;
  fitted.Add(udp, 0);
  std::vector<std::string> lines = RenderView(fitted, 80, 24, 0);
  EXPECT_EQ(lines[0],
            "t  display size unknown: fitted to x 10..30, y 20..60 (--display WxH sets it)");
  EXPECT_EQ(lines[22], "point arg1=30 arg2=60 arg3=0 arg4=1 arg5=0");
  // The latest point is the fitted box's far corner, the first its near one.
  std::pair<int, int> latest = Find(lines, '@'), first = Find(lines, 'O');
  EXPECT_EQ(latest.second, 19);
  EXPECT_EQ(first.second, 2);
  EXPECT_GT(latest.first, first.first);
}

TEST(ListenView, PointOffTheDisplayIsShownOnItsEdge) {
  ViewState s("t");
  s.Add(Point(500, -20, 1), 0);
  std::vector<std::string> lines = RenderView(s, 80, 24, 0);
  EXPECT_EQ(Find(lines, '@').first, -1);
  EXPECT_EQ(Find(lines, '!'), std::make_pair(30 + 17, 2));
  // Told in words where the line has room for them.
  EXPECT_EQ(
      RenderView(s, 100, 24, 0)[22],
      "point arg1=500 arg2=-20 arg3=0 arg4=1 arg5=0 arg6=100 arg7=200  (off the display: '!')");
}

TEST(ListenView, NarrowTerminalsLoseWholeWordsNotDigits) {
  ViewState s("socket /a/path/longer/than/half/of/a/narrow/terminal.sock");
  s.Add(Point(62, 162, 1419), 0);
  struct Case {
    int cols;
    const char* title;  // the path is cut inside only when it is most of the line
    const char* point;
  } cases[] = {
      {49, "socket /a/path/longer/than/half/of/a/narrow/term",
       "point arg1=62 arg2=162 arg3=0 arg4=1419 arg5=0"},
      {46, "socket /a/path/longer/than/half/of/a/narrow/t",
       "point arg1=62 arg2=162 arg3=0 arg4=1419"},
      {40, "socket /a/path/longer/than/half/of/a/na", "point arg1=62 arg2=162 arg3=0 arg4=1419"},
      {25, "socket /a/path/longer/th", "point arg1=62 arg2=162"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> lines = RenderView(s, c.cols, 24, 0);
    EXPECT_EQ(lines[0], c.title) << c.cols;
    EXPECT_EQ(lines[22], c.point) << c.cols;
  }
  // Every width: each status line is the whole line or ends where a word does.
  for (int cols = 21; cols <= 90; ++cols) {
    std::vector<std::string> lines = RenderView(s, cols, 24, 0);
    std::vector<std::string> whole = StatusLines(s, 0);
    for (int i = 0; i < 3; ++i) {
      const std::string& shown = lines[static_cast<size_t>(21 + i)];
      const std::string& full = whole[static_cast<size_t>(i)];
      ASSERT_EQ(full.rfind(shown, 0), 0u) << cols;
      EXPECT_TRUE(shown.size() == full.size() || full[shown.size()] == ' ')
          << cols << ": " << shown;
    }
  }
  EXPECT_EQ(RenderView(s, 10, 3, 0)[0], "too small");
}

TEST(ListenView, SaysHowToQuitWhileItReadsKeys) {
  ViewState s("t");
  s.Add(Point(62, 162, 1), 0);
  const std::string status = StatusLines(s, 0)[0];
  EXPECT_EQ(RenderView(s, 80, 24, 0)[21], status);
  s.keys = true;
  EXPECT_EQ(RenderView(s, 80, 24, 0)[21], status + "  q quits");
  // Only on screen: the final status has no keys to tell of.
  EXPECT_EQ(StatusLines(s, 0)[0], status);
  // A terminal too narrow for it loses the hint whole.
  EXPECT_EQ(RenderView(s, static_cast<int>(status.size()) + 5, 24, 0)[21], status);
}

TEST(ListenView, SmallTerminals) {
  ViewState s("a title longer than the terminal is wide");
  s.Add(Point(1, 1, 1), 0);
  // The sizes lie on both sides of the limits, 21 columns and 8 rows, and include zero. Whatever
  // the size, the view returns as many lines as there are rows.
  for (int cols : {0, 1, 20, 21, 30}) {
    for (int rows : {0, 1, 7, 8, 12}) {
      std::vector<std::string> lines = RenderView(s, cols, rows, 0);
      ASSERT_EQ(lines.size(), static_cast<size_t>(rows));
      for (const std::string& l : lines)
        EXPECT_LE(l.size(), static_cast<size_t>(std::max(cols - 1, 0)));
      bool fits = cols >= 21 && rows >= 8;
      if (rows > 0 && cols >= 20) {
        // Compares two truth values, so the message must appear when the view does not fit and be
        // absent when it does. Below 20 columns the wording may be shorter and is not checked.
        EXPECT_EQ(lines[0].rfind("terminal too small", 0) == 0, !fits) << cols << "x" << rows;
      }
      if (fits) {
        EXPECT_EQ(lines[rows - 3].rfind("records 1", 0), 0u) << cols << "x" << rows;
      }
    }
  }
}

// A pty may claim any size up to 65535 x 65535; what is drawn stays bounded
// (a frame of that size would take gigabytes), the status in its last rows.
TEST(ListenView, HugeTerminalsDrawABoundedScreen) {
  ViewState s("t", 100, 100);
  s.Add(Point(50, 50, 1), 0);
  for (int size : {kMaxViewRows, 4096, 65535}) {
    std::vector<std::string> lines = RenderView(s, size, size, 0);
    ASSERT_EQ(lines.size(), static_cast<size_t>(std::min(size, kMaxViewRows))) << size;
    for (const std::string& l : lines) ASSERT_LT(l.size(), static_cast<size_t>(kMaxViewCols));
    EXPECT_EQ(lines[lines.size() - 3].rfind("records 1", 0), 0u) << size;
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find('@') != std::string::npos; }),
              1);
  }
}

}  // namespace
}  // namespace tools
