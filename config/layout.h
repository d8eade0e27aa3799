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

// Publishes `count` (at most 4) port ids as the TX or RX port table.
void PublishTxPorts(const uint8_t* ids, uint16_t count);
void PublishRxPorts(const uint8_t* ids, uint16_t count);

// Returns the form factor and both port tables to their state at load.
void ResetLayoutForTesting();

}  // namespace hixutil

#endif  // HIXUTIL_CONFIG_LAYOUT_H_
