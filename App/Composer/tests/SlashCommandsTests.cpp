// The slash command list, the typed name, the menu matches and the "/model" argument suggestions.

#include <gtest/gtest.h>

#include "App/Composer/SlashCommands.h"

using namespace orvek;

using orvek::ModelArgOption;
using orvek::SlashCommand;

namespace {

// Order and duplicates survive, so comparing the result checks the sequence as well as the
// members.
std::vector<std::string> commandsOf(const std::vector<SlashCommand>& commands) {
  std::vector<std::string> out;
  for (const auto& c : commands) out.push_back(c.command);
  return out;
}

std::vector<std::string> valuesOf(const std::vector<ModelArgOption>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) out.push_back(o.value);
  return out;
}

TEST(SlashCommandsTest, TheListHoldsEightCommandsInMenuOrder) {
  EXPECT_EQ(commandsOf(SlashCommand::all()), (std::vector<std::string>{"/fork", "/diff", "/shell", "/compact",
                                                                       "/distill", "/model", "/new", "/archive"}));
  // Positions 5, 0 and 4 rest on the order checked above: "/model", "/fork" and "/distill". A
  // command inserted earlier in the list shifts them.
  const auto& model = SlashCommand::all()[5];
  EXPECT_EQ(model.description, "switches model / reasoning");
  EXPECT_TRUE(model.takesArgs);
  EXPECT_FALSE(SlashCommand::all()[0].takesArgs);
  EXPECT_EQ(SlashCommand::all()[4].description, "compacts this conversation (alias for /compact)");
}

TEST(SlashCommandsTest, TypedNamesAndTheirMatches) {
  struct Case {
    std::string text;
    // No value means the text is not a lone command name; an empty string is a name with nothing
    // typed yet, which matches the whole list.
    std::optional<std::string> name;
    // Compared only when a name was parsed, so the empty lists in the rows without a name check
    // nothing.
    std::vector<std::string> matches;
  };
  // Parsing lower-cases the name, so "/D" gives "d". Digits, underscore, dash and "é" stay in it,
  // and a name that matches no command is still a name. A space, a dot, a second slash or anything
  // before the first slash rejects the whole text.
  const std::vector<Case> cases{
      {"/", "", {"/fork", "/diff", "/shell", "/compact", "/distill", "/model", "/new", "/archive"}},
      {"/co", "co", {"/compact"}},
      {"/d", "d", {"/diff", "/distill"}},
      {"/D", "d", {"/diff", "/distill"}},
      {"/Model", "model", {"/model"}},
      {"/x_1-é", "x_1-é", {}},
      {"/mo del", std::nullopt, {}},
      {"/mo.del", std::nullopt, {}},
      {"/fo/", std::nullopt, {}},
      {"mo", std::nullopt, {}},
      {" /fork", std::nullopt, {}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto name = SlashCommand::parseName(c.text);
    EXPECT_EQ(name, c.name);
    if (name) {
      EXPECT_EQ(commandsOf(SlashCommand::matches(*name)), c.matches);
    }
  }
}

TEST(SlashCommandsTest, ModelArgumentContexts) {
  struct Case {
    std::string text;
    // The word still being typed comes first, then the finished words before it.
    std::optional<ModelArgOption::Args> args;
  };
  // Whitespace right after "/model" opens the arguments, and a tab serves as well as a space. Runs
  // of spaces add no empty words: "/model  high  gpt" gives "gpt" after {"high"}. A trailing space
  // finishes the last word and leaves an empty query.
  const std::vector<Case> cases{
      {"/model", std::nullopt},
      {"/models", std::nullopt},
      {"/modelx y", std::nullopt},
      {"model a", std::nullopt},
      {"/model ", ModelArgOption::Args{"", {}}},
      {"/model\tgp", ModelArgOption::Args{"gp", {}}},
      {"/model gpt-5.1 hi", ModelArgOption::Args{"hi", {"gpt-5.1"}}},
      {"/model  high  gpt", ModelArgOption::Args{"gpt", {"high"}}},
      {"/model a b ", ModelArgOption::Args{"", {"a", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ModelArgOption::parseModelArgs(c.text), c.args);
  }
}

TEST(SlashCommandsTest, ModelArgumentSuggestions) {
  const std::vector<std::string> models{"gpt-5.1", "beta-gpt", "gpt-4", "claude-h"};
  struct Case {
    std::string name;
    std::string query;
    std::vector<std::string> typed;
    // The rows that name models pass the four-entry list declared above the struct.
    std::vector<std::string> models;
    std::vector<std::string> expected;
  };
  // Levels match only from their start, while models also match inside: "h" gives "hx", then
  // "high", then "chat" and "claude-h", but not "xhigh". Within one rank the models keep their
  // given order.
  const std::vector<Case> cases{
      {"empty query: every model then every level", "", {}, {"a", "b"},
       {"a", "b", "off", "minimal", "low", "medium", "high", "xhigh"}},
      {"a model typed leaves the levels that fit", "hi", {"gpt-5.1"}, models, {"high"}},
      {"a level typed leaves the models, those beginning with the query first", "gpt", {"high"}, models,
       {"gpt-5.1", "gpt-4", "beta-gpt"}},
      {"starting with the query comes first", "gpt", {}, {"beta-gpt", "gpt-4"}, {"gpt-4", "beta-gpt"}},
      {"a dot matches a dash", "5.1", {}, {"gpt-5-1"}, {"gpt-5-1"}},
      {"a dash matches a dot", "5-1", {}, {"gpt-5.1"}, {"gpt-5.1"}},
      {"one letter: the level that starts with it before models that contain it", "h", {}, {"chat", "claude-h", "hx"},
       {"hx", "high", "chat", "claude-h"}},
      {"a level in capitals is not typed but not offered again", "", {"High"}, {},
       {"off", "minimal", "low", "medium", "xhigh"}},
      {"both typed: nothing", "", {"gpt-4", "low"}, models, {}},
      {"no models and a level typed: nothing", "", {"low"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valuesOf(ModelArgOption::options(c.query, c.typed, c.models)), c.expected);
  }
  // The id's prefix tells a level from a model, so a model named like a level would still have its
  // own id.
  EXPECT_EQ(ModelArgOption::options("hi", {}, {}).front().id(), "l:high");
  EXPECT_EQ(ModelArgOption::options("", {}, {"m1"}).front().id(), "m:m1");
}

TEST(SlashCommandsTest, KnownValues) {
  const std::vector<std::string> models{"GPT-5.1"};
  EXPECT_TRUE(ModelArgOption::isKnownValue("XHIGH", models));
  EXPECT_TRUE(ModelArgOption::isKnownValue("gpt-5-1", models));
  // A value must match whole: "hig" is only the beginning of "high", which is enough for a
  // suggestion but not for a known value.
  EXPECT_FALSE(ModelArgOption::isKnownValue("", models));
  EXPECT_FALSE(ModelArgOption::isKnownValue("hig", models));
}

}  // namespace
