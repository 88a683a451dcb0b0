/*
 * Checks how display options are read from and written to JSON, and how resolvedExpandedHunks
 * turns the expandUnchanged flag and the expandedHunks map into one setting. Many decoding cases
 * add one member to a common set of required ones, so a failure points at that member.
 */
#include "TolverDiffs/DisplayOptions.h"

#include "TolverDiffs/DiffJson.h"

#include <gtest/gtest.h>

using namespace TolverDiffs;
using platform::decodeJson;
using platform::encodeJson;
using platform::JsonError;

namespace {
// Left without its closing brace on purpose: a user adds "}" or calls withMember, which appends
// one more member and then closes the object.
const std::string kBase =
    R"({"diffStyle":"split","themeType":"dark","disableFileHeader":true,"expandUnchanged":false,"hunkSeparators":"line-info")";
std::string withMember(const std::string& member) { return kBase + "," + member + "}"; }
}  // namespace

TEST(DisplayOptions, DecodeRequiredAndOptionalMembers) {
  auto o = decodeJson<BaseDiffOptions>(kBase + "}");
  EXPECT_EQ(o.diffStyle, DiffStyle::split);
  EXPECT_FALSE(o.theme);
  EXPECT_EQ(o.themeType, ThemeTypes::dark);
  EXPECT_TRUE(o.disableFileHeader);
  EXPECT_FALSE(o.expandUnchanged);
  EXPECT_EQ(o.hunkSeparators, HunkSeparators::lineInfo);
  EXPECT_FALSE(o.expandedHunks);

  // Same members as kBase except hunkSeparators, which shows that this one is required.
  EXPECT_THROW(decodeJson<BaseDiffOptions>(
                   R"({"diffStyle":"split","themeType":"dark","disableFileHeader":true,"expandUnchanged":false})"),
               JsonError);
  EXPECT_FALSE(decodeJson<BaseDiffOptions>(withMember(R"("theme":null)")).theme);
}

TEST(DisplayOptions, ThemeAndEnumerationForms) {
  struct Case {
    std::string member;
    std::optional<ThemeSpec> theme;  // nothing: must fail
  };
  const Case cases[] = {
      {R"("theme":"github-dark")", ThemeSpec::named("github-dark")},
      {R"("theme":{"dark":"d","light":"l"})", ThemeSpec::pair({"d", "l"})},
      {R"("theme":{"dark":"d"})", std::nullopt},
      {R"("theme":3)", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.theme) EXPECT_EQ(decodeJson<BaseDiffOptions>(withMember(c.member)).theme, c.theme) << c.member;
    else EXPECT_THROW(decodeJson<BaseDiffOptions>(withMember(c.member)), JsonError) << c.member;
  }
  std::string camel = kBase;
  camel.replace(camel.find("line-info"), 9, "lineInfo");
  EXPECT_THROW(decodeJson<BaseDiffOptions>(camel + "}"), JsonError);
  EXPECT_EQ(hunkSeparatorsFromRaw("line-info-basic"), HunkSeparators::lineInfoBasic);
  // The lookups from raw values match case exactly and report an unknown value by an empty result,
  // not by throwing.
  EXPECT_FALSE(diffStyleFromRaw("Split"));
  EXPECT_FALSE(themeTypesFromRaw(""));
}

TEST(DisplayOptions, EncodeAndExpandedHunks) {
  BaseDiffOptions o;
  // Sorted keys give a fixed text to compare with. The unset theme and expandedHunks are left out
  // of it.
  EXPECT_EQ(encodeJson(o, {.sortedKeys = true}),
            R"({"diffStyle":"unified","disableFileHeader":false,"expandUnchanged":false,"hunkSeparators":"simple","themeType":"system"})");
  o.theme = ThemeSpec::pair({"d", "l"});
  o.expandedHunks = std::map<std::int64_t, IntRange>{{2, {10, 25}}};
  auto back = decodeJson<BaseDiffOptions>(encodeJson(o));
  EXPECT_EQ(back, o);
  EXPECT_EQ(hashValue(o), hashValue(back));

  // The first range ends before it starts, and the second key is not an integer.
  EXPECT_THROW(decodeJson<BaseDiffOptions>(withMember(R"("expandedHunks":{"1":[5,4]})")), JsonError);
  EXPECT_THROW(decodeJson<BaseDiffOptions>(withMember(R"("expandedHunks":{"x":[1,4]})")), JsonError);

  auto resolved = o.resolvedExpandedHunks();
  ASSERT_EQ(resolved.kind, ExpandedHunks::Kind::map);
  // A range becomes its length, revealed from the start of the fold: {10, 25} gives 25 - 10 = 15
  // from the start and 0 from the end.
  EXPECT_EQ(resolved.regions, (std::map<std::int64_t, HunkExpansionRegion>{{2, {15, 0}}}));
  o.expandUnchanged = true;
  EXPECT_EQ(o.resolvedExpandedHunks(), resolved);  // the map wins
  // Without a map the flag alone decides between all and none.
  o.expandedHunks.reset();
  EXPECT_EQ(o.resolvedExpandedHunks(), ExpandedHunks::all());
  o.expandUnchanged = false;
  EXPECT_EQ(o.resolvedExpandedHunks(), ExpandedHunks::none());
  o.expandUnchanged = true;
  // An empty map still counts as a map and wins over the flag, so the result is not "all".
  o.expandedHunks = std::map<std::int64_t, IntRange>{};
  EXPECT_EQ(o.resolvedExpandedHunks(), ExpandedHunks::map({}));
  // Lengths again: 9 - 5 = 4, and the empty range {3, 3} gives 0.
  o.expandedHunks = std::map<std::int64_t, IntRange>{{0, {5, 9}}, {1, {3, 3}}};
  EXPECT_EQ(o.resolvedExpandedHunks().regions, (std::map<std::int64_t, HunkExpansionRegion>{{0, {4, 0}}, {1, {0, 0}}}));
}
