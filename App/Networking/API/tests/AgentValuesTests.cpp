/*
 * Turns JSON text into the agent's value types and compares the results with values built by hand.
 * JSON values come first, since profiles keep their settings as such values; then come profiles,
 * the reply structs and the display name of a plan, which is tested without decoding. Most checks
 * rest on the operator== of these types, so equality and hashing have tests of their own.
 * Malformed input is expected to throw platform::JsonError. The tests share no state and can run
 * in any order.
 */
#include "App/Networking/API/AgentValues.h"
#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Json.h"

#include <cmath>
#include <limits>
#include <unordered_set>

#include <gtest/gtest.h>

using namespace orvek;

namespace orvek {
namespace {

using DrevanWire::APIWireDecoding;

// T appears only in the return type, so each call has to name it. Lists use the same helper, as
// with std::vector<DrevanProfile>.
template <class T>
T decode(std::string_view json) {
  return APIWireDecoding::decode<T>(json);
}

TEST(AgentValuesJSON, DecodesEachCaseByTheFirstRuleThatFits) {
  using K = JSONValue::Kind;
  struct Case {
    const char* json;
    K kind;
  };
  // Integers are tried before doubles and judged by value, not by spelling, so 3.0 and -0 are
  // integers. 1e300 is whole and 18446744073709551615 is 2^64 - 1, but neither fits a signed
  // 64-bit integer, so both become numbers. A quoted "true" stays a string.
  const Case cases[] = {
      {"null", K::null},     {"true", K::boolean},   {"false", K::boolean}, {"3", K::integer},
      {"-0", K::integer},    {"3.0", K::integer},    {"3.5", K::number},    {"1e300", K::number},
      {"18446744073709551615", K::number},           {R"("true")", K::string}, {"[]", K::array},
      {"{}", K::object},     {R"([1,"a",null,{"b":[true]}])", K::array},
  };
  for (const auto& c : cases) EXPECT_EQ(decode<JSONValue>(c.json).kind(), c.kind) << c.json;

  auto nested = decode<JSONValue>(R"({"a":[1,2.5,"x",null,false],"b":{"c":{}}})");
  EXPECT_EQ(nested, (JSONValue(JSONValue::Object{
                        {"a", JSONValue::Array{JSONValue(1), JSONValue(2.5), JSONValue("x"), JSONValue(), JSONValue(false)}},
                        {"b", JSONValue::Object{{"c", JSONValue::Object{}}}}})));
  // This is 2^53 + 1, the smallest positive integer a double cannot hold; a detour through double
  // would give 9007199254740992.
  EXPECT_EQ(*decode<JSONValue>("9007199254740993").intValue(), 9007199254740993LL) << "integers stay exact";
}

TEST(AgentValuesJSON, EqualityAndHashFollowTheValue) {
  auto a = decode<JSONValue>(R"({"x":1,"y":[true,"s"]})");
  // The same members in another order: equality must ignore it, and then the hash must too. The
  // order of array elements does count, as the [1,2] check below shows.
  auto b = decode<JSONValue>(R"({"y":[true,"s"],"x":1})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashValue(), b.hashValue());

  EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
  // The two zeros differ in their sign bit yet compare equal, so hashing the raw bits would break
  // the rule that equal values have equal hashes.
  EXPECT_EQ(JSONValue(0.0).hashValue(), JSONValue(-0.0).hashValue());
  const JSONValue nan(std::numeric_limits<double>::quiet_NaN());
  // Written with == on purpose, since EXPECT_NE would test operator!= instead.
  EXPECT_FALSE(nan == nan);
  EXPECT_NE(JSONValue(1), JSONValue(1.0)) << "an int and a double are different cases";
  EXPECT_NE(JSONValue(true), JSONValue(1));
  EXPECT_NE(JSONValue(), JSONValue(false));
  EXPECT_NE(decode<JSONValue>("[1,2]"), decode<JSONValue>("[2,1]"));

  // Six values go in and five stay: a and b are equal, while integer 0, double 0.0 and null remain
  // three separate entries.
  std::unordered_set<JSONValue> set{a, b, JSONValue("x"), JSONValue(std::int64_t{0}), JSONValue(0.0), JSONValue()};
  EXPECT_EQ(set.size(), 5u);
}

TEST(AgentValuesJSON, EncodesEveryCase) {
  const char* texts[] = {"null", "true", "-12", "2.5", R"("a\"b")", "[]", "{}", R"({"a":[1,{"b":null}],"c":"d"})"};
  for (const char* t : texts) {
    auto value = decode<JSONValue>(t);
    // The first check compares parsed forms, so the encoder may choose its own spacing. The second
    // proves that the value, including its kind, survives the round trip.
    EXPECT_EQ(platform::parseJson(encodeJSONValue(value)), platform::parseJson(t)) << t;
    EXPECT_EQ(decode<JSONValue>(encodeJSONValue(value)), value) << t;
  }
  // JSON has no way to write infinity, so encoding must fail instead of producing text that no
  // parser accepts.
  EXPECT_THROW(encodeJSONValue(JSONValue(std::numeric_limits<double>::infinity())), platform::JsonError);
}

TEST(AgentValuesProfile, MetadataAndSettings) {
  struct Case {
    const char* json;
    DrevanProfile expected;
  };
  // "model" and "thinking_level" fill their own members and also stay in settings. A value of the
  // wrong type leaves its member at the default but is kept in settings: model 5 gives an empty
  // model and a setting of 5, and a null thinking_level is kept as null. Reserved keys never reach
  // settings, so the last row keeps only "tools".
  const Case cases[] = {
      {R"({"name":"fast"})", {"fast", false, false, "", "", {}}},
      {R"({"name":"p","default":true,"builtin":true,"model":"m","thinking_level":"high"})",
       {"p", true, true, "m", "high", {{"model", JSONValue("m")}, {"thinking_level", JSONValue("high")}}}},
      {R"({"name":"p","default":"true","builtin":1,"model":5,"thinking_level":null})",
       {"p", false, false, "", "", {{"model", JSONValue(5)}, {"thinking_level", JSONValue()}}}},
      {R"({"name":"p","project":"x","voice_prompt":"v","user_edited":true,"profile":"q","default":false,"tools":["a"]})",
       {"p", false, false, "", "", {{"tools", JSONValue(JSONValue::Array{JSONValue("a")})}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode<DrevanProfile>(c.json), c.expected) << c.json;

  // The name is the one key that must be there as a string; a null or numeric name is refused,
  // where other mistyped keys are tolerated.
  const char* bad[] = {R"({})", R"({"name":null})", R"({"name":3})", "[]"};
  for (const char* b : bad) EXPECT_THROW(decode<DrevanProfile>(b), platform::JsonError) << b;
  // EXPECT_THROW would not expose the error's fields, hence the try block. One nameless profile
  // fails the whole list, and the path [1] is the zero-based index of the second entry.
  try {
    decode<std::vector<DrevanProfile>>(R"([{"name":"a"},{"model":"m"}])");
    ADD_FAILURE() << "a list with a nameless profile decodes";
  } catch (const platform::JsonError& e) {
    EXPECT_EQ(e.kind(), platform::JsonError::Kind::dataCorrupted);
    EXPECT_EQ(e.description(), "profile without a name");
    EXPECT_EQ(e.codingPath(), "[1]");
  }

  // The comparison includes the order of the keys. "model" and "thinking_level" are not among
  // them, which is why they remain in settings.
  EXPECT_EQ(DrevanProfile::reservedKeys(),
            (std::vector<std::string_view>{"name", "default", "builtin", "user_edited", "project", "voice_prompt",
                                           "profile"}));
  auto a = decode<DrevanProfile>(R"({"name":"p","x":{"a":1,"b":2}})");
  auto b = decode<DrevanProfile>(R"({"x":{"b":2,"a":1},"name":"p"})");
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<DrevanProfile>{}(a), std::hash<DrevanProfile>{}(b));
  // Changing one setting must break equality, although the name and the flags still match.
  b.settings["x"] = JSONValue(1);
  EXPECT_NE(a, b);
}

TEST(AgentValuesReplies, DefaultsRequiredKeysAndDates) {
  // A failed listing carries only an error, so the other members must be optional and the reply
  // still decodes.
  auto listing = decode<ListDirectoryResponse>(R"({"error":"no such directory"})");
  EXPECT_EQ(listing, (ListDirectoryResponse{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                            std::nullopt, "no such directory"}));
  // A null git_worktree_root and an absent git_head_subject both end up as nullopt. The line break
  // inside the raw string is plain JSON whitespace.
  auto full = decode<ListDirectoryResponse>(
      R"({"path":"/home/u","parent":"/home","entries":[{"name":"p","is_dir":true,"git_head_subject":"fix"},
          {"name":"f","is_dir":false}],"git_head_subject":"s","git_repo_root":"/home/u","git_worktree_root":null})");
  ASSERT_TRUE(full.entries);
  EXPECT_EQ(full.entries->at(0), (DirectoryEntry{"p", true, "fix"}));
  EXPECT_EQ(full.entries->at(1), (DirectoryEntry{"f", false, std::nullopt}));
  EXPECT_FALSE(full.gitWorktreeRoot);

  EXPECT_EQ(decode<HostnameCheckResponse>(R"({"valid":true,"available":false})"),
            (HostnameCheckResponse{true, false, std::nullopt}));
  EXPECT_EQ(decode<DrevanUploadResponse>(R"({"path":"/tmp/a.png"})").path, "/tmp/a.png");

  auto plan = decode<BillingPlan>(
      R"({"plan":"Pro","plan_id":"pro:1","tier":"Gold","status_label":null,"resource_quantity":3,
          "entitlements":{"ios:subscribe":true,"x":false}})");
  EXPECT_EQ(plan.resourceQuantity, 3);
  ASSERT_TRUE(plan.entitlements);
  EXPECT_TRUE(plan.entitlements->at("ios:subscribe"));

  auto verify = decode<AppStoreVerifyResponse>(
      R"({"plan_id":"p","status":"active","product_id":"prod","expires_at":"2026-01-02T03:04:05.123Z",
          "environment":"Sandbox"})");
  // The expected date comes from the wire parser itself, so this checks that the field goes
  // through it, not the parser's arithmetic.
  EXPECT_EQ(verify.expiresAt, DrevanWire::FastISO8601::parse("2026-01-02T03:04:05.123Z"));
  EXPECT_FALSE(decode<AppStoreVerifyResponse>(
                   R"({"plan_id":"p","status":"s","product_id":"x","expires_at":null,"environment":"e"})")
                   .expiresAt);

  // An empty object is a valid version reply in which every member is unset.
  auto version = decode<DrevanVersion>("{}");
  EXPECT_FALSE(version.version || version.tag || version.commit || version.commitTime || version.capabilities);

  struct Bad {
    const char* json;
    // The target type is a template argument and cannot be stored in a row, so each row carries a
    // function that names it.
    std::function<void(std::string_view)> decodeIt;
  };
  // A wrong type is an error even for an optional key: a numeric path is not read as absent, and
  // "soon" fails where a null expires_at is accepted. The other rows lack a required key, such as
  // is_dir or plan_id, or give text where a boolean is due.
  const Bad bad[] = {
      {R"({"entries":[{"name":"a"}]})", [](std::string_view j) { decode<ListDirectoryResponse>(j); }},
      {R"({"path":1})", [](std::string_view j) { decode<ListDirectoryResponse>(j); }},
      {R"({"valid":true})", [](std::string_view j) { decode<HostnameCheckResponse>(j); }},
      {R"({"valid":true,"available":"yes"})", [](std::string_view j) { decode<HostnameCheckResponse>(j); }},
      {R"({})", [](std::string_view j) { decode<DrevanUploadResponse>(j); }},
      {R"({"plan":"p"})", [](std::string_view j) { decode<BillingPlan>(j); }},
      {R"({"plan":"p","plan_id":"i","entitlements":{"a":"yes"}})", [](std::string_view j) { decode<BillingPlan>(j); }},
      {R"({"plan_id":"p","status":"s","product_id":"x","expires_at":"soon","environment":"e"})",
       [](std::string_view j) { decode<AppStoreVerifyResponse>(j); }},
      {R"({"plan_id":"p","status":"s","product_id":"x"})",
       [](std::string_view j) { decode<AppStoreVerifyResponse>(j); }},
  };
  for (const auto& b : bad) EXPECT_THROW(b.decodeIt(b.json), platform::JsonError) << b.json;
}

TEST(AgentValuesReplies, BillingPlanDisplayName) {
  struct Case {
    const char* planID;
    std::optional<std::string> tier;
    const char* expected;
  };
  // A tier is added only for the team plan id: "Pro" gives the name, a dash and the tier, but the
  // personal id drops it. "Standard" in whatever case, an empty tier and a missing one add
  // nothing.
  const Case cases[] = {
      {"personal:monthly:20260914", "Pro", "Team"},
      {"team:1", "Pro", "Team \u2014 Pro"},
      {"team:1", "Standard", "Team"},
      {"team:1", "sTANDARD", "Team"},
      {"team:1", "", "Team"},
      {"team:1", std::nullopt, "Team"},
  };
  for (const auto& c : cases) {
    // The members are filled by position: name, plan id, tier, then three optional fields left
    // unset.
    BillingPlan plan{"Team", c.planID, c.tier, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(plan.displayName(), c.expected) << c.planID << " " << c.tier.value_or("<none>");
  }
}

}  // namespace
}  // namespace orvek
