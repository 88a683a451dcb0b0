// Text selection and the message-to-user rows in fixture mode: a message of several Markdown blocks is selected by
// a drag across its blocks and copied with Ctrl+C; in a conversation a drag runs on from one message into the next
// and Ctrl+A takes the whole transcript, both copied in reading order; the message-to-user rows (bubble with a reply
// and a file, reaction, failure, a call in flight) and the live status line are shown, and pictures are saved.
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtTest/QTest>
#include <QtCore/QPointer>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <memory>
#include <vector>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/AgentStatusLine.h"
#include "App/Transcript/ChatBubbleRow.h"
#include "App/Transcript/TextSelection.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MessageUserRow.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/Transcript/ShimmerText.h"
#include "App/Transcript/TextSelectionView.h"
#include "App/Look/AppStyle.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/Widgets/AppEventMonitors.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::uitest::UITestDriver;

const std::string kSelectionBody =
    "## Deploy notes\n\nThe cache now keeps its entries between runs.\n\n- first: warm the cache\n- second: run the "
    "suite\n\nDone for today.";

orvek::MessageSnapshot toolUse(std::string id) {
  orvek::MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.isToolUse = true;
  f.toolName = "message_user";
  return orvek::MessageSnapshot(std::move(f));
}

orvek::MessageUserCall delivered(std::string text) {
  orvek::MessageUserCall call;
  call.text = std::move(text);
  call.richText = orvek::MessageUserCall::makeRichText(call.text);
  call.hasResult = true;
  call.resultText = "delivered";
  call.resultMessageID = "r1";
  return call;
}

// The window the driver shows: a selectable message body, the message-to-user rows and the status line.
struct TranscriptWindow {
  platform::AppEventMonitors ownMonitors;
  orvek::TextSelection bodySelection;
  QMainWindow* window = nullptr;
  orvek::TextSelectionView* overlay = nullptr;
  orvek::AgentStatusLine* status = nullptr;

  std::unique_ptr<QMainWindow> make() {
    auto& services = orvek::uitest::appServices();
    platform::AppEventMonitors& monitors = services.shell.eventMonitors ? *services.shell.eventMonitors : ownMonitors;
    auto main = std::make_unique<QMainWindow>();
    window = main.get();
    auto* central = new QWidget;
    auto* column = new QVBoxLayout(central);
    column->setSpacing(10);
    auto* body = new QWidget;
    body->setObjectName("selection-body");
    auto* bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(12, 8, 12, 8);
    if (!services.conversations.markdownCaches)
      return main;
    services.conversations.markdownCaches->prewarm(kSelectionBody);
    bodyLayout->addWidget(new orvek::FormattedTextView(
        kSelectionBody, std::nullopt, orvek::AppFont::body(),
        *services.conversations.markdownCaches));
    column->addWidget(body);
    overlay = new orvek::TextSelectionView(body, bodySelection, monitors, services.scheduler());

    orvek::MessageUserRowContext context;
    context.monitors = &monitors;
    context.scheduler = &services.scheduler();
    context.jumpToMessage = [](const std::string&) {};
    auto reply = delivered("All green now: the flaky test waited on a clock it never moved.");
    reply.display.targetExcerpt = "Why does the nightly run fail?";
    reply.targetMessageID = "m-0";
    reply.display.attachments = {{"/work/report.txt", "report.txt", 2000}};
    column->addWidget(new orvek::MessageUserRow(reply, toolUse("u1"), "Drevan: All green now", context));
    orvek::MessageUserCall reaction;
    reaction.reaction = "\U0001F389";
    reaction.hasResult = true;
    reaction.resultText = "ok";
    reaction.display.targetExcerpt = "ship it";
    reaction.targetMessageID = "m-1";
    column->addWidget(new orvek::MessageUserRow(reaction, toolUse("u2"), "reaction", context));
    auto failed = delivered("hello");
    failed.toolError = true;
    failed.resultText = "chat unavailable";
    column->addWidget(new orvek::MessageUserRow(failed, toolUse("u3"), "failed", context));
    orvek::MessageUserCall sending;
    sending.inputAttachmentCount = 1;
    column->addWidget(new orvek::MessageUserRow(sending, toolUse("u4"), "sending", context));
    status = new orvek::AgentStatusLine({}, [] { return true; });
    orvek::MessageSnapshot::Fields running;
    running.messageID = "t1";
    running.isToolUse = true;
    running.toolName = "bash";
    running.toolInputSummary = "make -j2 test";
    status->setState(orvek::StatusPillState::runningTool(orvek::MessageSnapshot(running)));
    column->addWidget(status);
    column->addStretch(1);
    main->setCentralWidget(central);
    main->resize(640, 760);
    return main;
  }
};

TEST(TranscriptSelectionUITest, SelectsAcrossBlocksCopiesAndShowsMessageUserRows) {
  TranscriptWindow content;
  UITestDriver app({}, [&] { return content.make(); });
  app.settle();
  auto pieces = app.window().findChild<QWidget*>("selection-body")->findChildren<orvek::SelectableTextView*>();
  ASSERT_GE(pieces.size(), 4);
  orvek::SelectableTextView* first = pieces.front();
  orvek::SelectableTextView* last = pieces.back();
  QTest::mousePress(first, Qt::LeftButton, {}, QPoint(2, first->height() / 2));
  QTest::mouseMove(last, QPoint(last->width() - 1, last->height() / 2));
  QTest::mouseRelease(last, Qt::LeftButton, {}, QPoint(last->width() - 1, last->height() / 2));
  ASSERT_TRUE(content.bodySelection.hasSelection());
  app.settle();  // the actions follow the selection a main-queue turn later
  QGuiApplication::clipboard()->clear();
  // The view's Copy action, the one Ctrl+C runs.
  EXPECT_EQ(content.overlay->copyAction()->shortcut(), QKeySequence(QKeySequence::Copy));
  ASSERT_TRUE(content.overlay->copyAction()->isEnabled());
  ASSERT_TRUE(content.bodySelection.selectedText().has_value());
  content.overlay->copyAction()->trigger();
  ASSERT_TRUE(app.waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            "Deploy notes\nThe cache now keeps its entries between runs.\n\n\u2022 first: warm the cache\n\u2022 "
            "second: run the suite\n\nDone for today.");
  app.savePicture("transcript-selection-body");

  EXPECT_NE(app.find("message-user-bubble"), nullptr);
  EXPECT_NE(app.find("message-user-quote"), nullptr);
  EXPECT_NE(app.find("message-user-file"), nullptr);
  EXPECT_NE(app.find("message-user-reaction"), nullptr);
  EXPECT_NE(app.find("message-user-failed"), nullptr);
  EXPECT_NE(app.find("message-user-sending"), nullptr);
  EXPECT_EQ(content.status->title()->text(), "Working (bash)\u2026");
  ASSERT_TRUE(app.click("message-user-failed"));
  app.settle();
  app.savePicture("transcript-message-user-chat");
}

// The bubbles of the transcript that are wholly in view, top to bottom, each with its text pieces.
std::vector<orvek::ChatBubbleRow*> bubblesInView(QWidget* list) {
  std::vector<orvek::ChatBubbleRow*> out;
  auto* viewport = list->findChild<QWidget*>(QStringLiteral("qt_scrollarea_viewport"));
  if (!viewport) return out;
  for (auto* row : viewport->findChildren<orvek::ChatBubbleRow*>()) {
    if (!row->isVisible() || !row->selection()) continue;
    if (row->bubble()->findChildren<orvek::SelectableTextView*>().isEmpty()) continue;
    const QRect inList(row->mapTo(viewport, QPoint(0, 0)), row->size());
    if (viewport->rect().contains(inList)) out.push_back(row);
  }
  std::sort(out.begin(), out.end(), [viewport](QWidget* a, QWidget* b) {
    return a->mapTo(viewport, QPoint(0, 0)).y() < b->mapTo(viewport, QPoint(0, 0)).y();
  });
  return out;
}

// The transcript of `conversation`, opened by a click on its feed row, once its list shows `bubbles` chat bubbles or
// more (settled): its channel and list; none where it never did.
struct OpenedTranscript {
  orvek::ChannelView* channel = nullptr;
  QWidget* list = nullptr;
};
OpenedTranscript openTranscript(UITestDriver& app, orvek::HomeFeedView* feed, const std::string& conversation,
                                std::size_t bubbles) {
  if (!homefeedui::clickConversationRow(app, feed, conversation)) return {};
  OpenedTranscript opened;
  const bool shown = app.waitUntil([&] {
    opened.channel = homefeedui::visibleChannel(app, conversation);
    opened.list = opened.channel ? opened.channel->findChild<QWidget*>(QStringLiteral("transcript-list")) : nullptr;
    return opened.list && bubblesInView(opened.list).size() >= bubbles;
  }, platform::seconds(20));
  if (!shown) return {};
  app.settle();
  opened.list = opened.channel->findChild<QWidget*>(QStringLiteral("transcript-list"));
  return opened;
}

class TranscriptSpanUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(TranscriptSpanUITest, ADragRunsOnIntoTheNextMessageAndSelectAllTakesTheTranscript) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string conversation = "conv-alpha-2";
  const OpenedTranscript opened = openTranscript(app, feed, conversation, 3);
  ASSERT_NE(opened.list, nullptr);
  orvek::ChannelView* channel = opened.channel;
  QWidget* list = opened.list;
  std::vector<orvek::ChatBubbleRow*> bubbles = bubblesInView(list);
  ASSERT_GE(bubbles.size(), 3u);
  orvek::ChatBubbleRow* first = bubbles[0];
  orvek::ChatBubbleRow* second = bubbles[1];
  auto* from = first->bubble()->findChildren<orvek::SelectableTextView*>().front();
  auto* to = second->bubble()->findChildren<orvek::SelectableTextView*>().back();
  const QString firstText = from->text();
  const QString secondText = to->text();

  // A drag from the start of one message into the middle of the next selects across both.
  QTest::mousePress(from, Qt::LeftButton, {}, QPoint(1, from->height() / 2));
  QTest::mouseMove(to, QPoint(to->width() / 2, to->height() / 2));
  QTest::mouseRelease(to, Qt::LeftButton, {}, QPoint(to->width() / 2, to->height() / 2));
  app.settle();
  EXPECT_TRUE(first->selection()->hasSelection());
  EXPECT_TRUE(second->selection()->hasSelection()) << "the selection stopped at the first message";
  app.savePicture("transcript-selection-across-rows");

  // Ctrl+C copies both parts, in reading order.
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(app.key({}, Qt::Key_C, Qt::ControlModifier));
  ASSERT_TRUE(app.waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  const QString copied = QGuiApplication::clipboard()->text();
  // The finished drag filled the primary selection too, where the platform has one.
  if (QGuiApplication::clipboard()->supportsSelection()) {
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), copied);
  }
  EXPECT_TRUE(copied.startsWith(firstText)) << copied.toStdString();
  const QString secondStart = secondText.left(std::min<qsizetype>(8, secondText.size()));
  EXPECT_GT(copied.indexOf(secondStart, firstText.size()), 0) << copied.toStdString();
  EXPECT_FALSE(copied.endsWith(secondText)) << "only up to the pointer";

  // Shift+Down moves the far end on, line by line, into the message after; Ctrl+C copies the three parts.
  orvek::ChatBubbleRow* third = bubbles[2];
  const QString thirdText = third->bubble()->findChildren<orvek::SelectableTextView*>().front()->text();
  for (int i = 0; i < 6 && !third->selection()->hasSelection(); ++i) {
    ASSERT_TRUE(app.key({}, Qt::Key_Down, Qt::ShiftModifier));
  }
  EXPECT_TRUE(third->selection()->hasSelection());
  EXPECT_TRUE(second->selection()->hasSelection());
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(app.key({}, Qt::Key_C, Qt::ControlModifier));
  ASSERT_TRUE(app.waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  const QString extended = QGuiApplication::clipboard()->text();
  EXPECT_TRUE(extended.startsWith(firstText)) << extended.toStdString();
  EXPECT_GT(extended.indexOf(secondText), 0) << extended.toStdString();
  const qsizetype afterSecond = extended.indexOf(secondText) + secondText.size();
  EXPECT_GT(extended.indexOf(thirdText.left(20), afterSecond), 0) << extended.toStdString();

  // Ctrl+A takes every message of the transcript, the ones out of view too.
  ASSERT_TRUE(app.key({}, Qt::Key_A, Qt::ControlModifier));
  for (auto* bubble : bubblesInView(list)) EXPECT_TRUE(bubble->selection()->hasSelection());
  QGuiApplication::clipboard()->clear();
  ASSERT_TRUE(app.key({}, Qt::Key_C, Qt::ControlModifier));
  ASSERT_TRUE(app.waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); }));
  const QString all = QGuiApplication::clipboard()->text();
  const auto& messages = channel->model()->transcript().derivation().transcriptMessages().messages;
  ASSERT_FALSE(messages.empty());
  const QString earliest = QString::fromStdString(messages.front().displayText());
  const QString latest = QString::fromStdString(messages.back().displayText());
  EXPECT_GE(all.indexOf(earliest), 0) << all.toStdString();
  EXPECT_GT(all.indexOf(latest), all.indexOf(earliest)) << all.toStdString();

  // Escape lets go of every part.
  ASSERT_TRUE(app.key({}, Qt::Key_Escape));
  for (auto* bubble : bubblesInView(list)) EXPECT_FALSE(bubble->selection()->hasSelection());

  // The whole transcript selected, at both sizes and in both palettes (rows built again keep their part).
  ASSERT_TRUE(app.key({}, Qt::Key_A, Qt::ControlModifier));
  homefeedui::saveWindowSizePictures(app, "transcript-selection-all");
  for (auto* bubble : bubblesInView(list)) EXPECT_TRUE(bubble->selection()->hasSelection());
}

// The copied text of the span, after Ctrl+C.
QString copiedSpan(UITestDriver& app) {
  QGuiApplication::clipboard()->clear();
  if (!app.key({}, Qt::Key_C, Qt::ControlModifier)) return {};
  app.waitUntil([] { return !QGuiApplication::clipboard()->text().isEmpty(); });
  return QGuiApplication::clipboard()->text();
}

TEST_F(TranscriptSpanUITest, ShiftWithHomeEndAndPagingRunsOnAcrossRowsAndWordDragsTakeWholeWords) {
  UITestDriver app;
  app.window().resize(900, 700);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const std::string conversation = "conv-alpha-2";
  const OpenedTranscript opened = openTranscript(app, feed, conversation, 2);
  ASSERT_NE(opened.list, nullptr);
  orvek::ChannelView* channel = opened.channel;
  QWidget* list = opened.list;
  std::vector<orvek::ChatBubbleRow*> bubbles = bubblesInView(list);
  ASSERT_GE(bubbles.size(), 2u);
  const auto& messages = channel->model()->transcript().derivation().transcriptMessages().messages;
  ASSERT_FALSE(messages.empty());
  // The first and the last message with text.
  QString earliest;
  QString latest;
  for (const auto& message : messages) {
    const QString text = QString::fromStdString(message.displayText()).trimmed();
    if (text.isEmpty()) continue;
    if (earliest.isEmpty()) earliest = text;
    latest = text;
  }
  ASSERT_FALSE(earliest.isEmpty());
  // The first or the last text piece shown in a bubble.
  auto pieceOf = [](orvek::ChatBubbleRow* row, bool last) {
    QList<orvek::SelectableTextView*> shown;
    for (auto* piece : row->bubble()->findChildren<orvek::SelectableTextView*>()) {
      if (piece->isVisible()) shown << piece;
    }
    return shown.isEmpty() ? nullptr : (last ? shown.back() : shown.front());
  };
  std::erase_if(bubbles, [&](orvek::ChatBubbleRow* row) { return pieceOf(row, false) == nullptr; });
  ASSERT_GE(bubbles.size(), 2u);
  // A short drag over the middle of a piece.
  auto clickIn = [](orvek::SelectableTextView* piece) {
    const QPoint at(piece->width() / 2, piece->height() / 2);
    const QPoint on(piece->width() * 3 / 4, piece->height() / 2);
    QTest::mousePress(piece, Qt::LeftButton, {}, at);
    QTest::mouseMove(piece, on);
    QTest::mouseRelease(piece, Qt::LeftButton, {}, on);
  };

  // From a click in the first message in view, Shift+End takes everything after it, to the end of the transcript.
  orvek::ChatBubbleRow* first = bubbles.front();
  orvek::ChatBubbleRow* last = bubbles.back();
  clickIn(pieceOf(first, false));
  app.settle();
  ASSERT_TRUE(first->selection()->hasSelection()) << "the drag in the first message selected nothing";
  ASSERT_TRUE(app.key({}, Qt::Key_End, Qt::ShiftModifier));
  app.settle();
  for (auto* bubble : bubblesInView(list)) {
    if (bubble == first) continue;
    EXPECT_TRUE(bubble->selection()->hasSelection()) << "Shift+End stopped short of a row";
  }
  const QString toEnd = copiedSpan(app);
  EXPECT_TRUE(toEnd.endsWith(latest.right(std::min<qsizetype>(20, latest.size())))) << toEnd.toStdString();
  EXPECT_GT(toEnd.size(), pieceOf(last, true)->text().size());
  if (QGuiApplication::clipboard()->supportsSelection()) {
    EXPECT_EQ(QGuiApplication::clipboard()->text(QClipboard::Selection), toEnd);
  }

  // Shift+Home from the same anchor runs back over the rows above, out of view too: those are copied as their
  // Markdown source, and the span starts at the first message.
  ASSERT_TRUE(app.key({}, Qt::Key_Home, Qt::ShiftModifier));
  app.settle();
  EXPECT_TRUE(first->selection()->hasSelection());
  for (auto* bubble : bubblesInView(list)) {
    if (bubble == first) continue;
    EXPECT_FALSE(bubble->selection()->hasSelection()) << "a row after the anchor kept its part";
  }
  const QString toStart = copiedSpan(app);
  EXPECT_TRUE(toStart.startsWith(earliest.left(std::min<qsizetype>(40, earliest.size()))))
      << toStart.toStdString() << "\n---\n" << earliest.toStdString();

  // From the very start of a message Shift+Home leaves nothing of that message selected; Ctrl+C still copies the rows
  // above it.
  ASSERT_TRUE(app.key({}, Qt::Key_Escape));
  {
    orvek::SelectableTextView* piece = pieceOf(first, false);
    QTest::mousePress(piece, Qt::LeftButton, {}, QPoint(0, piece->height() / 2));
    QTest::mouseMove(piece, QPoint(piece->width() / 2, piece->height() / 2));
    QTest::mouseRelease(piece, Qt::LeftButton, {}, QPoint(piece->width() / 2, piece->height() / 2));
  }
  app.settle();
  ASSERT_TRUE(app.key({}, Qt::Key_Home, Qt::ShiftModifier));
  app.settle();
  const QString above = copiedSpan(app);
  EXPECT_TRUE(above.startsWith(earliest.left(std::min<qsizetype>(40, earliest.size())))) << above.toStdString();

  // Shift+Page Up from the last message in view moves the far end a view's height up, into the rows above it.
  ASSERT_TRUE(app.key({}, Qt::Key_Escape));
  clickIn(pieceOf(last, true));
  app.settle();
  ASSERT_TRUE(app.key({}, Qt::Key_PageUp, Qt::ShiftModifier));
  app.settle();
  EXPECT_TRUE(last->selection()->hasSelection());
  int selectedAbove = 0;
  for (auto* bubble : bubblesInView(list)) selectedAbove += bubble != last && bubble->selection()->hasSelection();
  EXPECT_GE(selectedAbove, 1) << "Shift+Page Up stayed in the message";
  // Shift+Page Down brings the far end back down past the anchor.
  ASSERT_TRUE(app.key({}, Qt::Key_PageDown, Qt::ShiftModifier));
  ASSERT_TRUE(app.key({}, Qt::Key_PageDown, Qt::ShiftModifier));
  app.settle();
  const QString paged = copiedSpan(app);
  EXPECT_FALSE(paged.isEmpty());
  ASSERT_TRUE(app.key({}, Qt::Key_Escape));

  // A double-click drag from one message into the next takes whole words in both.
  orvek::SelectableTextView* from = pieceOf(bubbles[0], false);
  orvek::SelectableTextView* to = pieceOf(bubbles[1], true);
  const QString fromText = from->text();
  const QString toText = to->text();
  QTest::mouseDClick(from, Qt::LeftButton, {}, QPoint(from->width() / 3, from->height() / 2));
  QTest::mouseMove(to, QPoint(to->width() / 3, to->height() / 2));
  QTest::mouseRelease(to, Qt::LeftButton, {}, QPoint(to->width() / 3, to->height() / 2));
  app.settle();
  ASSERT_TRUE(bubbles[1]->selection()->hasSelection());
  const QString words = copiedSpan(app);
  ASSERT_FALSE(words.isEmpty());
  // It ends at the end of a word of the second message.
  const qsizetype tail = toText.indexOf(words.section(QStringLiteral("\n\n"), -1));
  ASSERT_GE(tail, 0) << words.toStdString();
  const QString lastPart = words.section(QStringLiteral("\n\n"), -1);
  const qsizetype after = tail + lastPart.size();
  EXPECT_TRUE(after >= toText.size() || !toText[after].isLetterOrNumber())
      << "the drag ended inside a word: " << lastPart.toStdString();
  // And begins at the start of a word of the first.
  const QString firstPart = words.section(QStringLiteral("\n\n"), 0, 0);
  const qsizetype start = fromText.indexOf(firstPart);
  ASSERT_GE(start, 0) << words.toStdString();
  EXPECT_TRUE(start == 0 || !fromText[start - 1].isLetterOrNumber()) << firstPart.toStdString();
  homefeedui::saveWindowSizePictures(app, "transcript-selection-words");
}

}  // namespace

namespace {

// The save dialog of a message's Share… while it is open, as the user sees it: the folder it shows, then the file
// name typed and Return (an empty name cancels).
struct SeenSaveDialog {
  QString folder;
  bool seen = false;
};

SeenSaveDialog shareThroughTheMenu(UITestDriver& app, orvek::ChatBubbleRow* row, const QString& typed) {
  SeenSaveDialog seen;
  QTimer watch;
  watch.setInterval(20);
  // The dialog is answered once it has been on screen for a whole tick (its own event loop is then running, so the
  // answer ends it), and answered again on each tick it stays open: on a busy machine the name field's completer may
  // open late and take the first Return.
  QPointer<QFileDialog> shown;
  bool typedIn = false;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    QFileDialog* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible()) dialog = d;
    }
    if (!dialog) return;
    if (dialog != shown) {
      shown = dialog;
      return;
    }
    if (!seen.seen) {
      seen.seen = true;
      seen.folder = dialog->directory().absolutePath();
    }
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (typed.isEmpty() || !name) {
      dialog->reject();
      return;
    }
    if (!typedIn) {
      typedIn = true;
      name->setFocus();
      name->selectAll();
      QTest::keyClicks(name, typed);
    }
    QTest::keyClick(name, Qt::Key_Return);
  });
  watch.start();
  QContextMenuEvent rightClick(QContextMenuEvent::Mouse, row->rect().center(), row->mapToGlobal(row->rect().center()));
  QApplication::sendEvent(row, &rightClick);
  QMenu* menu = nullptr;
  app.waitUntil([&] {
    menu = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QStringLiteral("chat-bubble-menu") && top->isVisible()) menu = qobject_cast<QMenu*>(top);
    }
    return menu != nullptr;
  });
  if (!menu) return seen;
  // Every item the user can pick carries its icon, Share… as the others (the time stamp is a plain text item).
  for (QAction* action : menu->actions()) {
    if (!action->isSeparator() && action->isEnabled()) {
      EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString() << " has no icon";
    }
  }
  for (QAction* action : menu->actions()) {
    if (action->text() == QStringLiteral("Share\u2026")) {
      menu->setActiveAction(action);
      QTest::keyClick(menu, Qt::Key_Return);
      break;
    }
  }
  app.waitUntil([&] { return seen.seen; });
  app.settle();
  return seen;
}

}  // namespace

// Share… saves through a dialog that opens in the home folder, not in the folder the app was started from; after a
// file is saved elsewhere, the next one opens where that one went.
TEST_F(TranscriptSpanUITest, ShareOpensItsSaveDialogAtHomeThenWhereTheLastFileWent) {
  const QString started = QDir::currentPath();
  testsupport::TempDir working;
  testsupport::TempDir elsewhere;
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(working.path())));
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-2"));
  std::vector<orvek::ChatBubbleRow*> bubbles;
  ASSERT_TRUE(app.waitUntil([&] {
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-2");
    auto* list = channel ? channel->findChild<QWidget*>(QStringLiteral("transcript-list")) : nullptr;
    if (list) bubbles = bubblesInView(list);
    return !bubbles.empty();
  }, platform::seconds(20)));
  ASSERT_NE(QDir::homePath(), QDir::currentPath());

  const auto first = shareThroughTheMenu(app, bubbles.front(), QString());
  ASSERT_TRUE(first.seen) << "Share… showed no save dialog";
  EXPECT_EQ(first.folder, QDir(QDir::homePath()).absolutePath());

  const QString target = QDir(QString::fromStdString(elsewhere.path())).filePath(QStringLiteral("shared.txt"));
  const auto second = shareThroughTheMenu(app, bubbles.front(), target);
  ASSERT_TRUE(second.seen);
  ASSERT_TRUE(app.waitUntil([&] { return QFileInfo::exists(target); })) << "nothing saved at " << target.toStdString();
  const auto third = shareThroughTheMenu(app, bubbles.front(), QString());
  ASSERT_TRUE(third.seen);
  EXPECT_EQ(third.folder, QDir(QString::fromStdString(elsewhere.path())).absolutePath());
  QDir::setCurrent(started);
}

// The folder the dialogs remember is the app's own: an app composed after another in the same process opens its
// first save dialog at home, not where the other app's last file went (a folder that still exists).
TEST_F(TranscriptSpanUITest, AnAppComposedAfterAnotherOpensItsFirstDialogAtHome) {
  testsupport::TempDir elsewhere;
  const QString target = QDir(QString::fromStdString(elsewhere.path())).filePath(QStringLiteral("shared.txt"));
  for (const bool firstApp : {true, false}) {
    SCOPED_TRACE(firstApp ? "the first app" : "the app after it");
    // (The second launch in this process composes the app anew.)
    if (!firstApp) orvek::uitest::endTestApp();
    UITestDriver app;
    app.window().resize(1100, 760);
    auto* feed = homefeedui::loadedFeed(app);
    ASSERT_NE(feed, nullptr);
    const OpenedTranscript opened = openTranscript(app, feed, "conv-alpha-2", 1);
    ASSERT_NE(opened.list, nullptr);
    const std::vector<orvek::ChatBubbleRow*> bubbles = bubblesInView(opened.list);
    ASSERT_FALSE(bubbles.empty());
    if (firstApp) {
      ASSERT_TRUE(shareThroughTheMenu(app, bubbles.front(), target).seen);
      ASSERT_TRUE(app.waitUntil([&] { return QFileInfo::exists(target); })) << target.toStdString();
      ASSERT_EQ(shareThroughTheMenu(app, bubbles.front(), QString()).folder,
                QDir(QString::fromStdString(elsewhere.path())).absolutePath());
    } else {
      const auto shown = shareThroughTheMenu(app, bubbles.front(), QString());
      ASSERT_TRUE(shown.seen);
      EXPECT_EQ(shown.folder, QDir(QDir::homePath()).absolutePath());
    }
  }
}
