// What an X11 screen recording offers to record: the displays and the windows a private X server lists, named as
// the chooser shows them, without the app's own windows and those that cannot be recorded.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "App/Recording/MicrophoneSource.h"
#include "App/Recording/ScreenContent.h"
#include "PrivateXServer.h"

namespace {

using namespace orvek;
using Kind = ScreenContent::Kind;

TEST(ScreenContentLabels, ApplicationAndTitleJoinedOrEitherAlone) {
  EXPECT_EQ(windowContentLabel("Terminal", "build: ok"), "Terminal \u2013 build: ok");
  EXPECT_EQ(windowContentLabel("Terminal", ""), "Terminal");
  EXPECT_EQ(windowContentLabel("", "notes.txt"), "notes.txt");
  EXPECT_FALSE(windowContentLabel("", ""));

  const auto displays = displayContents({{"HDMI-1", {0, 0, 1920, 1080}},
                                         {"", {1920, 0, 1280, 800}},
                                         {"tiny", {0, 0, 2, 1}}});  // too small to record: left out
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[0], (ScreenContent{Kind::display, "HDMI-1", 0, {0, 0, 1920, 1080}}));
  EXPECT_EQ(displays[1], (ScreenContent{Kind::display, "Display", 0, {1920, 0, 1280, 800}}));
}

TEST(ScreenContentWindows, TheListedWindowsOnScreenWithTheirNamesPlacesAndSizesButNotOurs) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "no X server could be started";
  const std::uint32_t other = static_cast<std::uint32_t>(getpid()) + 1;
  const auto editor = x.addClient({.x = 600, .y = 120, .width = 360, .height = 280,
                                   .netName = "notes.txt \u2014 draft", .wmName = "old name",
                                   .wmClass = std::string("editor\0Editor\0", 14), .process = other});
  const auto legacy = x.addClient({.x = 40, .y = 500, .width = 200, .height = 100,
                                   .wmName = "caf\xE9\nlist"});  // Latin-1, a line break in it
  x.addClient({.x = 0, .y = 0, .width = 300, .height = 200, .netName = "Our own window",
               .process = static_cast<std::uint32_t>(getpid())});
  x.addClient({.x = 0, .y = 0, .width = 300, .height = 200, .netName = "Minimised", .mapped = false});
  x.addClient({.x = 0, .y = 0, .width = 300, .height = 200});                  // no name at all
  x.addClient({.x = 0, .y = 0, .width = 3, .height = 1, .netName = "A sliver"});  // too small to record

  const auto windows = x11WindowContents(x.display(), getpid());
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0], (ScreenContent{Kind::window, "Editor \u2013 notes.txt \u2014 draft", editor, {600, 120, 360, 280}}));
  EXPECT_EQ(windows[1], (ScreenContent{Kind::window, "caf\u00E9 list", legacy, {40, 500, 200, 100}}));

  EXPECT_THROW(x11WindowContents(":999999", getpid()), MicrophoneError);
}

TEST(ScreenContentWindows, AServerWithoutAWindowManagerListsNoWindows) {
  PrivateXServer x;
  if (!x.ready()) GTEST_SKIP() << "no X server could be started";
  // Its one red window is not listed by any window manager.
  EXPECT_TRUE(x11WindowContents(x.display(), getpid()).empty());
}

}  // namespace
