// Loading the speaker pattern from binary and text files.

#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hixutil/config.h"
#include "hixutil/stream.h"
#include "stream/pattern_internal.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/text_stream.h"

namespace {

using hixutil_test::LogCapture;
using hixutil_test::TempDir;
using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Fills buffers before a read, so that a byte written where none belongs can be seen. The binary
// test data does not contain it.
constexpr uint8_t kUntouched = 0xAA;

us_all_info PatternInfo(const std::string& name, int32_t size, uint16_t width) {
  us_all_info info;
  memset(&info, 0, sizeof(info));
  // The last byte stays zero from the memset(), so the name is always terminated here; a longer
  // name would be cut. The case without a terminator is set up by hand in PathLengthLimit.
  strncpy(info.vek_rx_pattern, name.c_str(), sizeof(info.vek_rx_pattern) - 1);
  info.vek_rx_pattern_size = size;
  info.vek_rx_sample_width = width;
  return info;
}

std::string Warn(const std::string& text) {
  return "W/hix_util: hix_util_read_pattern: " + text;
}

// Gives the bytes of the samples in the host's own order, two for each, which is how the text
// loader stores them.
Bytes Samples(const std::vector<int16_t>& values) {
  Bytes out(values.size() * 2);
  memcpy(out.data(), values.data(), out.size());
  return out;
}

// Replaces each "{path}" in `line` by `path`.
std::string WithPath(std::string line, const std::string& path) {
  // The search starts from the front after each replacement, so `path` must not contain "{path}"
  // itself or the loop would not end.
  for (size_t at; (at = line.find("{path}")) != std::string::npos;) line.replace(at, 6, path);
  return line;
}

class PatternTest : public ::testing::Test {
 protected:
  // Every path of every case leaves the descriptors as it found them: a
  // stream left open is no leak that AddressSanitizer sees.
  void SetUp() override { fds_ = hixutil_test::OpenDescriptorCount(); }
  // SetUp() runs after the members are constructed and this runs before they are destroyed, so
  // descriptors that dir_ or log_ hold are in both counts.
  void TearDown() override { EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds_); }

  std::string Dir() const { return dir_.path() + "/"; }

  // Reads the pattern into a buffer of `size` bytes that starts out as
  // kUntouched everywhere.
  int Read(us_all_info* info, Bytes* buf, size_t size = 64) {
    buf->assign(size, kUntouched);
    // The function takes a char* that is not const, so it gets a local copy that it may write to.
    std::string dir = Dir();
    return hix_util_read_pattern(buf->data(), info, &dir[0]);
  }

  TempDir dir_;
  LogCapture log_;
  int fds_ = 0;
};

TEST_F(PatternTest, Files) {
  // The cases pass this on as a C string, so it must not contain a zero byte: the file would end
  // there.
  const std::string raw = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a", 10);
  struct Case {
    const char* name;
    const char* content;  // null: no such file
    int32_t samples;
    uint16_t width;
    int result;
    Bytes read;  // the start of the buffer afterwards
    Lines lines;
  };
  // A binary read takes samples * (width / 8) bytes: 3 samples of 24 bits are 9 bytes, and width 7
  // gives 0 bytes, which counts as a failure. Text samples take 2 bytes whatever the width. In the
  // warnings, read(-1) means the input ended and read(0) that no number was found; ind is the
  // number of samples already stored, and these stay in the buffer. As an example of the low 16
  // bits, 99999 - 65536 = 34463, which as a signed value is -31073.
  const Case cases[] = {
      {"p.bin", raw.c_str(), 4, 16, 0, {1, 2, 3, 4, 5, 6, 7, 8, kUntouched}, {}},
      {"p.bin", raw.c_str(), 5, 16, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, kUntouched}, {}},
      {"p.bin", raw.c_str(), 3, 24, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, kUntouched}, {}},
      {"p.bin", raw.c_str(), 6, 16, -1, {}, {Warn("Could not read 12 bytes from {path}")}},
      {"p.bin", raw.c_str(), 4, 7, -1, {}, {Warn("Could not read 0 bytes from {path}")}},
      {"p.bin", nullptr, 4, 16, -1, {}, {Warn("Could not open pattern bin file {path}.")}},
      {"p.txt", "1 -2\n300\t32767 -32768 99", 5, 24, 0, Samples({1, -2, 300, 32767, -32768}), {}},
      {"p.txt",
       "1 2",
       4,
       16,
       -1,
       Samples({1, 2}),
       {Warn("Wrong read(-1); ind(2) from file {path}.")}},
      {"p.txt",
       "1 x 3",
       3,
       16,
       -1,
       Samples({1}),
       {Warn("Wrong read(0); ind(1) from file {path}.")}},
      // Numbers outside 16 bits keep their low 16 bits; past long's range
      // they saturate first.
      {"p.txt",
       " +12\n\n-0 99999 -99999 65536 99999999999999999999 -99999999999999999999",
       7,
       16,
       0,
       Samples({12, 0, -31073, 31073, 0, -1, 0}),
       {}},
      // As on the 32-bit device, whatever the host: saturated at the range of
      // a 32-bit long, then the low 16 bits. A sign ends the number before it.
      {"p.txt",
       "1-2 2147483647 2147483649 -2147483649 4294967297 1234567890123456789 "
       "-1234567890123456789",
       8,
       16,
       0,
       Samples({1, -2, -1, -1, 0, -1, -1, 0}),
       {}},
      {"p.txt", "4 -", 2, 16, -1, Samples({4}), {Warn("Wrong read(0); ind(1) from file {path}.")}},
      {"p.txt", "- 5", 1, 16, -1, {}, {Warn("Wrong read(0); ind(0) from file {path}.")}},
      {"p.txt", "  \n", 1, 16, -1, {}, {Warn("Wrong read(-1); ind(0) from file {path}.")}},
      {"p.txt", nullptr, 4, 16, -1, {}, {Warn("Could not open pattern ascii file {path}.")}},
      // Only ".bin" exactly makes a binary file.
      {"p.BIN", "5 6", 2, 16, 0, Samples({5, 6}), {}},
      {"p.bin.txt", "7", 1, 16, 0, Samples({7}), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " samples " + std::to_string(c.samples) + " width " +
                 std::to_string(c.width));
    const std::string path = dir_.file(c.name);
    // Cases share file names, so the file of an earlier case must go, or those with null content
    // would find it.
    unlink(path.c_str());
    if (c.content != nullptr) dir_.write(c.name, c.content);
    log_.clear();
    us_all_info info = PatternInfo(c.name, c.samples, c.width);
    Bytes buf;
    EXPECT_EQ(Read(&info, &buf), c.result);
    // Compares only as many bytes as the case lists. A trailing kUntouched therefore checks that
    // the read stopped there, and an empty list checks nothing.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.read.size()), c.read);
    Lines lines;
    // The directory is known only at run time, so the expected lines get their path here.
    for (const std::string& line : c.lines) lines.push_back(WithPath(line, path));
    EXPECT_EQ(log_.lines(), lines);
  }
}

// What is not a regular file is refused at the open, without waiting for a
// FIFO's writer.
TEST_F(PatternTest, SpecialFilesAreRefused) {
  dir_.fifo("fifo.txt");
  dir_.fifo("fifo.bin");
  ASSERT_EQ(mkdir(dir_.file("dir.txt").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.file("dir.bin").c_str(), 0755), 0);
  for (const char* name : {"fifo.txt", "fifo.bin", "dir.txt", "dir.bin"}) {
    SCOPED_TRACE(name);
    log_.clear();
    us_all_info info = PatternInfo(name, 2, 16);
    Bytes buf;
    // Made before the descriptors are counted, so that whatever the watch holds open is in both
    // counts.
    hixutil_test::OpenWatch watch(dir_.file(name));
    const int fds = hixutil_test::OpenDescriptorCount();
    EXPECT_EQ(Read(&info, &buf), -1);
    // The refusal has to come without an open that the watch can see; opening first and checking
    // the type afterwards would fail here.
    EXPECT_FALSE(watch.opened());
    const bool binary = strstr(name, ".bin") != nullptr;
    EXPECT_EQ(log_.lines(),
              Lines{Warn(std::string("Could not open pattern ") + (binary ? "bin" : "ascii") +
                         " file " + dir_.file(name) + ".")});
    EXPECT_EQ(hixutil_test::OpenDescriptorCount(), fds);
  }
}

// A read error, also one in the middle of a number, is a failed read: not
// the end of that number, nor of the pattern.
TEST_F(PatternTest, ReadErrorFailsTheRead) {
  struct Case {
    const char* text;
    Bytes read;
    int index;  // where the read fails
  };
  // In "12" the error comes right after the digits, where more could have followed, so the number
  // is not stored and the index is 0. In "12 " the space has ended it, so 12 is stored and the
  // next read fails at index 1.
  for (const Case& c : {Case{"12 34", Samples({12}), 1}, Case{"12", {}, 0},
                        Case{"12 -", Samples({12}), 1}, Case{"12 ", Samples({12}), 1}}) {
    SCOPED_TRACE(c.text);
    hixutil_test::TextStream source{c.text, true};
    FILE* f = hixutil_test::OpenTextStream(&source);
    ASSERT_NE(f, nullptr);
    log_.clear();
    Bytes buf(8, kUntouched);
    // Three samples are more than any of the texts holds, so the loader must run into the error.
    EXPECT_EQ(hixutil::ReadTextPattern(f, buf.data(), 3, "p.txt"), -1);
    // ReadTextPattern() leaves the stream open; closing it is up to the caller.
    fclose(f);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.read.size()), c.read);
    // The byte right after the last whole sample: nothing of the broken number may be stored.
    EXPECT_EQ(buf[c.read.size()], kUntouched);
    EXPECT_EQ(log_.lines(),
              Lines{Warn("Wrong read(-1); ind(" + std::to_string(c.index) + ") from file p.txt.")});
  }
}

TEST_F(PatternTest, NameWithSeparatorIsAppendedToTheDirectory) {
  // The name is joined to the directory as it stands, so a pattern may lie in a subdirectory.
  mkdir(dir_.file("sub").c_str(), 0755);
  dir_.write("sub/p.txt", "-7");
  us_all_info info = PatternInfo("sub/p.txt", 1, 16);
  Bytes buf;
  EXPECT_EQ(Read(&info, &buf), 0);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2), Samples({-7}));
}

TEST_F(PatternTest, EmptyDirectoryReadsFromTheWorkingDirectory) {
  // Must exist before the chdir(). As a local it goes back before the fixture removes the
  // temporary directory, and before TearDown() counts descriptors.
  hixutil_test::WorkingDirectoryGuard restore;
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  dir_.write("x.bin", "\x11\x22");
  dir_.write(".bin", "300");  // four characters only: a text file
  char empty[] = "";
  Bytes buf(4, kUntouched);
  us_all_info bin = PatternInfo("x.bin", 1, 16);
  EXPECT_EQ(hix_util_read_pattern(buf.data(), &bin, empty), 0);
  EXPECT_EQ(buf, (Bytes{0x11, 0x22, kUntouched, kUntouched}));
  us_all_info text = PatternInfo(".bin", 1, 16);
  // Read as binary, the file would give the characters '3' and '0' as its two bytes, not the
  // number 300.
  EXPECT_EQ(hix_util_read_pattern(buf.data(), &text, empty), 0);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2), Samples({300}));
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PatternTest, ArgumentChecks) {
  Bytes buf(8, kUntouched);
  // This directory does not exist, so a check that let a case through to the open would show up as
  // a "Could not open" line.
  std::string missing = Dir() + "missing/";
  char* dir = &missing[0];
  us_all_info info = PatternInfo("p.txt", 2, 16);
  us_all_info none = PatternInfo("p.txt", 0, 16);
  us_all_info unnamed = PatternInfo("", 2, 16);
  struct Case {
    unsigned char* buf;
    us_all_info* info;
    char* dir;
    int result;
    Lines lines;
  };
  // The order of the checks matters. A null info fails first, since the sample count is read from
  // it; then a count of 0 succeeds before the other pointers are looked at; only after that do a
  // null buffer or directory fail.
  const Case cases[] = {
      {buf.data(), nullptr, dir, -1, {Warn("Null parameter.")}},
      {nullptr, nullptr, nullptr, -1, {Warn("Null parameter.")}},
      {nullptr, &none, nullptr, 0, {}},  // nothing to read: the pointers do not matter
      {nullptr, &info, dir, -1, {Warn("Null parameter.")}},
      {buf.data(), &info, nullptr, -1, {Warn("Null parameter.")}},
      {buf.data(), &unnamed, dir, -1, {Warn("Emtpty pattern file name")}},
  };
  for (const Case& c : cases) {
    log_.clear();
    EXPECT_EQ(hix_util_read_pattern(c.buf, c.info, c.dir), c.result);
    EXPECT_EQ(log_.lines(), c.lines);
  }
  // The buffer is shared by the cases and must come through all of them unchanged.
  EXPECT_EQ(buf, Bytes(8, kUntouched));
}

TEST_F(PatternTest, PathLengthLimit) {
  // 199 letters and the slash make 200 characters. A name of 55 and the final zero bring that to
  // 256, which passes the length check and then fails at the open because there is no such
  // directory. A name of 56 gives 257 and is refused.
  std::string dir(199, 'd');
  dir += '/';
  struct Case {
    size_t name_length;
    std::string line;
  };
  const Case cases[] = {
      {55, Warn("Could not open pattern ascii file {path}.")},  // 256 bytes with its zero
      {56, Warn("patternFileName is too long - 257 instead of 256")},
      {255, Warn("patternFileName is too long - 456 instead of 256")},
  };
  for (const Case& c : cases) {
    log_.clear();
    const std::string name(c.name_length, 'n');
    us_all_info info = PatternInfo(name, 1, 16);
    Bytes buf(2, kUntouched);
    EXPECT_EQ(hix_util_read_pattern(buf.data(), &info, &dir[0]), -1);
    EXPECT_EQ(log_.lines(), Lines{WithPath(c.line, dir + name)});
  }
  // A name that fills its whole field, without a terminator.
  us_all_info info = PatternInfo("", 1, 16);
  // The field holds 256 bytes, so the name's length must be bounded by the field, not by a search
  // for a zero. With an empty directory that is 256 + 1 = 257, one too many.
  memset(info.vek_rx_pattern, 'n', sizeof(info.vek_rx_pattern));
  char empty[] = "";
  Bytes buf(2, kUntouched);
  log_.clear();
  EXPECT_EQ(hix_util_read_pattern(buf.data(), &info, empty), -1);
  EXPECT_EQ(log_.lines(), Lines{Warn("patternFileName is too long - 257 instead of 256")});
}

TEST_F(PatternTest, SizedFormRefusesWhatDoesNotFit) {
  dir_.write("p.bin", std::string(16, '\x5a'));
  dir_.write("p.txt", "1 2 3");
  std::string dir = Dir();
  struct Case {
    const char* name;
    int32_t samples;
    uint16_t width;
    size_t size;
    int result;
    Lines lines;
  };
  // The size needed is worked out before the file is opened, so missing.bin gets the message about
  // the size and not one about the open. A count of -1 is taken as the unsigned 4294967295, which
  // times 2 bytes is 8589934590: it is refused as too large and does not wrap round to something
  // small.
  const Case cases[] = {
      {"p.bin", 4, 16, 8, 0, {}},
      {"p.bin", 4, 16, 7, -1, {Warn("Pattern of 8 bytes does not fit into a buffer of 7 bytes")}},
      {"p.bin", 2, 32, 8, 0, {}},
      {"p.txt", 3, 32, 6, 0, {}},  // text samples are 16-bit whatever the width
      {"p.txt", 3, 16, 5, -1, {Warn("Pattern of 6 bytes does not fit into a buffer of 5 bytes")}},
      {"missing.bin",
       4,
       16,
       7,
       -1,
       {Warn("Pattern of 8 bytes does not fit into a buffer of 7 bytes")}},
      {"p.bin",
       -1,
       16,
       64,
       -1,
       {Warn("Pattern of 8589934590 bytes does not fit into a buffer of 64 bytes")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.size));
    log_.clear();
    us_all_info info = PatternInfo(c.name, c.samples, c.width);
    // One byte more than the function is told about, as a guard behind the stated size.
    Bytes buf(c.size + 1, kUntouched);
    EXPECT_EQ(hix_util_read_pattern(buf.data(), c.size, &info, &dir[0]), c.result);
    EXPECT_EQ(log_.lines(), c.lines);
    EXPECT_EQ(buf.back(), kUntouched);  // nothing past the stated size
    if (c.result != 0) {
      // A refused pattern leaves the whole buffer alone; it is not filled as far as it would go.
      EXPECT_EQ(buf, Bytes(c.size + 1, kUntouched));
    }
  }
}

}  // namespace
