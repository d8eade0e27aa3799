// Microphone and speaker layout: the form factor, the port tables that
// stream set-up publishes, the two fill operations the parser uses and the
// two position queries the daemons use. Microphones and speakers go through
// the same code, each described by one Kind.

#include "config/layout.h"

#include <android/log.h>
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "config/scan.h"

FormStruct form_factor;
uint8_t tx_port_ids[4];
uint16_t tx_port_count;
uint8_t rx_port_ids[4];
uint16_t rx_port_count;

namespace hixutil {
namespace {

constexpr const char* kTag = "hix_util";

// One side of the layout: its form-factor arrays and its stream's port table.
struct Kind {
  const char* fill_name;
  const char* query_name;
  const char* bad_index_message;
  const char* found_message;
  int capacity;  // entries in the form-factor arrays
  int32_t* count;
  float (*coords)[3];
  int32_t* port_ids;
  const uint8_t* stream_ports;
  const uint16_t* stream_port_count;
};

const Kind kMics = {"hix_util_fill_mic_info",
                    "hix_util_get_mic_config",
                    "%s: Bad mic num parameter.",
                    "%s: micIndex=%d; req_port_id=%d; req_port_index=%d",
                    10,
                    &form_factor.num_of_mics,
                    form_factor.mic_coords,
                    form_factor.mic_port_ids,
                    tx_port_ids,
                    &tx_port_count};

const Kind kSpeakers = {"hix_util_fill_speaker_info",
                        "hix_util_get_speaker_config",
                        "%s: Bad speaker num parameter.",
                        "%s: speakerIndex=%d; req_port_id=%d; req_port_index=%d",
                        4,
                        &form_factor.num_of_speakers,
                        form_factor.speaker_coords,
                        form_factor.speaker_port_ids,
                        rx_port_ids,
                        &rx_port_count};

// Reads an entry value as sscanf(text, "%d ,%f ,%f", ...) does, storing
// each value as soon as it is converted, and returns the number converted.
// A port id that does not fit 32 bits keeps its low bits (see scan.h) and a
// coordinate out of float range becomes infinite, where sscanf's result
// would be undefined.
int ScanEntry(const char* text, int32_t* port, float* first, float* second) {
  uint64_t bits = 0;
  const char* p = text;
  int n = ScanDecimal(text, true, &bits, &p);
  if (n != 1) return n;
  *port = LowInt32(bits);
  float* coords[2] = {first, second};
  for (float* coord : coords) {
    while (isspace(static_cast<unsigned char>(*p))) ++p;  // " ," in the format
    if (*p != ',') return n;
    ++p;
    char* stop = nullptr;
    float value = strtof(p, &stop);  // skips white space and reads what %f reads
    if (stop == p) return n;
    *coord = value;
    p = stop;
    ++n;
  }
  return n;
}

int Fill(const Kind& kind, int index, char* value) {
  // The index is compared as unsigned so that negative indexes are refused.
  if (value == nullptr || static_cast<unsigned>(index) >= static_cast<unsigned>(kind.capacity)) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s: Bad params.", kind.fill_name);
    return -1;
  }
  // Scanning straight into the entry keeps the values converted before a
  // failing one, as callers expect.
  int n = ScanEntry(value, &kind.port_ids[index], &kind.coords[index][0], &kind.coords[index][1]);
  return n == 3 ? 1 : 0;
}

int Query(const Kind& kind, int stream_index, float* coords) {
  if (coords == nullptr) {
    __android_log_print(ANDROID_LOG_WARN, kTag, "%s: NULL parameter.", kind.query_name);
    return -1;
  }
  if (stream_index < 0 || stream_index >= *kind.stream_port_count) {
    __android_log_print(ANDROID_LOG_WARN, kTag, kind.bad_index_message, kind.query_name);
    return -1;
  }
  int port = kind.stream_ports[stream_index];
  // The count comes from the file; never look past the arrays whatever it says.
  int count = *kind.count < kind.capacity ? *kind.count : kind.capacity;
  for (int j = 0; j < count; ++j) {
    if (kind.port_ids[j] == port) {
      coords[0] = kind.coords[j][0];
      coords[1] = kind.coords[j][1];
      coords[2] = kind.coords[j][2];
      __android_log_print(ANDROID_LOG_WARN, kTag, kind.found_message, kind.query_name, stream_index,
                          port, j);
      return 0;
    }
  }
  return -1;
}

void Publish(uint8_t* table, uint16_t* table_count, const uint8_t* ids, uint16_t count) {
  if (count > 4) count = 4;
  memcpy(table, ids, count);
  *table_count = count;
}

}  // namespace

void PublishTxPorts(const uint8_t* ids, uint16_t count) {
  Publish(tx_port_ids, &tx_port_count, ids, count);
}

void PublishRxPorts(const uint8_t* ids, uint16_t count) {
  Publish(rx_port_ids, &rx_port_count, ids, count);
}

void ResetLayoutForTesting() {
  memset(&form_factor, 0, sizeof(form_factor));
  memset(tx_port_ids, 0, sizeof(tx_port_ids));
  memset(rx_port_ids, 0, sizeof(rx_port_ids));
  tx_port_count = 0;
  rx_port_count = 0;
}

}  // namespace hixutil

int hix_util_fill_mic_info(int index, char* value) {
  return hixutil::Fill(hixutil::kMics, index, value);
}

int hix_util_fill_speaker_info(int index, char* value) {
  return hixutil::Fill(hixutil::kSpeakers, index, value);
}

int hix_util_get_mic_config(int micIndex, float* coords) {
  return hixutil::Query(hixutil::kMics, micIndex, coords);
}

int hix_util_get_speaker_config(int speakerIndex, float* coords) {
  return hixutil::Query(hixutil::kSpeakers, speakerIndex, coords);
}
