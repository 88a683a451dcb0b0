// The transcript walked from the keyboard in fixture mode: Shift+Tab from the composer brings the keyboard into the
// transcript as one stop, with a mark on the last message in view; Up and Down move the mark from message to message,
// scrolling each into view, also across rows whose widgets were recycled; Right and Left reach a message's links and
// copy buttons and Return or Space presses them; Tab goes on out of the transcript, Escape gives the keyboard back to
// the composer. Pictures of a marked
// message and a marked copy button are saved at both window sizes in both schemes.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <set>
#include <string>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Networking/Clipboard.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/TranscriptKeyboardMark.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class TranscriptKeyboardUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// The screen's composer field with the keyboard in it; null when it never took it.
QWidget* focusComposer(UITestDriver& app, orvek::ChannelView* channel) {
  QWidget* composer = nullptr;
  const bool focused = app.waitUntil([&] {
    composer = channel ? channel->findChild<QWidget*>(QStringLiteral("composer")) : nullptr;
    if (!composer || !composer->isVisible()) return false;
    app.window().activateWindow();
    composer->setFocus(Qt::OtherFocusReason);
    return composer->hasFocus();
  });
  return focused ? composer : nullptr;
}

void press(UITestDriver& app, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &app.window();
  QTest::keyClick(target, key, modifiers);
  app.settle();
}

// The names of the marked message's controls.
std::vector<std::string> controlNames(const orvek::VirtualTranscriptList* list) {
  std::vector<std::string> names;
  for (const auto& control : list->keyboardControls()) names.push_back(control.name().toStdString());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += name + " ";
  return out;
}

// Whether the mark is drawn round the marked row's widget, with that widget inside the visible area.
::testing::AssertionResult markStandsOnItsRow(const orvek::VirtualTranscriptList* list) {
  if (!list->keyboardRow()) return ::testing::AssertionFailure() << "no message is marked";
  const QWidget* row = list->rowWidget(*list->keyboardRow());
  const auto* mark = list->keyboardMark();
  if (!row || !row->isVisible()) return ::testing::AssertionFailure() << *list->keyboardRow() << " has no shown row";
  if (!mark->isVisible() || mark->messageRect().isEmpty()) return ::testing::AssertionFailure() << "no mark is drawn";
  const QRect view = list->viewport()->rect();
  if (!view.intersects(row->geometry())) {
    return ::testing::AssertionFailure() << *list->keyboardRow() << " stands out of view at y " << row->y();
  }
  // Tall rows may run out of the view; the rest show whole.
  if (row->height() <= view.height() && !view.contains(row->geometry().adjusted(0, 1, 0, -1))) {
    return ::testing::AssertionFailure() << *list->keyboardRow() << " shows only in part, at y " << row->y();
  }
  if (!row->geometry().intersects(mark->messageRect())) {
    return ::testing::AssertionFailure() << "the mark stands away from " << *list->keyboardRow();
  }
  return ::testing::AssertionSuccess();
}

// The conversation opened from the feed, with the keyboard in its composer.
struct OpenedConversation {
  orvek::ChannelView* channel = nullptr;
  orvek::VirtualTranscriptList* list = nullptr;
  QWidget* composer = nullptr;
};

OpenedConversation openWithComposerFocused(UITestDriver& app, const std::string& conversation, std::size_t moreThan) {
  OpenedConversation opened;
  auto* messages = homefeedui::openMessages(app, conversation, moreThan, platform::seconds(120));
  if (!messages) return opened;
  opened.channel = homefeedui::visibleChannel(app, conversation);
  opened.list = messages->list();
  opened.composer = focusComposer(app, opened.channel);
  app.settle();
  return opened;
}

// The conversation opened as above, then Shift+Tab from its composer, which takes the keyboard into the transcript.
OpenedConversation openWithTranscriptFocused(UITestDriver& app, const std::string& conversation, std::size_t moreThan) {
  OpenedConversation opened = openWithComposerFocused(app, conversation, moreThan);
  if (opened.composer) press(app, Qt::Key_Backtab, Qt::ShiftModifier);
  return opened;
}

TEST_F(TranscriptKeyboardUITest, ShiftTabFromTheComposerReachesTheTranscriptAndEscapeGivesItBack) {
  UITestDriver app;
  app.window().resize(1200, 800);
  const auto opened = openWithComposerFocused(app, "conv-alpha-1", 10);
  ASSERT_NE(opened.composer, nullptr) << "the composer never took the keyboard";
  auto* list = opened.list;

  press(app, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), list) << "Shift+Tab from the composer went to "
                                              << (QApplication::focusWidget()
                                                      ? QApplication::focusWidget()->objectName().toStdString()
                                                      : std::string("nothing"));
  // The last message in view (the list opens at the end) carries the mark.
  ASSERT_TRUE(list->keyboardRow().has_value());
  EXPECT_TRUE(markStandsOnItsRow(list));
  // No message below the marked one.
  for (std::size_t i = static_cast<std::size_t>(list->indexOf(*list->keyboardRow())) + 1; i < list->items().size(); ++i) {
    const auto* row = list->rowWidget(list->items()[i].id);
    EXPECT_FALSE(row && row->findChild<QWidget*>(QStringLiteral("chat-bubble-row")))
        << "a message below the mark: " << list->items()[i].id;
  }
  EXPECT_EQ(list->keyboardControl(), -1);
  EXPECT_TRUE(list->isTailing()) << "marking the last message moved the list away from its end";
  homefeedui::saveWindowSizePictures(app, "transcript-keyboard-message");
  ASSERT_EQ(QApplication::focusWidget(), list);
  EXPECT_TRUE(markStandsOnItsRow(list)) << "after the window's size and scheme changed";

  // One stop: Shift+Tab again leaves the transcript (its rows' buttons are no stops of the window).
  press(app, Qt::Key_Backtab, Qt::ShiftModifier);
  QWidget* before = QApplication::focusWidget();
  ASSERT_NE(before, nullptr);
  EXPECT_FALSE(list->isAncestorOf(before) || before == list) << before->objectName().toStdString();
  EXPECT_FALSE(list->keyboardMark()->isVisible()) << "the mark stayed after the keyboard left";
  // Tab comes back into the transcript, onto the message it left.
  const auto marked = list->keyboardRow();
  press(app, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), list);
  EXPECT_EQ(list->keyboardRow(), marked);

  // Escape gives the keyboard back to the composer, and the mark goes.
  press(app, Qt::Key_Escape);
  EXPECT_EQ(QApplication::focusWidget(), opened.composer);
  EXPECT_TRUE(app.waitUntil([&] { return !list->keyboardMark()->isVisible(); }));
}

TEST_F(TranscriptKeyboardUITest, UpAndDownMoveTheMarkFromMessageToMessageAcrossRecycledRows) {
  UITestDriver app({"-UITestBigConversation", "400"});
  app.window().resize(1200, 800);
  const auto opened = openWithTranscriptFocused(app, "conv-alpha-1", 300);
  ASSERT_NE(opened.composer, nullptr);
  auto* list = opened.list;
  ASSERT_EQ(QApplication::focusWidget(), list);
  ASSERT_TRUE(list->keyboardRow().has_value());
  const std::string start = *list->keyboardRow();

  // Forty messages up: each one is scrolled into view and marked, none is passed over or marked twice.
  std::vector<std::string> path{start};
  for (int i = 0; i < 40; ++i) {
    press(app, Qt::Key_Up);
    ASSERT_TRUE(list->keyboardRow().has_value());
    const long was = list->indexOf(path.back());
    const long now = list->indexOf(*list->keyboardRow());
    ASSERT_LT(now, was) << "Up did not move the mark up from " << path.back();
    ASSERT_TRUE(markStandsOnItsRow(list)) << "after " << i + 1 << " presses of Up";
    path.push_back(*list->keyboardRow());
  }
  EXPECT_EQ(std::set<std::string>(path.begin(), path.end()).size(), path.size());
  EXPECT_FALSE(list->isTailing());
  EXPECT_LT(list->scrollY(), list->bottomOffset() - list->viewportHeight()) << "the list never left its end";
  // The start's row went out of reach and its widget with it; the list still keeps only a few row widgets.
  EXPECT_EQ(list->rowWidget(start), nullptr);
  EXPECT_LT(list->liveRowWidgets(), 4 * std::max(list->visibleRowWidgets(), 1) + 12);
  app.settle();

  // Down walks the same messages back, onto the start again, shown in a new (or reused) widget.
  for (int i = static_cast<int>(path.size()) - 2; i >= 0; --i) {
    press(app, Qt::Key_Down);
    ASSERT_EQ(list->keyboardRow(), path[static_cast<std::size_t>(i)]) << "Down went elsewhere on the way back";
    ASSERT_TRUE(markStandsOnItsRow(list));
  }
  EXPECT_EQ(*list->keyboardRow(), start);

  // Home marks the first message at the top, End the last one at the end again.
  press(app, Qt::Key_Home);
  EXPECT_TRUE(markStandsOnItsRow(list));
  EXPECT_LT(list->scrollY(), list->viewportHeight());
  const long first = list->indexOf(*list->keyboardRow());
  // Only the header and the first day's date and time lines stand above it.
  for (long i = 0; i < first; ++i) {
    const std::string& id = list->items()[static_cast<std::size_t>(i)].id;
    EXPECT_TRUE(id == orvek::TranscriptItem::headerID || id.rfind("day-", 0) == 0 || id.rfind("ts-", 0) == 0)
        << "Home passed over " << id;
  }
  press(app, Qt::Key_End);
  EXPECT_EQ(*list->keyboardRow(), start);
  EXPECT_TRUE(markStandsOnItsRow(list));
  EXPECT_TRUE(app.waitUntil([&] { return list->isTailing(); }));
  EXPECT_EQ(QApplication::focusWidget(), list);
}

TEST_F(TranscriptKeyboardUITest, RightReachesAMessagesLinksAndCopyButtonAndReturnPressesThem) {
  UITestDriver app;
  app.window().resize(1200, 800);
  const auto opened = openWithTranscriptFocused(app, "conv-alpha-1", 10);
  ASSERT_NE(opened.composer, nullptr);
  auto* list = opened.list;
  ASSERT_EQ(QApplication::focusWidget(), list);

  // The last message: its two links and, once the mark is on it, its copy button, in reading order.
  ASSERT_TRUE(app.waitUntil([&] {
    const auto names = controlNames(list);
    return std::find(names.begin(), names.end(), "message-copy") != names.end();
  })) << "the marked message offers " << joined(controlNames(list));
  const auto names = controlNames(list);
  ASSERT_GE(names.size(), 3u) << joined(names);
  EXPECT_EQ(names.back(), "message-copy") << joined(names);
  EXPECT_EQ(names[names.size() - 2], "https://fixture.orvek.invalid/docs") << joined(names);

  // Right along to the copy button (Left steps back), shown marked; Space copies the message.
  for (std::size_t i = 0; i < names.size(); ++i) press(app, Qt::Key_Right);
  press(app, Qt::Key_Right);
  press(app, Qt::Key_Left);
  press(app, Qt::Key_Right);
  ASSERT_EQ(list->keyboardControl(), static_cast<int>(names.size()) - 1);
  EXPECT_EQ(QApplication::focusWidget(), list) << "the keyboard left the transcript on the way";
  const auto controls = list->keyboardControls();
  ASSERT_EQ(controls.back().name(), QStringLiteral("message-copy"));
  const QWidget* row = list->rowWidget(*list->keyboardRow());
  ASSERT_EQ(list->keyboardMark()->controlRects().size(), 1u);
  EXPECT_EQ(list->keyboardMark()->controlRects().front(), controls.back().boundsIn(row).translated(row->pos()));
  homefeedui::saveWindowSizePictures(app, "transcript-keyboard-copy-button");
  ASSERT_EQ(QApplication::focusWidget(), list);
  ASSERT_EQ(list->keyboardControl(), static_cast<int>(names.size()) - 1);
  orvek::copyToClipboard("before");
  press(app, Qt::Key_Space);
  EXPECT_TRUE(app.waitUntil([&] {
    const auto text = orvek::clipboardText();
    return text && text->find("to log in") != std::string::npos;
  })) << "the clipboard holds " << orvek::clipboardText().value_or("nothing");

  // Tab goes on out of the transcript, past the message's controls.
  press(app, Qt::Key_Tab);
  EXPECT_FALSE(QApplication::focusWidget() == list || list->isAncestorOf(QApplication::focusWidget()));

  // Back in, up to the message with the file links: Return on its notes link opens the file's viewer tab.
  focusComposer(app, opened.channel);
  press(app, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(QApplication::focusWidget(), list);
  const std::string notes = "sandbox:/tmp/fixture-notes.md";
  for (int i = 0; i < 8; ++i) {
    const auto shown = controlNames(list);
    if (std::find(shown.begin(), shown.end(), notes) != shown.end()) break;
    press(app, Qt::Key_Up);
  }
  const auto fileLinks = controlNames(list);
  const auto at = std::find(fileLinks.begin(), fileLinks.end(), notes);
  ASSERT_NE(at, fileLinks.end()) << joined(fileLinks);
  for (auto i = fileLinks.begin(); i <= at; ++i) press(app, Qt::Key_Right);
  ASSERT_EQ(list->keyboardControls()[static_cast<std::size_t>(list->keyboardControl())].name().toStdString(), notes);
  EXPECT_TRUE(markStandsOnItsRow(list));
  homefeedui::saveWindowSizePictures(app, "transcript-keyboard-link");
  ASSERT_EQ(QApplication::focusWidget(), list);
  press(app, Qt::Key_Return);
  EXPECT_TRUE(app.waitUntil(
      [&] {
        for (auto* viewer : app.window().findChildren<QWidget*>(QStringLiteral("home-viewer-tab"))) {
          if (viewer->isVisible() && viewer->findChild<QWidget*>(QStringLiteral("markdown-document"))) return true;
        }
        return false;
      },
      platform::seconds(20)))
      << "Return on the notes link opened no viewer";
}

// In a message taller than the view, the code block's copy button (shown under the pointer only) is reached from the
// keyboard: the mark scrolls it into view, and Return copies the code.
TEST_F(TranscriptKeyboardUITest, ACodeBlocksCopyButtonInATallMessageIsScrolledToAndPressed) {
  UITestDriver app({"-UITest.MarkdownBodies", "1"});
  app.window().resize(900, 700);
  const auto opened = openWithTranscriptFocused(app, "conv-alpha-1", 10);
  ASSERT_NE(opened.composer, nullptr);
  auto* list = opened.list;
  ASSERT_EQ(QApplication::focusWidget(), list);
  std::vector<std::string> names;
  for (int i = 0; i < 12; ++i) {
    press(app, Qt::Key_Up);
    app.waitUntil([&] {
      names = controlNames(list);
      return std::find(names.begin(), names.end(), "code-copy") != names.end();
    }, platform::seconds(2));
    if (std::find(names.begin(), names.end(), "code-copy") != names.end()) break;
  }
  const auto code = std::find(names.begin(), names.end(), "code-copy");
  ASSERT_NE(code, names.end()) << "no message above offered a code block's copy button: " << joined(names);
  const QWidget* row = list->rowWidget(*list->keyboardRow());
  ASSERT_NE(row, nullptr);
  EXPECT_GT(row->height(), list->viewportHeight()) << "the message is not taller than the view";
  for (auto i = names.begin(); i <= code; ++i) press(app, Qt::Key_Right);
  ASSERT_EQ(list->keyboardControls()[static_cast<std::size_t>(list->keyboardControl())].name(),
            QStringLiteral("code-copy"));
  // The button stands inside the view, with the mark round it.
  const QRect button = list->keyboardControls()[static_cast<std::size_t>(list->keyboardControl())]
                           .boundsIn(list->viewport());
  EXPECT_TRUE(list->viewport()->rect().contains(button)) << "the copy button stands out of view at y " << button.y();
  ASSERT_EQ(list->keyboardMark()->controlRects().size(), 1u);
  EXPECT_EQ(list->keyboardMark()->controlRects().front(), button);
  orvek::copyToClipboard("before");
  press(app, Qt::Key_Return);
  EXPECT_TRUE(app.waitUntil([&] {
    const auto text = orvek::clipboardText();
    return text && text->find("let order = [\"Ana\"") != std::string::npos;
  })) << "the clipboard holds " << orvek::clipboardText().value_or("nothing");
  EXPECT_EQ(QApplication::focusWidget(), list);
}

}  // namespace
