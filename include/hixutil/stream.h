// Ultrasound stream set-up: the TX (capture) and RX (playback) set-up that
// fills the records of the driver layer libhix and hands them over, and the
// loader of the speaker pattern. The records and operations of the driver
// layer are declared in <hixutil/hix.h>, which this header includes.
//
// The set-up functions log their failures to the Android log with the tag
// "hix_util" and report them as a result value; nothing throws.
//
// Threads: hix_util_tx_config and hix_util_rx_config write the process-wide
// port tables that the position queries of <hixutil/config.h> read, without a
// lock: run them during start-up on one thread, before any thread queries a
// position, and never two at once. hix_util_read_pattern touches only its
// arguments and the file it reads, and may run on any thread.
#ifndef HIXUTIL_STREAM_H_
#define HIXUTIL_STREAM_H_

#include <stddef.h>

#include "hixutil/config.h"
#include "hixutil/export.h"
#include "hixutil/hix.h"

// Builds the TX stream description from `info`, publishes its port list for
// hix_util_get_mic_config(), then configures and starts the TX stream.
// `client_name` is stored, not read. Returns 0 when started, 1 when `info`
// names no TX stream (use_tx is 0), -1 on failure. `info` is not modified.
HIXUTIL_EXPORT int hix_util_tx_config(us_all_info* info, char* client_name);

// The same for the RX stream, its port list serving
// hix_util_get_speaker_config(); 1 when use_rx is 0.
HIXUTIL_EXPORT int hix_util_rx_config(us_all_info* info, char* client_name);

// Reads the vek_rx_pattern_size samples of the pattern file pattern_dir +
// vek_rx_pattern into `pattern_buf`: raw bytes of vek_rx_sample_width / 8
// bytes per sample from a ".bin" file, 16-bit numbers from any other (text)
// file. Returns 0 when read or when the pattern size is 0, -1 on failure.
// `pattern_buf` must hold the whole pattern.
HIXUTIL_EXPORT int hix_util_read_pattern(unsigned char* pattern_buf, us_all_info* info,
                                         char* pattern_dir);

// The same, refusing with -1 a pattern of more than `pattern_buf_size` bytes
// before anything is read.
HIXUTIL_EXPORT int hix_util_read_pattern(unsigned char* pattern_buf, size_t pattern_buf_size,
                                         us_all_info* info, char* pattern_dir);

#endif  // HIXUTIL_STREAM_H_
