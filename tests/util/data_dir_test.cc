// Choosing the data directory at run time.

#include <gtest/gtest.h>
#include <limits.h>

#include <string>
#include <vector>

#include "config/layout.h"
#include "hixutil/config.h"
#include "hixutil/util.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/data_dir.h"

namespace {

using hixutil_test::LogCapture;
using hixutil_test::ReadFile;
using hixutil_test::TempDir;
using Lines = std::vector<std::string>;

class DataDirTest : public ::testing::Test {
 protected:
  // The chosen directory outlives a test's objects, so it is set back here, before data_ is
  // destroyed and its path disappears.
  void TearDown() override { hix_util_set_data_dir(nullptr); }
  TempDir data_;
  LogCapture log_;
};

TEST_F(DataDirTest, ChosenDirectoryHoldsPidFilesAndFormFactor) {
  // Read before the change, to compare with what a null argument brings back at the end.
  const std::string built_in = hixutil::DataDir();
  // The two added slashes must be gone from the stored path.
  ASSERT_EQ(hix_util_set_data_dir((data_.path() + "//").c_str()), 0);
  // Nothing is written unless the directory is the test's own.
  ASSERT_EQ(std::string(hixutil::DataDir()), data_.path());

  EXPECT_EQ(hix_util_declare_pid(42, "d.pid"), 0);
  EXPECT_EQ(ReadFile(data_.file("d.pid")), "42");
  EXPECT_EQ(hix_util_remove_declare_pid("d.pid"), 0);
  data_.write("form_factor.cfg", "num_of_mics [1]\n");
  // Takes no path, so it can only find the file just written through the chosen directory. The
  // result lands in the global form_factor.
  EXPECT_EQ(hix_util_parse_form_factor(), 0);
  EXPECT_EQ(form_factor.num_of_mics, 1);
  for (const std::string& line : log_.lines()) EXPECT_NE(line.substr(0, 2), "E/") << line;

  EXPECT_EQ(hix_util_set_data_dir(nullptr), 0);
  EXPECT_EQ(std::string(hixutil::DataDir()), built_in);
}

TEST_F(DataDirTest, RefusedPathKeepsTheDirectoryInUse) {
  const std::string too_long = "/" + std::string(PATH_MAX, 'd');
  // One byte more than leaves room for "/", a file name of NAME_MAX bytes
  // and the NUL within PATH_MAX.
  const std::string no_room = "/" + std::string(PATH_MAX - NAME_MAX - 2, 'd');
  const struct {
    std::string dir;
    std::string line;
  } cases[] = {
      {"data", "E/hix_util: hix_util_set_data_dir: data directory is not an absolute path: data"},
      {"", "E/hix_util: hix_util_set_data_dir: data directory is not an absolute path: "},
      {too_long, "E/hix_util: hix_util_set_data_dir: data directory too long: " +
                     std::to_string(too_long.size()) + " bytes"},
      {no_room, "E/hix_util: hix_util_set_data_dir: data directory too long: " +
                    std::to_string(no_room.size()) + " bytes"},
  };
  ASSERT_EQ(hix_util_set_data_dir(data_.path().c_str()), 0);
  for (const auto& c : cases) {
    log_.clear();
    EXPECT_EQ(hix_util_set_data_dir(c.dir.c_str()), -1) << c.dir;
    EXPECT_EQ(log_.lines(), Lines{c.line});
    EXPECT_EQ(std::string(hixutil::DataDir()), data_.path());
  }
}

// Each choice in turn, as the directory in use after it: the root stays the
// root, and a shorter directory after a longer one is not the longer one's
// leftovers.
TEST_F(DataDirTest, EachChoiceReplacesTheLastWhole) {
  // The longest directory taken, with a trailing slash that does not count.
  const std::string longest = "/" + std::string(PATH_MAX - NAME_MAX - 3, 'd');
  const struct {
    std::string dir;
    std::string in_use;
  } cases[] = {
      {"///", "/"},
      {"/data/vek/a/much/longer/directory/", "/data/vek/a/much/longer/directory"},
      {"/x", "/x"},
      {longest + "/", longest},
      {"/data/vek/b//", "/data/vek/b"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hix_util_set_data_dir(c.dir.c_str()), 0) << c.dir;
    EXPECT_EQ(std::string(hixutil::DataDir()), c.in_use);
  }
  EXPECT_TRUE(log_.lines().empty());
}

}  // namespace
