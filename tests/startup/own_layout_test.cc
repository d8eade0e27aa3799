// The internal core on a caller's own form factor and port tables: parsing,
// form-factor loading, stream set-up and the position queries write and read
// only what they are given, and the process's layout stays as it was.

#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "config/layout.h"
#include "config/parse.h"
#include "startup/startup.h"
#include "stream/setup.h"
#include "support/temp_dir.h"

namespace {

bool IsZero(const void* p, size_t size) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < size; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

void ExpectProcessLayoutUntouched() {
  EXPECT_TRUE(IsZero(&form_factor, sizeof(form_factor)));
  EXPECT_TRUE(IsZero(tx_port_ids, sizeof(tx_port_ids)));
  EXPECT_TRUE(IsZero(rx_port_ids, sizeof(rx_port_ids)));
  EXPECT_EQ(tx_port_count, 0);
  EXPECT_EQ(rx_port_count, 0);
}

// The speaker is on port 0, the id that an unset port table holds.
const char kFormFactor[] =
    "num_of_mics [2]\n"
    "mic_info1 [3, 1.5, 2.5]\n"
    "mic_info2 [7, -4, 8]\n"
    "num_of_speakers [1]\n"
    "speaker_info1 [0, 9, 10]\n";

TEST(OwnLayoutTest, FormFactorParseAndQueriesUseTheGivenLayout) {
  hixutil_test::TempDir dir;
  hixutil::LayoutStorage own;
  hixutil::Layout layout = own.view();
  ASSERT_EQ(hixutil::ParseFormFactor(dir.write("ff.cfg", kFormFactor).c_str(), layout.form), 0);
  EXPECT_EQ(own.form.num_of_mics, 2);
  EXPECT_EQ(own.form.mic_port_ids[1], 7);

  // A form-factor key in a configuration amends the given form factor only.
  us_all_info info;
  FILE* cfg = fopen(dir.write("d.cfg",
                              "vek_tx_sample_rate [192000]\nvek_tx_port_count [2]\n"
                              "vek_tx_ports [7, 3]\nmic_info2 [7, -4, 11]\n")
                        .c_str(),
                    "r");
  ASSERT_NE(cfg, nullptr);
  EXPECT_NE(hixutil::ParseConfig(cfg, &info, layout.form), -1);
  fclose(cfg);
  EXPECT_EQ(own.form.mic_coords[1][1], 11.0f);

  char client[] = "own";
  ASSERT_EQ(hixutil::TxConfig(layout, &info, client), 0);
  EXPECT_EQ(own.tx_count, 2);
  float at[3] = {};
  ASSERT_EQ(hixutil::MicPosition(layout, 1, at), 0);
  EXPECT_EQ(at[0], 1.5f);
  EXPECT_EQ(at[1], 2.5f);
  ASSERT_EQ(hixutil::MicPosition(layout, 0, at), 0);
  EXPECT_EQ(at[1], 11.0f);
  EXPECT_EQ(hixutil::SpeakerPosition(layout, 0, at), -1);  // no RX stream in this layout

  ExpectProcessLayoutUntouched();
  EXPECT_EQ(hix_util_get_mic_config(0, at), -1);
}

TEST(OwnLayoutTest, FillsWriteTheGivenFormFactor) {
  FormStruct form = {};
  char mic[] = "4, 1, 2";
  char speaker[] = "6, 3, 4";
  EXPECT_EQ(hixutil::FillMicEntry(&form, 9, mic), 1);
  EXPECT_EQ(hixutil::FillSpeakerEntry(&form, 3, speaker), 1);
  EXPECT_EQ(form.mic_port_ids[9], 4);
  EXPECT_EQ(form.speaker_coords[3][1], 4.0f);
  EXPECT_EQ(hixutil::FillMicEntry(&form, 10, mic), -1);
  ExpectProcessLayoutUntouched();
}

TEST(OwnLayoutTest, AMissingFormFactorClearsTheGivenOneOnly) {
  FormStruct form;
  memset(&form, 0x7f, sizeof(form));
  EXPECT_EQ(hixutil::ParseFormFactor(nullptr, &form), -1);
  EXPECT_TRUE(IsZero(&form, sizeof(form)));
  ExpectProcessLayoutUntouched();
}

}  // namespace
