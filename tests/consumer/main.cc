// Parses a configuration text and validates it: prints "consumer: ok" when
// the installed headers and libraries work together. It includes every
// installed header (log_sink.h comes with the host log only).
#include <hixutil/config.h>
#if __has_include(<hixutil/log_sink.h>)
#include <hixutil/log_sink.h>
#endif
#include <hixutil/socket.h>
#include <hixutil/stream.h>
#include <hixutil/util.h>
#include <hixutil/validation.h>
#include <stdio.h>
#include <string.h>

int main() {
  char text[] = "vek_device_id [2]\n";
  FILE* file = fmemopen(text, strlen(text), "r");
  if (file == nullptr) return 1;
  us_all_info info;
  int parsed = hix_util_parse_cfg_file(file, &info);
  fclose(file);
  FormStruct form = {};
  int valid = vek_validation_cfg_file("consumer.cfg", "tester", &info, &form);
  bool ok = parsed == 1 && info.vek_device_id == 2 && valid == 1;
  printf("consumer: %s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}
