// hixutil-check: checks daemon configurations on a host as start-up checks
// them on the device, with the library's own parser and validation and
// their own log lines.
//
//   hixutil-check --daemon NAME [--form-factor FILE] [--dump] CONFIG...
//
// The form factor is loaded as start-up loads it (by default form_factor.cfg
// in the library's data directory), and every configuration is parsed over a
// fresh copy of it, since form-factor keys in a configuration amend it.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/key_table.h"
#include "config/layout.h"
#include "hixutil/config.h"
#include "hixutil/validation.h"
#include "util/data_dir.h"

namespace {

constexpr const char* kProg = "hixutil-check";

const char kUsage[] =
    "usage: hixutil-check --daemon NAME [--form-factor FILE] [--dump] CONFIG...\n"
    "\n"
    "Checks each daemon configuration file CONFIG as daemon start-up does: parses\n"
    "it over the device's form factor and validates it with the rules of the\n"
    "daemon NAME (tamo, Gesture, hovering, P2P; any other name gets the rules\n"
    "common to all daemons). The library's own log lines go to standard error,\n"
    "then one verdict line per file to standard output: CONFIG: valid, or\n"
    "CONFIG: invalid.\n"
    "\n"
    "  --daemon NAME       the daemon the configurations belong to (required)\n"
    "  --form-factor FILE  the form factor (default: form_factor.cfg in the data\n"
    "                      directory, " HIXUTIL_DATA_DIR
    ")\n"
    "  --dump              also print what each configuration really sets: one\n"
    "                      'key value' line for each of the 83 keys\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 when every file is valid, 1 when any fails parsing or\n"
    "validation, 2 for a usage error or a file that cannot be read.\n";

// Why `path` cannot be read as a file, or empty when it can.
std::string Unreadable(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return strerror(errno);
  if (S_ISDIR(st.st_mode)) return strerror(EISDIR);
  if (access(path.c_str(), R_OK) != 0) return strerror(errno);
  return "";
}

std::string Absolute(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::vector<char> cwd(4096);
  if (getcwd(cwd.data(), cwd.size()) == nullptr) return path;
  return std::string(cwd.data()) + "/" + path;
}

// Loads the form factor with the library's own loader. A file other than the
// data directory's is reached through a temporary data directory that links
// to it under the name the loader expects.
int LoadFormFactor(const std::string& file) {
  if (file.empty()) return hix_util_parse_form_factor();
  char dir[] = "/tmp/hixutil-check-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    fprintf(stderr, "%s: cannot make a temporary directory: %s\n", kProg, strerror(errno));
    return -2;
  }
  std::string link = std::string(dir) + "/form_factor.cfg";
  int result = -2;
  if (symlink(Absolute(file).c_str(), link.c_str()) == 0) {
    hixutil::SetDataDirForTesting(dir);
    // Never the data directory's own form factor in place of the one given.
    if (strcmp(hixutil::DataDir(), dir) == 0) {
      result = hix_util_parse_form_factor();
    } else {
      fprintf(stderr, "%s: the temporary data directory %s was not taken\n", kProg, dir);
    }
    hixutil::SetDataDirForTesting(nullptr);
    unlink(link.c_str());
  } else {
    fprintf(stderr, "%s: cannot link to %s: %s\n", kProg, file.c_str(), strerror(errno));
  }
  rmdir(dir);
  return result;
}

void DumpEntry(const char* name, int32_t port, const float* coords) {
  printf("%s %d, %g, %g\n", name, port, static_cast<double>(coords[0]),
         static_cast<double>(coords[1]));
}

// Prints one 'key value' line per key of the table, in its order.
void Dump(const us_all_info& info) {
  const auto* record = reinterpret_cast<const unsigned char*>(&info);
  for (const hixutil::KeyInfo& key : hixutil::KeyTable()) {
    const unsigned char* field = record + key.offset;
    int32_t i32;
    uint32_t u32;
    uint16_t u16;
    switch (key.kind) {
      case hixutil::KeyKind::kInt32:
      case hixutil::KeyKind::kKeyword:
      case hixutil::KeyKind::kSampleRate:
        memcpy(&i32, field, sizeof(i32));
        printf("%s %d\n", key.name, i32);
        break;
      case hixutil::KeyKind::kUint16:
        memcpy(&u16, field, sizeof(u16));
        printf("%s %u\n", key.name, static_cast<unsigned>(u16));
        break;
      case hixutil::KeyKind::kUint32:
        memcpy(&u32, field, sizeof(u32));
        printf("%s %u\n", key.name, u32);
        break;
      case hixutil::KeyKind::kText256:
      case hixutil::KeyKind::kText100:
        // An empty text is a key alone, without a trailing blank.
        printf("%s%s%.*s\n", key.name, field[0] != '\0' ? " " : "", static_cast<int>(key.size),
               reinterpret_cast<const char*>(field));
        break;
      case hixutil::KeyKind::kCount:
        memcpy(&i32, reinterpret_cast<const unsigned char*>(&form_factor) + key.offset,
               sizeof(i32));
        printf("%s %d\n", key.name, i32);
        break;
      case hixutil::KeyKind::kMicEntry:
        DumpEntry(key.name, form_factor.mic_port_ids[key.arg], form_factor.mic_coords[key.arg]);
        break;
      case hixutil::KeyKind::kSpeakerEntry:
        DumpEntry(key.name, form_factor.speaker_port_ids[key.arg],
                  form_factor.speaker_coords[key.arg]);
        break;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string daemon, form_file;
  bool have_daemon = false, dump = false;
  std::vector<std::string> configs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      printf("%s %s\n", kProg, HIXUTIL_VERSION);
      return 0;
    } else if (a == "--daemon" && i + 1 < argc) {
      daemon = argv[++i];
      have_daemon = true;
    } else if (a == "--form-factor" && i + 1 < argc) {
      form_file = argv[++i];
    } else if (a == "--dump") {
      dump = true;
    } else if (a == "--") {
      configs.insert(configs.end(), argv + i + 1, argv + argc);
      break;
    } else if (!a.empty() && a[0] == '-') {
      fprintf(stderr, "%s: unknown option or missing value: %s\n%s", kProg, a.c_str(), kUsage);
      return 2;
    } else {
      configs.push_back(a);
    }
  }
  if (!have_daemon || configs.empty()) {
    fprintf(stderr, "%s: %s\n%s", kProg,
            have_daemon ? "no configuration file given" : "--daemon is required", kUsage);
    return 2;
  }

  std::string form_path =
      form_file.empty() ? std::string(hixutil::DataDir()) + "/form_factor.cfg" : form_file;
  std::string why = Unreadable(form_path);
  if (!why.empty()) {
    fprintf(stderr, "%s: cannot read the form factor %s: %s\n", kProg, form_path.c_str(),
            why.c_str());
    return 2;
  }
  int loaded = LoadFormFactor(form_file);
  if (loaded == -2) return 2;
  if (loaded != 0) {
    printf("%s: invalid\n", form_path.c_str());
    return 1;
  }
  const FormStruct device = form_factor;

  int status = 0;
  for (const std::string& config : configs) {
    why = Unreadable(config);
    FILE* file = why.empty() ? fopen(config.c_str(), "r") : nullptr;
    if (file == nullptr) {
      fprintf(stderr, "%s: cannot read %s: %s\n", kProg, config.c_str(),
              why.empty() ? strerror(errno) : why.c_str());
      status = 2;
      continue;
    }
    form_factor = device;
    us_all_info info;
    bool valid = hix_util_parse_cfg_file(file, &info) != -1;
    fclose(file);
    if (valid)
      valid = vek_validation_cfg_file(config.c_str(), daemon.c_str(), &info, &form_factor) == 0;
    if (dump) Dump(info);
    printf("%s: %s\n", config.c_str(), valid ? "valid" : "invalid");
    fflush(stdout);
    if (!valid && status == 0) status = 1;
  }
  return status;
}
