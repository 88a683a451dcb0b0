/*
 * Covers the reasoning level picker's rules: which levels a model offers, which one it defaults
 * to, how a level is labelled, and how the last choice is remembered for each agent server. The
 * first test needs no storage; the second writes to a named defaults suite, and its steps build on
 * each other, since each save changes what the next read finds.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ReasoningLevels.h"
#include "Platform/UserDefaults.h"

using namespace orvek;

namespace {

namespace RL = orvek::ReasoningLevels;
using DrevanWire::DrevanModelInfo;
using DrevanWire::ThinkingLevel;
using L = ThinkingLevel;

// Returns an optional because the functions under test also accept no model. An absent fallback
// and an empty one are separate inputs that must give the same result.
std::optional<DrevanModelInfo> model(std::vector<std::string> levels, std::optional<std::string> fallback = {}) {
  DrevanModelInfo info;
  info.id = "m";
  info.reasoningLevels = std::move(levels);
  info.defaultReasoningLevel = std::move(fallback);
  return info;
}

// In ascending order, and the expected answer whenever a model lists no level name that is
// recognised.
const std::vector<L> kAll{L::off, L::minimal, L::low, L::medium, L::high, L::xhigh};

TEST(ReasoningLevels, LevelsDefaultsAndLabels) {
  struct Case {
    const char* name;
    std::optional<DrevanModelInfo> model;
    std::vector<L> levels;
    std::optional<L> modelDefault;
    std::string unchosenLabel;
  };
  // Listed levels are sorted and stripped of repeats, so high, low, high becomes low, high. A
  // default the list lacks is appended without sorting: medium lands after high. Names match by
  // exact case, so "High" counts as unknown.
  const Case cases[] = {
      {"listed with repeats", model({"high", "low", "high"}), {L::low, L::high}, std::nullopt, "Auto"},
      {"default outside the list goes last", model({"high", "low", "high"}, "medium"), {L::low, L::high, L::medium},
       L::medium, "Medium"},
      {"none listed", model({}), kAll, std::nullopt, "Auto"},
      {"only unknown strings", model({"High", "max"}), kAll, std::nullopt, "Auto"},
      {"no model", std::nullopt, kAll, std::nullopt, "Auto"},
      {"default named default", model({"low"}, "default"), {L::low}, std::nullopt, "Auto"},
      {"empty default", model({"low"}, ""), {L::low}, std::nullopt, "Auto"},
      {"maximum default", model({}, "xhigh"), kAll, L::xhigh, "Maximum"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RL::levels(c.model), c.levels);
    EXPECT_EQ(RL::modelDefault(c.model), c.modelDefault);
    // With nothing chosen, the label names the model's default, or reads "Auto" if it has none.
    EXPECT_EQ(RL::label(std::nullopt, c.model), c.unchosenLabel);
    EXPECT_EQ(RL::label(L::low, c.model), "Low");
  }
  const std::pair<L, const char*> labels[] = {{L::off, "Off"},   {L::minimal, "Minimal"}, {L::low, "Low"},
                                              {L::medium, "Medium"}, {L::high, "High"},   {L::xhigh, "Maximum"}};
  for (const auto& [level, text] : labels) EXPECT_EQ(RL::label(level, std::nullopt), text);
}

TEST(ReasoningLevels, LastChoiceIsKeptPerAgentServer) {
  auto& defaults = platform::UserDefaults::suite("test.reasoning-levels");
  // The default port names the same server as no port; another port is part of the name.
  EXPECT_EQ(RL::lastSelectedKey(std::string("https://box.example:443/")),
            RL::lastSelectedKey(std::string("https://box.example")));
  EXPECT_EQ(RL::lastSelectedKey(std::string("http://box.example:8080")),
            std::optional<std::string>("drevan.thinkingLevel.lastSelected.box.example:8080"));
  EXPECT_EQ(RL::lastSelectedKey(std::nullopt), std::nullopt);
  EXPECT_EQ(RL::lastSelectedKey(std::string("not a url")), std::nullopt);

  const std::optional<std::string> agent("https://box.example:443");
  RL::saveLastSelected(L::high, agent, defaults);
  // The path plays no part in the key, so a choice saved for the host is found from a different
  // page on it.
  EXPECT_EQ(RL::lastSelected(std::string("https://box.example/other/path"), defaults), L::high);
  EXPECT_EQ(RL::lastSelected(std::string("https://other.example"), defaults), std::nullopt);
  // Saving no level removes the key, so a later read falls back to nothing chosen.
  RL::saveLastSelected(std::nullopt, agent, defaults);
  EXPECT_FALSE(defaults.object(*RL::lastSelectedKey(agent)).has_value());
  // Stored text is matched by exact case too: "Medium" is not a level and reads as no choice.
  defaults.set(*RL::lastSelectedKey(agent), std::string("Medium"));
  EXPECT_EQ(RL::lastSelected(agent, defaults), std::nullopt);
  RL::saveLastSelected(L::low, std::nullopt, defaults);  // no server: nothing to do
  // Takes out the "Medium" stored above, so nothing stays behind in the suite for a later user of
  // that name.
  defaults.removeObject(*RL::lastSelectedKey(agent));
}

}  // namespace
