// Selecting in the composer with the pointer on a real desktop, beside the toolkit's plain text editor driven by the
// same X input on the same server: a double click held and dragged extends the selection by words, and a Shift-click
// after a double or triple click and typing at the end of what it took extends from what the typing left.

#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QStyleHints>
#include <QtGui/QTextCursor>
#include <QtWidgets/QPlainTextEdit>

#include <chrono>
#include <functional>
#include <thread>
#include <string>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Look/ComposerTextView.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

constexpr std::uint32_t kShift = 0xffe1;
constexpr std::uint32_t kRight = 0xff53;
constexpr std::uint32_t kControl = 0xffe3;
constexpr std::uint32_t kBackSpace = 0xff08;
constexpr std::uint32_t kA = 0x61;

// One editor as the journey drives it: its viewport, where a text position's cursor stands in it, its text and its
// selection as "anchor..position".
struct Editor {
  QWidget* viewport = nullptr;
  std::function<QRect(int)> cursorRect;
  std::function<QString()> text;
  std::function<std::string()> selection;
};

Editor composerEditor(orvek::ComposerTextView* view) {
  return {view->viewport(), [view](int position) { return view->cursorRect(position); },
          [view] { return view->toPlainText(); },
          [view] { return std::to_string(view->anchor()) + ".." + std::to_string(view->position()); }};
}

Editor plainEditor(QPlainTextEdit* edit) {
  return {edit->viewport(),
          [edit](int position) {
            QTextCursor cursor = edit->textCursor();
            cursor.setPosition(position);
            return edit->cursorRect(cursor);
          },
          [edit] { return edit->toPlainText(); },
          [edit] {
            const QTextCursor cursor = edit->textCursor();
            return std::to_string(cursor.anchor()) + ".." + std::to_string(cursor.position());
          }};
}

// The point `fraction` of the way from position `from`'s cursor to position `to`'s, in the middle of their line.
QPoint between(const Editor& editor, int from, int to, double fraction) {
  const QRect start = editor.cursorRect(from);
  const QRect end = editor.cursorRect(to);
  return QPoint(start.left() + static_cast<int>((end.left() - start.left()) * fraction), start.center().y());
}

// What a user does, and the selection the plain text editor leaves after it.
struct Gesture {
  const char* name;
  QString typed;
  std::function<bool(UITestDriver&, testsupport::RealDesktop&, const Editor&)> act;
  std::string selection;
};

// Whether the editor's selection is `expected` ("cursor": none, the cursor anywhere).
bool shows(const Editor& editor, const std::string& expected) {
  const std::string selection = editor.selection();
  if (expected != "cursor") return selection == expected;
  const auto dots = selection.find("..");
  return selection.substr(0, dots) == selection.substr(dots + 2);
}

// The pointer brought to rest over the editor at `at`, then clicks there in a row, each one once the editor shows the
// click before it: the cursor there, then the word under it taken, then its paragraph. The last press is held down.
bool pressedAt(UITestDriver& app, testsupport::RealDesktop& desktop, const Editor& editor, QPoint at,
               const std::vector<std::string>& shownAfterEach) {
  if (!desktopjourney::clickOn(app, desktop, editor.viewport, at)) return false;
  for (std::size_t i = 0; i < shownAfterEach.size(); ++i) {
    if (!app.waitUntil([&] { return shows(editor, shownAfterEach[i]); })) {
      ADD_FAILURE() << "after click " << i + 1 << " the selection is " << editor.selection() << ", not "
                    << shownAfterEach[i];
      return false;
    }
    // (A hand's pace between the presses: the window takes presses at the same millisecond for no double click.)
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    desktop.pressButton(1);
    if (i + 1 < shownAfterEach.size()) desktop.releaseButton(1);
  }
  return true;
}

std::vector<Gesture> gestures() {
  const QString words = QStringLiteral("alpha beta gamma delta");
  // Clicks in the second word ("two"; after each the editor shows `shownAfterEach`), then Right (to the end of what
  // the clicks took, the text's end), " three12" typed there and a Shift-click near the first word's start.
  const auto typeOnAtTheEndAndShiftClick = [](std::vector<std::string> shownAfterEach, std::string taken) {
    return [shownAfterEach, taken](UITestDriver& app, testsupport::RealDesktop& desktop, const Editor& editor) {
      if (!pressedAt(app, desktop, editor, between(editor, 4, 7, 0.4), shownAfterEach)) return false;
      desktop.releaseButton(1);
      if (!app.waitUntil([&] { return shows(editor, taken); })) {
        ADD_FAILURE() << "the clicks took " << editor.selection() << ", not " << taken;
        return false;
      }
      desktop.tapKey(kRight);
      desktop.typeText(U" three12");
      if (!app.waitUntil([&] { return editor.text() == QStringLiteral("one two three12"); })) {
        ADD_FAILURE() << "typed " << editor.text().toStdString();
        return false;
      }
      desktop.pressKey(kShift);
      const bool clicked = desktopjourney::clickOn(app, desktop, editor.viewport, between(editor, 0, 3, 0.25));
      desktop.releaseKey(kShift);
      return clicked;
    };
  };
  return {
      // Pressed twice in "beta" and dragged, held, to three quarters of "delta": from "beta"'s start to "delta"'s end.
      {"a double click held and dragged", words,
       [](UITestDriver& app, testsupport::RealDesktop& desktop, const Editor& editor) {
         const QPoint beta = between(editor, 6, 10, 0.5);
         const QPoint delta = between(editor, 17, 22, 0.75);
         if (!pressedAt(app, desktop, editor, beta, {"cursor"})) return false;
         if (!app.waitUntil([&] { return editor.selection() == "6..10"; })) {
           ADD_FAILURE() << "the double click took " << editor.selection();
           desktop.releaseButton(1);
           return false;
         }
         const QPoint origin = desktopjourney::shownAt(desktop, editor.viewport, QPoint(0, 0));
         for (const double step : {0.25, 0.5, 0.75, 1.0}) {
           desktop.movePointer(origin + beta + (delta - beta) * step);
         }
         desktop.releaseButton(1);
         return true;
       },
       "6..22"},
      // "two" taken by a double click, then " three12" typed after it and a Shift-click in "one": from the end.
      {"a Shift-click after a double click and typing at the word's end", QStringLiteral("one two"),
       typeOnAtTheEndAndShiftClick({"cursor"}, "4..7"), "15..0"},
      // The paragraph taken by a triple click takes the typing in: a Shift-click within it selects all of it.
      {"a Shift-click after a triple click and typing at the paragraph's end", QStringLiteral("one two"),
       typeOnAtTheEndAndShiftClick({"cursor", "4..7"}, "0..7"), "0..15"},
  };
}

// Types the gesture's text into the editor (clicked into first and emptied), does the gesture and answers the
// selection it leaves once that is the gesture's (else, after the wait, the one it left), or why it could not be done.
// Lets the double-click interval pass, so that the next press starts a click of its own rather than counting as the
// second or third of the presses before it (the editors count a triple click without regard to where it lands).
void letClicksEnd() {
  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  std::this_thread::sleep_for(std::chrono::milliseconds(interval + 150));
}

std::string selectionAfter(UITestDriver& app, testsupport::RealDesktop& desktop, const Editor& editor,
                           const Gesture& gesture) {
  letClicksEnd();
  if (!desktopjourney::clickOn(app, desktop, editor.viewport, QPoint(8, 8))) return "not clicked into";
  if (!desktopjourney::hasKeyboard(app, desktop, editor.viewport)) return "no keyboard";
  // (What an earlier gesture left goes first: all of it selected, then erased.)
  const auto wholeSelected = [&] {
    const std::string all = std::to_string(editor.text().size());
    const std::string selection = editor.selection();
    return editor.text().isEmpty() || selection == "0.." + all || selection == all + "..0";
  };
  // (Ctrl+A goes even to an empty editor: the editor's first key after the click is taken like any other then.)
  for (int attempt = 0; attempt < 3; ++attempt) {
    desktop.tapKey(kA, {kControl});
    if (app.waitUntil(wholeSelected, platform::seconds(10))) break;
  }
  if (!wholeSelected()) return "not all selected: " + editor.selection();
  desktop.tapKey(kBackSpace);
  if (!app.waitUntil([&] { return editor.text().isEmpty(); })) return "not emptied: " + editor.text().toStdString();
  desktop.typeText(gesture.typed.toStdU32String());
  if (!app.waitUntil([&] { return editor.text() == gesture.typed; })) return "typed " + editor.text().toStdString();
  letClicksEnd();
  if (!gesture.act(app, desktop, editor)) return "";
  app.waitUntil([&] { return editor.selection() == gesture.selection; });
  return editor.selection();
}

class ComposerSelectionJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(ComposerSelectionJourney, DoubleAndTripleClickSelectionsExtendAsInThePlainEditor) {
  DESKTOP_OR_SKIP(desktop);
  // A user's slow double click (each press waits for the editor to show the one before, which a busy machine draws
  // late): the presses of one double or triple click may come up to two seconds apart.
  struct SlowDoubleClick {
    QStyleHints* hints = QGuiApplication::styleHints();
    const int interval = hints->mouseDoubleClickInterval();
    SlowDoubleClick() { hints->setMouseDoubleClickInterval(2000); }
    ~SlowDoubleClick() { hints->setMouseDoubleClickInterval(interval); }
  } slowDoubleClick;
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_NE(homefeedui::openMessages(app, "conv-alpha-1", 0, platform::seconds(60)), nullptr);
  auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  auto* composer = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(composer, nullptr);

  for (const Gesture& gesture : gestures()) {
    // The plain editor first, in a window of its own (closed before the composer's turn, so it covers nothing).
    std::string expected;
    {
      QPlainTextEdit plain;
      plain.setFont(composer->font());
      plain.resize(600, 200);
      plain.show();
      plain.activateWindow();
      ASSERT_TRUE(app.waitUntil([&] {
        return plain.windowHandle() && plain.windowHandle()->isExposed() &&
               desktop->frameExtents(static_cast<std::uint32_t>(plain.winId())).has_value();
      }, platform::seconds(30)));
      expected = selectionAfter(app, *desktop, plainEditor(&plain), gesture);
    }
    EXPECT_EQ(expected, gesture.selection) << gesture.name << ": the plain editor";

    app.window().activateWindow();
    EXPECT_EQ(selectionAfter(app, *desktop, composerEditor(composer), gesture), gesture.selection)
        << gesture.name << ": the composer";
    desktop->releaseHeld();
  }
}

}  // namespace
