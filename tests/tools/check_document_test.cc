// hixutil-check's rules, as the JSON and SARIF documents name them, and
// the URI of a file in a SARIF result.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tools/check/document.h"
#include "tools/check/report.h"

namespace {

TEST(CheckDocumentTest, EveryRuleHasAnIdOfItsOwn) {
  std::set<std::string> ids;
  for (const check::RuleInfo& rule : check::Rules()) {
    const std::string id = rule.id;
    SCOPED_TRACE(id);
    // The second member of insert's result is false when the set already holds the id, so a
    // repeated id fails at its later rule.
    EXPECT_TRUE(ids.insert(id).second) << "given twice";
    EXPECT_EQ(id.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos);
    EXPECT_FALSE(std::string(rule.description).empty());
  }
  // Compares addresses, not contents: Describe must return a reference to the table's own entry
  // rather than a copy, and kUnreadable must stay first in Rules().
  EXPECT_EQ(&check::Describe(check::Rule::kUnreadable), &*check::Rules().begin());
  EXPECT_STREQ(check::Describe(check::Rule::kDataDir).id, "data-dir");
  EXPECT_STREQ(check::Describe(check::Rule::kNumberNotAsWritten).id, "number-not-as-written");
}

TEST(CheckDocumentTest, StopsIsTheTextsEnd) {
  check::FileReport report("a.cfg", "configuration", 0);
  check::Diagnostic d = check::At(check::Rule::kValidation, 3, true, "vek_device_id",
                                  "vek_device_id: expected 1, actual 2");
  d.stops = true;
  report.Keep(d);
  // No stop is set on this one, so its text must come back without the suffix that the first
  // gains.
  report.Add(check::Rule::kValidation, 4, true, "vek_maxZ", "vek_maxZ: x");
  ASSERT_EQ(report.diagnostics.size(), 2u);
  EXPECT_EQ(report.diagnostics[0].text, "vek_device_id: expected 1, actual 2; start-up stops here");
  EXPECT_EQ(report.diagnostics[1].text, "vek_maxZ: x");
  const std::string json = check::JsonReport(report);
  // One search string spans four adjacent members, so it also fixes their order and spacing. Both
  // values are null although the text names 1 and 2, since the diagnostic was never given them
  // apart from its text.
  EXPECT_NE(
      json.find("\"rule\": \"validation\", \"expected\": null, \"actual\": null, \"stops\": true"),
      std::string::npos)
      << json;
}

TEST(CheckDocumentTest, FileUris) {
  const struct {
    const char* path;
    const char* uri;
  } rows[] = {
      {"/tmp/a.cfg", "file:///tmp/a.cfg"},
      {"examples/broken/typo_key.cfg", "examples/broken/typo_key.cfg"},
      {"/data/my dir/x~y_z-1.cfg", "file:///data/my%20dir/x~y_z-1.cfg"},
      {"a:b.cfg", "a%3Ab.cfg"},
      {"100%.cfg", "100%25.cfg"},
      {"caf\xc3\xa9/\xff\x1b[2J#?", "caf%C3%A9/%FF%1B%5B2J%23%3F"},
  };
  for (const auto& row : rows) EXPECT_EQ(check::FileUri(row.path), row.uri) << row.path;
}

}  // namespace
