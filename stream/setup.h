// TX and RX set-up on a layout that the caller names.
#ifndef HIXUTIL_STREAM_SETUP_H_
#define HIXUTIL_STREAM_SETUP_H_

#include "config/layout.h"
#include "hixutil/config.h"

namespace hixutil {

// As hix_util_tx_config and hix_util_rx_config, with the same results and
// log lines, but the port list is published into `layout`'s TX or RX table
// instead of the process's.
int TxConfig(const Layout& layout, us_all_info* info, char* client_name);
int RxConfig(const Layout& layout, us_all_info* info, char* client_name);

}  // namespace hixutil

#endif  // HIXUTIL_STREAM_SETUP_H_
