// Daemon start-up. It changes the working directory and the file-creation
// mask of the process; every test puts both back when it ends, and reads the
// form factor from a data directory of its own.

#include <dirent.h>
#include <errno.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "config/layout.h"
#include "hixutil/config.h"
#include "startup/startup.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "util/data_dir.h"

namespace {

using hixutil_test::kEndParsing;
using hixutil_test::LogCapture;
using hixutil_test::ReadFile;
using hixutil_test::TempDir;
using hixutil_test::WorkingDirectoryGuard;
using Lines = std::vector<std::string>;

const std::string kInit = "hix_util_daemon_init";

std::string Cwd() {
  char buf[PATH_MAX];
  return getcwd(buf, sizeof(buf)) != nullptr ? buf : "";
}

mode_t CurrentUmask() {
  mode_t mask = umask(0);
  umask(mask);
  return mask;
}

int OpenFds() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

class StartupTest : public ::testing::Test {
 protected:
  // Nothing is read or written unless the data directory is the test's own.
  void SetUp() override {
    hixutil::SetDataDirForTesting(dir_.path().c_str());
    ASSERT_STREQ(hixutil::DataDir(), dir_.path().c_str());
    umask(022);
    fds_ = OpenFds();
  }
  // Every path of every case closes what it opened.
  void TearDown() override { EXPECT_EQ(OpenFds(), fds_); }

  // Puts the reference form factor into the data directory.
  void InstallFormFactor() {
    dir_.write("form_factor.cfg", ReadFile(HIXUTIL_FIXTURES "/form_factor.cfg"));
  }
  // A copy of the valid tamo configuration with `extra` appended, and `lead`
  // before it.
  std::string WriteConfig(const std::string& lead = "", const std::string& extra = "") {
    return dir_.write("tamo.cfg", lead + ReadFile(HIXUTIL_FIXTURES "/tamo.cfg") + extra);
  }
  std::string WriteLink(const std::string& content) { return dir_.write("link.txt", content); }

  int Init(std::string link, const char* daemon = "tamo") {
    std::string name = daemon != nullptr ? daemon : "";
    return hix_util_daemon_init(&info_, &link[0], nullptr, daemon != nullptr ? &name[0] : nullptr);
  }

  WorkingDirectoryGuard restore_;
  TempDir dir_;
  us_all_info info_;
  LogCapture log_;
  int fds_ = 0;
};

TEST_F(StartupTest, LoadsAValidConfigurationAndReturnsZeroNotTheCount) {
  InstallFormFactor();
  std::string link = WriteLink(WriteConfig() + "\n");
  int fds = OpenFds();

  EXPECT_EQ(Init(link), 0);
  EXPECT_EQ(log_.lines(), (Lines{kEndParsing, kEndParsing}));
  EXPECT_EQ(info_.vek_device_id, 1);
  EXPECT_EQ(info_.use_tx, 1);
  EXPECT_EQ(std::string(info_.vek_tx_ports), "1,2");
  EXPECT_EQ(info_.ps_idle_detect_port, 2);
  EXPECT_EQ(form_factor.num_of_mics, 4);
  EXPECT_EQ(form_factor.mic_port_ids[3], 4);
  EXPECT_EQ(form_factor.mic_coords[3][1], 150.25f);
  EXPECT_EQ(form_factor.num_of_speakers, 2);
  EXPECT_EQ(form_factor.speaker_coords[0][1], -2.0f);
  EXPECT_EQ(Cwd(), "/");
  EXPECT_EQ(CurrentUmask(), 0u);
  EXPECT_EQ(OpenFds(), fds);  // link and configuration files closed
}

TEST_F(StartupTest, MissingArgumentsChangeNothing) {
  InstallFormFactor();
  std::string cwd = Cwd();
  std::string link = dir_.file("no-link.txt");
  EXPECT_EQ(hix_util_daemon_init(nullptr, &link[0], nullptr, nullptr), -1);
  EXPECT_EQ(hix_util_daemon_init(&info_, nullptr, nullptr, nullptr), -1);
  const std::string line = "W/hix_util: " + kInit + ": Null parameter.";
  EXPECT_EQ(log_.lines(), (Lines{line, line}));
  EXPECT_EQ(CurrentUmask(), 022u);
  EXPECT_EQ(Cwd(), cwd);
  EXPECT_EQ(form_factor.num_of_mics, 0);
}

TEST_F(StartupTest, MissingFormFactorStopsBeforeTheLinkFile) {
  std::string cwd = Cwd();
  form_factor.num_of_mics = 3;
  // The link file does not exist either: it must not even be tried.
  EXPECT_EQ(Init(dir_.file("no-link.txt")), -1);
  EXPECT_EQ(log_.lines(),
            (Lines{"E/hix_util: hix_util_parse_form_factor: Open form factor file failure",
                   "E/hix_util: " + kInit + ": hix_util_parse_form_factor failed."}));
  EXPECT_EQ(form_factor.num_of_mics, 0);
  EXPECT_EQ(CurrentUmask(), 0u);  // set before the form factor is loaded
  EXPECT_EQ(Cwd(), cwd);
}

TEST_F(StartupTest, UnparsableFormFactorStopsStartUp) {
  dir_.write("form_factor.cfg", "");
  std::string link = WriteLink(WriteConfig());
  EXPECT_EQ(Init(link), -1);
  EXPECT_EQ(log_.lines(),
            (Lines{"W/hix_util: hix_util_parse_cfg_file: fread return 0", kEndParsing,
                   "E/hix_util: hix_util_parse_form_factor: hix_util_parse_cfg_file failed.",
                   "E/hix_util: " + kInit + ": hix_util_parse_form_factor failed."}));
}

TEST_F(StartupTest, LinkFiles) {
  InstallFormFactor();
  const std::string cfg = WriteConfig();
  ASSERT_EQ(cfg[0], '/');
  const std::string no_word = "E/hix_util: " + kInit + ": No config file supplied!!";
  // A path that crosses byte 499 is cut there: keep only "....tamo.c".
  const std::string cut = cfg.substr(0, cfg.size() - 2);
  const std::string crossing = std::string(499 - cut.size(), '\n') + cfg + "\n";

  struct LinkCase {
    const char* name;
    std::string content;  // of the link file
    int result;
    Lines log;  // after the form factor's "End parsing"
  };
  const std::vector<LinkCase> cases = {
      {"path and more words after blank lines",
       "\n\n  \t\n\t " + cfg + " extra words\nmore\n",
       0,
       {kEndParsing}},
      {"path without newline", cfg, 0, {kEndParsing}},
      {"empty link file", "", -1, {"W/hix_util: " + kInit + ": fread return 0"}},
      {"white space only", " \t\n\n \n", -1, {no_word}},
      {"path after byte 499", std::string(499, ' ') + cfg + "\n", -1, {no_word}},
      {"path crossing byte 499",
       crossing,
       -1,
       {"W/hix_util: " + kInit + ": Opening cfgFile(" + cut + ") failure"}},
      {"NUL before the path", std::string(1, '\0') + cfg, -1, {no_word}},
      {"path of a missing file",
       cfg + ".missing\n",
       -1,
       {"W/hix_util: " + kInit + ": Opening cfgFile(" + cfg + ".missing) failure"}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    std::string link = WriteLink(c.content);
    log_.clear();
    int fds = OpenFds();
    EXPECT_EQ(Init(link), c.result);
    Lines expected = c.log;
    expected.insert(expected.begin(), kEndParsing);
    EXPECT_EQ(log_.lines(), expected);
    EXPECT_EQ(Cwd(), "/");
    EXPECT_EQ(OpenFds(), fds);
  }
}

// A FIFO or a directory is refused at the open with that file's own line:
// no open waits for a FIFO's writer, and a directory is never sized as the
// form factor (its end is at LONG_MAX).
TEST_F(StartupTest, SpecialFilesAreRefusedAtTheOpen) {
  const std::string ff_failed =
      "E/hix_util: hix_util_parse_form_factor: Open form factor file failure";
  const std::string init_ff_failed =
      "E/hix_util: " + kInit + ": hix_util_parse_form_factor failed.";
  const std::string link_failed = "W/hix_util: " + kInit + ": Open linkCfgFile failure";
  const std::string fifo_cfg = dir_.fifo("fifo.cfg");
  const std::string dir_cfg = dir_.file("dir.cfg");
  ASSERT_EQ(mkdir(dir_cfg.c_str(), 0755), 0);
  const std::string fifo_link = dir_.fifo("fifo.link");
  const std::string ff = dir_.file("form_factor.cfg");
  struct Case {
    const char* name;
    const char* form_factor;  // "fifo", "dir" or a regular form factor
    std::string link;
    Lines log;
    std::string refused;  // not even opened; empty: the data directory itself
  };
  const std::vector<Case> cases = {
      {"form factor is a FIFO", "fifo", WriteLink(WriteConfig()), {ff_failed, init_ff_failed}, ff},
      {"form factor is a directory",
       "dir",
       WriteLink(WriteConfig()),
       {ff_failed, init_ff_failed},
       ff},
      {"link file is a FIFO", "", fifo_link, {kEndParsing, link_failed}, fifo_link},
      {"link file is a directory", "", dir_.path(), {kEndParsing, link_failed}, ""},
      {"configuration is a FIFO",
       "",
       dir_.write("to-fifo.link", fifo_cfg),
       {kEndParsing, "W/hix_util: " + kInit + ": Opening cfgFile(" + fifo_cfg + ") failure"},
       fifo_cfg},
      {"configuration is a directory",
       "",
       dir_.write("to-dir.link", dir_cfg),
       {kEndParsing, "W/hix_util: " + kInit + ": Opening cfgFile(" + dir_cfg + ") failure"},
       dir_cfg},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(ff.c_str());
    rmdir(ff.c_str());
    if (strcmp(c.form_factor, "fifo") == 0) {
      dir_.fifo("form_factor.cfg");
    } else if (strcmp(c.form_factor, "dir") == 0) {
      ASSERT_EQ(mkdir(ff.c_str(), 0755), 0);
    } else {
      InstallFormFactor();
    }
    std::optional<hixutil_test::OpenWatch> watch;
    if (!c.refused.empty()) watch.emplace(c.refused);
    log_.clear();
    const int fds = OpenFds();
    EXPECT_EQ(Init(c.link), -1);
    EXPECT_EQ(log_.lines(), c.log);
    if (watch) {
      EXPECT_FALSE(watch->opened());
    }
    EXPECT_EQ(OpenFds(), fds);
  }
}

// A link file whose read ends on an error gives no path, not the part of
// one read before the error.
ssize_t PathThenError(void* cookie, char* buf, size_t size) {
  auto* given = static_cast<bool*>(cookie);
  if (*given) {
    errno = EIO;
    return -1;
  }
  *given = true;
  const char text[] = "/etc/partial";
  const size_t n = std::min(size, sizeof(text) - 1);
  memcpy(buf, text, n);
  return static_cast<ssize_t>(n);
}

TEST(LinkFileTest, ReadErrorReadsNothing) {
  bool given = false;
  cookie_io_functions_t io = {PathThenError, nullptr, nullptr, nullptr};
  FILE* link = fopencookie(&given, "r", io);
  ASSERT_NE(link, nullptr);
  char buf[hixutil::kLinkFileBuffer];
  size_t got = 99;
  EXPECT_EQ(hixutil::ReadLinkFile(link, buf, &got), nullptr);
  EXPECT_EQ(got, 0u);
  fclose(link);
}

TEST_F(StartupTest, MissingLinkFileFailsBeforeChangingDirectory) {
  InstallFormFactor();
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  const std::string cwd = Cwd();
  EXPECT_EQ(Init(dir_.file("no-link.txt")), -1);
  EXPECT_EQ(log_.lines(),
            (Lines{kEndParsing, "W/hix_util: " + kInit + ": Open linkCfgFile failure"}));
  EXPECT_EQ(Cwd(), cwd);
}

TEST_F(StartupTest, RelativePathsAreTakenFromTheRoot) {
  InstallFormFactor();
  const std::string cfg = WriteConfig();
  ASSERT_EQ(cfg[0], '/');
  WriteLink(cfg.substr(1) + "\n");  // "tmp/.../tamo.cfg"
  // The link file's own relative path is taken from where the daemon runs;
  // from there, the path it holds would not be found.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_EQ(Init("link.txt"), 0);
  EXPECT_EQ(log_.lines(), (Lines{kEndParsing, kEndParsing}));
}

// Runs `body` in a child process, as an unprivileged user when the test runs
// as root (root opens any file whatever its mode), and returns the result
// and the log lines of the child.
struct Outcome {
  bool unprivileged = true;  // false: running as root, the child could not drop it
  int result = -100;
  Lines log;
};

constexpr int kCannotDropRoot = 2;

template <typename Body>
Outcome RunUnprivileged(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const uid_t nobody = 65534;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                           setresuid(nobody, nobody, nobody) != 0)) {
      _exit(kCannotDropRoot);
    }
    LogCapture log;
    std::string report = std::to_string(body()) + "\n";
    for (const std::string& line : log.lines()) report += line + "\n";
    ssize_t n = write(fds[1], report.data(), report.size());
    _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 3);
  }
  close(fds[1]);
  std::string report;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof(buf))) > 0;) report.append(buf, n);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome outcome;
  outcome.unprivileged = !WIFEXITED(status) || WEXITSTATUS(status) != kCannotDropRoot;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return outcome;
  size_t start = report.find('\n');
  outcome.result = std::stoi(report.substr(0, start));
  for (size_t end; (end = report.find('\n', start + 1)) != std::string::npos; start = end) {
    outcome.log.push_back(report.substr(start + 1, end - start - 1));
  }
  return outcome;
}

TEST_F(StartupTest, ConfigurationFileMustBeWritable) {
  InstallFormFactor();
  const std::string cfg = WriteConfig();
  const std::string link = WriteLink(cfg + "\n");
  ASSERT_EQ(chmod(cfg.c_str(), 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // let the unprivileged child in

  Outcome outcome = RunUnprivileged([&] { return Init(link); });
  if (!outcome.unprivileged) GTEST_SKIP() << "runs as root and cannot become user 65534";
  EXPECT_EQ(outcome.result, -1);
  EXPECT_EQ(outcome.log, (Lines{kEndParsing, "W/hix_util: " + kInit + ": Opening cfgFile(" + cfg +
                                                 ") failure"}));
}

TEST_F(StartupTest, FailingLineFollowedByGoodLinesReachesValidation) {
  InstallFormFactor();
  // The failing line comes first; the good lines after it, among them the
  // same key again, make the parse a success.
  std::string link = WriteLink(WriteConfig("vek_device_id [one]\n"));
  EXPECT_EQ(Init(link), 0);
  EXPECT_EQ(
      log_.lines(),
      (Lines{kEndParsing, "W/hix_util: hix_util_parse_cfg_file: sscanf return 0, Should return 1.",
             kEndParsing}));
  EXPECT_EQ(info_.vek_device_id, 1);
}

TEST_F(StartupTest, ParserFailureStopsStartUp) {
  InstallFormFactor();
  struct ParseCase {
    const char* name;
    std::string config;
    Lines parse_log;
  };
  const std::string failed =
      "W/hix_util: hix_util_parse_cfg_file: sscanf return 0, Should return 1.";
  const std::vector<ParseCase> cases = {
      {"last line fails", ReadFile(HIXUTIL_FIXTURES "/tamo.cfg") + "vek_maxZ [x]\n", {failed}},
      {"empty file", "", {"W/hix_util: hix_util_parse_cfg_file: fread return 0"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string link = WriteLink(dir_.write("bad.cfg", c.config));
    log_.clear();
    int fds = OpenFds();
    EXPECT_EQ(Init(link), -1);
    Lines expected = {kEndParsing};
    expected.insert(expected.end(), c.parse_log.begin(), c.parse_log.end());
    expected.push_back(kEndParsing);
    expected.push_back("W/hix_util: " + kInit + ": hix_util_parse_cfg_file failure");
    EXPECT_EQ(log_.lines(), expected);
    EXPECT_EQ(OpenFds(), fds);
  }
}

TEST_F(StartupTest, ValidationFailureIsReportedWithItsResult) {
  InstallFormFactor();
  std::string link = WriteLink(WriteConfig());
  // Validation refuses a missing daemon name with -1, whatever its rules.
  EXPECT_EQ(Init(link, nullptr), -1);
  EXPECT_EQ(log_.lines(),
            (Lines{kEndParsing, kEndParsing,
                   "E/hix_util: " + kInit + ", Config file validation FAILED, returned -1"}));
}

TEST_F(StartupTest, DaemonFileAmendsTheLoadedFormFactor) {
  InstallFormFactor();
  std::string link = WriteLink(WriteConfig("", "mic_info4 [4, 1.0, 2.0]\n"));
  EXPECT_EQ(Init(link), 0);
  EXPECT_EQ(form_factor.num_of_mics, 4);
  EXPECT_EQ(form_factor.mic_coords[3][0], 1.0f);
  EXPECT_EQ(form_factor.mic_coords[3][1], 2.0f);
  EXPECT_EQ(form_factor.mic_coords[1][0], 68.5f);  // from the form-factor file
}

TEST_F(StartupTest, FormFactorLoadClearsFirstAndReturnsZero) {
  memset(&form_factor, 0x7f, sizeof(form_factor));
  dir_.write("form_factor.cfg",
             "num_of_mics [1]\nmic_info1 [3, 1.5, 2.5]\nvek_device_id [4]\nunknown [1]\n");
  EXPECT_EQ(hix_util_parse_form_factor(), 0);  // not the parser's count
  FormStruct expected;
  memset(&expected, 0, sizeof(expected));
  expected.num_of_mics = 1;
  expected.mic_port_ids[0] = 3;
  expected.mic_coords[0][0] = 1.5f;
  expected.mic_coords[0][1] = 2.5f;
  EXPECT_EQ(memcmp(&form_factor, &expected, sizeof(expected)), 0);
  EXPECT_EQ(
      log_.lines(),
      (Lines{"W/hix_util: hix_util_parse_cfg_file: Unidentified parameter: unknown", kEndParsing}));
}

TEST_F(StartupTest, FormFactorMissingLeavesItZero) {
  memset(&form_factor, 0x7f, sizeof(form_factor));
  EXPECT_EQ(hix_util_parse_form_factor(), -1);
  FormStruct zero;
  memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(memcmp(&form_factor, &zero, sizeof(zero)), 0);
  EXPECT_EQ(log_.lines(),
            Lines{"E/hix_util: hix_util_parse_form_factor: Open form factor file failure"});
}

TEST_F(StartupTest, FormFactorParseFailureKeepsWhatWasRead) {
  dir_.write("form_factor.cfg", "num_of_mics [2]\nmic_info1 [1, 2.0, 3.0]\nmic_info2 [x]\n");
  EXPECT_EQ(hix_util_parse_form_factor(), -1);
  EXPECT_EQ(form_factor.num_of_mics, 2);
  EXPECT_EQ(form_factor.mic_port_ids[0], 1);
  EXPECT_EQ(form_factor.mic_coords[0][1], 3.0f);
  EXPECT_EQ(
      log_.lines(),
      (Lines{"W/hix_util: hix_util_parse_cfg_file: sscanf return 0, Should return 1.", kEndParsing,
             "E/hix_util: hix_util_parse_form_factor: hix_util_parse_cfg_file failed."}));
}

}  // namespace
