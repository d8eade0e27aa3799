// The key table: one row per configuration key, built from the record's
// and the form factor's fields, and the look-up the parser makes for each
// key line.

#include "config/key_table.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <iterator>
#include <type_traits>

#include "hixutil/config.h"

namespace hixutil {
namespace {

// The plain kinds follow from the field's type, so a key cannot be given a
// conversion that does not fit its field.
template <typename T>
constexpr KeyKind KindOf();
template <>
constexpr KeyKind KindOf<int32_t>() {
  return KeyKind::kInt32;
}
template <>
constexpr KeyKind KindOf<uint16_t>() {
  return KeyKind::kUint16;
}
template <>
constexpr KeyKind KindOf<uint32_t>() {
  return KeyKind::kUint32;
}
template <>
constexpr KeyKind KindOf<char[256]>() {
  return KeyKind::kText256;
}
template <>
constexpr KeyKind KindOf<char[100]>() {
  return KeyKind::kText100;
}

// Row builders. The special kinds check that their field is an int32.
template <typename T>
constexpr KeyInfo Field(const char* name, size_t offset) {
  return {name, KindOf<T>(), offset, sizeof(T), 0, 0};
}
template <typename T>
constexpr KeyInfo Special(KeyKind kind, const char* name, size_t offset, size_t flag, int arg) {
  static_assert(std::is_same<T, int32_t>::value, "keyword, rate and count fields are int32");
  return {name, kind, offset, sizeof(T), flag, arg};
}
constexpr KeyInfo Entry(KeyKind kind, const char* name, int index) {
  return {name, kind, 0, 0, 0, index};
}

#define HIXUTIL_FIELD(f) Field<decltype(us_all_info::f)>(#f, offsetof(us_all_info, f))
#define HIXUTIL_KEYWORD(f) \
  Special<decltype(us_all_info::f)>(KeyKind::kKeyword, #f, offsetof(us_all_info, f), 0, 0)
#define HIXUTIL_RATE(f, flag)                                                           \
  Special<decltype(us_all_info::f)>(KeyKind::kSampleRate, #f, offsetof(us_all_info, f), \
                                    offsetof(us_all_info, flag), 0)
#define HIXUTIL_COUNT(f, limit) \
  Special<decltype(FormStruct::f)>(KeyKind::kCount, #f, offsetof(FormStruct, f), 0, limit)
#define HIXUTIL_ENTRY(kind, name, index) Entry(KeyKind::kind, name, index)

constexpr KeyInfo kKeys[] = {
    HIXUTIL_FIELD(vek_device_id),
    HIXUTIL_FIELD(vek_tx_data_format),
    HIXUTIL_RATE(vek_tx_sample_rate, use_tx),
    HIXUTIL_FIELD(vek_tx_sample_width),
    HIXUTIL_FIELD(vek_tx_port_count),
    HIXUTIL_FIELD(vek_tx_ports),
    HIXUTIL_FIELD(vek_tx_frame_hdr_size),
    HIXUTIL_FIELD(vek_tx_port_data_size),
    HIXUTIL_FIELD(vek_tx_queue_capacity),
    HIXUTIL_FIELD(vek_tx_transparent_data_size),
    HIXUTIL_FIELD(vek_tx_transparent_data),
    HIXUTIL_FIELD(vek_tx_buf_size),
    HIXUTIL_FIELD(vek_rx_pattern),
    HIXUTIL_FIELD(vek_rx_data_format),
    HIXUTIL_RATE(vek_rx_sample_rate, use_rx),
    HIXUTIL_FIELD(vek_rx_sample_width),
    HIXUTIL_FIELD(vek_rx_port_count),
    HIXUTIL_FIELD(vek_rx_ports),
    HIXUTIL_FIELD(vek_rx_frame_hdr_size),
    HIXUTIL_FIELD(vek_rx_port_data_size),
    HIXUTIL_FIELD(vek_rx_queue_capacity),
    HIXUTIL_FIELD(vek_rx_pattern_size),
    HIXUTIL_FIELD(vek_rx_transparent_data_size),
    HIXUTIL_FIELD(vek_rx_transparent_data),
    HIXUTIL_FIELD(vek_rx_buf_size),
    HIXUTIL_FIELD(vek_frame_file),
    HIXUTIL_FIELD(vek_frame_count),
    HIXUTIL_FIELD(vek_maxZ),
    HIXUTIL_FIELD(vek_fuzz_params),
    HIXUTIL_FIELD(vek_event_type),
    HIXUTIL_KEYWORD(vek_tester_frame_file_format),
    HIXUTIL_FIELD(vek_tamo_on_screen_event_dest),
    HIXUTIL_FIELD(vek_tamo_off_screen_event_dest),
    HIXUTIL_FIELD(vek_tamo_event_out_port),
    HIXUTIL_FIELD(vek_tamo_coord_type_on_disp),
    HIXUTIL_FIELD(vek_tamo_coord_type_off_disp),
    HIXUTIL_FIELD(vek_tamo_on_screen_transform_matrix),
    HIXUTIL_FIELD(vek_tamo_off_screen_transform_matrix),
    HIXUTIL_FIELD(vek_tamo_on_screen_size),
    HIXUTIL_FIELD(vek_tamo_off_screen_size),
    HIXUTIL_FIELD(vek_tamo_skip),
    HIXUTIL_FIELD(vek_tamo_cfg_point_downscale),
    HIXUTIL_FIELD(vek_tamo_product_packet),
    HIXUTIL_FIELD(vek_tamo_unit_packet),
    HIXUTIL_FIELD(vek_tamo_persistent_packet),
    HIXUTIL_FIELD(vek_tamo_coord_file),
    HIXUTIL_FIELD(vek_tamo_coord_count),
    HIXUTIL_FIELD(vek_tamo_timeout_to_coord_rec),
    HIXUTIL_FIELD(vek_p2p_device_uid),
    HIXUTIL_FIELD(vek_p2p_event_dest),
    HIXUTIL_FIELD(vek_p2p_pattern_type),
    HIXUTIL_FIELD(vek_p2p_event_out_port),
    HIXUTIL_FIELD(vek_p2p_skip),
    HIXUTIL_FIELD(vek_hovering_event_dest),
    HIXUTIL_FIELD(vek_hovering_event_out_port),
    HIXUTIL_FIELD(vek_hovering_skip),
    HIXUTIL_FIELD(vek_gesture_event_dest),
    HIXUTIL_FIELD(vek_gesture_event_out_port),
    HIXUTIL_FIELD(vek_gesture_skip),
    HIXUTIL_FIELD(vek_gesture_keys),
    HIXUTIL_FIELD(ps_act_state_params),
    HIXUTIL_FIELD(ps_standby_state_params),
    HIXUTIL_FIELD(ps_idle_state_params),
    HIXUTIL_FIELD(ps_standby_detect_info),
    HIXUTIL_FIELD(ps_idle_detect_info),
    HIXUTIL_FIELD(ps_standby_detect_calibration),
    HIXUTIL_FIELD(ps_idle_detect_calibration),
    HIXUTIL_FIELD(ps_idle_detect_port),
    HIXUTIL_FIELD(ps_idle_detect_period),
    HIXUTIL_COUNT(num_of_mics, 10),
    HIXUTIL_ENTRY(kMicEntry, "mic_info1", 0),
    HIXUTIL_ENTRY(kMicEntry, "mic_info2", 1),
    HIXUTIL_ENTRY(kMicEntry, "mic_info3", 2),
    HIXUTIL_ENTRY(kMicEntry, "mic_info4", 3),
    HIXUTIL_ENTRY(kMicEntry, "mic_info5", 4),
    HIXUTIL_ENTRY(kMicEntry, "mic_info6", 5),
    HIXUTIL_ENTRY(kMicEntry, "mic_info7", 6),
    HIXUTIL_ENTRY(kMicEntry, "mic_info8", 7),
    HIXUTIL_COUNT(num_of_speakers, 4),
    HIXUTIL_ENTRY(kSpeakerEntry, "speaker_info1", 0),
    HIXUTIL_ENTRY(kSpeakerEntry, "speaker_info2", 1),
    HIXUTIL_ENTRY(kSpeakerEntry, "speaker_info3", 2),
    HIXUTIL_ENTRY(kSpeakerEntry, "speaker_info4", 3),
};
static_assert(std::size(kKeys) == 83, "the configuration format has 83 keys");

#undef HIXUTIL_FIELD
#undef HIXUTIL_KEYWORD
#undef HIXUTIL_RATE
#undef HIXUTIL_COUNT
#undef HIXUTIL_ENTRY

}  // namespace

bool WritesRecord(const KeyInfo& key) {
  return key.kind != KeyKind::kCount && key.kind != KeyKind::kMicEntry &&
         key.kind != KeyKind::kSpeakerEntry;
}

KeyTableView KeyTable() {
  return {std::begin(kKeys), std::end(kKeys)};
}

const KeyInfo* FindKey(const char* name) {
  for (const KeyInfo& key : kKeys) {
    if (strcmp(key.name, name) == 0) return &key;
  }
  return nullptr;
}

}  // namespace hixutil
