// The entry points that the fault-injection driver runs, one scenario each:
// inputs made before arming, the calls under injection, and every output
// that a success must reproduce exactly.

#include <android/log.h>
#include <arpa/inet.h>
#include <ctype.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <new>
#include <string>

#include "child.h"
#include "config/layout.h"
#include "hixutil/config.h"
#include "hixutil/socket.h"
#include "hixutil/stream.h"
#include "hixutil/util.h"
#include "hixutil/validation.h"
#include "platform/display/display_control.h"
#include "platform/hix/hix_control.h"
#include "util/data_dir.h"

namespace faultinj {

// Reads in blocks until fread() returns 0, so an error part of the way gives the text read so far.
// The optional `found` separates a file that could not be opened from an empty one, as both return
// an empty string.
std::string ReadWhole(const std::string& path, bool* found) {
  std::string text;
  FILE* f = fopen(path.c_str(), "rb");
  if (found != nullptr) *found = f != nullptr;
  if (f == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) text.append(buf, n);
  fclose(f);
  return text;
}

namespace {

// ------------------------------------------------------------- helpers

void WriteWhole(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  // fclose() is part of the check because buffered data may fail to reach the file only there.
  // Exit status 3 is used throughout for a set-up that could not be made, so that it is not taken
  // for a result of the scenario.
  if (f == nullptr || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", path.c_str());
    exit(3);
  }
}

std::string Fixture(const char* name) {
  return ReadWhole(std::string(HIXUTIL_FAULTINJ_FIXTURES) + "/" + name);
}

// The file's content and mode, or that there is none.
void OutFile(Run& run, const char* key, const std::string& path) {
  bool found = false;
  std::string text = ReadWhole(path, &found);
  struct stat st;
  // Both steps must succeed, so a file that can be opened but not examined also counts as absent.
  // The key is then followed by a fixed word and no content.
  if (!found || stat(path.c_str(), &st) != 0) {
    run.Out(std::string(key) + " absent");
    return;
  }
  // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID and
  // sticky.
  run.Out((std::string(key) + " mode").c_str(), static_cast<long>(st.st_mode & 07777));
  run.OutBytes(key, text.data(), text.size());
}

// The inputs of start-up: a data directory with the form factor, the
// configuration and a link file that names it.
struct Inputs {
  std::string data, cfg, link;
};

// Everything lies in the run's own directory. The chain for start-up is link file, then
// configuration, then data directory: the link holds the path of the configuration and a newline,
// and the form factor is found through the data directory set here.
Inputs MakeInputs(Run& run) {
  Inputs in{run.path("data"), run.path("tamo.cfg"), run.path("link.cfg")};
  mkdir(in.data.c_str(), 0755);
  WriteWhole(in.data + "/form_factor.cfg", Fixture("form_factor.cfg"));
  WriteWhole(in.cfg, Fixture("tamo.cfg"));
  WriteWhole(in.link, in.cfg + "\n");
  hixutil::SetDataDirForTesting(in.data.c_str());
  return in;
}

// Filled by a prepare step or by the call under test, and read by the run step. Both have static
// storage and start zeroed, so bytes that nothing writes are the same in every process.
us_all_info g_info;
FormStruct g_form;

// Parses the fixtures into g_info and form_factor without injection.
void ParseInputs(Run& run) {
  Inputs in = MakeInputs(run);
  // The form factor goes first, into the library's global `form_factor`. The copy taken at the end
  // gives RunValidation() a form of its own to pass.
  if (hix_util_parse_form_factor() != 0) exit(3);
  FILE* f = fopen(in.cfg.c_str(), "r");
  if (f == nullptr || hix_util_parse_cfg_file(f, &g_info) == -1) exit(3);
  fclose(f);
  g_form = form_factor;
}

// Dumps both structs byte for byte, so a difference in any field shows without naming the fields
// here.
void OutConfig(Run& run) {
  run.OutBytes("info", &g_info, sizeof(g_info));
  run.OutBytes("form_factor", &form_factor, sizeof(form_factor));
}

// ------------------------------------------------------ configuration

void PrepareParse(Run& run) {
  MakeInputs(run);
}

void RunParseCfg(Run& run) {
  FILE* f = fopen(run.path("tamo.cfg").c_str(), "r");
  run.Arm();
  int rv = hix_util_parse_cfg_file(f, &g_info);
  run.Disarm();
  fclose(f);
  run.Out("result", rv);
  if (rv == -1) run.Failed();
  // The buffer that could not be had is told by its size, the file's and
  // one byte for the end.
  struct stat st;
  const std::string alloc = "Could not alloc ";
  const std::string wanted =
      stat(run.path("tamo.cfg").c_str(), &st) == 0
          ? alloc + std::to_string(st.st_size + 1) + " bytes for TAMO calib. Abort."
          : "";
  for (const std::string& logged : LogLines()) {
    const size_t at = logged.find(alloc);
    if (at != std::string::npos && logged.compare(at, std::string::npos, wanted) != 0) {
      run.Wrong("'" + logged + "' does not end '" + wanted + "'");
    }
  }
  OutConfig(run);
}

// Takes no path: the library looks in the data directory that MakeInputs() has set.
void RunParseFormFactor(Run& run) {
  run.Arm();
  int rv = hix_util_parse_form_factor();
  run.Disarm();
  run.Out("result", rv);
  if (rv == -1) run.Failed();
  run.OutBytes("form_factor", &form_factor, sizeof(form_factor));
}

// When the failed call was one of group `group`, the log must hold `line`
// (or, with `or_line`, that one instead): the wording of that failure is
// pinned, not only that it was told.
void ExpectLineWhenInjected(Run& run, const char* group, const std::string& line,
                            const std::string& or_line = "") {
  if (!run.InjectedInto(group)) return;
  for (const std::string& logged : LogLines()) {
    if (logged == line || (!or_line.empty() && logged == or_line)) return;
  }
  run.Wrong("no log line '" + line + "'");
}

// The error number the failed call failed with.
int InjectedErrno(int group_default) {
  const char* text = getenv("FAULTINJ_ERRNO");
  return text != nullptr && text[0] != '\0' ? atoi(text) : group_default;
}

void RunDaemonInit(Run& run) {
  std::string link = run.path("link.cfg");
  char daemon[] = "tamo";
  run.Arm();
  int rv = hix_util_daemon_init(&g_info, &link[0], nullptr, daemon);
  run.Disarm();
  run.Out("result", rv);
  if (rv == -1) run.Failed();
  ExpectLineWhenInjected(run, "chdir", "W/hix_util: hix_util_daemon_init: chdir failure");
  OutConfig(run);
  // Start-up's effects on the process: the working directory and the mask.
  char cwd[4096];
  run.Out(std::string("cwd ") + (getcwd(cwd, sizeof(cwd)) != nullptr ? cwd : "?"));
  mode_t mask = umask(0);
  run.Out("umask", static_cast<long>(mask));
}

// Start-up on a configuration that validation refuses.
void PrepareInvalid(Run& run) {
  Inputs in = MakeInputs(run);
  std::string text = Fixture("tamo.cfg");
  const std::string good = "vek_tx_buf_size [4176]";
  size_t at = text.find(good);
  // If the fixture no longer held this text, the configuration would stay valid and the scenario
  // would test the wrong thing, so set-up stops instead.
  if (at == std::string::npos) exit(3);
  WriteWhole(in.cfg, text.replace(at, good.size(), "vek_tx_buf_size [4000]"));
}

void RunValidation(Run& run) {
  // A copy that differs in one field by one, so that a refusal can only be due to that field.
  // g_info itself stays valid for the first call.
  us_all_info wrong = g_info;
  wrong.vek_tx_buf_size += 1;
  const char* name = "tamo.cfg";
  run.Arm();
  int good = vek_validation_cfg_file(name, "tamo", &g_info, &g_form);
  int bad = vek_validation_cfg_file(name, "tamo", &wrong, &g_form);
  run.Disarm();
  run.Out("valid", good);
  run.Out("invalid", bad);
  // The refusal of `wrong` is an expected output, compared like any other; only a refusal of the
  // valid configuration is a failure.
  if (good != 0) run.Failed();
}

// -------------------------------------------------------- stream set-up

void PrepareStreams(Run& run) {
  ParseInputs(run);
  // A fixed display size keeps the results independent of the machine. Reset() follows, so that
  // the recorded calls and counts begin with the scenario's own.
  hixutil::SetDisplaySizeForTesting(1080, 1920);
  hixutil::hix::Reset();
}

// A template because the transmit and receive records have different types but share the members
// used here.
template <typename Seen>
void OutSeen(Run& run, const Seen& seen) {
  const auto& r = seen.record;
  run.Out("seen", seen.valid);
  // A null name is written as the word null, which sets it apart from an empty one.
  run.Out("client " + (seen.client_name_null ? std::string("null") : seen.client_name));
  run.Out("head", r.vek_device_id);
  // Dumps one stretch of memory, from the device id up to two bytes past the start of the
  // transparent data size. The offsets come from the receive type but serve the transmit record
  // too, so both types must lay out these leading fields alike.
  run.OutBytes("head", &r.vek_device_id,
               offsetof(us_rx_info_type, vek_rx_transparent_data_size) + 2 -
                   offsetof(us_rx_info_type, vek_device_id));
  run.OutBytes("transparent", seen.transparent_data.data(), seen.transparent_data.size());
}

void RunTxConfig(Run& run) {
  char client[] = "faultinj";
  run.Arm();
  int rv = hix_util_tx_config(&g_info, client);
  run.Disarm();
  run.Out("result", rv);
  if (rv == -1) run.Failed();
  hixutil::hix::SeenTx seen = hixutil::hix::LastTx();
  OutSeen(run, seen);
  const us_tx_info_type& r = seen.record;
  // Gathered into an array so that the dump has a fixed order and no padding, wherever the fields
  // lie in the record.
  int32_t const ranges[] = {r.x_min, r.x_max, r.y_min, r.y_max, r.z_min, r.z_max};
  run.OutBytes("ranges", ranges, sizeof(ranges));
  run.OutBytes("passthrough", r.tx_passthrough_ranges, sizeof(r.tx_passthrough_ranges));
  run.Out("event_type", r.vek_event_type);
  run.Out("pt32", static_cast<long>(r.tx_passthrough_32));
  run.Out("pt16", r.tx_passthrough_16);
  run.Out("started", hixutil::hix::CallCount(hixutil::hix::Call::kStartTx));
  for (int i = 0; i < 4; ++i) {
    // Zeroed each time round, so an index for which nothing is filled in dumps zeros instead of
    // the previous microphone's values.
    float coords[3] = {};
    run.Out("mic", hix_util_get_mic_config(i, coords));
    run.OutBytes("mic", coords, sizeof(coords));
  }
}

void RunRxConfig(Run& run) {
  char client[] = "faultinj";
  run.Arm();
  int rv = hix_util_rx_config(&g_info, client);
  run.Disarm();
  run.Out("result", rv);
  if (rv == -1) run.Failed();
  OutSeen(run, hixutil::hix::LastRx());
  run.Out("started", hixutil::hix::CallCount(hixutil::hix::Call::kStartRx));
  for (int i = 0; i < 2; ++i) {
    float coords[3] = {};
    run.Out("speaker", hix_util_get_speaker_config(i, coords));
    run.OutBytes("speaker", coords, sizeof(coords));
  }
}

// ------------------------------------------------------------- patterns

constexpr int kPatternSamples = 8;

void PreparePatternText(Run& run) {
  // Eight numbers that cover what the reader must accept: both 16-bit limits, -32768 and 32767, an
  // explicit plus sign, leading blanks, a tab, and an uneven number of values per line.
  WriteWhole(run.path("pattern.txt"), "1 -2\n300 32767\n-32768 +5\n  6\t7\n");
}

// Five numbers where eight are wanted: the reader's failure path.
void PreparePatternShort(Run& run) {
  WriteWhole(run.path("pattern.txt"), "1 2 3\n4 5\n");
}

void PreparePatternBin(Run& run) {
  std::string bytes;
  // Sixteen distinct bytes, two for each sample, so swapped or misplaced bytes show. The values
  // wrap at 256: i = 1 gives 0x14, and i = 15 gives 0x102, stored as 0x02.
  for (int i = 0; i < 2 * kPatternSamples; ++i) bytes += static_cast<char>(0x11 * i + 3);
  WriteWhole(run.path("pattern.bin"), bytes);
}

void ReadPattern(Run& run, const char* file) {
  us_all_info info = {};
  snprintf(info.vek_rx_pattern, sizeof(info.vek_rx_pattern), "%s", file);
  // Size, width and buffer must agree: 8 samples of 16 bits are the 16 bytes of `buf`.
  info.vek_rx_pattern_size = kPatternSamples;
  info.vek_rx_sample_width = 16;
  // Ends in a slash because the file name is given separately, in the info struct, without a
  // directory.
  std::string dir = run.dir() + "/";
  // Zeroed, so that samples the reader never reached have a known value in the dump of a failed
  // run.
  unsigned char buf[2 * kPatternSamples] = {};
  run.Arm();
  int rv = hix_util_read_pattern(buf, sizeof(buf), &info, &dir[0]);
  run.Disarm();
  run.Out("result", rv);
  if (rv == -1) run.Failed();
  run.OutBytes("pattern", buf, sizeof(buf));
}

void RunPatternText(Run& run) {
  ReadPattern(run, "pattern.txt");
}

void RunPatternBin(Run& run) {
  ReadPattern(run, "pattern.bin");
}

// ---------------------------------------------------------- PID files

// A mask that makes the new file 0600, so that its mode is set explicitly.
void PreparePid(Run& run) {
  umask(077);
  std::string data = run.path("data");
  mkdir(data.c_str(), 0755);
  hixutil::SetDataDirForTesting(data.c_str());
}

void PrepareExistingPid(Run& run) {
  // The directory must exist before the file. The old content is longer than 4242, so leftover
  // digits would show if the file were overwritten without being truncated.
  PreparePid(run);
  WriteWhole(run.path("data/d.pid"), "99999999\n");
  chmod(run.path("data/d.pid").c_str(), 0600);
}

void RunDeclarePid(Run& run) {
  run.Arm();
  int rv = hix_util_declare_pid(4242, "d.pid");
  run.Disarm();
  run.Out("result", rv);
  if (rv == -1) run.Failed();
  OutFile(run, "pid", run.path("data/d.pid"));
}

// What a daemon that ended without removing its claim leaves: its lock
// file, and a PID file made 0666 by fopen's "w+" under a mask of 0.
void PrepareLeftClaim(Run& run) {
  PreparePid(run);
  WriteWhole(run.path("data/d.pid"), "99999999");
  chmod(run.path("data/d.pid").c_str(), 0666);
  WriteWhole(run.path("data/d.pid.lock"), "");
  chmod(run.path("data/d.pid.lock").c_str(), 0600);
}

bool Present(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// A claim that fails leaves no file that it made, unless the failure
// injected is that of the removal itself, or of the status calls that tell
// whether the path still names the lock file it made (which may be another
// instance's by then, and is left). One that succeeds is let go again,
// uncounted, so that its lock's descriptor is no leak.
void RunClaimPid(Run& run) {
  const std::string pid = run.path("data/d.pid"), lock = pid + ".lock";
  const bool had_pid = Present(pid), had_lock = Present(lock);
  run.Arm();
  int rv = hix_util_claim_pid(4242, "d.pid");
  run.Disarm();
  run.Out("result", rv);
  if (rv == -1) {
    run.Failed();
    const bool left = (!had_pid && Present(pid)) || (!had_lock && Present(lock));
    const bool unknown =
        run.InjectedInto("unlink") || run.InjectedInto("stat") || run.InjectedInto("fstat");
    if (left && !unknown) run.Wrong("a failed claim left a file it made");
  }
  OutFile(run, "pid", pid);
  OutFile(run, "lock", lock);
  if (rv == 0 && hix_util_remove_declare_pid("d.pid") != 0) run.Wrong("the claim was not let go");
}

void RunRemovePid(Run& run) {
  run.Arm();
  int rv = hix_util_remove_declare_pid("d.pid");
  run.Disarm();
  run.Out("result", rv);
  // A file that cannot be deleted is reported by the result alone.
  if (rv == -1) run.Failed(true);
  // Expected absent after a success. After a failure the dump shows what is left of the file.
  OutFile(run, "pid", run.path("data/d.pid"));
}

// ------------------------------------------------- version and files

void PrepareNothing(Run&) {}

void RunPrintVersion(Run& run) {
  hixutil::hix::Reset();
  run.Arm();
  hix_util_print_US_version("faultinj", "1.0");
  run.Disarm();
  // The function returns nothing, so its log lines are the output. A first letter of E or W marks
  // an error or a warning and counts as failure.
  for (const std::string& line : LogLines()) {
    run.Out("log " + line);
    if (line[0] == 'E' || line[0] == 'W') run.Failed();
  }
}

// A void entry point reports its failures by its log line alone.
void FailedIfLogged(Run& run) {
  for (const std::string& line : LogLines()) {
    if (line[0] == 'E' || line[0] == 'W') run.Failed();
  }
}

void RunWriteFile(Run& run) {
  // The values make byte order and sign handling visible: four different bytes, a set top bit,
  // zero, all ones and a small number.
  uint32_t words[5] = {0x01020304u, 0xA0B0C0D0u, 0u, 0xFFFFFFFFu, 42u};
  std::string path = run.path("words.bin");
  run.Arm();
  hix_util_write_file(path.c_str(), words, 5);
  run.Disarm();
  FailedIfLogged(run);
  OutFile(run, "file", path);
}

void PrepareMallocRead(Run& run) {
  std::string bytes;
  // The factor 7 is odd, so the first 256 bytes take every value once, zero and newline included,
  // and 300 bytes go beyond one such round. Treating the data as text would show.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  WriteWhole(run.path("block.bin"), bytes);
}

void RunMallocRead(Run& run) {
  unsigned int size = 0;
  std::string path = run.path("block.bin");
  run.Arm();
  void* block = hix_util_malloc_read(path.c_str(), size);
  run.Disarm();
  // The open's own status call fails as an open; the size's as a stat.
  ExpectLineWhenInjected(run, "fstat",
                         "E/hix_util: hix_util_malloc_read: stat of file " + path +
                             " failed; errno=" + std::to_string(InjectedErrno(EIO)),
                         "E/hix_util: hix_util_malloc_read: Could not open file " + path);
  run.Out("size", size);
  if (block == nullptr) {
    run.Failed();
    run.Out("block null");
  } else {
    run.OutBytes("block", block, size);
  }
  free(block);
}

void RunGetFile(Run& run) {
  char name[] = "frame.txt";
  std::string prefix = run.dir() + "/";
  run.Arm();
  FILE* f = hix_util_get_file(name, &prefix[0], true);
  run.Disarm();
  run.Out("stream", f != nullptr);
  if (f == nullptr) {
    run.Failed(true);  // a failed open returns null without a message
  } else {
    // Written after disarming, as only the opening is under test. The file then holds this line on
    // success and is absent when nothing was opened.
    fputs("frame 1\n", f);
    fclose(f);
  }
  OutFile(run, "file", run.path("frame.txt"));
}

// The display query's sysfs reader, on a tree of the run's own.
void PrepareSysfs(Run& run) {
  std::string drm = run.path("sys");
  // Parents come before their children, since mkdir() makes one level only; the empty string
  // stands for the root of the tree.
  for (const char* d : {"", "/class", "/class/drm", "/class/drm/card0", "/class/drm/card0-HDMI-A-1",
                        "/class/drm/card0-eDP-1"}) {
    mkdir((drm + d).c_str(), 0755);
  }
  // The disconnected connector has a mode too, so a reader that ignored the status could report
  // 640x480. The connected one lists two modes, which also shows which of them is taken.
  WriteWhole(drm + "/class/drm/card0-HDMI-A-1/status", "disconnected\n");
  WriteWhole(drm + "/class/drm/card0-HDMI-A-1/modes", "640x480\n");
  WriteWhole(drm + "/class/drm/card0-eDP-1/status", "connected\n");
  WriteWhole(drm + "/class/drm/card0-eDP-1/modes", "1080x2340\n720x1560\n");
}

void RunSysfs(Run& run) {
  std::string root = run.path("sys");
  uint32_t width = 0, height = 0;
  run.Arm();
  bool found = hixutil::ReadDisplaySizeFromSysfs(root.c_str(), &width, &height);
  run.Disarm();
  run.Out("found", found);
  run.Out("width", static_cast<long>(width));
  run.Out("height", static_cast<long>(height));
  // Internal and silent: the query then reports no display.
  if (!found) run.Failed(true);
}

// The host log itself, writing its line to standard error (here a file).
void RunLogLine(Run& run) {
  std::string path = run.path("stderr");
  // Keeps the real standard error under another number, so that it can be put back once the log
  // line has gone to the file.
  int saved = dup(STDERR_FILENO);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || fd < 0 || dup2(fd, STDERR_FILENO) < 0) exit(3);
  close(fd);
  // Collection is off only around the call, so that the line takes the path to standard error. It
  // must be on again before the scenario ends, as other checks read the collected lines.
  CollectLog(false);
  const std::string line = "W/faultinj: line 1 of text\n";
  run.Arm();
  int rv = __android_log_print(ANDROID_LOG_WARN, "faultinj", "line %d of %s", 1, "text");
  run.Disarm();
  CollectLog(true);
  dup2(saved, STDERR_FILENO);
  close(saved);
  run.Out("result", rv);
  // The log cannot log its own failure: it reports the bytes recorded.
  if (rv != static_cast<int>(line.size())) run.Failed(true);
  OutFile(run, "stderr", path);
}

// -------------------------------------------------------------- sockets

// Reads exactly `size` bytes and returns what came: waits up to five
// seconds for a record that was sent, a moment for the remains of one that
// was not.
std::string Receive(int fd, size_t size, bool sent) {
  std::string got;
  while (got.size() < size) {
    pollfd p = {fd, POLLIN, 0};
    // The limit applies to each wait, not to the whole record: 5000 ms when data must come, 20 ms
    // when at most a remnant could.
    if (poll(&p, 1, sent ? 5000 : 20) <= 0) break;
    char buf[64];
    // Asks for no more than is still missing, so bytes after the record stay in the socket, and
    // for no more than the 64 that `buf` holds.
    ssize_t n = recv(fd, buf, size - got.size() < sizeof(buf) ? size - got.size() : sizeof(buf), 0);
    // Zero is the end of the stream and a negative count an error; either way the caller gets what
    // has arrived and compares it.
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// True once a worker goes on calling the function whose every call fails
// from the injected one on ("persist"): it retries a failure that may pass
// and would wait for ever for a client it cannot accept.
bool Retrying(Run& run) {
  const char* function = getenv("FAULTINJ_FUNCTION");
  const char* mode = getenv("FAULTINJ_MODE");
  const char* call = getenv("FAULTINJ_CALL");
  if (function == nullptr || mode == nullptr || strcmp(mode, "persist") != 0) return false;
  long first = call != nullptr ? atol(call) : 1;
  return run.InjectedInto(function) && run.Calls(function) >= first + 2;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Connects to the Unix socket at `path` while the worker lives; -1 when it
// never listened.
int ConnectUnix(const std::string& path, int base_threads) {
  int fd = -1;
  WaitFor([&] {
    // Each attempt uses a new socket, and a failed one is closed at once. fd goes back to -1, so
    // that value is left when the waiting ends without a connection.
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) return true;
    close(fd);
    fd = -1;
    // Returning true here ends the wait and not only the attempt: once the thread count is back at
    // its base nobody will listen any more.
    return ThreadCount() <= base_threads;  // the worker has given up
  });
  return fd;
}

// Start, connect, send and destroy of a DataUnSocket at `name` in the
// run's directory. `send_wait_ms` as set_send_wait() takes it; `init`, when
// not null, the name of a socket handed over as use_init_socket() takes it;
// `mode`, unless -1, the socket file's mode as set_socket_mode() takes it.
void DataSocket(Run& run, int send_wait_ms, const char* name = "data.sock",
                const char* init = nullptr, int mode = -1) {
  std::string path = run.path(name);
  int base_threads = ThreadCount();
  alignas(DataUnSocket) unsigned char storage[sizeof(DataUnSocket)];
  run.Arm();
  auto* socket = new (storage) DataUnSocket(path.c_str());
  socket->set_send_wait(send_wait_ms);
  socket->set_accept_next_client(false);  // the default; an object without its state ignores it
  if (mode >= 0) socket->set_socket_mode(static_cast<mode_t>(mode));
  int used = init != nullptr ? socket->use_init_socket(init) : 0;
  if (init != nullptr) run.Out("use", used);
  if (used != 0) run.Failed();
  int started = used == 0 ? socket->start() : -1;
  run.Out("start", started);
  if (used == 0 && started != 0) run.Failed(started > 0);  // a thread error number is not logged
  int client = -1;
  if (started == 0) {
    Exempt exempt;
    client = ConnectUnix(path, base_threads);
    // The worker ends once it has accepted the client (or failed to for
    // good).
    WaitFor([&] { return ThreadCount() <= base_threads || Retrying(run); });
  }
  run.Out("connected", client >= 0);
  int sent = socket->send_point(1, -2, 3, 0x7fffffffL, -5, 6, 7);
  run.Out("send", sent);
  if (sent != 28) run.Failed();
  if (client >= 0) {
    Exempt exempt;
    std::string got = Receive(client, 28, sent == 28);
    run.OutBytes("wire", got.data(), got.size());
  }
  socket->~DataUnSocket();
  run.Disarm();
  if (client >= 0) close(client);
  // Memory that ran short is told in the same words by whichever call met it.
  Exempt exempt;
  for (const std::string& logged : LogLines()) {
    std::string lower = logged;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower.find("out of memory") == std::string::npos) continue;
    bool known = false;
    for (const char* call : {"UnSocket", "start", "use_init_socket", "thread_func"})
      known = known || EndsWith(logged, std::string(": ") + call + ": out of memory");
    if (!known) run.Wrong("memory that ran short was told as \"" + logged + "\"");
  }
}

void RunDataSocket(Run& run) {
  DataSocket(run, 0);
}

// A send that may wait for room: EAGAIN leads to a wait and a second try.
void RunDataSocketWait(Run& run) {
  DataSocket(run, 200);
}

// A mask that takes a bit of the socket file's mode away, so that start()
// sets the rest on the bound file.
void PrepareMask(Run&) {
  umask(022);
}

// A socket file given its mode: created with what the mask leaves, then
// opened, checked against what the kernel's socket diagnostics say, and
// changed through the descriptor.
void RunDataSocketMode(Run& run) {
  DataSocket(run, 0, "data.sock", nullptr, 0660);
  struct stat st = {};
  Exempt exempt;
  run.Out("mode", lstat(run.path("data.sock").c_str(), &st) == 0 ? st.st_mode & 07777 : -1);
}

// A listening socket made before the run, as the init system makes one,
// and named to the process as Android's init names it.
void PrepareInitSocket(Run& run) {
  const std::string path = run.path("init.sock");
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 4) != 0) {
    exit(3);
  }
  setenv("ANDROID_SOCKET_faultinj", std::to_string(fd).c_str(), 1);
}

// use_init_socket(), start, connect, send and destroy of a DataUnSocket
// on the socket handed over.
void RunInitSocket(Run& run) {
  const char* named = getenv("ANDROID_SOCKET_faultinj");
  const int handed = named != nullptr ? atoi(named) : -1;
  DataSocket(run, 0, "init.sock", "faultinj");
  // The object owns the descriptor it took and closes it; a run that never
  // took it leaves it open. Either way the count of descriptors ends where
  // it began, so that a leak elsewhere still shows.
  if (handed >= 0 && fcntl(handed, F_GETFD) < 0) {
    if (open("/dev/null", O_RDONLY) != handed) exit(3);
  }
}

// Set by the callback passed to the ControlUnSocket and polled by RunControlSocket(), hence
// atomic.
std::atomic<int> g_connected{0};
void OnConnect() {
  g_connected.store(1);
}

// Start, connect, one control message, send and destroy of a
// ControlUnSocket.
void RunControlSocket(Run& run) {
  std::string path = run.path("control.sock");
  bool flag1 = false, flag2 = true, flag3 = false;
  int32_t number = -1;
  int base_threads = ThreadCount();
  alignas(ControlUnSocket) unsigned char storage[sizeof(ControlUnSocket)];
  run.Arm();
  auto* socket =
      new (storage) ControlUnSocket(path.c_str(), {&flag1, &flag2, &flag3, &number}, &OnConnect);
  int started = socket->start();
  run.Out("start", started);
  if (started != 0) run.Failed(started > 0);
  int client = -1;
  if (started == 0) {
    Exempt exempt;
    client = ConnectUnix(path, base_threads);
    WaitFor(
        [&] { return g_connected.load() != 0 || ThreadCount() <= base_threads || Retrying(run); });
    unsigned char message[4] = {1, 0, 1, 7};
    if (client >= 0) send(client, message, sizeof(message), MSG_NOSIGNAL);
    WaitFor([&] {
      return __atomic_load_n(&number, __ATOMIC_ACQUIRE) == 7 || ThreadCount() <= base_threads ||
             Retrying(run);
    });
  }
  // The worker has no result: a worker that has ended reported its failure
  // in its log line.
  bool worker_ended = ThreadCount() <= base_threads;
  run.Out("worker ended", worker_ended);
  if (worker_ended) run.Failed();
  run.Out("connected", g_connected.load());
  run.Out("flags", __atomic_load_n(&flag1, __ATOMIC_ACQUIRE) * 100 +
                       __atomic_load_n(&flag2, __ATOMIC_ACQUIRE) * 10 +
                       __atomic_load_n(&flag3, __ATOMIC_ACQUIRE));
  run.Out("number", __atomic_load_n(&number, __ATOMIC_ACQUIRE));
  int sent = socket->send_event(1, -2, 3);
  run.Out("send", sent);
  if (sent != 12) run.Failed();
  if (client >= 0) {
    Exempt exempt;
    std::string got = Receive(client, 12, sent == 12);
    run.OutBytes("wire", got.data(), got.size());
  }
  socket->~ControlUnSocket();
  run.Disarm();
  if (client >= 0) close(client);
}

// A loopback UDP port that is free now.
int FreePort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The port in `address` is still 0, which lets the kernel choose a free one; getsockname() then
  // writes the choice back into the same struct.
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    exit(3);
  }
  close(fd);
  return ntohs(address.sin_port);
}

// Start, registration of a client, each send and destroy of a SocketServ.
void RunSocketServ(Run& run) {
  int port = FreePort();
  int client = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in server = {};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(static_cast<uint16_t>(port));
  int base_threads = ThreadCount();
  alignas(SocketServ) unsigned char storage[sizeof(SocketServ)];
  run.Arm();
  auto* serv = new (storage) SocketServ(port);
  int started = serv->Start();
  run.Out("start", started);
  if (started != 0) run.Failed(started > 0);
  {
    // A server without its state says so when made, and cannot be started.
    Exempt exempt;
    bool made_short = false, start_short = false;
    for (const std::string& logged : LogLines()) {
      made_short = made_short || EndsWith(logged, ": SocketServ: out of memory");
      start_short = start_short || EndsWith(logged, ": Start: out of memory");
    }
    if (start_short && (!made_short || started != -1)) {
      run.Wrong("Start() without the server's state returned " + std::to_string(started) +
                (made_short ? "" : ", and the constructor told nothing"));
    }
  }
  if (started == 0) {
    Exempt exempt;
    sendto(client, "hi", 2, 0, reinterpret_cast<sockaddr*>(&server), sizeof(server));
    // The loop has taken the client as its peer once it waits again, one
    // receive later when the injected failure was retried.
    long waits = 2 + (run.InjectedInto("recvfrom") ? 1 : 0);
    WaitFor([&] { return run.Calls("recvfrom") >= waits || ThreadCount() <= base_threads; });
  }
  int const sent[] = {serv->SendGesture(1, -2), serv->SendPoint(1, 2, 3, -4, 5),
                      serv->SendHover(1, 2.5f, -3.5f, 4.0f), serv->SendAzimuth(1, 2, -1.5f)};
  int const sizes[] = {8, 20, 7, 4};
  for (size_t i = 0; i < 4; ++i) {
    run.Out("send", sent[i]);
    if (sent[i] != sizes[i]) run.Failed();
    if (sent[i] > 0) {
      Exempt exempt;
      std::string got = Receive(client, 1, true);  // one datagram, whole
      run.OutBytes("wire", got.data(), got.size());
    }
  }
  serv->~SocketServ();
  run.Disarm();
  close(client);
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"parse_cfg", PrepareParse, RunParseCfg, "malloc fread"},
      {"parse_form_factor", PrepareParse, RunParseFormFactor,
       "malloc fopen|open fread|read fclose|close"},
      {"daemon_init", PrepareParse, RunDaemonInit,
       "malloc fopen|open fread|read fclose|close chdir"},
      {"daemon_init_invalid", PrepareInvalid, RunDaemonInit,
       "malloc fopen|open fread|read fclose|close chdir", true},
      {"validation", ParseInputs, RunValidation, ""},
      {"tx_config", PrepareStreams, RunTxConfig, ""},
      {"rx_config", PrepareStreams, RunRxConfig, ""},
      {"pattern_text", PreparePatternText, RunPatternText,
       "fopen|open getc|fgets|fread|read fclose|close"},
      {"pattern_text_short", PreparePatternShort, RunPatternText,
       "fopen|open getc|fgets|fread|read fclose|close", true},
      {"pattern_bin", PreparePatternBin, RunPatternBin, "fopen|open fread|read fclose|close"},
      {"declare_pid", PreparePid, RunDeclarePid, "open write close"},
      {"declare_pid_existing", PrepareExistingPid, RunDeclarePid, "open write close"},
      {"remove_pid", PrepareExistingPid, RunRemovePid, "remove|unlink"},
      {"claim_pid", PreparePid, RunClaimPid, "open write close"},
      {"claim_pid_left", PrepareLeftClaim, RunClaimPid, "open fstat fchmod write close"},
      {"print_version", PrepareNothing, RunPrintVersion, ""},
      {"write_file", PrepareNothing, RunWriteFile, "open openat write close"},
      {"malloc_read", PrepareMallocRead, RunMallocRead,
       "malloc fopen|open fstat fread|read fclose|close"},
      {"get_file", PrepareNothing, RunGetFile, "fopen|open"},
      {"display_sysfs", PrepareSysfs, RunSysfs,
       "fopen|open fgets|fread|read fclose|close opendir readdir"},
      {"log_line", PrepareNothing, RunLogLine, "write"},
      {"data_socket", PrepareNothing, RunDataSocket,
       "socket bind listen accept send shutdown close pthread_create"},
      {"data_socket_wait", PrepareNothing, RunDataSocketWait,
       "socket bind listen accept send shutdown close pthread_create"},
      {"data_socket_mode", PrepareMask, RunDataSocketMode,
       "socket bind open fstat sendto recvfrom listen accept send shutdown close pthread_create"},
      {"init_socket", PrepareInitSocket, RunInitSocket, "malloc accept poll send pthread_create"},
      {"control_socket", PrepareNothing, RunControlSocket,
       "socket bind listen accept recv send shutdown close pthread_create"},
      {"socket_serv", PrepareNothing, RunSocketServ,
       "socket bind recvfrom sendto shutdown close pthread_create"},
  };
  return scenarios;
}

}  // namespace faultinj
