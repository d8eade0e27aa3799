// Writes seed inputs for fuzz_validation: for each configuration given as
// DAEMON_INDEX:FILE, the daemon byte followed by the parsed record and the
// form factor loaded from FORM_FACTOR, the layout fuzz_validation reads.
//
//   validation_seeds OUT_DIR FORM_FACTOR DAEMON_INDEX:CONFIG...
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "config/layout.h"
#include "hixutil/config.h"
#include "hixutil/log_sink.h"

namespace {
void Discard(void*, int, const char*, const char*) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: validation_seeds OUT_DIR FORM_FACTOR DAEMON_INDEX:CONFIG...\n");
    return 2;
  }
  hixutil_log_set_sink(&Discard, nullptr);
  for (int i = 3; i < argc; ++i) {
    const char* colon = strchr(argv[i], ':');
    if (colon == nullptr) return 2;
    unsigned char daemon = static_cast<unsigned char>(atoi(argv[i]));
    us_all_info info;
    memset(&form_factor, 0, sizeof(form_factor));
    FILE* form = fopen(argv[2], "r");
    FILE* cfg = fopen(colon + 1, "r");
    if (form == nullptr || cfg == nullptr) return 1;
    hix_util_parse_cfg_file(form, &info);
    hix_util_parse_cfg_file(cfg, &info);
    fclose(form);
    fclose(cfg);
    std::string out = std::string(argv[1]) + "/seed-" + std::to_string(i - 2);
    FILE* f = fopen(out.c_str(), "wb");
    if (f == nullptr) return 1;
    fwrite(&daemon, 1, 1, f);
    fwrite(&info, sizeof(info), 1, f);
    fwrite(&form_factor, sizeof(form_factor), 1, f);
    fclose(f);
  }
  return 0;
}
