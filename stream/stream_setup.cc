// TX and RX stream set-up. Both directions run the same procedure: check the
// arguments, scan and publish the port list, convert the transparent data,
// fill the driver record, configure and start. A Direction describes what
// differs: names and messages, the fields it reads, the port table it
// publishes, and how its record is filled and handed to the driver.

#include <ctype.h>
#include <string.h>

#include "config/layout.h"
#include "config/scan.h"
#include "gui/SurfaceComposerClient.h"
#include "hixutil/config.h"
#include "hixutil/stream.h"
#include "stream/setup.h"
#include "util/log.h"
#include "util/text.h"

namespace hixutil {
namespace {

// transparent_buf: the driver record points at this many bytes at most.
constexpr uint16_t kTransparentCapacity = 64;

// Text fields of us_all_info are 256 bytes.
constexpr size_t kTextSize = sizeof(us_all_info::vek_tx_ports);

// What a set-up reads from the configuration for its direction.
struct Source {
  bool use;
  uint16_t port_count;
  const char* ports;  // kTextSize bytes
  int32_t transparent_data_size;
  const char* transparent_data;  // kTextSize bytes
};

// What the shared steps hand to the direction's record filler.
struct Prepared {
  char* client_name;
  uint8_t ports[4];
  uint16_t transparent_size;
  uint8_t* transparent;  // the set-up's transparent_buf
};

// How a direction's messages name it.
struct Messages {
  const char* function;
  const char* field;       // "tx" or "rx", as in use_tx and vek_tx_ports
  const char* driver;      // "TX" or "RX", as in hix_start_TX
  const char* port_count;  // the name that the port count goes by
};

// The scanned count must match the configured one. The port table is
// replaced on a match, before anything else can fail, so that after a later
// failure it already describes the new configuration.
bool ScanPorts(const Messages& m, const Source& src, const PortTable& table, uint8_t (&ports)[4]) {
  char text[kTextSize];
  // The copy ends within its 256 bytes even when the record's field does not.
  CopyBoundedText(text, sizeof(text), src.ports);
  int n = ScanPortList(text, ports);
  if (n != src.port_count) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, m.function,
                "Port count does not match to number of ports given in vek_%s_ports.%s=%d, ret "
                "from scnf of vek_%s_ports=%d",
                m.field, m.port_count, src.port_count, m.field, n);
    return false;
  }
  PublishPorts(table, ports, static_cast<uint16_t>(n));
  return true;
}

// Converts the transparent data value list into `buf`. The record carries the
// low 16 bits of the configured size; a size beyond the buffer is refused
// rather than converted past its end.
bool ConvertTransparent(const Messages& m, const Source& src, uint16_t size,
                        uint8_t (&buf)[kTransparentCapacity]) {
  if (size > kTransparentCapacity) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, m.function,
                "vek_%s_transparent_data_size=%u is above the limit of %u bytes.", m.field,
                static_cast<unsigned>(size), static_cast<unsigned>(kTransparentCapacity));
    return false;
  }
  char copy[kTextSize];
  CopyBoundedText(copy, sizeof(copy), src.transparent_data);
  // The converter has logged why it failed.
  return hix_util_parse_string2array(size, copy, buf) != 0;
}

// One direction. Record is the driver's record type.
template <typename Record>
struct Direction {
  Messages messages;
  Source (*source)(const us_all_info&);
  PortTable Layout::*table;
  void (*fill)(Record*, const us_all_info&, const Prepared&);
  int (*configure)(Record*);
  int (*start)();
};

template <typename Record>
int SetUp(const Direction<Record>& dir, const Layout& layout, us_all_info* info,
          char* client_name) {
  const Messages& m = dir.messages;
  uint8_t transparent_buf[kTransparentCapacity] = {};
  if (info == nullptr || client_name == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, m.function, "Null parameter.");
    return -1;
  }
  const Source src = dir.source(*info);
  if (!src.use) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, m.function, "paramsStruct.use_%s is false.", m.field);
    return 1;
  }
  Prepared prepared = {
      client_name, {}, static_cast<uint16_t>(src.transparent_data_size), transparent_buf};
  if (!ScanPorts(m, src, layout.*dir.table, prepared.ports)) return -1;
  if (!ConvertTransparent(m, src, prepared.transparent_size, transparent_buf)) return -1;
  Record record{};
  dir.fill(&record, *info, prepared);
  // A failed call is reported with the value the driver returned: always 0.
  int rc = dir.configure(&record);
  if (rc == 0) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, m.function, "hix_configure_%s failed: rc=%d;", m.driver, rc);
    return -1;
  }
  rc = dir.start();
  if (rc == 0) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, m.function, "hix_start_%s failed: rc=%d;", m.driver, rc);
    return -1;
  }
  return 0;
}

Source TxSource(const us_all_info& info) {
  return {info.use_tx != 0, info.vek_tx_port_count, info.vek_tx_ports,
          info.vek_tx_transparent_data_size, info.vek_tx_transparent_data};
}

Source RxSource(const us_all_info& info) {
  return {info.use_rx != 0, info.vek_rx_port_count, info.vek_rx_ports,
          info.vek_rx_transparent_data_size, info.vek_rx_transparent_data};
}

void FillTx(us_tx_info_type* r, const us_all_info& info, const Prepared& p) {
  r->client_name = p.client_name;
  r->vek_device_id = info.vek_device_id;
  r->vek_tx_data_format = info.vek_tx_data_format;
  r->vek_tx_sample_rate = info.vek_tx_sample_rate;
  r->vek_tx_queue_capacity = info.vek_tx_queue_capacity;
  r->vek_tx_port_count = info.vek_tx_port_count;
  memcpy(r->vek_tx_ports, p.ports, sizeof(r->vek_tx_ports));
  r->vek_tx_sample_width = info.vek_tx_sample_width;
  r->vek_tx_transparent_data_size = p.transparent_size;
  r->vek_tx_transparent_data = p.transparent;
  r->vek_tx_buf_size = info.vek_tx_buf_size;
  r->vek_event_type = static_cast<uint16_t>(info.vek_event_type);
  // The query's result is not examined: without a display the ranges are
  // those of a 0 by 0 one.
  android::DisplayInfo display;
  android::SurfaceComposerClient::getDisplayInfo(0, &display);
  r->x_min = 0;
  r->x_max = static_cast<int32_t>(display.w);
  r->y_min = 0;
  r->y_max = static_cast<int32_t>(display.h);
  r->z_min = 0;
  r->z_max = info.vek_maxZ;
  r->tx_passthrough_32 = info.tx_passthrough_32;
  r->tx_passthrough_16 = info.tx_passthrough_16;
  memcpy(r->tx_passthrough_ranges, info.tx_passthrough_ranges, sizeof(r->tx_passthrough_ranges));
}

void FillRx(us_rx_info_type* r, const us_all_info& info, const Prepared& p) {
  r->client_name = p.client_name;
  r->vek_device_id = info.vek_device_id;
  r->vek_rx_data_format = info.vek_rx_data_format;
  r->vek_rx_sample_rate = info.vek_rx_sample_rate;
  r->vek_rx_queue_capacity = info.vek_rx_queue_capacity;
  r->vek_rx_port_count = info.vek_rx_port_count;
  memcpy(r->vek_rx_ports, p.ports, sizeof(r->vek_rx_ports));
  r->vek_rx_sample_width = info.vek_rx_sample_width;
  r->vek_rx_transparent_data_size = p.transparent_size;
  r->vek_rx_transparent_data = p.transparent;
  r->vek_rx_buf_size = info.vek_rx_buf_size;
}

const Direction<us_tx_info_type> kTx = {{"hix_util_tx_config", "tx", "TX", "port_cnt"},
                                        TxSource,
                                        &Layout::tx,
                                        FillTx,
                                        hix_configure_TX,
                                        hix_start_TX};

const Direction<us_rx_info_type> kRx = {{"hix_util_rx_config", "rx", "RX", "rx_port_cnt"},
                                        RxSource,
                                        &Layout::rx,
                                        FillRx,
                                        hix_configure_RX,
                                        hix_start_RX};

}  // namespace

// Through ScanDecimal, so that a number beyond 32 bits is no undefined
// behaviour.
int ScanPortList(const char* text, uint8_t (&ports)[4]) {
  const char* p = text;
  int n = 0;
  for (uint8_t& port : ports) {
    if (n > 0) {
      while (isspace(static_cast<unsigned char>(*p))) ++p;  // " ," in the format
      if (*p != ',') break;
      ++p;
    }
    uint64_t bits = 0;
    int r = ScanDecimal(p, false, &bits, &p);
    if (r != 1) return n == 0 && r < 0 ? -1 : n;
    port = static_cast<uint8_t>(bits);
    ++n;
  }
  return n;
}

int TxConfig(const Layout& layout, us_all_info* info, char* client_name) {
  return SetUp(kTx, layout, info, client_name);
}

int RxConfig(const Layout& layout, us_all_info* info, char* client_name) {
  return SetUp(kRx, layout, info, client_name);
}

}  // namespace hixutil

int hix_util_tx_config(us_all_info* info, char* client_name) {
  return hixutil::TxConfig(hixutil::ProcessLayout(), info, client_name);
}

int hix_util_rx_config(us_all_info* info, char* client_name) {
  return hixutil::RxConfig(hixutil::ProcessLayout(), info, client_name);
}
