// Configuration validation: the rule tables. Each group of rules is one
// chain of checks, one line a rule, in the order in which the rules run; the
// first check that fails has logged its report and ends the chain, so a
// configuration with several faults shows only the first of them. Steps that
// read a value list sit in the chain like rules and fail with the list
// reader's own lines only.
//
// The same tables also serve the evaluation of every rule: there a failed
// check hands its failure on and lets the chain go on, and only a value list
// that cannot be read ends what follows it in its chain and reads its values
// (the rest of the group where everything after it does). The groups then
// all run.

#include "hixutil/validation.h"

#include <string.h>

#include <iterator>

#include "validation/validation_internal.h"

namespace {

using hixutil::ByteList;
using hixutil::RuleChecker;

// The capture transparent data of data format 1: skip, group and frame.
struct CaptureFormat1Data {
  uint16_t skip;
  uint16_t group;
  uint32_t frame;
};

// B, B0 and B1: the bytes of a buffer of `group` frames, each a header of
// `header` bytes followed by `samples` samples of `width` bits for each of
// `ports` ports. Stored configurations were computed in 32-bit arithmetic,
// so this wraps around as they did.
uint32_t BufferSize(uint32_t group, uint32_t header, uint32_t width, uint32_t samples,
                    uint32_t ports) {
  return group * (header + (width / 8u) * samples * ports);
}

// P: the samples of the playback pattern, kept to 16 bits as the stored
// configurations were written against it.
uint32_t PatternSize(uint32_t ports, uint32_t group, uint32_t frame_size) {
  return (ports * group * frame_size) & 0xFFFFu;
}

bool DividesEvenly(uint32_t value, uint32_t divisor) {
  return divisor != 0 && value % divisor == 0;
}

bool Contains(const ByteList& bytes, uint16_t count, int32_t value) {
  for (size_t i = 0; i < count && i < sizeof(ByteList); ++i) {
    if (bytes[i] == value) return true;
  }
  return false;
}

bool ReadCaptureFormat1Data(const RuleChecker& check, const hixutil::Field& field,
                            CaptureFormat1Data* data) {
  ByteList b = {};
  if (!check.ListRead("vek_tx_transparent_data", 8, hixutil::ReadByteList(field, 8, b)))
    return false;
  data->skip = static_cast<uint16_t>(b[0] | b[1] << 8);
  data->group = static_cast<uint16_t>(b[2] | b[3] << 8);
  data->frame = uint32_t{b[4]} | uint32_t{b[5]} << 8 | uint32_t{b[6]} << 16 | uint32_t{b[7]} << 24;
  return true;
}

// The two values of a four-value list, read by parse_transparent_data_pair.
bool ReadPair(const RuleChecker& check, const char* key, const hixutil::Field& field,
              uint16_t* first, uint16_t* second) {
  return check.ListRead(key, 4, hixutil::parse_transparent_data_pair(4, field, first, second) == 0);
}

bool DeviceRuleHolds(const RuleChecker& check, const us_all_info& in) {
  return check.Equals("vek_device_id", in.vek_device_id, 1);
}

bool CaptureRulesHold(const RuleChecker& check, const us_all_info& in, const FormStruct& form) {
  return check.OneOf("vek_tx_data_format", in.vek_tx_data_format, {0, 1}) &&
         check.Equals("vek_tx_sample_width", in.vek_tx_sample_width, 16) &&
         check.NotZero("vek_tx_port_count", in.vek_tx_port_count) &&
         check.AtMost("vek_tx_port_count", in.vek_tx_port_count, form.num_of_mics, "mics") &&
         hixutil::match_form_factor_ids(check, in.vek_tx_ports, form.num_of_mics, form.mic_port_ids,
                                        std::size(form.mic_port_ids), "vek_tx_ports") == 0;
}

bool PlaybackRulesHold(const RuleChecker& check, const us_all_info& in, const FormStruct& form) {
  uint16_t frame_size = 0;
  uint16_t group = 0;
  return check.Equals("vek_rx_data_format", in.vek_rx_data_format, 1) &&
         check.OneOf("vek_rx_sample_rate", in.vek_rx_sample_rate, {96000, 192000}) &&
         check.Equals("vek_rx_frame_hdr_size", in.vek_rx_frame_hdr_size, 0) &&
         check.Equals("vek_rx_sample_width", in.vek_rx_sample_width, 16) &&
         check.NotZero("vek_rx_port_count", in.vek_rx_port_count) &&
         check.AtMost("vek_rx_port_count", in.vek_rx_port_count, form.num_of_speakers,
                      "speakers") &&
         hixutil::match_form_factor_ids(check, in.vek_rx_ports, form.num_of_speakers,
                                        form.speaker_port_ids, std::size(form.speaker_port_ids),
                                        "vek_rx_ports") == 0 &&
         check.Equals("vek_rx_transparent_data_size", in.vek_rx_transparent_data_size, 4) &&
         ReadPair(check, "vek_rx_transparent_data", in.vek_rx_transparent_data, &frame_size,
                  &group) &&
         check.InRange("vek_rx_transparent_data group", group, 1, 10) &&
         check.Equals("vek_rx_trasparent_data frame size", frame_size, in.vek_rx_port_data_size) &&
         check.Equals("vek_rx_pattern_size", in.vek_rx_pattern_size,
                      PatternSize(in.vek_rx_port_count, group, frame_size)) &&
         check.Equals("vek_rx_buf_size", in.vek_rx_buf_size,
                      BufferSize(group, in.vek_rx_frame_hdr_size, in.vek_rx_sample_width,
                                 in.vek_rx_port_data_size, in.vek_rx_port_count));
}

bool FrameFileRulesHold(const RuleChecker& check, const us_all_info& in) {
  return check.Holds("vek_frame_count", in.vek_frame_count == 0 || in.vek_frame_file[0] != '\0',
                     "0 since vek_frame_file is null", in.vek_frame_count) &&
         check.NoNegativeTriple("vek_fuzz_params", in.vek_fuzz_params);
}

bool DataFormat0RulesHold(const RuleChecker& check, const us_all_info& in,
                          const char* daemon_name) {
  uint16_t skip = 0;
  uint16_t group = 0;
  const bool common =
      check.Equals("vek_tx_sample_rate", in.vek_tx_sample_rate, 192000) &&
      check.Equals("vek_tx_port_data_size", in.vek_tx_port_data_size, 522) &&
      check.Equals("vek_tx_frame_hdr_size", in.vek_tx_frame_hdr_size, 0) &&
      check.Equals("vek_tx_transparent_data_size", in.vek_tx_transparent_data_size, 4) &&
      // The rules after an unread pair that do not read it still run when
      // every rule is evaluated.
      (ReadPair(check, "vek_tx_transparent_data", in.vek_tx_transparent_data, &skip, &group)
           ? check.InRange("vek_tx_transparent_data - group", group, 1, 10) &&
                 check.InRange("vek_tx_transparent_data - skip", skip, 1, 5) &&
                 check.EqualsComputed(
                     "vek_tx_buf_size", in.vek_tx_buf_size,
                     BufferSize(group, in.vek_tx_frame_hdr_size, in.vek_tx_sample_width,
                                in.vek_tx_port_data_size, in.vek_tx_port_count))
           : check.GoesOn()) &&
      check.NoNegativePair("vek_tamo_on_screen_size", in.vek_tamo_on_screen_size) &&
      check.NoNegativePair("vek_tamo_off_screen_size", in.vek_tamo_off_screen_size) &&
      check.OneOf("vek_event_type", in.vek_event_type, {0, 1, 2}) &&
      check.PortInRangeWhen("vek_tamo_event_out_port",
                            in.vek_tamo_on_screen_event_dest | in.vek_tamo_off_screen_event_dest,
                            in.vek_tamo_event_out_port);
  if (!common) return false;
  if (strcmp(daemon_name, "tamo") != 0) return true;

  // The tamo daemon detects idleness on one of its capture ports. The capture
  // rules that bound the port count by the microphones do not run without a
  // capture stream, so the count may be anything here.
  ByteList tx_ports = {};
  return check.ListRead("vek_tx_ports", in.vek_tx_port_count,
                        hixutil::ReadByteList(in.vek_tx_ports, in.vek_tx_port_count, tx_ports)) &&
         check.Holds("ps_idle_detect_port",
                     Contains(tx_ports, in.vek_tx_port_count, in.ps_idle_detect_port),
                     "match tx ports", in.ps_idle_detect_port);
}

bool GestureRulesHold(const RuleChecker& check, const us_all_info& in, uint16_t skip) {
  return check.PortInRangeWhen("vek_gesture_event_out_port", in.vek_gesture_event_dest,
                               in.vek_gesture_event_out_port) &&
         check.Matches("vek_gesture_skip", in.vek_gesture_skip, skip,
                       "to match skip in transparent data") &&
         check.Equals("vek_tx_sample_rate", in.vek_tx_sample_rate, 192000);
}

bool HoveringRulesHold(const RuleChecker& check, const us_all_info& in, uint16_t skip) {
  return check.PortInRangeWhen("vek_hovering_event_out_port", in.vek_hovering_event_dest,
                               in.vek_hovering_event_out_port) &&
         check.Matches("vek_hovering_skip", in.vek_hovering_skip, skip,
                       "to match skip in transparent data");
}

bool P2pRulesHold(const RuleChecker& check, const us_all_info& in, uint16_t skip) {
  return check.PortInRangeWhen("vek_p2p_event_out_port", in.vek_p2p_event_dest,
                               in.vek_p2p_event_out_port) &&
         check.OneOf("vek_p2p_device_uid", in.vek_p2p_device_uid, {0, 1, 2}) &&
         check.OneOf("vek_p2p_pattern_type", in.vek_p2p_pattern_type, {0, 1, 2}) &&
         check.Matches("vek_p2p_skip", in.vek_p2p_skip, skip, "to match skip in transparent data");
}

// The daemons with rules of their own under data format 1; any other name,
// "tamo" included, gets none.
struct DaemonRules {
  const char* daemon_name;
  bool (*hold)(const RuleChecker& check, const us_all_info& in, uint16_t skip);
};
constexpr DaemonRules kDataFormat1Daemons[] = {
    {"Gesture", GestureRulesHold},
    {"hovering", HoveringRulesHold},
    {"P2P", P2pRulesHold},
};

bool DataFormat1RulesHold(const RuleChecker& check, const us_all_info& in,
                          const char* daemon_name) {
  CaptureFormat1Data data = {};
  const bool common =
      check.OneOf("vek_tx_sample_rate", in.vek_tx_sample_rate, {192000, 96000}) &&
      check.Holds("vek_tx_port_data_size",
                  DividesEvenly(in.vek_tx_port_data_size,
                                static_cast<uint32_t>(in.vek_tx_sample_rate) / 1000u),
                  "to be devided without a remainder by vek_tx_sample_rate",
                  in.vek_tx_port_data_size) &&
      check.Equals("vek_tx_frame_hdr_size", in.vek_tx_frame_hdr_size, 12) &&
      check.Equals("vek_tx_transparent_data_size", in.vek_tx_transparent_data_size, 8) &&
      ReadCaptureFormat1Data(check, in.vek_tx_transparent_data, &data) &&
      check.InRange("vek_tx_transparent_data - skip", data.skip, 1, 5) &&
      check.Matches("vek_tx_transparent_data - frame", data.frame, in.vek_tx_port_data_size,
                    "match vek_tx_port_data_size") &&
      check.InRange("vek_tx_transparent_data - group", data.group, 1, 10) &&
      check.EqualsComputed("vek_tx_buf_size", in.vek_tx_buf_size,
                           BufferSize(data.group, in.vek_tx_frame_hdr_size, in.vek_tx_sample_width,
                                      data.frame, in.vek_tx_port_count));
  if (!common) return false;
  for (const DaemonRules& rules : kDataFormat1Daemons) {
    if (strcmp(daemon_name, rules.daemon_name) == 0) return rules.hold(check, in, data.skip);
  }
  return true;
}

// The rule groups in the order in which they run, each with whether it
// applies. Validation stops at the first group that fails; the evaluation of
// every rule runs them all.
bool GroupsHold(const RuleChecker& check, const us_all_info& in, const FormStruct& form,
                const char* daemon_name) {
  // The capture data-format rules run whatever use_tx says: without a capture
  // stream they fail on its missing sample rate.
  const bool format0 = in.vek_tx_data_format == 0;
  struct Group {
    bool applies;
    bool (*holds)(const RuleChecker&, const us_all_info&, const FormStruct&, const char*);
  };
  const Group kGroups[] = {
      {true, [](const RuleChecker& c, const us_all_info& i, const FormStruct&,
                const char*) { return DeviceRuleHolds(c, i); }},
      {in.use_tx != 0, [](const RuleChecker& c, const us_all_info& i, const FormStruct& f,
                          const char*) { return CaptureRulesHold(c, i, f); }},
      {in.use_rx != 0, [](const RuleChecker& c, const us_all_info& i, const FormStruct& f,
                          const char*) { return PlaybackRulesHold(c, i, f); }},
      {true, [](const RuleChecker& c, const us_all_info& i, const FormStruct&,
                const char*) { return FrameFileRulesHold(c, i); }},
      {format0, [](const RuleChecker& c, const us_all_info& i, const FormStruct&,
                   const char* d) { return DataFormat0RulesHold(c, i, d); }},
      {!format0, [](const RuleChecker& c, const us_all_info& i, const FormStruct&,
                    const char* d) { return DataFormat1RulesHold(c, i, d); }},
  };
  bool holds = true;
  for (const Group& group : kGroups) {
    if (!group.applies || group.holds(check, in, form, daemon_name)) continue;
    holds = false;
    if (!check.GoesOn()) break;
  }
  return holds && !check.Failed();
}

}  // namespace

int vek_validation_cfg_file(char const* cfg_file_name, char const* daemon_name,
                            us_all_info const* info, FormStruct const* form) {
  if (cfg_file_name == nullptr || info == nullptr) return -1;
  if (daemon_name == nullptr || form == nullptr) return -1;
  return GroupsHold(RuleChecker(cfg_file_name), *info, *form, daemon_name) ? 0 : 1;
}

namespace hixutil {

int EvaluateEveryRule(const char* cfg_file_name, const char* daemon_name, const us_all_info* info,
                      const FormStruct* form, RuleFailureSink sink, void* ctx) {
  if (cfg_file_name == nullptr || info == nullptr) return -1;
  if (daemon_name == nullptr || form == nullptr) return -1;
  return GroupsHold(RuleChecker(cfg_file_name, sink, ctx), *info, *form, daemon_name) ? 0 : 1;
}

}  // namespace hixutil
