// A VM's terminal on a real desktop takes what a keyboard types: characters outside the Basic Multilingual Plane
// (emoji) and text the input method composes reach the program as UTF-8, as a paste of the same text does.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <memory>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Terminal/TerminalView.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "LocalShellTerminalSupport.h"
#include "TerminalScreenUITestSupport.h"
#include "TestSupport/TempDir.h"

namespace {

using orvek::uitest::UITestDriver;

class TerminalKeysJourney : public terminalui::TerminalScreenUITestBase {
 protected:
  orvek::uitest::FixtureLaunch launch_;
  testsupport::TempDir home_;
};

bool showsRow(const orvek::TerminalScreenState& state, const std::string& text) {
  for (const auto& row : state.cells) {
    std::string line;
    for (const auto& cell : row) {
      if (cell.width != 0) line += cell.character.empty() ? std::string(" ") : cell.character;
    }
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST_F(TerminalKeysJourney, EmojiAndComposedKeysReachTheProgram) {
  DESKTOP_OR_SKIP(desktop);
  std::vector<std::weak_ptr<terminalui::LocalShellTerminalBackend>> made;
  UITestDriver app;
  ASSERT_TRUE(desktopjourney::shownOnDesktop(app, *desktop));
  ASSERT_TRUE(app.waitUntil([&] { return ready(app); }, platform::seconds(60)));
  terminalui::useLocalShellTerminals(terminalui::localBash(home_.path()), &made);
  tabs()->openTerminal(orvek::uitest::fixtureEnv().alphaVMName(), std::nullopt, std::nullopt, std::nullopt,
                       std::nullopt);
  orvek::TerminalView* view = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    view = activeView(app);
    return view && view->isVisible() && showsRow(view->screenState(), "pty$");
  }, platform::seconds(60))) << "the shell's prompt never showed";
  ASSERT_EQ(made.size(), 1u);
  auto shell = made.front().lock();
  ASSERT_TRUE(shell);

  // The user clicks into the terminal, then types.
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, view));
  ASSERT_TRUE(app.waitUntil([&] { return view->hasFocus() && app.window().isActiveWindow(); }))
      << "a click did not give the terminal the keyboard";
  desktop->typeText(U"emo \U0001F44D \U0001F680 \u2705 end ");
  const std::string typed = "emo \xF0\x9F\x91\x8D \xF0\x9F\x9A\x80 \xE2\x9C\x85 end ";
  EXPECT_TRUE(app.waitUntil([&] { return shell->input().find(typed) != std::string::npos; }, platform::seconds(30)))
      << "the program got \"" << shell->input() << "\"";
  // Then a compose sequence, as a user goes on typing: Multi_key ' e is é.
  desktop->compose({0xff20 /* Multi_key */, '\'', 'e'});
  const std::string composed = typed + "\xC3\xA9";
  EXPECT_TRUE(app.waitUntil([&] { return shell->input().find(composed) != std::string::npos; }, platform::seconds(30)))
      << "the program got \"" << shell->input() << "\"";
  EXPECT_TRUE(app.waitUntil([&] { return showsRow(view->screenState(), composed); }, platform::seconds(30)))
      << "the shell never echoed what was typed";
}

}  // namespace
