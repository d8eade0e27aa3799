// Microphone and speaker layout: the form factor, the port tables that
// stream set-up publishes, the two fill operations the parser uses and the
// two position queries the daemons use, each on a layout that the caller
// names; the exported calls name the process's own. Microphones and speakers go through
// the same code, each described by one Kind.

#include "config/layout.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include "config/scan.h"
#include "util/log.h"

FormStruct form_factor;
uint8_t tx_port_ids[4];
uint16_t tx_port_count;
uint8_t rx_port_ids[4];
uint16_t rx_port_count;

namespace hixutil {
namespace {

// What one side of the layout needs from a form factor.
struct Entries {
  int32_t* count;
  float (*coords)[3];
  int32_t* port_ids;
};

// One side of the layout: its names and messages, its form-factor arrays and
// its stream's port table.
struct Kind {
  const char* fill_name;
  const char* query_name;
  const char* noun;  // "mic" or "speaker", as the query's messages name an entry
  int capacity;      // entries in the form-factor arrays
  Entries (*entries)(FormStruct* form);
  PortTable Layout::*table;
};

Entries MicEntries(FormStruct* f) {
  return {&f->num_of_mics, f->mic_coords, f->mic_port_ids};
}

Entries SpeakerEntries(FormStruct* f) {
  return {&f->num_of_speakers, f->speaker_coords, f->speaker_port_ids};
}

const Kind kMics = {
    "hix_util_fill_mic_info", "hix_util_get_mic_config", "mic", 10, MicEntries, &Layout::tx};

const Kind kSpeakers = {"hix_util_fill_speaker_info",
                        "hix_util_get_speaker_config",
                        "speaker",
                        4,
                        SpeakerEntries,
                        &Layout::rx};

// Reads an entry value as sscanf(text, "%d ,%f ,%f", ...) does, storing
// each value as soon as it is converted, and returns the number converted.
// A port id that does not fit 32 bits keeps its low bits (see scan.h) and a
// coordinate out of float range becomes infinite, where sscanf's result
// would be undefined. `*end` receives the position after the last value
// converted.
int ScanEntry(const char* text, int32_t* port, float* first, float* second, const char** end) {
  uint64_t bits = 0;
  int n = ScanDecimal(text, true, &bits, end);
  if (n != 1) return n;
  *port = LowInt32(bits);
  float* coords[2] = {first, second};
  for (float* coord : coords) {
    const char* p = *end;
    while (isspace(static_cast<unsigned char>(*p))) ++p;  // " ," in the format
    if (*p != ',') return n;
    ++p;
    char* stop = nullptr;
    float value = strtof(p, &stop);  // skips white space and reads what %f reads
    if (stop == p) return n;
    *coord = value;
    *end = stop;
    ++n;
  }
  return n;
}

int Fill(const Kind& kind, FormStruct* form, int index, char* value, EntryScan* scan) {
  // The index is compared as unsigned so that negative indexes are refused.
  if (value == nullptr || static_cast<unsigned>(index) >= static_cast<unsigned>(kind.capacity)) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kind.fill_name, "Bad params.");
    return -1;
  }
  // Scanning straight into the entry keeps the values converted before a
  // failing one, as callers expect.
  const Entries e = kind.entries(form);
  const char* stop = value;
  int n = ScanEntry(value, &e.port_ids[index], &e.coords[index][0], &e.coords[index][1], &stop);
  if (scan != nullptr) *scan = {stop, n > 0 ? n : 0};
  return n == 3 ? 1 : 0;
}

int Query(const Kind& kind, const Layout& layout, int stream_index, float* coords) {
  if (coords == nullptr) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kind.query_name, "NULL parameter.");
    return -1;
  }
  const PortTable& table = layout.*kind.table;
  if (stream_index < 0 || stream_index >= *table.count) {
    HIXUTIL_LOG(ANDROID_LOG_WARN, kind.query_name, "Bad %s num parameter.", kind.noun);
    return -1;
  }
  int port = (*table.ids)[stream_index];
  const Entries e = kind.entries(layout.form);
  // The count comes from the file; never look past the arrays whatever it says.
  int count = *e.count < kind.capacity ? *e.count : kind.capacity;
  for (int j = 0; j < count; ++j) {
    if (e.port_ids[j] == port) {
      coords[0] = e.coords[j][0];
      coords[1] = e.coords[j][1];
      coords[2] = e.coords[j][2];
      HIXUTIL_LOG(ANDROID_LOG_WARN, kind.query_name,
                  "%sIndex=%d; req_port_id=%d; req_port_index=%d", kind.noun, stream_index, port,
                  j);
      return 0;
    }
  }
  return -1;
}

}  // namespace

Layout ProcessLayout() {
  return {&form_factor, {&tx_port_ids, &tx_port_count}, {&rx_port_ids, &rx_port_count}};
}

int FillMicEntry(FormStruct* form, int index, char* value, EntryScan* scan) {
  return Fill(kMics, form, index, value, scan);
}

int FillSpeakerEntry(FormStruct* form, int index, char* value, EntryScan* scan) {
  return Fill(kSpeakers, form, index, value, scan);
}

int MicPosition(const Layout& layout, int mic_index, float* coords) {
  return Query(kMics, layout, mic_index, coords);
}

int SpeakerPosition(const Layout& layout, int speaker_index, float* coords) {
  return Query(kSpeakers, layout, speaker_index, coords);
}

void PublishPorts(const PortTable& table, const uint8_t* ids, uint16_t count) {
  if (count > sizeof(*table.ids)) count = sizeof(*table.ids);
  memcpy(*table.ids, ids, count);
  *table.count = count;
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
  return hixutil::FillMicEntry(&form_factor, index, value, nullptr);
}

int hix_util_fill_speaker_info(int index, char* value) {
  return hixutil::FillSpeakerEntry(&form_factor, index, value, nullptr);
}

int hix_util_get_mic_config(int micIndex, float* coords) {
  return hixutil::MicPosition(hixutil::ProcessLayout(), micIndex, coords);
}

int hix_util_get_speaker_config(int speakerIndex, float* coords) {
  return hixutil::SpeakerPosition(hixutil::ProcessLayout(), speakerIndex, coords);
}
