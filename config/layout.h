// Process-wide layout state: the form factor and the TX and RX port tables.
// Internal to the library; daemons reach it only through the exported
// configuration, stream set-up and position-query functions.
#ifndef HIXUTIL_CONFIG_LAYOUT_H_
#define HIXUTIL_CONFIG_LAYOUT_H_

#include <stdint.h>

#include "hixutil/config.h"

// The device's form factor, zero at load. Written by the form-factor loader,
// the parser and the fill operations; read by the position queries and
// handed to validation by start-up.
extern FormStruct form_factor;

// Port ids of the configured TX and RX streams, in the order of their port
// lists, and how many of them are valid. Written only by stream set-up.
extern uint8_t tx_port_ids[4];
extern uint16_t tx_port_count;
extern uint8_t rx_port_ids[4];
extern uint16_t rx_port_count;

namespace hixutil {

// One stream's port table: room for four port ids and the count of valid
// ones. The room is in the type, so that no table of another size passes.
using PortIds = uint8_t[4];
struct PortTable {
  PortIds* ids;
  uint16_t* count;
};

// Where a layout lives: a form factor and the TX and RX port tables. The
// exported calls work on ProcessLayout(); tools and tests may pass their own.
struct Layout {
  FormStruct* form;
  PortTable tx;
  PortTable rx;
};

// form_factor and the four port tables of the process.
Layout ProcessLayout();

// A layout with storage of its own, all zero until filled.
struct LayoutStorage {
  FormStruct form = {};
  PortIds tx_ids = {};
  uint16_t tx_count = 0;
  PortIds rx_ids = {};
  uint16_t rx_count = 0;
  Layout view() { return {&form, {&tx_ids, &tx_count}, {&rx_ids, &rx_count}}; }
};

// How far a fill operation's scan of an entry value went.
struct EntryScan {
  // After the last value converted (after the white space before the port,
  // when none was).
  const char* end;
  // The values converted and stored, 0 to 3: the port, then the two
  // coordinates.
  int converted;
};

// The fill operations on `form`: as hix_util_fill_mic_info and
// hix_util_fill_speaker_info, with the same results and log lines. When
// `scan` is given and the index is good, it receives how far the scan went.
int FillMicEntry(FormStruct* form, int index, char* value, EntryScan* scan = nullptr);
int FillSpeakerEntry(FormStruct* form, int index, char* value, EntryScan* scan = nullptr);

// The position queries on `layout`: as hix_util_get_mic_config and
// hix_util_get_speaker_config.
int MicPosition(const Layout& layout, int mic_index, float* coords);
int SpeakerPosition(const Layout& layout, int speaker_index, float* coords);

// Publishes `count` port ids into `table`, at most as many as it has room for.
void PublishPorts(const PortTable& table, const uint8_t* ids, uint16_t count);

// Returns the form factor and both port tables to their state at load.
void ResetLayoutForTesting();

}  // namespace hixutil

#endif  // HIXUTIL_CONFIG_LAYOUT_H_
