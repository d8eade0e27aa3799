/*
 * Runs the mic and speaker fill functions through shared case tables, then checks that position
 * queries are refused while no stream is set up. A side record pairs each fill function with its
 * arrays in the global form_factor, so one loop serves both. That global outlives each test: the
 * first test expects both counts to be zero and the last sets them to 1, so within one process the
 * first must run before the last.
 */
#include <gtest/gtest.h>
#include <math.h>

#include <string>
#include <vector>

#include "config/layout.h"
#include "hixutil/config.h"
#include "support/log_capture.h"

namespace {

using hixutil_test::LogCapture;
using Lines = std::vector<std::string>;

struct Side {
  const char* name;
  int (*fill)(int, char*);
  int32_t* port_ids;
  // Points at rows of x, y and z, so coords[i][2] is the z of entry i.
  float (*coords)[3];
  int entries;
};

// The pointers alias form_factor itself, so a preset or a fill through one side is seen by every
// later test.
const Side kMic = {"hix_util_fill_mic_info", hix_util_fill_mic_info, form_factor.mic_port_ids,
                   form_factor.mic_coords, 10};
const Side kSpeaker = {"hix_util_fill_speaker_info", hix_util_fill_speaker_info,
                       form_factor.speaker_port_ids, form_factor.speaker_coords, 4};

// Every entry starts as port 99 at (9, 9, 9), so that what a fill leaves
// alone shows.
void Preset(const Side& side) {
  for (int i = 0; i < side.entries; ++i) {
    side.port_ids[i] = 99;
    side.coords[i][0] = side.coords[i][1] = side.coords[i][2] = 9;
  }
}

struct FillCase {
  const Side* side;
  int index;
  const char* value;  // null for a missing value
  int result;
  int32_t port;
  float x, y;
};

TEST(LayoutTest, FillConvertsPortAndTwoCoordinates) {
  const float inf = INFINITY;
  // Results are 1 when all three numbers convert and 0 when conversion stops early. For the port
  // 4294967298, which is 2^32 + 2, keeping the low 32 bits would give 2, while saturation gives
  // 2147483647, so the two behaviours can be told apart.
  const std::vector<FillCase> cases = {
      {&kMic, 0, "2, 1.5, -0.25", 1, 2, 1.5f, -0.25f},
      {&kMic, 0, "2 ,1.5 ,-0.25", 1, 2, 1.5f, -0.25f},
      {&kMic, 0, " 2 , 1.5 , -0.25 and more", 1, 2, 1.5f, -0.25f},
      {&kMic, 0, "-3,0,1e2", 1, -3, 0, 100},
      {&kMic, 9, "5, 1, 2", 1, 5, 1, 2},  // the tenth entry
      {&kMic, 0, "2", 0, 2, 9, 9},        // converted values stay, the rest is untouched
      {&kMic, 0, "2, 1.5", 0, 2, 1.5f, 9},
      {&kMic, 0, "2, 1.5,", 0, 2, 1.5f, 9},
      {&kMic, 0, "2;1;1", 0, 2, 9, 9},
      {&kMic, 0, "2,,1", 0, 2, 9, 9},
      {&kMic, 0, "x, 1, 1", 0, 99, 9, 9},
      {&kMic, 0, "", 0, 99, 9, 9},
      // Values beyond their types get the 32-bit device's results: the port
      // saturates at the range of a 32-bit long.
      {&kMic, 0, "4294967298, 1, 1", 1, INT32_MAX, 1, 1},
      {&kMic, 0, "3000000000, 1, 1", 1, INT32_MAX, 1, 1},
      {&kSpeaker, 1, "-9223372036854775809, 1, 1", 1, INT32_MIN, 1, 1},
      {&kSpeaker, 2, "9223372036854775808, 1, 1", 1, INT32_MAX, 1, 1},
      {&kMic, 0, "1, 1e999, -1e999", 1, 1, inf, -inf},
      {&kSpeaker, 3, "6, 34.0, -2.0", 1, 6, 34, -2},
      {&kSpeaker, 0, "6", 0, 6, 9, 9},
  };
  for (const FillCase& c : cases) {
    // Building this label needs a non-null value; null values are covered by the next test.
    SCOPED_TRACE(std::string(c.side->name) + " " + std::to_string(c.index) + " " + c.value);
    Preset(*c.side);
    LogCapture log;
    // The fill functions take a mutable char*, so each case passes its own copy. For an empty
    // string, &value[0] is the terminating zero.
    std::string value = c.value;
    EXPECT_EQ(c.side->fill(c.index, &value[0]), c.result);
    EXPECT_EQ(c.side->port_ids[c.index], c.port);
    // Exact comparison works because the finite expected values are exactly representable as
    // floats, and equal infinities compare equal.
    EXPECT_EQ(c.side->coords[c.index][0], c.x);
    EXPECT_EQ(c.side->coords[c.index][1], c.y);
    EXPECT_EQ(c.side->coords[c.index][2], 9);  // never written
    EXPECT_TRUE(log.lines().empty());
  }
  // The counts come from their own keys only.
  EXPECT_EQ(form_factor.num_of_mics, 0);
  EXPECT_EQ(form_factor.num_of_speakers, 0);
}

TEST(LayoutTest, FillRefusesBadIndexesAndMissingValues) {
  struct Refused {
    const Side* side;
    int index;
    bool with_value;
  };
  const std::vector<Refused> cases = {
      {&kMic, 10, true},     {&kMic, -1, true},     {&kMic, 0, false},        {&kSpeaker, 4, true},
      {&kSpeaker, -1, true}, {&kSpeaker, 0, false}, {&kMic, INT32_MIN, true},
  };
  // Preset once, before the loop, so a port stored by any refused call is still there for the
  // final check.
  Preset(kMic);
  Preset(kSpeaker);
  for (const Refused& c : cases) {
    SCOPED_TRACE(std::string(c.side->name) + " " + std::to_string(c.index));
    LogCapture log;
    char value[] = "1, 2, 3";
    EXPECT_EQ(c.side->fill(c.index, c.with_value ? value : nullptr), -1);
    EXPECT_EQ(log.lines(), Lines{"W/hix_util: " + std::string(c.side->name) + ": Bad params."});
  }
  // The text would have stored port 1, so 99 in every entry shows that no refused call wrote a
  // port.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(form_factor.mic_port_ids[i], 99);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form_factor.speaker_port_ids[i], 99);
}

TEST(LayoutTest, QueriesFailBeforeStreamSetUp) {
  // Even with a form factor loaded, no stream position maps to a port yet.
  char value[] = "1, 2, 3";
  // Set by hand, since the fill functions leave the counts alone.
  form_factor.num_of_mics = 1;
  form_factor.num_of_speakers = 1;
  hix_util_fill_mic_info(0, value);
  hix_util_fill_speaker_info(0, value);

  // Starts after the fills, so it holds only the lines of the five queries, in call order.
  LogCapture log;
  float coords[3] = {7, 7, 7};
  EXPECT_EQ(hix_util_get_mic_config(0, coords), -1);
  EXPECT_EQ(hix_util_get_speaker_config(0, coords), -1);
  EXPECT_EQ(hix_util_get_mic_config(-1, coords), -1);
  // Index 0 was refused above as a bad number, yet here the null message is expected: the pointer
  // is checked before the index.
  EXPECT_EQ(hix_util_get_mic_config(0, nullptr), -1);
  EXPECT_EQ(hix_util_get_speaker_config(0, nullptr), -1);
  EXPECT_EQ(log.lines(), (Lines{
                             "W/hix_util: hix_util_get_mic_config: Bad mic num parameter.",
                             "W/hix_util: hix_util_get_speaker_config: Bad speaker num parameter.",
                             "W/hix_util: hix_util_get_mic_config: Bad mic num parameter.",
                             "W/hix_util: hix_util_get_mic_config: NULL parameter.",
                             "W/hix_util: hix_util_get_speaker_config: NULL parameter.",
                         }));
  EXPECT_EQ(coords[0], 7);
}

}  // namespace
