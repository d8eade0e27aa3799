// PID files in the data directory and the version line.

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "hixutil/util.h"
#include "platform/hix/hix_control.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/data_dir.h"

namespace {

using hixutil_test::LogCapture;
using hixutil_test::ReadFile;
using hixutil_test::TempDir;
using Lines = std::vector<std::string>;

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PidFileTest : public ::testing::Test {
 protected:
  void SetUp() override { hixutil::SetDataDirForTesting(data_.path().c_str()); }
  void TearDown() override { hixutil::SetDataDirForTesting(nullptr); }

  // A name below nested directories (each name within the file system's
  // limit) whose whole path is `length` characters long.
  std::string NameWithPathLength(size_t length) {
    const std::string component(100, 'd');
    std::string name;
    for (int i = 0; i < 4; ++i) {
      name += component;
      mkdir(data_.file(name).c_str(), 0755);
      name += '/';
    }
    const size_t used = data_.path().size() + 1 + name.size();
    EXPECT_LT(used, length);
    return name + std::string(length - used, 'p');
  }

  static std::string Error(const char* function, const std::string& text) {
    return std::string("E/hix_util: ") + function + ": " + text;
  }

  TempDir data_;
  LogCapture log_;
};

TEST_F(PidFileTest, WritesJustTheDecimalPid) {
  EXPECT_EQ(hix_util_declare_pid(812, "daemon.pid"), 0);
  EXPECT_EQ(ReadFile(data_.file("daemon.pid")), "812");
  EXPECT_EQ(hix_util_declare_pid(56, "daemon.pid"), 0);  // truncates
  EXPECT_EQ(ReadFile(data_.file("daemon.pid")), "56");
  EXPECT_EQ(hix_util_declare_pid(0, "zero"), 0);
  EXPECT_EQ(ReadFile(data_.file("zero")), "0");
  EXPECT_EQ(hix_util_declare_pid(2147483647, "max"), 0);
  EXPECT_EQ(ReadFile(data_.file("max")), "2147483647");
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PidFileTest, ModeIs0644WhateverTheMask) {
  data_.write("old.pid", "1");
  chmod(data_.file("old.pid").c_str(), 0666);
  const mode_t old_mask = umask(0);
  EXPECT_EQ(hix_util_declare_pid(1, "open.pid"), 0);
  EXPECT_EQ(hix_util_declare_pid(2, "old.pid"), 0);
  umask(077);
  EXPECT_EQ(hix_util_declare_pid(3, "strict.pid"), 0);
  umask(old_mask);
  EXPECT_EQ(Mode(data_.file("open.pid")), 0644u);
  EXPECT_EQ(Mode(data_.file("old.pid")), 0644u);
  EXPECT_EQ(Mode(data_.file("strict.pid")), 0644u);
}

TEST_F(PidFileTest, BadParametersWriteNothing) {
  for (int pid : {-1, -2147483647 - 1}) {
    log_.clear();
    EXPECT_EQ(hix_util_declare_pid(pid, "neg.pid"), -1);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_declare_pid", "Problem with parameters")});
  }
  EXPECT_FALSE(Exists(data_.file("neg.pid")));
  log_.clear();
  EXPECT_EQ(hix_util_declare_pid(5, nullptr), -1);
  EXPECT_EQ(log_.lines(), Lines{Error("hix_util_declare_pid", "Problem with parameters")});
}

TEST_F(PidFileTest, PathThatWouldBeCutIsRefused) {
  const std::string fits = NameWithPathLength(499);
  EXPECT_EQ(hix_util_declare_pid(7, fits.c_str()), 0);
  EXPECT_EQ(ReadFile(data_.file(fits)), "7");
  const std::string cut_off = NameWithPathLength(500);
  EXPECT_EQ(cut_off.substr(0, cut_off.size() - 1), fits);
  EXPECT_EQ(hix_util_declare_pid(8, cut_off.c_str()), -1);
  EXPECT_EQ(log_.lines(), Lines{Error("hix_util_declare_pid", "Problem with parameters")});
  EXPECT_EQ(ReadFile(data_.file(fits)), "7");  // not the file of the cut name
  EXPECT_FALSE(Exists(data_.file(cut_off)));
}

TEST_F(PidFileTest, UnopenableFileIsReported) {
  const std::string path = data_.file("missing/daemon.pid");
  EXPECT_EQ(hix_util_declare_pid(812, "missing/daemon.pid"), -1);
  EXPECT_EQ(log_.lines(),
            Lines{Error("hix_util_declare_pid", "Problem opening " + path + " for writing.")});
}

TEST_F(PidFileTest, FailedWriteIsReported) {
  ASSERT_EQ(symlink("/dev/full", data_.file("full.pid").c_str()), 0);
  EXPECT_EQ(hix_util_declare_pid(812, "full.pid"), -1);
  EXPECT_EQ(log_.lines(),
            Lines{Error("hix_util_declare_pid",
                        "Problem opening " + data_.file("full.pid") + " for writing.")});
}

TEST_F(PidFileTest, Remove) {
  ASSERT_EQ(hix_util_declare_pid(812, "daemon.pid"), 0);
  EXPECT_EQ(hix_util_remove_declare_pid("daemon.pid"), 0);
  EXPECT_FALSE(Exists(data_.file("daemon.pid")));
  EXPECT_EQ(hix_util_remove_declare_pid("daemon.pid"), -1);  // no longer there
  EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PidFileTest, RemoveRefusesBadNames) {
  // Cutting the path would remove the file of another name.
  const std::string fits = NameWithPathLength(499);
  ASSERT_EQ(hix_util_declare_pid(7, fits.c_str()), 0);
  const std::string cut_off = NameWithPathLength(500);
  for (const char* name : {static_cast<const char*>(nullptr), cut_off.c_str()}) {
    log_.clear();
    EXPECT_EQ(hix_util_remove_declare_pid(name), -1);
    EXPECT_EQ(log_.lines(), Lines{Error("hix_util_remove_declare_pid", "Problem with parameters")});
  }
  EXPECT_TRUE(Exists(data_.file(fits)));
  EXPECT_EQ(hix_util_remove_declare_pid(fits.c_str()), 0);
  EXPECT_FALSE(Exists(data_.file(fits)));
}

class VersionTest : public ::testing::Test {
 protected:
  void SetUp() override { hixutil::hix::Reset(); }

  static std::string Line(const char* calc, const char* version) {
    return std::string("I/hix_util: hix_util_print_US_version: vek version[") +
           hixutil::hix::kDefaultVekVersion + "], hix version[" + hixutil::hix::kDefaultHixVersion +
           "], calc[" + calc + "] version[" + version + "]";
  }

  LogCapture log_;
};

TEST_F(VersionTest, VersionLine) {
  struct Case {
    const char* name;
    const char* version;
    std::string line;
  };
  const Case cases[] = {
      {nullptr, nullptr, Line("-", "-")},
      {"calc", nullptr, Line("calc", "-")},
      {nullptr, "2.1", Line("-", "2.1")},
      {"calc", "2.1", Line("calc", "2.1")},
      {"", "", Line("", "")},
  };
  for (const Case& c : cases) {
    log_.clear();
    hix_util_print_US_version(c.name, c.version);
    EXPECT_EQ(log_.lines(), Lines{c.line});
  }
  EXPECT_EQ(hixutil::hix::CallCount(hixutil::hix::Call::kGetVersion), 5);
}

TEST_F(VersionTest, MissingDriverVersionIsAFailure) {
  struct Case {
    const char* vek;
    const char* hix;
  };
  for (const Case& c : {Case{nullptr, "h"}, Case{"v", nullptr}, Case{nullptr, nullptr}}) {
    hixutil::hix::SetVekVersion(c.vek);
    hixutil::hix::SetHixVersion(c.hix);
    us_versions_type v = {nullptr, nullptr};
    hix_get_version(v);  // the pointers the function will be handed
    char expected[200];
    snprintf(expected, sizeof(expected),
             "E/hix_util: hix_util_print_US_version: hix_get_version failure: vek_ver=0x%p, "
             "hix_ver=0x%p",
             static_cast<const void*>(v.vek_ver), static_cast<const void*>(v.hix_ver));
    log_.clear();
    hix_util_print_US_version("calc", "2.1");
    EXPECT_EQ(log_.lines(), Lines{expected});
  }
}

}  // namespace
