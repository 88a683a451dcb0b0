// The transcript's header (conversation, VM, model and reasoning level) and its agent status row.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <string>
#include <vector>

#include "App/Transcript/DisclosureLines.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/Transcript/ToolGroupCall.h"
#include "App/Transcript/TranscriptHeaderFooter.h"

namespace {

using namespace orvek;
using DrevanWire::DrevanModelInfo;
using DrevanWire::ThinkingLevel;

// An empty string and an absent display name are different inputs here. The table passes "" for
// m-2 to show that an empty name falls back to the id.
DrevanModelInfo catalogModel(std::string id, std::optional<std::string> displayName) {
  DrevanModelInfo m;
  m.id = std::move(id);
  m.displayName = std::move(displayName);
  return m;
}

MessageSnapshot headerToolUse(std::string id, std::string tool, std::optional<std::string> summary) {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.isToolUse = true;
  f.toolName = std::move(tool);
  f.toolInputSummary = std::move(summary);
  return MessageSnapshot(std::move(f));
}

// Each case fills a new header, so no visibility or text carries over from the case before. The VM
// name is drawn large exactly when no title is shown: the blank slug " \n " trims to nothing and
// gives a large "dev", while "  fix-login \n" gives the title "fix-login" and a plain "dev".
TEST(ConversationHeaderView, TitleVMAndModelLine) {
  const std::vector<DrevanModelInfo> catalog = {catalogModel("m-1", "Model One"), catalogModel("m-2", "")};
  const struct {
    const char* name;
    ConversationHeaderFields fields;
    QString title;  // empty: no title shown
    bool vmLarge;
    QString model;  // empty: no model line
    QString level;  // empty: no level
    QString accessibility;
  } cases[] = {
      {"blank slug", {std::string(" \n "), "dev", "m-1", catalog, std::nullopt}, "", true, "Model One", "",
       "Model: Model One"},
      {"trimmed slug", {std::string("  fix-login \n"), "dev", "m-2", catalog, ThinkingLevel::xhigh}, "fix-login", false,
       "m-2", "Maximum", "Model: m-2, reasoning: Maximum"},
      {"unknown model", {std::string("s"), "dev", "raw-id", {}, ThinkingLevel::low}, "s", false, "raw-id", "Low",
       "Model: raw-id, reasoning: Low"},
      {"no model", {std::nullopt, "dev", std::string(""), catalog, ThinkingLevel::high}, "", true, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConversationHeaderView header;
    header.resize(480, 120);
    header.setFields(c.fields);
    // Qt reports a widget as visible only once its window is shown, so the visibility checks have
    // to come after this call.
    header.show();
    EXPECT_EQ(header.title()->isVisible(), !c.title.isEmpty());
    if (!c.title.isEmpty()) {
      EXPECT_EQ(header.title()->text(), c.title);
    }
    EXPECT_TRUE(header.title()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(header.vm()->text(), "dev");
    EXPECT_EQ(header.vm()->font().bold() || header.vm()->font().weight() >= QFont::DemiBold, c.vmLarge);
    EXPECT_EQ(header.modelLine()->isVisible(), !c.model.isEmpty());
    // The "no model" case has level high but an empty model id, so the whole line is hidden and
    // there is no label text left to compare.
    if (c.model.isEmpty()) continue;
    EXPECT_EQ(header.modelLabel()->text(), c.model);
    EXPECT_EQ(header.levelLabel()->isVisible(), !c.level.isEmpty());
    EXPECT_EQ(header.levelSymbol()->isVisible(), !c.level.isEmpty());
    if (!c.level.isEmpty()) {
      EXPECT_EQ(header.levelLabel()->text(), c.level);
    }
    EXPECT_EQ(header.modelLine()->accessibleName(), c.accessibility);
  }
}

TEST(AgentStatusRowView, ShowsALineOnlyWithAStateAndALineThatComesBackStartsClosed) {
  // Declared before the footer and so destroyed after it, because the row inside the footer holds
  // a classifier made from these caches.
  ToolCallCaches caches;
  QWidget footer;
  // The footer owns the row as its Qt parent, hence the plain new without a delete.
  auto& row = *new AgentStatusRowView(runningToolClassifier(caches), [] { return true; }, &footer);
  // With the parent shown first, the hidden row below can only be the row's own doing.
  footer.show();
  EXPECT_FALSE(row.isVisible());
  EXPECT_EQ(row.line(), nullptr);

  row.setShownState(StatusPillState::runningTool(headerToolUse("t1", "bash", "input: ls -la")));
  ASSERT_NE(row.line(), nullptr);
  EXPECT_TRUE(row.isVisible());
  // The running command is named through the tool rows' classification, memoised per message.
  EXPECT_EQ(row.line()->accessibleName(), "Running ls -la");
  EXPECT_EQ(caches.classificationsMade(), 1u);
  // A second snapshot built from equal fields, so the count staying at 1 shows that the memo does
  // not depend on getting the same object again.
  row.setShownState(StatusPillState::runningTool(headerToolUse("t1", "bash", "input: ls -la")));
  EXPECT_EQ(caches.classificationsMade(), 1u);

  row.line()->header()->click();
  EXPECT_TRUE(row.line()->isExpanded());
  // Clearing the state removes the line itself, so line() has to be read again after every change
  // of state. The line opened above must not pass its expanded state on to the next one.
  row.setShownState(std::nullopt);
  EXPECT_EQ(row.line(), nullptr);
  EXPECT_FALSE(row.isVisible());
  row.setShownState(StatusPillState::thinking(std::nullopt));
  ASSERT_NE(row.line(), nullptr);
  EXPECT_FALSE(row.line()->isExpanded());
  EXPECT_EQ(row.line()->accessibleName(), QString::fromUtf8("Thinking\u2026"));
}

}  // namespace
