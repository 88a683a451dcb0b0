// The transcript from the keyboard on a real desktop: X key events bring the keyboard from the composer back into the
// transcript with Shift+Tab, along the last message's controls to its copy button, and Space copies the message.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <algorithm>
#include <string>

#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Networking/Clipboard.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/TranscriptKeyboardMark.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/Transcript/VirtualTranscriptList.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

// The fixture holds the launch as a member, so it is set up before the test body runs and torn
// down after it, once the body's own driver is gone.
class TranscriptKeyboardJourney : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// These are X keysyms, not Qt key codes, since the keys are tapped through the desktop; a
// printable key such as space has its character code as its keysym.
constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kShift = 0xffe1;
constexpr std::uint32_t kRight = 0xff53;
constexpr std::uint32_t kSpace = 0x20;

// Answers the index of the first control with this name, or -1 when there is none. Index 0 is a
// valid hit, so callers test for >= 0; the index counts the same way as keyboardControl().
int markedControlNamed(const orvek::VirtualTranscriptList* list, const QString& name) {
  const auto controls = list->keyboardControls();
  for (std::size_t i = 0; i < controls.size(); ++i) {
    if (controls[i].name() == name) return static_cast<int>(i);
  }
  return -1;
}

TEST_F(TranscriptKeyboardJourney, ShiftTabFromTheComposerThenRightReachesTheCopyButtonAndSpaceCopies) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  auto* messages = homefeedui::openMessages(app, "conv-alpha-1", 10, platform::seconds(60));
  ASSERT_NE(messages, nullptr);
  auto* list = messages->list();
  auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  auto* composer = channel->findChild<QWidget*>(QStringLiteral("composer"));
  ASSERT_NE(composer, nullptr);
  // Focus is set directly here because only the way out of the composer is under test. The wait
  // also needs the window active, as X key events would otherwise go elsewhere.
  composer->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(app.waitUntil([&] { return composer->hasFocus() && app.window().isActiveWindow(); }));

  desktop->tapKey(kTab, {kShift});
  ASSERT_TRUE(app.waitUntil([&] { return list->hasFocus() && list->keyboardRow().has_value(); }))
      << "Shift+Tab from the composer went to "
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : std::string("nothing"));
  EXPECT_TRUE(app.waitUntil([&] { return list->keyboardMark()->isVisible(); }));
  // The marked message shows its copy button for the keyboard as it does under the pointer.
  ASSERT_TRUE(app.waitUntil([&] { return markedControlNamed(list, QStringLiteral("message-copy")) >= 0; }))
      << "the marked message offers no copy button";
  const int copy = markedControlNamed(list, QStringLiteral("message-copy"));
  // The first Right lands on control 0, so reaching index 2 takes three taps: 0, 1, 2. Each tap
  // waits for its step, so a failure names the control where the walk stopped.
  for (int i = 0; i <= copy; ++i) {
    desktop->tapKey(kRight);
    ASSERT_TRUE(app.waitUntil([&] { return list->keyboardControl() == i; })) << "Right stopped at "
                                                                             << list->keyboardControl();
  }
  // The index was looked up before the walk; this checks that it still names the copy button
  // before Space is pressed.
  ASSERT_EQ(list->keyboardControls()[static_cast<std::size_t>(copy)].name(), QStringLiteral("message-copy"));
  EXPECT_EQ(list->keyboardMark()->controlRects().size(), 1u);

  // Known text goes in first and is read back, so that a later match can only come from the Space
  // key and not from what the clipboard held earlier.
  orvek::copyToClipboard("before");
  ASSERT_TRUE(app.waitUntil([&] { return orvek::clipboardText() == std::optional<std::string>("before"); }));
  desktop->tapKey(kSpace);
  EXPECT_TRUE(app.waitUntil([&] {
    const auto text = orvek::clipboardText();
    return text && text->find("to log in") != std::string::npos;
  }, platform::seconds(20))) << "the clipboard holds " << orvek::clipboardText().value_or("nothing");
  EXPECT_TRUE(list->hasFocus());
  app.settle();
  // The screen width in the name keeps pictures from different desktop sizes apart: a 1920 pixel
  // wide screen ends in "-1920.png".
  desktop->grabScreen().save(QString::fromStdString(
      (orvek::uitest::picturesFolder() /
       ("desktop-transcript-keyboard-copy-" + std::to_string(desktop->screenSize().width()) + ".png")).string()));
}

}  // namespace
