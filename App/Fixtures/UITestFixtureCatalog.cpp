/*
 * Holds canned JSON answers for the service's models, profiles, integrations and billing plan.
 * They keep no state, and only the billing answer depends on the env. Three of them are built as
 * values and written with sorted keys, so the order of the keys in the code does not matter; the
 * profiles are a finished text instead.
 */
#include "App/Fixtures/UITestFixtureData.h"

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace json = boost::json;

// The order of the array is kept as written, so the default model comes first. The two models also
// differ in their reasoning levels: only the first offers "off".
std::string UITestFixtureData::modelsJSON() {
  json::object sonnet{{"id", "claude-sonnet-4.5"},
                      {"display_name", "Claude Sonnet 4.5"},
                      {"ready", true},
                      {"max_context_tokens", 200000},
                      {"is_default", true},
                      {"supports_reasoning", true},
                      {"default_reasoning_level", "medium"},
                      {"reasoning_levels", json::array{"off", "low", "medium", "high"}}};
  // The second model carries no "is_default" at all.
  json::object gpt{{"id", "gpt-4o"},
                   {"display_name", "GPT-4o"},
                   {"ready", true},
                   {"max_context_tokens", 128000},
                   {"supports_reasoning", true},
                   {"default_reasoning_level", "high"},
                   {"reasoning_levels", json::array{"low", "medium", "high"}}};
  return fixture::writeSorted(json::array{std::move(sonnet), std::move(gpt)});
}

std::string_view UITestFixtureData::profilesText() {
  // Sent byte for byte: the key order and the line feed between the two objects are part of the answer.
  return "[{\"name\":\"Default\",\"default\":true,\"builtin\":true},\n"
         " {\"name\":\"Assistant\",\"builtin\":true,\"thinking_level\":\"high\"}]";
}

std::string UITestFixtureData::integrationsJSON() {
  // One tag with no integrations. The tag is named again in "allTags", so the two have to be
  // changed together.
  json::object summary{{"tag", "fixture"}, {"integrations", json::array{}}, {"more", 0}};
  return fixture::writeSorted(json::object{{"tagIntegrationSummaries", json::array{std::move(summary)}},
                            {"allTags", json::array{"fixture"}}});
}

std::string UITestFixtureData::billingPlanJSON(const FixtureEnv& env) {
  // One flag switches the whole plan, so the fields cannot contradict each other. The entitlements
  // go opposite ways: without the flag "ios:subscribe" is true and "vm:create" false, and with it
  // the reverse.
  const bool team = env.flag("UITest.TeamPlan");
  json::object plan{{"plan", team ? "Work" : "Basic"},
                    {"plan_id", team ? "work:default:monthly:20261006" : "basic:default:monthly:20260106"},
                    {"paid", team},
                    {"per_seat", false},
                    {"status", team ? "active" : "none"},
                    {"status_label", team ? "Active" : ""},
                    {"billing_status", team ? "active" : "none"},
                    {"provider", team ? "stripe" : ""},
                    {"managed_by", team ? "Stripe" : ""},
                    {"tier", team ? "Default" : "Standard"},
                    {"entitlements", json::object{{"ios:subscribe", !team}, {"vm:create", team}}}};
  return fixture::writeSorted(plan);
}

}  // namespace orvek
