// The conversation tags sheet's model, headless on the virtual scheduler: opening state, the option list with its
// counts and create row, the highlight and the arrow keys, Return, chips, the Save rule, and the save contract with
// the opener (success closes, a message stays and re-enables Save, a late answer after Cancel changes nothing).

#include <gtest/gtest.h>

#include "App/Conversation/ConversationTagsSheet.h"
#include "Platform/AsyncChannel.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

using TagList = std::vector<std::string>;
using Key = ConversationTagsSheet::FieldKey;

// A save function the test answers by hand: each call is recorded and waits for the next scripted answer.
struct TagsSheetScriptedSave {
  std::vector<TagList> calls;
  platform::AsyncChannel<std::optional<std::string>> answers;
  platform::AsyncChannel<std::optional<std::string>>::Producer producer = answers.producer();
};

QCoro::Task<std::optional<std::string>> tagsSheetAwaitAnswer(std::shared_ptr<TagsSheetScriptedSave> script,
                                                             TagList tags) {
  script->calls.push_back(std::move(tags));
  platform::CancellationToken token;
  auto next = script->answers.next(token);
  auto answer = co_await std::move(next);
  co_return answer.value_or(std::optional<std::string>());
}

class ConversationTagsSheetModel : public ::testing::Test {
 protected:
  std::unique_ptr<ConversationTagsSheet> open(const TagList& initial, ConversationTagSuggestions::Corpus corpus) {
    auto scripted = script;
    return std::make_unique<ConversationTagsSheet>(
        "Fix the login bug", initial, std::move(corpus),
        [scripted](TagList tags) { return tagsSheetAwaitAnswer(scripted, std::move(tags)); });
  }

  static TagList labelsOf(const ConversationTagsSheet& sheet) {
    TagList out;
    for (const auto& option : sheet.options()) out.push_back(option.label + " | " + option.detail);
    return out;
  }
  static std::string highlightedTag(const ConversationTagsSheet& sheet) {
    const auto option = sheet.highlightedOption();
    return option ? option->identity() : "-";
  }

  // deploy 2, design 2, redesign 5.
  static ConversationTagSuggestions::Corpus rankedCorpus() {
    return {{"redesign", "deploy", "design"}, {"redesign", "deploy", "design"}, {"redesign"}, {"redesign"},
            {"Redesign"}};
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<TagsSheetScriptedSave> script = std::make_shared<TagsSheetScriptedSave>();
};

}  // namespace

TEST_F(ConversationTagsSheetModel, OpensWithCanonicalTagsAndSaveDisabled) {
  auto sheet = open({"Docs", "docs", " #ui"}, {{"docs"}});
  EXPECT_EQ(sheet->initialTags, (TagList{"docs", "ui"}));
  EXPECT_EQ(sheet->tags.peek(), (TagList{"docs", "ui"}));
  EXPECT_EQ(sheet->query.peek(), "");
  EXPECT_FALSE(sheet->isSaving.peek());
  EXPECT_FALSE(sheet->error.peek().has_value());
  EXPECT_FALSE(sheet->highlightedOption().has_value());
  EXPECT_FALSE(sheet->canSave());
  EXPECT_EQ(sheet->keyHint(), "\u2191\u2193 choose \u00B7 \u21A9 add \u00B7 Ctrl+\u21A9 save \u00B7 esc cancel");
}

TEST_F(ConversationTagsSheetModel, OptionsCountConversationsAndEndWithTheCreateRow) {
  auto sheet = open({}, {{"bug"}, {"bug", "api"}, {"deploy"}});
  EXPECT_EQ(labelsOf(*sheet), (TagList{"#bug | 2 conversations", "#api | 1 conversation", "#deploy | 1 conversation"}));
  sheet->setQuery("de");
  EXPECT_EQ(labelsOf(*sheet), (TagList{"#deploy | 1 conversation", "Create #de | New tag"}));
  EXPECT_EQ(highlightedTag(*sheet), "#deploy");
  EXPECT_EQ(sheet->keyHint(),
            "\u2191\u2193 choose \u00B7 \u21A9 add \u00B7 Ctrl+\u21A9 add and save \u00B7 esc cancel");
  std::vector<std::vector<std::string>> large(1234, TagList{"big"});
  auto many = open({}, std::move(large));
  EXPECT_EQ(labelsOf(*many), (TagList{"#big | 1234 conversations"}));
}

TEST_F(ConversationTagsSheetModel, EmptyListTextsAndTheTagAlreadyHeld) {
  struct Case {
    const char* name;
    TagList initial;
    ConversationTagSuggestions::Corpus corpus;
    const char* query;
    std::optional<std::string> empty;
  };
  const Case cases[] = {
      {"no corpus entries at all", {}, {}, "", std::string("No tags yet \u2014 type one to create it.")},
      {"only untagged conversations", {}, {{}, {}}, "", std::string("No matching tags.")},
      {"exactly a tag the conversation has", {"ui"}, {{"ux"}}, "UI", std::string("No matching tags.")},
      {"the same with an empty corpus", {"ui"}, {}, "ui", std::string("No tags yet \u2014 type one to create it.")},
      {"a new tag offers the create row", {}, {}, "fresh", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheet = open(c.initial, c.corpus);
    sheet->setQuery(c.query);
    EXPECT_EQ(sheet->emptyListText(), c.empty);
    if (c.empty) {
      const auto tagsBefore = sheet->tags.peek();
      sheet->handleFieldKey(Key::returnKey, false, false);
      EXPECT_EQ(sheet->tags.peek(), tagsBefore) << "Return with nothing to choose does nothing";
      EXPECT_EQ(sheet->query.peek(), c.query);
      EXPECT_TRUE(script->calls.empty());
    }
  }
}

TEST_F(ConversationTagsSheetModel, TypingHighlightsTheFirstRowAndReturnAddsIt) {
  auto sheet = open({}, rankedCorpus());
  sheet->setQuery("#De");
  EXPECT_EQ(highlightedTag(*sheet), "#deploy");
  EXPECT_TRUE(sheet->canSave()) << "a highlighted option makes Save an add-and-save";
  EXPECT_TRUE(sheet->handleFieldKey(Key::returnKey, false, false));
  EXPECT_EQ(sheet->tags.peek(), TagList{"deploy"});
  EXPECT_EQ(sheet->query.peek(), "");
  EXPECT_FALSE(sheet->highlightedOption().has_value());
  EXPECT_EQ(sheet->keyHint(), "\u2191\u2193 choose \u00B7 \u21A9 add \u00B7 Ctrl+\u21A9 save \u00B7 esc cancel");
  // A query no tag contains: only the create row, highlighted; Return adds the canonical text.
  sheet->setQuery("  Brand New ");
  EXPECT_EQ(labelsOf(*sheet), TagList{"Create #brand new | New tag"});
  EXPECT_EQ(highlightedTag(*sheet), "+brand new");
  sheet->commit();
  EXPECT_EQ(sheet->tags.peek(), (TagList{"deploy", "brand new"}));
  // Only "#" or blanks: every tag is listed, the first highlighted, no create row.
  sheet->setQuery(" # ");
  EXPECT_EQ(labelsOf(*sheet), (TagList{"#redesign | 5 conversations", "#design | 2 conversations"}));
  sheet->commit();
  EXPECT_EQ(sheet->tags.peek(), (TagList{"deploy", "brand new", "redesign"}));
  EXPECT_TRUE(script->calls.empty()) << "adding never saves";
}

TEST_F(ConversationTagsSheetModel, ArrowKeysMoveAndClampTheHighlight) {
  struct Case {
    const char* name;
    const char* query;
    std::vector<Key> keys;
    const char* expected;
  };
  // Empty field: redesign, deploy, design. Query "de": deploy, design, redesign, then "Create #de".
  const Case cases[] = {
      {"nothing until an arrow", "", {}, "-"},
      {"down from nothing: first", "", {Key::down}, "#redesign"},
      {"up from nothing: last", "", {Key::up}, "#design"},
      {"down stays on the last", "", {Key::up, Key::down, Key::down}, "#design"},
      {"up stays on the first", "", {Key::down, Key::up, Key::up}, "#redesign"},
      {"typed query: implicit first, down to second", "de", {Key::down}, "#design"},
      {"up from the implicit first stays there", "de", {Key::up}, "#deploy"},
      {"create row is last", "de", {Key::down, Key::down, Key::down, Key::down}, "+de"},
      {"only the create row", "zzz-missing", {Key::down}, "+zzz-missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sheet = open({}, rankedCorpus());
    sheet->setQuery(c.query);
    for (Key key : c.keys) EXPECT_TRUE(sheet->handleFieldKey(key, false, false));
    EXPECT_EQ(highlightedTag(*sheet), c.expected);
  }
  auto none = open({}, {});
  EXPECT_TRUE(none->handleFieldKey(Key::down, false, false)) << "consumed even without options";
  EXPECT_FALSE(none->highlighted.peek().has_value());
  // Any change of the query drops an arrow highlight.
  auto sheet = open({}, rankedCorpus());
  sheet->handleFieldKey(Key::down, true, false);
  sheet->handleFieldKey(Key::down, true, false);
  EXPECT_EQ(highlightedTag(*sheet), "#deploy") << "key repeats move too";
  sheet->setQuery("d");
  EXPECT_FALSE(sheet->highlighted.peek().has_value());
}

TEST_F(ConversationTagsSheetModel, ChipsRemoveAndReAddChangeTheOrderAndEnableSave) {
  auto sheet = open({"api", "ui"}, {{"api", "ui"}});
  sheet->setQuery("a");
  sheet->remove("api");
  EXPECT_EQ(sheet->tags.peek(), TagList{"ui"});
  EXPECT_EQ(sheet->query.peek(), "a") << "removing leaves the field alone";
  EXPECT_EQ(labelsOf(*sheet), (TagList{"#api | 1 conversation", "Create #a | New tag"}))
      << "the removed tag is offered again";
  sheet->setQuery("");
  EXPECT_TRUE(sheet->canSave());
  sheet->add("#API ");
  EXPECT_EQ(sheet->tags.peek(), (TagList{"ui", "api"}));
  EXPECT_TRUE(sheet->canSave()) << "same tags in another order differ from the opening list";
  sheet->setQuery("keep");
  sheet->add(" UI");
  EXPECT_EQ(sheet->tags.peek(), (TagList{"ui", "api"}));
  EXPECT_EQ(sheet->query.peek(), "keep") << "a tag already held is not added and the field keeps its text";
  sheet->add(" # ");
  EXPECT_EQ(sheet->tags.peek(), (TagList{"ui", "api"}));
}

TEST_F(ConversationTagsSheetModel, ReturnWithAnEmptyFieldSavesOnlyChangedTags) {
  auto sheet = open({"ui"}, {{"ui"}, {"api"}});
  EXPECT_TRUE(sheet->handleFieldKey(Key::returnKey, false, false));
  vs.runUntilIdle();
  EXPECT_TRUE(script->calls.empty()) << "unchanged tags: nothing to save";
  // With a row highlighted by the arrows, Return adds it instead of saving.
  sheet->handleFieldKey(Key::down, false, false);
  sheet->handleFieldKey(Key::returnKey, false, false);
  vs.runUntilIdle();
  EXPECT_EQ(sheet->tags.peek(), (TagList{"ui", "api"}));
  EXPECT_TRUE(script->calls.empty());
  // A repeated Return does nothing; a Return with a modifier is left to the field.
  EXPECT_TRUE(sheet->handleFieldKey(Key::returnKey, true, false));
  EXPECT_FALSE(sheet->handleFieldKey(Key::returnKey, false, true));
  vs.runUntilIdle();
  EXPECT_TRUE(script->calls.empty());
  sheet->handleFieldKey(Key::returnKey, false, false);
  vs.runUntilIdle();
  ASSERT_EQ(script->calls.size(), 1u);
  EXPECT_EQ(script->calls[0], (TagList{"ui", "api"}));
  EXPECT_TRUE(sheet->isSaving.peek());
  sheet->commit();
  vs.runUntilIdle();
  EXPECT_EQ(script->calls.size(), 1u) << "no second save while one runs";
}

TEST_F(ConversationTagsSheetModel, SaveWithATypedQueryAddsTheHighlightedOptionFirst) {
  auto sheet = open({"ui"}, {{"deploy"}});
  sheet->setQuery("dep");
  sheet->save();
  EXPECT_EQ(sheet->tags.peek(), (TagList{"ui", "deploy"}));
  EXPECT_TRUE(sheet->isSaving.peek());
  EXPECT_FALSE(sheet->canSave());
  vs.runUntilIdle();
  ASSERT_EQ(script->calls.size(), 1u);
  EXPECT_EQ(script->calls[0], (TagList{"ui", "deploy"}));
  // Edits made while the save runs are not part of it.
  sheet->add("later");
  script->producer.yield(std::nullopt);
  vs.runUntilIdle();
  EXPECT_TRUE(sheet->dismissed.peek()) << "answering nothing closes the sheet";
  EXPECT_FALSE(sheet->isSaving.peek());
  EXPECT_FALSE(sheet->error.peek().has_value());
  sheet->save();
  vs.runUntilIdle();
  EXPECT_EQ(script->calls.size(), 1u) << "a dismissed sheet saves no more";
}

TEST_F(ConversationTagsSheetModel, AFailedSaveKeepsTheSheetWithTheMessageAndSaveEnabled) {
  auto sheet = open({}, {});
  sheet->add("bug");
  sheet->save();
  vs.runUntilIdle();
  script->producer.yield(std::string("Couldn't update tags: the agent refused"));
  vs.runUntilIdle();
  EXPECT_FALSE(sheet->dismissed.peek());
  EXPECT_FALSE(sheet->isSaving.peek());
  EXPECT_EQ(sheet->error.peek(), std::optional<std::string>("Couldn't update tags: the agent refused"));
  EXPECT_EQ(sheet->tags.peek(), TagList{"bug"});
  EXPECT_TRUE(sheet->canSave());
  // Editing and saving again keep the old message until a new answer replaces it; an empty text is a failure too.
  sheet->save();
  EXPECT_TRUE(sheet->error.peek().has_value());
  vs.runUntilIdle();
  script->producer.yield(std::string());
  vs.runUntilIdle();
  EXPECT_EQ(sheet->error.peek(), std::optional<std::string>(""));
  EXPECT_FALSE(sheet->dismissed.peek());
  EXPECT_EQ(script->calls.size(), 2u);
}

TEST_F(ConversationTagsSheetModel, AnAnswerAfterCancelOrAfterTheSheetWentChangesNothing) {
  auto sheet = open({}, {});
  sheet->add("bug");
  sheet->save();
  vs.runUntilIdle();
  sheet->cancel();
  EXPECT_TRUE(sheet->dismissed.peek());
  script->producer.yield(std::string("late failure"));
  vs.runUntilIdle();
  EXPECT_FALSE(sheet->error.peek().has_value());
  EXPECT_TRUE(sheet->isSaving.peek()) << "the cancelled sheet takes no answer at all";

  auto gone = open({}, {});
  gone->add("ui");
  gone->save();
  vs.runUntilIdle();
  ASSERT_EQ(script->calls.size(), 2u);
  gone.reset();
  script->producer.yield(std::string("late failure"));
  vs.runUntilIdle();  // must not touch the destroyed sheet
}

TEST_F(ConversationTagsSheetModel, ASaveFunctionThatThrowsStillFailsVisibly) {
  ConversationTagsSheet sheet("t", {}, {}, [](TagList) -> QCoro::Task<std::optional<std::string>> {
    throw std::runtime_error("store unavailable");
    co_return std::nullopt;
  });
  sheet.add("bug");
  sheet.save();
  vs.runUntilIdle();
  ASSERT_TRUE(sheet.error.peek().has_value());
  EXPECT_NE(sheet.error.peek()->find("store unavailable"), std::string::npos) << *sheet.error.peek();
  EXPECT_FALSE(sheet.isSaving.peek());
  EXPECT_FALSE(sheet.dismissed.peek());
}
