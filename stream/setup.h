// TX and RX set-up on a layout that the caller names.
#ifndef HIXUTIL_STREAM_SETUP_H_
#define HIXUTIL_STREAM_SETUP_H_

#include <stdint.h>

#include "config/layout.h"
#include "hixutil/config.h"

namespace hixutil {

// As hix_util_tx_config and hix_util_rx_config, with the same results and
// log lines, but the port list is published into `layout`'s TX or RX table
// instead of the process's.
int TxConfig(const Layout& layout, us_all_info* info, char* client_name);
int RxConfig(const Layout& layout, us_all_info* info, char* client_name);

// Reads up to four port numbers from `text` as sscanf(text, "%u ,%u ,%u ,%u")
// does and returns what it would: the count converted, or -1 for a text of
// white space only. Between two numbers only blanks and one comma may stand;
// anything else ends the scan. Each value keeps its low 8 bits, of the
// number saturated at 32 bits.
int ScanPortList(const char* text, uint8_t (&ports)[4]);

}  // namespace hixutil

#endif  // HIXUTIL_STREAM_SETUP_H_
