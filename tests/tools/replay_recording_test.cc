// hixutil-replay's reading of a recording: the rows it sends, and the
// message for each row it cannot send.
#include "tools/replay/recording.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "tools/listen/csv.h"

namespace tools {
namespace {

struct Read {
  std::vector<ReplayRow> rows;
  std::vector<std::string> errors;
};

Read ReadText(std::string text, ReplayTarget target, double speed = 1.0,
              const std::string& name = "rec.csv") {
  Read read;
  FILE* in = fmemopen(&text[0], text.size(), "r");
  if (in == nullptr) {
    ADD_FAILURE() << "fmemopen";
    return read;
  }
  const bool ok = ReadRecording(
      in, name, target, speed, [&](const std::string& m) { read.errors.push_back(m); }, &read.rows);
  fclose(in);
  EXPECT_EQ(ok, read.errors.empty());
  if (!ok) {
    EXPECT_TRUE(read.rows.empty()) << "rows kept of a recording refused";
  }
  return read;
}

std::string Recording(const std::string& rows) {
  return std::string(kCsvHeader) + rows;
}

TEST(ReplayRecording, ReadsTheRowsTheListenerWrites) {
  // Rows as hixutil-listen writes them, for every kind a datagram carries,
  // at the ends of their fields' ranges.
  Read read = ReadText(Recording("10.000001,gesture,8,-2147483648,2147483647,,,,,\n"
                                 "10.5,point,20,1,2,3,4,5,,\n"
                                 "10.5,hover,7,255,-32768,32767,0,,,\n"
                                 "11.25,azimuth,4,0,255,-1,,,,\n"),
                       ReplayTarget::kDatagrams);
  ASSERT_EQ(read.errors, std::vector<std::string>());
  ASSERT_EQ(read.rows.size(), 4u);
  struct Want {
    int line;
    int64_t ns;
    hixutil::wire::Kind kind;
    std::vector<int32_t> args;
  };
  const Want want[] = {
      {2, 10000001000, hixutil::wire::kGesture, {-2147483647 - 1, 2147483647}},
      {3, 10500000000, hixutil::wire::kDatagramPoint, {1, 2, 3, 4, 5}},
      {4, 10500000000, hixutil::wire::kHover, {255, -32768, 32767, 0}},
      {5, 11250000000, hixutil::wire::kAzimuth, {0, 255, -1}},
  };
  for (size_t i = 0; i < read.rows.size(); ++i) {
    const ReplayRow& row = read.rows[i];
    EXPECT_EQ(row.line, want[i].line);
    EXPECT_EQ(row.time_ns, want[i].ns);
    EXPECT_EQ(row.kind, want[i].kind);
    EXPECT_EQ(std::vector<int32_t>(row.arg, row.arg + row.fields), want[i].args);
  }
}

TEST(ReplayRecording, EachRowThatCannotBeSentIsToldWithItsLine) {
  const std::string kCells =
      "a row has 10 cells (time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7)";
  struct Case {
    ReplayTarget target;
    std::string row;
    std::string error;  // after "rec.csv:3: "
  };
  const Case cases[] = {
      {ReplayTarget::kDataSocket, "2.0,dot,28,1,2,3,4,5,6,7", "unknown kind 'dot'"},
      {ReplayTarget::kDatagrams, "2.0,unknown,9,,,,,,,",
       "a record of unknown kind (9 bytes) cannot be sent"},
      {ReplayTarget::kDataSocket, "2.0,point,24,1,2,3,4,5,6,",
       "a point is 28 or 20 bytes, not '24'"},
      {ReplayTarget::kDatagrams, "2.0,hover,x,1,2,3,4,,,", "a hover is 7 bytes, not 'x'"},
      {ReplayTarget::kDataSocket, "2.0,point,20,1,2,3,4,5,,",
       "a 20-byte point cannot go to a data socket (--socket), which carries 28-byte points"},
      {ReplayTarget::kDatagrams, "2.0,point,28,1,2,3,4,5,6,7",
       "a 28-byte point cannot go to the datagram server (--udp), which carries gestures, "
       "20-byte points, hovers and azimuths"},
      {ReplayTarget::kDataSocket, "2.0,event,12,1,2,3,,,,",
       "a 12-byte event cannot go to a data socket (--socket), which carries 28-byte points"},
      {ReplayTarget::kControlSocket, "2.0,event,12,1,2,,,,,",
       "a 12-byte event has 3 fields (arg1 to arg3), this row gives 2"},
      {ReplayTarget::kControlSocket, "2.0,event,12,1,2,3,4,,,",
       "a 12-byte event has 3 fields (arg1 to arg3), this row gives 4"},
      {ReplayTarget::kControlSocket, "2.0,event,12,1,,3,4,,,",
       "a 12-byte event has 3 fields (arg1 to arg3), this row leaves arg2 empty"},
      {ReplayTarget::kControlSocket, "2.0,event,12,1,2,3,,,", kCells + ", this one 9"},
      {ReplayTarget::kControlSocket, "2.0,event,12,1,2,3,,,,,", kCells + ", this one 11"},
      {ReplayTarget::kControlSocket, "", kCells + ", this one 1"},
      {ReplayTarget::kControlSocket, "2.0,event,12,1,2,2147483648,,,,",
       "arg3 of an event is 32-bit, from -2147483648 to 2147483647, not '2147483648'"},
      {ReplayTarget::kDatagrams, "2.0,hover,7,256,0,0,0,,,",
       "arg1 of a hover is a byte, from 0 to 255, not '256'"},
      {ReplayTarget::kDatagrams, "2.0,azimuth,4,1,2,32768,,,,",
       "arg3 of an azimuth is 16-bit, from -32768 to 32767, not '32768'"},
      {ReplayTarget::kDatagrams, "2.0,gesture,8,1,0x10,,,,,",
       "arg2 of a gesture is 32-bit, from -2147483648 to 2147483647, not '0x10'"},
      {ReplayTarget::kDataSocket, "0.999999,point,28,1,2,3,4,5,6,7",
       "time 0.999999 is before the time of the row above"},
      {ReplayTarget::kDataSocket, "-1.0,point,28,1,2,3,4,5,6,7",
       "time '-1.0' is not a time in seconds"},
      // A cell cut at a NUL byte would pass as the number before it.
      {ReplayTarget::kDataSocket, std::string("1.0,point,28\0junk,1,2,3,4,5,6,7", 32),
       "a row holds a NUL byte"},
      {ReplayTarget::kDataSocket, std::string("1.0,point,28,1,2,3,4,5,6,7\0", 27),
       "a row holds a NUL byte"},
      // What is echoed is escaped, and a long cell cut.
      {ReplayTarget::kDataSocket, "2.0,\x1b]0;pwned\x07\xff,28,1,2,3,4,5,6,7",
       "unknown kind '\\x1b]0;pwned\\x07\\xff'"},
      {ReplayTarget::kDataSocket, "2.0,point,28,1,2,3,4,5,6,7\r",
       "arg7 of a point is 32-bit, from -2147483648 to 2147483647, not '7\\r'"},
      {ReplayTarget::kDataSocket, "2.0,point," + std::string(50, '9') + ",1,2,3,4,5,6,7",
       "a point is 28 or 20 bytes, not '" + std::string(40, '9') + "...'"},
      {ReplayTarget::kDataSocket, "2.0,point,28,1,2,3,4,5,6," + std::string(1000, '7'),
       "a row is at most 1024 bytes, this one 1025"},
      // The time of a row too far after the first for the replay's clock.
      {ReplayTarget::kDataSocket, "9000000000.0,point,28,1,2,3,4,5,6,7",
       "time 9000000000.0 is 8999999999 s after the first row; at --speed 1 the replay "
       "schedules rows up to 1000000000 s after it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const char* good = c.target == ReplayTarget::kDataSocket      ? "1.0,point,28,1,2,3,4,5,6,7\n"
                       : c.target == ReplayTarget::kControlSocket ? "1.0,event,12,1,2,3,,,,\n"
                                                                  : "1.0,gesture,8,1,2,,,,,\n";
    // A good row after the bad one is read as well: every bad row is told.
    Read read = ReadText(Recording(good + c.row + "\n" + good), c.target);
    EXPECT_EQ(read.errors, std::vector<std::string>{"rec.csv:3: " + c.error});
  }
}

TEST(ReplayRecording, TimesTheScheduleHoldsAtTheSpeedGiven) {
  // 1e9 s of the replay after the first row: the recording's time divided
  // by the speed (to within the rounding of a double, well below a second).
  struct Case {
    double speed;
    const char* time;  // of the second row, the first at 5.0
    bool ok;
  };
  const Case cases[] = {
      {1, "1000000005.0", true},   {1, "1000000006.0", false},           {0.5, "500000005.0", true},
      {0.5, "500000006.0", false}, {0.5, "9000000000.0", false},         {0.001, "1000005.0", true},
      {0.001, "1000006.0", false}, {1000, "9000000000.999999999", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.speed) + " " + c.time);
    Read read = ReadText(Recording("5.0,point,28,1,2,3,4,5,6,7\n" + std::string(c.time) +
                                   ",point,28,1,2,3,4,5,6,7\n"),
                         ReplayTarget::kDataSocket, c.speed);
    EXPECT_EQ(read.errors.empty(), c.ok) << (read.errors.empty() ? "" : read.errors[0]);
    if (c.ok) {
      ASSERT_EQ(read.rows.size(), 2u);
      EXPECT_LE(ScaledTime(read.rows[1].time_ns - read.rows[0].time_ns, c.speed), kMaxScheduleNs);
    }
  }
  EXPECT_EQ(ReadText(Recording("5.0,point,28,1,2,3,4,5,6,7\n9000000000.0,point,28,1,2,3,4,5,6,7\n"),
                     ReplayTarget::kDataSocket, 0.5)
                .errors,
            std::vector<std::string>{
                "rec.csv:3: time 9000000000.0 is 8999999995 s after the first row; at --speed "
                "0.5 the replay schedules rows up to 500000000 s after it"});
}

TEST(ReplayRecording, AHundredRowsOfAKindAreToldAndTheRestCounted) {
  // 250 empty lines with 150 unknown kinds among them, then two rows of
  // other faults: 100 of each of the first two kinds told as they come,
  // the others as well, then for each of the two a count of the rest, at
  // the first row not told.
  std::string rows = "1.0,point,28,1,2,3,4,5,6,7\n";
  for (int i = 0; i < 250; ++i) {
    rows += "\n";  // line 3 + 2i up to 301, then 303 to 402
    if (i < 150) rows += "1.0,dot" + std::to_string(i) + ",28,1,2,3,4,5,6,7\n";  // 4 + 2i
  }
  rows += "1.0,point,20,1,2,3,4,5,,\n0.5,point,28,1,2,3,4,5,6,7\n";  // lines 403, 404
  Read read = ReadText(Recording(rows), ReplayTarget::kDataSocket);
  const std::string cells =
      "a row has 10 cells (time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7), this one 1";
  const std::vector<std::string> last = {
      "rec.csv:202: unknown kind 'dot99'",
      "rec.csv:403: a 20-byte point cannot go to a data socket (--socket), which carries 28-byte "
      "points",
      "rec.csv:404: time 0.5 is before the time of the row above",
      "rec.csv:203: " + cells + " (and 149 more like it up to line 402, not shown)",
      "rec.csv:204: unknown kind 'dot100' (and 49 more like it up to line 302, not shown)",
  };
  ASSERT_EQ(read.errors.size(), 100u + 100u + 2u + 2u);
  EXPECT_EQ(read.errors[0], "rec.csv:3: " + cells);
  EXPECT_EQ(read.errors[1], "rec.csv:4: unknown kind 'dot0'");
  EXPECT_EQ(std::vector<std::string>(read.errors.end() - 5, read.errors.end()), last);
}

TEST(ReplayRecording, TheNameIsEscaped) {
  Read read = ReadText(Recording("1.0,dot,28,1,2,3,4,5,6,7\n"), ReplayTarget::kDataSocket, 1.0,
                       "rec\x1b[2J.csv");
  EXPECT_EQ(read.errors, std::vector<std::string>{"rec\\x1b[2J.csv:2: unknown kind 'dot'"});
  EXPECT_EQ(ReadText("", ReplayTarget::kDataSocket, 1.0, "\n.csv").errors,
            std::vector<std::string>{"\\n.csv: empty"});
}

TEST(ReplayRecording, WhatIsNotARecordIsRefused) {
  struct Case {
    std::string text;
    std::vector<std::string> errors;
  };
  const std::string kNot =
      "rec.csv:1: not a recording of hixutil-listen --csv: its first line is "
      "time,kind,bytes,arg1,arg2,arg3,arg4,arg5,arg6,arg7";
  const Case cases[] = {
      {"", {"rec.csv: empty"}},
      {kCsvHeader, {"rec.csv: holds no records"}},
      {"time,kind,bytes\n1.0,point,28,1,2,3,4,5,6,7\n", {kNot}},
      // The last line needs no line end.
      {Recording("1.0,point,28,1,2,3,4,5,6,7"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadText(c.text, ReplayTarget::kDataSocket).errors, c.errors);
  }
}

TEST(ReplayRecording, ParseTime) {
  struct Case {
    const char* text;
    bool ok;
    int64_t ns;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"1798863558.116110", true, 1798863558116110000},
      {"1.000000001", true, 1000000001},
      {"2.5", true, 2500000000},
      {"9000000000.999999999", true, 9000000000999999999},
      {"9000000001", false, 0},
      {"1.0000000001", false, 0},
      {"1.", false, 0},
      {".5", false, 0},
      {"1e3", false, 0},
      {" 1", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    int64_t ns = -1;
    EXPECT_EQ(ParseTime(c.text, &ns), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(ns, c.ns) << c.text;
    }
  }
}

}  // namespace
}  // namespace tools
