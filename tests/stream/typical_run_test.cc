// A tamo daemon's stream set-up from the reference device's files: parse the
// form factor and the configuration, set up both streams, ask where the
// microphones and speakers sit, load the pattern.

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "config/layout.h"
#include "hixutil/config.h"
#include "hixutil/stream.h"
#include "platform/display/display_control.h"
#include "platform/hix/hix_control.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

bool Parse(const char* path, us_all_info* info) {
  FILE* f = fopen(path, "r");
  // The file is closed whether or not parsing succeeded. A return of -1 is the one value taken as
  // failure; any other result counts as a parsed file.
  if (f == nullptr) return false;
  bool ok = hix_util_parse_cfg_file(f, info) != -1;
  fclose(f);
  return ok;
}

TEST(TypicalRunTest, TamoOnTheReferenceDevice) {
  hixutil::ResetLayoutForTesting();
  hixutil::hix::Reset();
  // These two numbers come back as x_max and y_max in the transmit record checked below.
  hixutil::SetDisplaySizeForTesting(1080, 2340);
  hixutil_test::LogCapture log;
  us_all_info scratch;
  // The struct filled here is not read again. The microphone and speaker queries further down take
  // no struct either, so the positions they report must come from what parsing keeps outside it.
  ASSERT_TRUE(Parse(HIXUTIL_FIXTURES "/form_factor.cfg", &scratch));
  us_all_info info;
  ASSERT_TRUE(Parse(HIXUTIL_FIXTURES "/tamo.cfg", &info));
  // Drops whatever parsing logged, so that the empty log expected below speaks for the two stream
  // set-ups alone.
  log.clear();

  char client[] = "tamo";
  ASSERT_EQ(hix_util_tx_config(&info, client), 0);
  ASSERT_EQ(hix_util_rx_config(&info, client), 0);
  EXPECT_TRUE(log.lines().empty());

  const hixutil::hix::SeenTx tx = hixutil::hix::LastTx();
  EXPECT_EQ(tx.record.vek_device_id, 1);
  EXPECT_EQ(tx.record.vek_tx_sample_rate, 192000);
  EXPECT_EQ(tx.record.vek_tx_port_count, 2);
  EXPECT_EQ(Bytes(tx.record.vek_tx_ports, tx.record.vek_tx_ports + 2), (Bytes{1, 2}));
  EXPECT_EQ(tx.record.vek_tx_buf_size, 4176);
  EXPECT_EQ(tx.transparent_data, (Bytes{3, 0, 2, 0}));
  EXPECT_EQ(tx.record.x_max, 1080);
  EXPECT_EQ(tx.record.y_max, 2340);
  EXPECT_EQ(tx.record.z_max, 100);
  EXPECT_EQ(tx.record.vek_event_type, 1);
  const hixutil::hix::SeenRx rx = hixutil::hix::LastRx();
  EXPECT_EQ(rx.record.vek_rx_data_format, 1);
  EXPECT_EQ(Bytes(rx.record.vek_rx_ports, rx.record.vek_rx_ports + 2), (Bytes{5, 6}));
  EXPECT_EQ(rx.record.vek_rx_buf_size, 1200);
  EXPECT_EQ(rx.transparent_data, (Bytes{100, 0, 3, 0}));

  // The same array serves both queries, so the microphone values must be checked before the
  // speaker call overwrites them.
  float coords[3] = {};
  ASSERT_EQ(hix_util_get_mic_config(1, coords), 0);
  EXPECT_EQ(coords[0], 68.5f);
  EXPECT_EQ(coords[1], 0.0f);
  ASSERT_EQ(hix_util_get_speaker_config(1, coords), 0);
  EXPECT_EQ(coords[0], 34.0f);
  EXPECT_EQ(coords[1], 152.0f);
  EXPECT_EQ(coords[2], 0.0f);

  // The configuration names a text pattern of 600 samples.
  hixutil_test::TempDir dir;
  std::string numbers;
  // One number per line, from -300 for i = 0 up to 299 for i = 599; the first and last are checked
  // after the read.
  for (int i = 0; i < 600; ++i) numbers += std::to_string(i - 300) + "\n";
  dir.write(info.vek_rx_pattern, numbers);
  std::vector<int16_t> pattern(600, 0);
  std::string pattern_dir = dir.path() + "/";
  // The length is given in bytes, not samples: 600 samples of two bytes make 1200, the receive
  // buffer size expected above.
  ASSERT_EQ(hix_util_read_pattern(reinterpret_cast<unsigned char*>(pattern.data()),
                                  pattern.size() * sizeof(int16_t), &info, &pattern_dir[0]),
            0);
  EXPECT_EQ(pattern.front(), -300);
  EXPECT_EQ(pattern.back(), 299);
}

}  // namespace
