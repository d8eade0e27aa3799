// Daemon configuration: the configuration record, the form factor, the
// configuration-file parser, value lists, the microphone and speaker layout
// and daemon start-up.
//
// Every function logs its failures to the Android log with the tag
// "hix_util" and reports them as a result value; nothing throws.
//
// Threads: the process's form factor and the port tables that stream set-up
// publishes are process-wide and unlocked. The calls that write them
// (hix_util_daemon_init, hix_util_parse_form_factor, hix_util_parse_cfg_file
// on a file with form-factor keys, hix_util_fill_mic_info and
// hix_util_fill_speaker_info, and the stream set-up of <hixutil/stream.h>)
// belong to start-up: one thread, before any other thread queries them. Once
// they are done, hix_util_get_mic_config and hix_util_get_speaker_config may
// be called from any number of threads at once. hix_util_parse_line and
// hix_util_parse_string2array touch nothing but their arguments and may run on
// any thread. hix_util_daemon_init also sets the file-creation mask and the
// working directory, which every thread shares: call it on the main thread
// before the daemon starts any other.
#ifndef HIXUTIL_CONFIG_H_
#define HIXUTIL_CONFIG_H_

#include <stdint.h>
#include <stdio.h>

#include "hixutil/export.h"

// One daemon's whole configuration. Every field whose name starts with
// "vek_" or "ps_" is filled by the configuration key of the same name; the
// five others are filled by no key. Text fields always hold a NUL-terminated
// string. The record holds no pointers and may be copied and zeroed freely.
struct us_all_info {
  uint8_t use_rx;  // 1 when the file holds "vek_rx_sample_rate"
  uint8_t use_tx;  // 1 when the file holds "vek_tx_sample_rate"
  int32_t vek_device_id;
  int32_t vek_tx_data_format;
  int32_t vek_tx_sample_rate;
  uint16_t vek_tx_sample_width;
  uint16_t vek_tx_port_count;
  char vek_tx_ports[256];
  uint16_t vek_tx_frame_hdr_size;
  uint16_t vek_tx_port_data_size;
  uint16_t vek_tx_queue_capacity;
  int32_t vek_tx_transparent_data_size;
  char vek_tx_transparent_data[256];
  int32_t vek_tx_buf_size;
  char vek_rx_pattern[256];
  int32_t vek_rx_data_format;
  int32_t vek_rx_sample_rate;
  uint16_t vek_rx_sample_width;
  uint16_t vek_rx_port_count;
  char vek_rx_ports[256];
  uint16_t vek_rx_frame_hdr_size;
  uint16_t vek_rx_port_data_size;
  uint16_t vek_rx_queue_capacity;
  int32_t vek_rx_pattern_size;
  int32_t vek_rx_transparent_data_size;
  char vek_rx_transparent_data[256];
  int32_t vek_rx_buf_size;
  char vek_frame_file[256];
  int32_t vek_frame_count;
  int32_t vek_maxZ;
  char vek_fuzz_params[256];
  int32_t tx_passthrough_ranges[6];  // set by the daemon, copied by TX set-up
  uint32_t vek_event_type;
  uint16_t tx_passthrough_16;            // set by the daemon, copied by TX set-up
  uint32_t tx_passthrough_32;            // set by the daemon, copied by TX set-up
  int32_t vek_tester_frame_file_format;  // 0 for "raw", 1 for anything else
  int32_t vek_tamo_on_screen_event_dest;
  int32_t vek_tamo_off_screen_event_dest;
  int32_t vek_tamo_event_out_port;
  int32_t vek_tamo_coord_type_on_disp;
  int32_t vek_tamo_coord_type_off_disp;
  char vek_tamo_on_screen_transform_matrix[256];
  char vek_tamo_off_screen_transform_matrix[256];
  char vek_tamo_on_screen_size[256];
  char vek_tamo_off_screen_size[256];
  int32_t vek_tamo_skip;
  int32_t vek_tamo_cfg_point_downscale;
  char vek_tamo_product_packet[256];
  char vek_tamo_unit_packet[256];
  char vek_tamo_persistent_packet[256];
  char vek_tamo_coord_file[256];
  int32_t vek_tamo_coord_count;
  int32_t vek_tamo_timeout_to_coord_rec;
  int32_t vek_p2p_device_uid;
  int32_t vek_p2p_event_dest;
  int32_t vek_p2p_pattern_type;
  int32_t vek_p2p_event_out_port;
  int32_t vek_p2p_skip;
  int32_t vek_hovering_event_dest;
  int32_t vek_hovering_event_out_port;
  int32_t vek_hovering_skip;
  int32_t vek_gesture_event_dest;
  int32_t vek_gesture_event_out_port;
  int32_t vek_gesture_skip;
  char vek_gesture_keys[256];
  char ps_act_state_params[100];
  char ps_standby_state_params[100];
  char ps_idle_state_params[100];
  char ps_standby_detect_info[100];
  char ps_idle_detect_info[100];
  char ps_standby_detect_calibration[256];
  char ps_idle_detect_calibration[256];
  int32_t ps_idle_detect_port;
  int32_t ps_idle_detect_period;
};

// The device's form factor: where each microphone and speaker sits and which
// port it is wired to. The file supplies two coordinates per entry; the third
// stays 0.
struct FormStruct {
  int32_t num_of_mics;  // at most 10 after parsing
  float mic_coords[10][3];
  int32_t mic_port_ids[10];
  int32_t num_of_speakers;  // at most 4 after parsing
  float speaker_coords[4][3];
  int32_t speaker_port_ids[4];
};

// One parsed configuration line.
struct paramStruct {
  char name[256];
  char value[256];
};

// Parses the open, readable `file` into `info`, which is cleared first.
// Form-factor keys write the process-wide form factor. Returns -1 on failure,
// otherwise the running count of good lines; callers test only for -1. The
// file is not closed.
HIXUTIL_EXPORT int hix_util_parse_cfg_file(FILE* file, us_all_info* info);

// Splits one line (without its newline) into `param`. Returns -2 for a
// missing argument, -1 for a line to ignore (it starts with '#', a blank or a
// newline), 0 when `param` holds the key and value. `param` is written only
// on 0.
HIXUTIL_EXPORT int hix_util_parse_line(char* line, paramStruct* param);

// Converts the comma-separated list `data_string` into exactly `data_size`
// bytes at `data` (each item modulo 256). The text is split in place: pass a
// copy. Returns 1 when all items were converted, 0 on any failure (the items
// before the failing one are already stored).
HIXUTIL_EXPORT int hix_util_parse_string2array(unsigned short data_size, char* data_string,
                                               unsigned char* data);

// Fills microphone entry `index` (0 to 9) of the form factor from a
// "port, x, y" value. Returns 1 when all three values converted, 0 otherwise,
// -1 for a missing value or an index out of range.
HIXUTIL_EXPORT int hix_util_fill_mic_info(int index, char* value);

// The same for speaker entry `index` (0 to 3).
HIXUTIL_EXPORT int hix_util_fill_speaker_info(int index, char* value);

// Writes the three coordinates of the microphone that serves TX stream
// position `micIndex` into coords[0..2]. Returns 0 when found, else -1.
HIXUTIL_EXPORT int hix_util_get_mic_config(int micIndex, float* coords);

// The same for the speaker that serves RX stream position `speakerIndex`.
HIXUTIL_EXPORT int hix_util_get_speaker_config(int speakerIndex, float* coords);

// Starts a daemon: sets the file-creation mask to 0, loads the form factor,
// follows the link file `linkCfgFile` to the configuration file, changes the
// working directory to "/", parses the configuration into `info` and
// validates it for `daemon_name`. `stream` is ignored. Returns 0 when the
// daemon may go on, -1 otherwise.
HIXUTIL_EXPORT int hix_util_daemon_init(us_all_info* info, char* linkCfgFile, FILE* stream,
                                        char* daemon_name);

// Clears the form factor and loads it from "form_factor.cfg" in the data
// directory. Returns 0 or -1.
HIXUTIL_EXPORT int hix_util_parse_form_factor();

#endif  // HIXUTIL_CONFIG_H_
