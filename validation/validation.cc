// Placeholder until the rule tables land: argument checks only.

#include "hixutil/validation.h"

int vek_validation_cfg_file(char const* cfg_file_name, char const* daemon_name,
                            us_all_info const* info, FormStruct const* form) {
  if (cfg_file_name == nullptr || info == nullptr) return -1;
  if (daemon_name == nullptr || form == nullptr) return -1;
  return 0;
}
