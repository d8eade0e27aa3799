// The driver layer libhix as libhixutil calls it: the records it is handed
// and the five operations that set up the ultrasound streams. libhix defines
// the operations (on a host the stand-in installed beside libhixutil, on a
// device the device's own library); libhixutil only calls them.
// <hixutil/stream.h> includes this header.
//
// Per direction, configure comes first and start only after configure
// returned nonzero; TX and RX are set up by separate calls. libhixutil never
// stops, reconfigures or closes a stream.
#ifndef HIXUTIL_HIX_H_
#define HIXUTIL_HIX_H_

#include <stddef.h>
#include <stdint.h>

// The driver operations are exported from libhix. A header of the device's
// own libhix that defines HIX_EXPORT first keeps its definition.
#ifndef HIX_EXPORT
#if defined(__GNUC__) || defined(__clang__)
#define HIX_EXPORT __attribute__((visibility("default")))
#else
#define HIX_EXPORT
#endif
#endif

// The version texts of the framework and of the driver layer.
struct us_versions_type {
  const char* vek_ver;
  const char* hix_ver;
};

// The RX (speaker playback) stream description. Its layout is also the head
// of us_tx_info_type.
struct us_rx_info_type {
  char* client_name;
  int32_t vek_device_id;
  int32_t vek_rx_data_format;
  int32_t vek_rx_sample_rate;
  int32_t vek_rx_buf_size;
  uint16_t vek_rx_queue_capacity;
  uint16_t vek_rx_port_count;
  uint8_t vek_rx_ports[4];  // only vek_rx_port_count of them are meaningful
  uint16_t vek_rx_sample_width;
  uint16_t vek_rx_transparent_data_size;
  uint8_t* vek_rx_transparent_data;  // vek_rx_transparent_data_size bytes
};

// The TX (microphone capture) stream description.
struct us_tx_info_type {
  char* client_name;
  int32_t vek_device_id;
  int32_t vek_tx_data_format;
  int32_t vek_tx_sample_rate;
  int32_t vek_tx_buf_size;
  uint16_t vek_tx_queue_capacity;
  uint16_t vek_tx_port_count;
  uint8_t vek_tx_ports[4];  // only vek_tx_port_count of them are meaningful
  uint16_t vek_tx_sample_width;
  uint16_t vek_tx_transparent_data_size;
  uint8_t* vek_tx_transparent_data;  // vek_tx_transparent_data_size bytes
  int32_t x_min;
  int32_t x_max;
  int32_t y_min;
  int32_t y_max;
  int32_t z_min;
  int32_t z_max;
  int32_t tx_passthrough_ranges[6];
  uint16_t vek_event_type;
  uint16_t reserved_86;  // always 0
  uint32_t tx_passthrough_32;
  uint16_t tx_passthrough_16;
  uint16_t reserved_94;  // always 0
};

// The device's records are those of a 32-bit target; with wider pointers the
// fields behind them move.
#define HIX_LAYOUT_(type, field, offset) \
  static_assert(sizeof(void*) != 4 || offsetof(type, field) == (offset), #type "::" #field)
HIX_LAYOUT_(us_versions_type, vek_ver, 0);
HIX_LAYOUT_(us_versions_type, hix_ver, 4);
HIX_LAYOUT_(us_rx_info_type, client_name, 0);
HIX_LAYOUT_(us_rx_info_type, vek_device_id, 4);
HIX_LAYOUT_(us_rx_info_type, vek_rx_data_format, 8);
HIX_LAYOUT_(us_rx_info_type, vek_rx_sample_rate, 12);
HIX_LAYOUT_(us_rx_info_type, vek_rx_buf_size, 16);
HIX_LAYOUT_(us_rx_info_type, vek_rx_queue_capacity, 20);
HIX_LAYOUT_(us_rx_info_type, vek_rx_port_count, 22);
HIX_LAYOUT_(us_rx_info_type, vek_rx_ports, 24);
HIX_LAYOUT_(us_rx_info_type, vek_rx_sample_width, 28);
HIX_LAYOUT_(us_rx_info_type, vek_rx_transparent_data_size, 30);
HIX_LAYOUT_(us_rx_info_type, vek_rx_transparent_data, 32);
HIX_LAYOUT_(us_tx_info_type, client_name, 0);
HIX_LAYOUT_(us_tx_info_type, vek_device_id, 4);
HIX_LAYOUT_(us_tx_info_type, vek_tx_data_format, 8);
HIX_LAYOUT_(us_tx_info_type, vek_tx_sample_rate, 12);
HIX_LAYOUT_(us_tx_info_type, vek_tx_buf_size, 16);
HIX_LAYOUT_(us_tx_info_type, vek_tx_queue_capacity, 20);
HIX_LAYOUT_(us_tx_info_type, vek_tx_port_count, 22);
HIX_LAYOUT_(us_tx_info_type, vek_tx_ports, 24);
HIX_LAYOUT_(us_tx_info_type, vek_tx_sample_width, 28);
HIX_LAYOUT_(us_tx_info_type, vek_tx_transparent_data_size, 30);
HIX_LAYOUT_(us_tx_info_type, vek_tx_transparent_data, 32);
HIX_LAYOUT_(us_tx_info_type, x_min, 36);
HIX_LAYOUT_(us_tx_info_type, x_max, 40);
HIX_LAYOUT_(us_tx_info_type, y_min, 44);
HIX_LAYOUT_(us_tx_info_type, y_max, 48);
HIX_LAYOUT_(us_tx_info_type, z_min, 52);
HIX_LAYOUT_(us_tx_info_type, z_max, 56);
HIX_LAYOUT_(us_tx_info_type, tx_passthrough_ranges, 60);
HIX_LAYOUT_(us_tx_info_type, vek_event_type, 84);
HIX_LAYOUT_(us_tx_info_type, reserved_86, 86);
HIX_LAYOUT_(us_tx_info_type, tx_passthrough_32, 88);
HIX_LAYOUT_(us_tx_info_type, tx_passthrough_16, 92);
HIX_LAYOUT_(us_tx_info_type, reserved_94, 94);
#undef HIX_LAYOUT_
static_assert(sizeof(void*) != 4 || sizeof(us_versions_type) == 8, "us_versions_type size");
static_assert(sizeof(void*) != 4 || sizeof(us_rx_info_type) == 36, "us_rx_info_type size");
static_assert(sizeof(void*) != 4 || sizeof(us_tx_info_type) == 96, "us_tx_info_type size");

// Each returns nonzero for success and zero for failure. The record and the
// bytes it points to need only live for the call: the driver layer copies
// what it keeps. `client_name` points to the daemon's own text.

// Sets both pointers of `versions` to texts that outlive the call.
HIX_EXPORT int hix_get_version(us_versions_type& versions);
// Configures the TX stream; start it with hix_start_TX() afterwards.
HIX_EXPORT int hix_configure_TX(us_tx_info_type* info);
HIX_EXPORT int hix_start_TX();
// Configures the RX stream; start it with hix_start_RX() afterwards.
HIX_EXPORT int hix_configure_RX(us_rx_info_type* info);
HIX_EXPORT int hix_start_RX();

#endif  // HIXUTIL_HIX_H_
