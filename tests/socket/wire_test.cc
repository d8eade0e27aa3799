// The record layouts of hixutil/wire.h: exact bytes for each kind, and
// every field through encode and decode at the ends of its range.
#include "hixutil/wire.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <math.h>

#include <string>
#include <vector>

namespace {

using namespace hixutil::wire;

std::vector<unsigned char> Encoded(Kind kind, std::vector<int32_t> fields) {
  std::vector<unsigned char> out(kMaxSize + 1, 0xEE);
  size_t size = Encode(kind, fields.data(), out.data());
  // Nothing is written past the record.
  EXPECT_EQ(out[size], 0xEE);
  out.resize(size);
  return out;
}

TEST(Wire, EachKindHasItsSizeAndBytes) {
  struct Case {
    Kind kind;
    std::vector<int32_t> fields;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {kPoint, {1, 2, 3, 4, 5, 6, -1}, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0,    0,    4,    0,
                                        0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {kEvent,
       {0x01020304, -2, -2147483647 - 1},
       {4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80}},
      {kControl, {0x80, 0, 1, 0xFF}, {0x80, 0, 1, 0xFF}},
      {kGesture, {7, -7}, {7, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF}},
      {kDatagramPoint, {1, 2, 3, 4, 5}, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0,
                                         0, 0, 4, 0, 0, 0, 5, 0, 0, 0}},
      {kHover, {5, 2, -2, 40000}, {5, 2, 0, 0xFE, 0xFF, 0x40, 0x9C}},
      {kAzimuth, {300, 2, 360}, {0x2C, 2, 0x68, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(LayoutOf(c.kind).size, c.bytes.size());
    EXPECT_EQ(LayoutOf(c.kind).kind, c.kind);
    EXPECT_EQ(Encoded(c.kind, c.fields), c.bytes);
  }
}

TEST(Wire, EveryFieldSurvivesARoundTripAtItsExtremes) {
  for (Kind kind : {kPoint, kEvent, kControl, kGesture, kDatagramPoint, kHover, kAzimuth}) {
    const Layout& layout = LayoutOf(kind);
    int width_sum = 0;
    for (int i = 0; i < layout.fields; ++i) width_sum += layout.widths[i];
    EXPECT_EQ(static_cast<size_t>(width_sum), layout.size);
    for (int field = 0; field < layout.fields; ++field) {
      int width = layout.widths[field];
      for (int32_t value :
           {FieldMin(width), FieldMin(width) + 1, 0, 1, FieldMax(width) - 1, FieldMax(width)}) {
        SCOPED_TRACE(std::to_string(kind) + " field " + std::to_string(field) + " = " +
                     std::to_string(value));
        // The other fields hold a pattern that a shifted field would spoil.
        std::vector<int32_t> fields(kMaxFields);
        for (int i = 0; i < layout.fields; ++i) fields[i] = i == field ? value : 0x5A + i;
        std::vector<unsigned char> bytes = Encoded(kind, fields);
        int32_t back[kMaxFields] = {};
        ASSERT_EQ(Decode(kind, bytes.data(), back), layout.fields);
        for (int i = 0; i < layout.fields; ++i) EXPECT_EQ(back[i], fields[i]) << "field " << i;
      }
    }
  }
}

TEST(Wire, FieldsBeyondTheirWidthKeepTheirLowBits) {
  int32_t back[kMaxFields] = {};
  std::vector<unsigned char> hover = Encoded(kHover, {256 + 7, 32768, -32769, 65536 + 3});
  Decode(kHover, hover.data(), back);
  EXPECT_EQ(back[0], 7);
  EXPECT_EQ(back[1], -32768);
  EXPECT_EQ(back[2], 32767);
  EXPECT_EQ(back[3], 3);
  // A 64-bit long's high half is dropped.
  EXPECT_EQ(Low32(LONG_MIN), sizeof(long) > 4 ? 0 : -2147483647 - 1);
  EXPECT_EQ(Low32(-1L), -1);
  EXPECT_EQ(FromBits(0x80000000u), -2147483647 - 1);
  EXPECT_EQ(FromBits(0xFFFFFFFFu), -1);
  EXPECT_EQ(FromBits(0x7FFFFFFFu), 2147483647);
}

TEST(Wire, FloatFieldsRoundHalvesAwayFromZeroAndClamp) {
  struct Case {
    float value;
    int32_t field;
  };
  const Case cases[] = {
      {0.0f, 0},
      {12.4f, 12},
      {2.5f, 3},
      {-2.5f, -3},
      {359.5f, 360},
      {-0.4f, 0},
      {1e10f, 2147483647},
      {-1e10f, -2147483647 - 1},
      {INFINITY, 2147483647},
      {-INFINITY, -2147483647 - 1},
      {NAN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatField(c.value), c.field) << c.value;
  unsigned char hover[kHoverSize];
  ASSERT_EQ(EncodeHover(5, 1.5f, -1.5f, 40000.0f, hover), kHoverSize);
  EXPECT_EQ(std::vector<unsigned char>(hover, hover + kHoverSize),
            (std::vector<unsigned char>{0x05, 0x02, 0x00, 0xFE, 0xFF, 0x40, 0x9C}));
  unsigned char azimuth[kAzimuthSize];
  ASSERT_EQ(EncodeAzimuth(1, 2, -2.5f, azimuth), kAzimuthSize);
  EXPECT_EQ(std::vector<unsigned char>(azimuth, azimuth + kAzimuthSize),
            (std::vector<unsigned char>{0x01, 0x02, 0xFD, 0xFF}));
}

TEST(Wire, DatagramSizeTellsTheKind) {
  struct Case {
    size_t size;
    bool known;
    Kind kind;
  };
  const Case cases[] = {{8, true, kGesture}, {20, true, kDatagramPoint}, {7, true, kHover},
                        {4, true, kAzimuth}, {28, false, kPoint},        {12, false, kPoint},
                        {0, false, kPoint},  {1024, false, kPoint}};
  for (const Case& c : cases) {
    Kind kind = kPoint;
    EXPECT_EQ(DatagramKind(c.size, &kind), c.known) << c.size;
    if (c.known) {
      EXPECT_EQ(kind, c.kind) << c.size;
    }
  }
}

TEST(Wire, ControlMessagesAsTheControlSocketAppliesThem) {
  const unsigned char bytes[] = {0x80, 0x00, 0x01, 0xFF};
  ControlMessage m = DecodeControl(bytes);
  EXPECT_TRUE(m.flag1);
  EXPECT_FALSE(m.flag2);
  EXPECT_TRUE(m.flag3);
  EXPECT_EQ(m.number, 255);
  unsigned char out[kControlSize];
  ASSERT_EQ(EncodeControl(m, out), kControlSize);
  EXPECT_EQ(std::vector<unsigned char>(out, out + kControlSize),
            (std::vector<unsigned char>{1, 0, 1, 0xFF}));
}

}  // namespace
