// Message group views in the conversation screen's own transcript, in fixture mode: the rich fixture transcript
// walked from top to bottom (every kind it holds, with its compaction cards), its screenshot loaded from the fixture
// agent, a work block expanded into its steps and the queued messages below the transcript; and the fixture error
// message with its Retry. Each place is pictured in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/ScreenshotView.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/Transcript/WarningErrorRows.h"
#include "App/Transcript/WorkBlockRow.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"
#include "Transcript/TranscriptRowExpansion.h"

namespace {

using orvek::uitest::UITestDriver;
using Content = orvek::MessageGroupRules::Content;

class MessageGroupUITest : public ::testing::Test {
 protected:
  void TearDown() override {
    auto& defaults = orvek::uitest::appServices().defaults();
    for (const char* key : {"UITest.RichTranscript", "UITest.ErrorMessage", "UITestRichTranscriptRepeat", "app.colorScheme"}) {
      defaults.removeObject(key);
    }
  }
  orvek::uitest::FixtureLaunch launch_;
};

void picturesInBothSchemes(UITestDriver& app, const std::string& name) {
  auto& defaults = orvek::uitest::appServices().defaults();
  for (const char* scheme : {"light", "dark"}) {
    defaults.set("app.colorScheme", std::string(scheme));
    app.settle();
    app.savePicture(name + "-" + scheme);
  }
  defaults.removeObject("app.colorScheme");
  app.settle();
}

// Opens the conversation from the feed and answers the screen's transcript list once it shows its rows.
orvek::VirtualMessageList* openTranscript(UITestDriver& app, const std::string& conversation) {
  auto* messages = homefeedui::openMessages(app, conversation, 10);
  app.settle();
  return messages;
}

using homefeedui::shownIn;

// What the rows built so far show: the first row of each group kind, the last row with a screenshot.
struct Walk {
  std::map<Content, std::string> firstRowOf;
  std::string screenshotRow;
  int workBlocks = 0;
  std::string lastWorkBlockRow;

  void note(orvek::VirtualTranscriptList* list) {
    for (const auto& item : list->items()) {
      QWidget* row = list->rowWidget(item.id);
      if (!row || !row->isVisible()) continue;
      for (auto* view : row->findChildren<orvek::MessageGroupView*>()) {
        if (view->isVisible() && view->content()) firstRowOf.emplace(*view->content(), item.id);
      }
      if (shownIn<orvek::ScreenshotView>(row) && screenshotRow.empty()) screenshotRow = item.id;
      if (shownIn<orvek::WorkBlockRow>(row)) {
        ++workBlocks;
        lastWorkBlockRow = item.id;
      }
    }
  }
};

TEST_F(MessageGroupUITest, RichTranscriptShowsItsKindsAScreenshotAnExpandedBlockAndTheQueue) {
  UITestDriver app;
  app.window().resize(1200, 800);
  auto& defaults = orvek::uitest::appServices().defaults();
  defaults.set("UITest.RichTranscript", true);
  // Eleven rounds: the eleventh follows an in-place compaction, with its summary and carried-forward messages.
  defaults.set("UITestRichTranscriptRepeat", std::int64_t{11});
  auto* messages = openTranscript(app, "conv-alpha-1");
  ASSERT_NE(messages, nullptr);
  auto* list = messages->list();

  // Walk the whole transcript from the top, a row at a time, each row once it is shown. The transcript's last rounds
  // may still be coming in from the cache when the walk reaches the end: it goes on with the rows that come, until
  // every kind was seen.
  const std::vector<Content> kinds = {Content::user, Content::agentText, Content::tools, Content::agentThinking,
                                      Content::inPlaceCompaction, Content::compactionSummary,
                                      Content::carriedForward, Content::generationDivider};
  Walk walk;
  std::set<std::string> walked;
  const auto everyKindSeen = [&] {
    return std::all_of(kinds.begin(), kinds.end(), [&](Content kind) { return walk.firstRowOf.count(kind) == 1; });
  };
  const auto rowsNotWalked = [&] {
    const auto& items = list->items();
    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return !walked.count(item.id); });
  };
  while (!everyKindSeen()) {
    if (!app.waitUntil(rowsNotWalked, platform::seconds(30))) break;
    const auto items = list->items();  // a copy: rows that come in meanwhile are walked next round
    for (const auto& item : items) {
      if (!walked.insert(item.id).second) continue;
      list->scrollToRow(item.id);
      ASSERT_TRUE(app.waitUntil([&] {
        QWidget* row = list->rowWidget(item.id);
        return row && row->isVisible();
      })) << "row " << item.id << " never showed";
      walk.note(list);
    }
  }
  for (const Content kind : kinds) {
    EXPECT_EQ(walk.firstRowOf.count(kind), 1u) << "kind " << static_cast<int>(kind);
  }
  EXPECT_GT(walk.workBlocks, 0);

  // The compaction: the in-place marker, the folded summary and the carried-forward count.
  ASSERT_EQ(walk.firstRowOf.count(Content::inPlaceCompaction), 1u);
  list->scrollToRow(walk.firstRowOf[Content::inPlaceCompaction]);
  app.settle();
  picturesInBothSchemes(app, "message-groups-rich-compaction");

  // The screenshot, loaded from the fixture agent into its card at the image's proportions.
  ASSERT_FALSE(walk.screenshotRow.empty());
  list->scrollToRow(walk.screenshotRow);
  orvek::ScreenshotView* shot = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    shot = shownIn<orvek::ScreenshotView>(list->rowWidget(walk.screenshotRow));
    return shot && shot->loadState() == orvek::ScreenshotLoadState::loaded;
  }, platform::seconds(600))) << (shot ? shot->loader().url().toString().toStdString() + " " + std::to_string(int(shot->loadState())) : "none");
  app.settle();
  EXPECT_EQ(shot->objectName(), "tool-screenshot-image");
  EXPECT_GT(shot->height(), 100);
  const QRect onScreen(shot->mapTo(list->viewport(), QPoint(0, 0)), shot->size());
  EXPECT_TRUE(list->viewport()->rect().intersects(onScreen));
  // The row is as tall as its card: the image is not cut off at the row's edge.
  QWidget* shotRow = list->rowWidget(walk.screenshotRow);
  EXPECT_GE(shotRow->height(), shot->mapTo(shotRow, QPoint(0, shot->height())).y());
  picturesInBothSchemes(app, "message-groups-rich-screenshot");

  // The end: a work block opened into its steps, and the queued messages below the transcript.
  ASSERT_FALSE(walk.lastWorkBlockRow.empty());
  list->scrollToRow(walk.lastWorkBlockRow);
  app.settle();
  // The last block shown, and the row it is in (a row is built anew when its content changes).
  std::string blockRow;
  auto shownBlock = [&]() -> orvek::WorkBlockRow* {
    orvek::WorkBlockRow* found = nullptr;
    for (const auto& item : list->items()) {
      if (auto* candidate = shownIn<orvek::WorkBlockRow>(list->rowWidget(item.id))) {
        found = candidate;
        blockRow = item.id;
      }
    }
    return found;
  };
  orvek::WorkBlockRow* block = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (block = shownBlock()) != nullptr; }, platform::seconds(60)));
  const std::string expandedID = block->blockID();
  const std::string expandedRow = blockRow;
  QTest::mouseClick(block->header(), Qt::LeftButton);
  app.settle();
  EXPECT_TRUE(orvek::uitest::appServices().conversations.rowExpansion->isExpanded(expandedID));
  list->scrollToRow(expandedRow);
  app.settle();
  block = shownIn<orvek::WorkBlockRow>(list->rowWidget(expandedRow));
  ASSERT_NE(block, nullptr);
  ASSERT_TRUE(block->isExpanded());
  ASSERT_NE(block->steps(), nullptr);
  EXPECT_FALSE(block->steps()->findChildren<orvek::MessageGroupView*>().isEmpty());
  app.settle();
  picturesInBothSchemes(app, "message-groups-rich-expanded");
  list->scrollToBottom();
  app.settle();
  auto* queue = shownIn<orvek::QueuedGhostsRow>(messages);
  ASSERT_NE(queue, nullptr);
  EXPECT_GE(queue->entries().size(), 3u);
  EXPECT_NE(shownIn<orvek::QueuedTranscriptionCard>(queue), nullptr);
  // The composer bar counts the queued items that will be sent (messages and notices, not recordings still being
  // transcribed or failed), and each of them is shown in the queue below the transcript.
  int sendable = 0;
  for (const auto& entry : queue->entries()) {
    if (entry.kind != orvek::QueuedEntry::Kind::bubble) continue;
    ++sendable;
    QWidget* shown = queue->entryView(entry.identity);
    EXPECT_TRUE(shown && shown->isVisible()) << entry.identity;
  }
  QLabel* count = nullptr;
  for (auto* label : app.window().findChildren<QLabel*>(QStringLiteral("composer-queued-count"))) {
    if (label->isVisible()) count = label;
  }
  ASSERT_NE(count, nullptr);
  EXPECT_TRUE(count->text() == QString::number(sendable) + " queued" || count->text() == QString::number(sendable))
      << count->text().toStdString() << " with " << sendable << " shown";
  picturesInBothSchemes(app, "message-groups-rich-bottom");
}

// Scrolls the list from the top, a row at a time, to the first work block it builds, and answers that row's id (empty
// when the transcript ends without one).
std::string firstWorkBlockRow(UITestDriver& app, orvek::VirtualTranscriptList* list) {
  std::set<std::string> walked;
  for (;;) {
    const auto items = list->items();  // a copy: rows that come in meanwhile are walked next round
    for (const auto& item : items) {
      if (!walked.insert(item.id).second) continue;
      list->scrollToRow(item.id);
      app.settle();
      if (shownIn<orvek::WorkBlockRow>(list->rowWidget(item.id))) return item.id;
    }
    const auto rowsNotWalked = [&] {
      const auto& now = list->items();
      return std::any_of(now.begin(), now.end(), [&](const auto& item) { return !walked.count(item.id); });
    };
    if (!app.waitUntil(rowsNotWalked, platform::seconds(30))) return {};
  }
}

// Opens the rich transcript of the first conversation in a large window; answers its list.
orvek::VirtualTranscriptList* openRichTranscript(UITestDriver& app) {
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.RichTranscript", true);
  auto* messages = openTranscript(app, "conv-alpha-1");
  return messages ? messages->list() : nullptr;
}

// The rows the user opened belong to the app: in it a block made again opens as the user left it, while the next app
// in the process (a second launch) shows the same conversation with that block closed.
TEST_F(MessageGroupUITest, AnOpenedWorkBlockStaysOpenInItsOwnAppOnly) {
  std::string row;
  std::string blockID;
  {
    UITestDriver app;
    auto* list = openRichTranscript(app);
    ASSERT_NE(list, nullptr);
    row = firstWorkBlockRow(app, list);
    ASSERT_FALSE(row.empty());
    auto* block = shownIn<orvek::WorkBlockRow>(list->rowWidget(row));
    ASSERT_NE(block, nullptr);
    ASSERT_FALSE(block->isExpanded());
    blockID = block->blockID();
    QTest::mouseClick(block->header(), Qt::LeftButton);
    app.settle();
    list->scrollToBottom();
    app.settle();
    list->scrollToRow(row);
    app.settle();
    block = shownIn<orvek::WorkBlockRow>(list->rowWidget(row));
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(block->isExpanded());
  }
  orvek::uitest::endTestApp();

  UITestDriver app;
  auto* list = openRichTranscript(app);
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(app.waitUntil([&] {
    const auto& items = list->items();
    return std::any_of(items.begin(), items.end(), [&](const auto& item) { return item.id == row; });
  }, platform::seconds(60)));
  list->scrollToRow(row);
  app.settle();
  auto* block = shownIn<orvek::WorkBlockRow>(list->rowWidget(row));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->blockID(), blockID);
  EXPECT_FALSE(block->isExpanded());
  EXPECT_FALSE(orvek::uitest::appServices().conversations.rowExpansion->isExpanded(blockID));
}

// A reply's list in the shipped transcript, at the smallest and a large window: each marker stands at the top of its
// row, beside its item's text, and the item reaches no further than the list.
TEST_F(MessageGroupUITest, RichTranscriptListsStandBesideTheirMarkersAtBothWindowSizes) {
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.RichTranscript", true);
  auto* messages = openTranscript(app, "conv-alpha-1");
  ASSERT_NE(messages, nullptr);
  auto* list = messages->list();
  // The bullet list the row shows, if it shows one.
  auto shownList = [&](const std::string& id) -> QWidget* {
    QWidget* row = list->rowWidget(id);
    if (!row || !row->isVisible()) return nullptr;
    QWidget* bullets = row->findChild<QWidget*>("markdown-bullet-list");
    return bullets && bullets->isVisible() ? bullets : nullptr;
  };
  std::string listRow;
  const auto rows = list->items();  // a copy: rows may come in while the walk waits
  for (const auto& item : rows) {
    list->scrollToRow(item.id);
    app.settle();
    ASSERT_TRUE(app.waitUntil([&] { return !homefeedui::partlyMadeRowShown(list); }, platform::seconds(30)));
    if (shownList(item.id)) {
      listRow = item.id;
      break;
    }
  }
  ASSERT_FALSE(listRow.empty()) << "no reply with a list";
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    app.window().resize(size);
    app.settle();
    list->scrollToRow(listRow);
    app.settle();
    ASSERT_TRUE(app.waitUntil([&] { return !homefeedui::partlyMadeRowShown(list); }, platform::seconds(30)));
    QWidget* shown = shownList(listRow);
    ASSERT_NE(shown, nullptr);
    const auto items = shown->findChildren<orvek::SelectableTextView*>(Qt::FindDirectChildrenOnly);
    ASSERT_GE(items.size(), 2);
    for (auto* item : items) {
      SCOPED_TRACE(item->text().toStdString());
      EXPECT_EQ(item->marker(), QStringLiteral("\u2022"));
      const auto marker = item->markerLayout();
      ASSERT_NE(marker, nullptr);
      const QTextLayout& text = item->textLayout();
      // The marker beside the first line, every line after it and inside the list.
      EXPECT_EQ(marker->lineAt(0).y(), text.lineAt(0).y());
      for (int l = 0; l < text.lineCount(); ++l) {
        EXPECT_GT(text.lineAt(l).x(), marker->lineAt(0).naturalTextWidth());
        EXPECT_LE(item->x() + text.lineAt(l).x() + text.lineAt(l).naturalTextWidth(), shown->width() + 0.5);
      }
    }
    picturesInBothSchemes(app, "message-groups-rich-list-" + std::to_string(size.width()) + "x" +
                                   std::to_string(size.height()));
  }
}

TEST_F(MessageGroupUITest, ErrorMessageShowsItsCardWithRetry) {
  UITestDriver app;
  app.window().resize(1200, 800);
  orvek::uitest::appServices().defaults().set("UITest.ErrorMessage", true);
  auto* messages = openTranscript(app, "conv-alpha-1");
  ASSERT_NE(messages, nullptr);
  auto* list = messages->list();
  orvek::ErrorRow* error = nullptr;
  std::string errorRow;
  list->perform(orvek::TranscriptScrollCommand::top);
  app.settle();
  for (int page = 0; page < 100 && !error; ++page) {
    for (const auto& item : list->items()) {
      if (auto* found = shownIn<orvek::ErrorRow>(list->rowWidget(item.id))) {
        error = found;
        errorRow = item.id;
      }
    }
    if (error || list->scrollY() >= list->bottomOffset() - 0.5) break;
    list->perform(orvek::TranscriptScrollCommand::pageDown);
    app.settle();
  }
  ASSERT_NE(error, nullptr);
  list->scrollToRow(errorRow);
  app.settle();
  EXPECT_FALSE(error->errorText().isEmpty());
  ASSERT_NE(error->retryButton(), nullptr);
  EXPECT_TRUE(error->retryButton()->isVisible());
  EXPECT_EQ(error->retryButton()->text(), "Retry");
  picturesInBothSchemes(app, "message-groups-error");

  // Retry asks the agent once and shows that a retry is on its way: "Retrying…", disabled. The agent runs the turn
  // again: the error says it was retried, so its row offers Retry no more, and the turn's reply follows it.
  QTest::mouseClick(error->retryButton(), Qt::LeftButton);
  QTest::mouseClick(error->retryButton(), Qt::LeftButton);
  app.settle();
  EXPECT_EQ(error->model().requests(), 1);
  EXPECT_EQ(error->retryButton()->text(), "Retrying\u2026");
  EXPECT_FALSE(error->retryButton()->isEnabled());
  EXPECT_FALSE(error->model().retryError().has_value());
  picturesInBothSchemes(app, "message-groups-error-retrying");
  const std::string reply = "Retried: the request went through this time.";
  auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  auto retried = [&] {
    bool offered = false;
    for (const auto& item : list->items()) {
      if (auto* shownError = shownIn<orvek::ErrorRow>(list->rowWidget(item.id))) {
        offered = offered || shownError->retryButton() != nullptr;
      }
    }
    bool answered = false;
    for (const auto& message : channel->model()->transcript().derivation().transcriptMessages().messages) {
      answered = answered || message.displayText() == reply;
    }
    return !offered && answered;
  };
  list->scrollToBottom();
  ASSERT_TRUE(app.waitUntil([&] {
    list->scrollToBottom();
    return retried();
  }, platform::seconds(15)));
  app.settle();
  picturesInBothSchemes(app, "message-groups-error-retried");
  homefeedui::saveWindowSizePictures(app, "message-groups-error-retried");
}

}  // namespace
