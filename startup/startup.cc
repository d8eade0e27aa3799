// Daemon start-up: the form factor, the link file, the daemon's own
// configuration file and its validation, in that order.

#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "config/layout.h"
#include "config/parse.h"
#include "hixutil/config.h"
#include "hixutil/validation.h"
#include "startup/startup.h"
#include "util/data_dir.h"
#include "util/log.h"
#include "util/open_file.h"

namespace {

// The data directory's form factor in `buf`, or null when the directory is
// too long for a path: such a directory cannot hold the file.
const char* FormFactorPath(char (&buf)[PATH_MAX]) {
  int len = snprintf(buf, sizeof(buf), "%s/form_factor.cfg", hixutil::DataDir());
  return len >= 0 && static_cast<size_t>(len) < sizeof(buf) ? buf : nullptr;
}

}  // namespace

namespace hixutil {

char* ReadLinkFile(FILE* link, char (&buf)[kLinkFileBuffer], size_t* got) {
  *got = fread(buf, 1, kLinkFileBuffer - 1, link);
  // Part of a path is not the path: a read that ended on an error counts as
  // one that read nothing.
  if (ferror(link)) *got = 0;
  buf[*got] = '\0';
  char* save = nullptr;
  return strtok_r(buf, " \t\n", &save);
}

int ParseFormFactor(const char* path, FormStruct* form) {
  constexpr char kFunction[] = "hix_util_parse_form_factor";
  memset(form, 0, sizeof(*form));
  // Anything but a regular file (a directory, a FIFO) is refused before it
  // is sized or read.
  FILE* file = path != nullptr ? OpenRegularFile(path, "r") : nullptr;
  if (file == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "Open form factor file failure");
    return -1;
  }
  // Only what the form-factor keys write into `form` is kept.
  us_all_info scratch;
  int parsed = ParseConfig(file, &scratch, form);
  fclose(file);
  if (parsed == -1) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "hix_util_parse_cfg_file failed.");
    return -1;
  }
  return 0;
}

int DaemonInit(us_all_info* info, char* linkCfgFile, char* daemon_name, FormStruct* form) {
  constexpr char kFunction[] = "hix_util_daemon_init";
  if (info == nullptr || linkCfgFile == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Null parameter.");
    return -1;
  }
  umask(0);

  char form_path[PATH_MAX];
  if (ParseFormFactor(FormFactorPath(form_path), form) != 0) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "hix_util_parse_form_factor failed.");
    return -1;
  }
  // The link file's own path is taken from the caller's working directory;
  // the path it holds is taken from "/". Neither open waits, and only
  // regular files are read.
  FILE* link = OpenRegularFile(linkCfgFile, "r");
  if (link == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Open linkCfgFile failure");
    return -1;
  }
  if (chdir("/") != 0) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "chdir failure");
    fclose(link);
    return -1;
  }
  char buf[kLinkFileBuffer];
  size_t got = 0;
  char* cfg_path = ReadLinkFile(link, buf, &got);
  fclose(link);
  if (got == 0) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "fread return 0");
    return -1;
  }
  if (cfg_path == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_ERROR, kFunction, "No config file supplied!!");
    return -1;
  }

  // Opened for reading and writing although it is only read: a daemon must
  // be able to write its configuration file.
  FILE* cfg = OpenRegularFile(cfg_path, "r+");
  if (cfg == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "Opening cfgFile(%s) failure", cfg_path);
    return -1;
  }
  int parsed = ParseConfig(cfg, info, form);
  fclose(cfg);
  // Only -1 is a failure; the parser's count means nothing here.
  if (parsed == -1) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kFunction, "hix_util_parse_cfg_file failure");
    return -1;
  }

  int valid = vek_validation_cfg_file(cfg_path, daemon_name, info, form);
  if (valid != 0) {
    // The one line whose function name is followed by a comma, not a colon.
    __android_log_print(ANDROID_LOG_ERROR, HIXUTIL_LOG_TAG,
                        "%s, Config file validation FAILED, returned %d", kFunction, valid);
    return -1;
  }
  return 0;
}

}  // namespace hixutil

int hix_util_parse_form_factor() {
  char path[PATH_MAX];
  return hixutil::ParseFormFactor(FormFactorPath(path), &form_factor);
}

int hix_util_daemon_init(us_all_info* info, char* linkCfgFile, FILE* /*stream*/,
                         char* daemon_name) {
  return hixutil::DaemonInit(info, linkCfgFile, daemon_name, &form_factor);
}
