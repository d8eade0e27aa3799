// Validation is exported and may be handed any record and any form factor,
// not only parsed ones: it reads nothing past them and changes neither.

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "hixutil/validation.h"
#include "support/log_capture.h"
#include "validation_cases.h"

namespace hixutil_validation_test {
namespace {

using hixutil_test::LogCapture;

// Fills every byte of a text field with `pattern`, repeated, and no NUL.
template <size_t N>
void FillWithoutNul(char (&field)[N], const std::string& pattern) {
  for (size_t i = 0; i < N; ++i) field[i] = pattern[i % pattern.size()];
}

// A form factor followed by memory that a lookup past its arrays would read:
// the entry right behind the speaker ids holds a port a rule asks for.
struct GuardedForm {
  FormStruct form;
  int32_t after[1024];
};
static_assert(offsetof(GuardedForm, after) == sizeof(FormStruct), "no gap after the form factor");

TEST(ValidationSafetyTest, FormFactorCountsBeyondTheArrays) {
  auto guarded = std::make_unique<GuardedForm>();
  guarded->form = ReferenceForm();
  guarded->form.num_of_mics = 1000;
  guarded->form.num_of_speakers = 1000;
  for (int32_t& v : guarded->after) v = 77;
  us_all_info info = Format0Record();
  LogCapture log;

  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, "tamo", &info, &guarded->form), 0);
  SetText(info.vek_rx_ports, "5,77");
  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, "tamo", &info, &guarded->form), 1);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{Report("vek_rx_ports", "match form factor ids", "77")});
}

TEST(ValidationSafetyTest, MicrophoneLookupStopsAtTenEntries) {
  // Entry 10 of the microphone ids would be the speaker count.
  FormStruct form = ReferenceForm();
  form.num_of_mics = 11;
  form.num_of_speakers = 99;
  us_all_info info = Format0Record();
  SetText(info.vek_tx_ports, "1,99");
  LogCapture log;
  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, "tamo", &info, &form), 1);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{Report("vek_tx_ports", "match form factor ids", "99")});
}

TEST(ValidationSafetyTest, FormFactorOfThousandsOnTheHeap) {
  // Exactly sized, so that AddressSanitizer sees any read past the arrays.
  auto form = std::make_unique<FormStruct>(ReferenceForm());
  form->num_of_mics = 1000;
  form->num_of_speakers = 1000;
  auto info = std::make_unique<us_all_info>(Format0Record());
  SetText(info->vek_tx_ports, "1,2,3,4,5");
  info->ps_idle_detect_port = 1;
  LogCapture log;
  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, "tamo", info.get(), form.get()), 1);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{Report("vek_tx_ports", "match form factor ids", "5")});
}

TEST(ValidationSafetyTest, TextFieldsWithoutNulAreReadTo255Characters) {
  for (const char* daemon : {"tamo", "Gesture"}) {
    SCOPED_TRACE(daemon);
    auto info = std::make_unique<us_all_info>(Format0Record());
    FillWithoutNul(info->vek_tx_ports, "1,2,");
    FillWithoutNul(info->vek_tx_transparent_data, "3,0,2,0,");
    FillWithoutNul(info->vek_rx_ports, "5,6,");
    FillWithoutNul(info->vek_rx_transparent_data, "100,0,3,0,");
    FillWithoutNul(info->vek_frame_file, "frames");
    FillWithoutNul(info->vek_fuzz_params, "1,2,3,");
    FillWithoutNul(info->vek_tamo_on_screen_size, "100,200,");
    FillWithoutNul(info->vek_tamo_off_screen_size, "0,");
    info->vek_frame_count = 3;
    const FormStruct form = ReferenceForm();
    LogCapture log;
    EXPECT_EQ(vek_validation_cfg_file(kCfgFile, daemon, info.get(), &form), 0);
    EXPECT_TRUE(log.lines().empty());
  }
}

TEST(ValidationSafetyTest, TextWithoutNulIsReportedCutTo255Characters) {
  auto info = std::make_unique<us_all_info>(Format0Record());
  FillWithoutNul(info->vek_fuzz_params, "1,-2,3 ");
  std::string shown;
  for (size_t i = 0; i < 255; ++i) shown += info->vek_fuzz_params[i];
  const FormStruct form = ReferenceForm();
  LogCapture log;
  EXPECT_EQ(vek_validation_cfg_file(kCfgFile, "tamo", info.get(), &form), 1);
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{Report("vek_fuzz_params", "be positive or 0", shown)});
}

// True for the lines validation may log: one report, or the list reader's.
bool IsValidationLine(const std::string& line) {
  return line.rfind("W/: Cfg file: a.cfg for parameter ", 0) == 0 ||
         line.rfind("E/hix_util: hix_util_parse_string2array: ", 0) == 0;
}

// Validates `info` and `form` for every daemon name and checks that the
// outcome is a plain result with at most one report, and that neither record
// changed. Both are exactly sized heap blocks, so AddressSanitizer catches a
// read past either.
void ValidateAnything(const us_all_info& info, const FormStruct& form) {
  auto in = std::make_unique<us_all_info>();
  auto ff = std::make_unique<FormStruct>();
  memcpy(in.get(), &info, sizeof(info));
  memcpy(ff.get(), &form, sizeof(form));
  for (const char* daemon : {"tamo", "Gesture", "hovering", "P2P", "tester"}) {
    LogCapture log;
    const int result = vek_validation_cfg_file(kCfgFile, daemon, in.get(), ff.get());
    ASSERT_TRUE(result == 0 || result == 1) << result;
    const std::vector<std::string> lines = log.lines();
    ASSERT_LE(lines.size(), 2u);
    ASSERT_EQ(result == 0, lines.empty());
    for (const std::string& line : lines) ASSERT_TRUE(IsValidationLine(line)) << line;
    ASSERT_EQ(memcmp(in.get(), &info, sizeof(info)), 0);
    ASSERT_EQ(memcmp(ff.get(), &form, sizeof(form)), 0);
  }
}

TEST(ValidationSafetyTest, RecordsOfGarbageBytes) {
  std::mt19937 random(20240601);
  std::uniform_int_distribution<int> byte(1, 255);  // never a NUL
  for (int round = 0; round < 500; ++round) {
    us_all_info info;
    FormStruct form;
    auto* in = reinterpret_cast<unsigned char*>(&info);
    auto* ff = reinterpret_cast<unsigned char*>(&form);
    for (size_t i = 0; i < sizeof(info); ++i) in[i] = static_cast<unsigned char>(byte(random));
    for (size_t i = 0; i < sizeof(form); ++i) ff[i] = static_cast<unsigned char>(byte(random));
    ASSERT_NO_FATAL_FAILURE(ValidateAnything(info, form)) << "round " << round;
  }
}

TEST(ValidationSafetyTest, ValidRecordsWithGarbageSprinkledIn) {
  // Starting from valid records and spoiling a few bytes at a time reaches
  // the later rules, which records of pure garbage seldom do. The spoiled
  // bytes are digits, commas, signs and blanks as often as anything else.
  const std::string list_bytes = "0123456789,,,-  ";
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(1, 255);
  for (int round = 0; round < 4000; ++round) {
    us_all_info info = round % 2 == 0 ? Format0Record() : Format1Record();
    FormStruct form = ReferenceForm();
    auto* in = reinterpret_cast<unsigned char*>(&info);
    auto* ff = reinterpret_cast<unsigned char*>(&form);
    const int spoiled = 1 + static_cast<int>(random() % 8);
    for (int k = 0; k < spoiled; ++k) {
      const bool in_form = random() % 8 == 0;
      const size_t at = random() % (in_form ? sizeof(form) : sizeof(info));
      const unsigned char value =
          random() % 2 == 0 ? static_cast<unsigned char>(byte(random))
                            : static_cast<unsigned char>(list_bytes[random() % list_bytes.size()]);
      (in_form ? ff : in)[at] = value;
    }
    ASSERT_NO_FATAL_FAILURE(ValidateAnything(info, form)) << "round " << round;
  }
}

}  // namespace
}  // namespace hixutil_validation_test
