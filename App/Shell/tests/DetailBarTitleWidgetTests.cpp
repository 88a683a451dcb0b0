// The detail bar's title block: which lines it shows, with or without a terminal title, and the window title it
// hands its deck slot.
#include <gtest/gtest.h>

#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "App/Shell/DetailBarTitle.h"
#include "App/TerminalCore/VMTerminalSessions.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

TEST(DetailBarTitleBlock, LinesFollowTheActiveTerminalsTitle) {
  auto sessions = std::make_shared<VMTerminalSessions>();
  auto slot = std::make_shared<DeckSlot>("tab-1", std::string("tab-1"));
  int chats = 0;
  DetailBarTitle::Inputs in;
  in.terminalTitle = [sessions]() -> std::optional<std::string> {
    const auto tab = sessions->activeTab();
    return tab ? tab->viewModel->title.get() : std::nullopt;
  };
  in.title = "Terminal";
  in.subtitle = "";
  in.vmName = "dev";
  in.vmEmoji = "\U0001F98A";
  in.vmRunning = false;
  in.showVMChats = [&] { ++chats; };
  in.deckSlot = slot;

  struct Case {
    const char* name;
    bool addSession;
    std::optional<std::string> terminalTitle;
    DetailBarTitle::Lines expected;
  };
  const std::vector<Case> cases = {
      {"no terminal", false, std::nullopt, {"Terminal", ""}},
      {"a terminal without a title", true, std::nullopt, {"Terminal", ""}},
      {"a program-set title", false, "vim notes.md", {"vim notes.md", "dev"}},
      {"an empty title counts as set", false, "", {"", "dev"}},
  };
  DetailBarTitle block(in);
  for (const auto& c : cases) {
    if (c.addSession) sessions->addSession();
    if (auto tab = sessions->activeTab()) tab->viewModel->title.set(c.terminalTitle);
    testsupport::pumpPending();
    EXPECT_EQ(DetailBarTitle::shownLines(in), c.expected) << c.name;
    EXPECT_EQ(block.lines(), c.expected) << c.name;
    EXPECT_EQ(slot->windowTitle.peek(), (DeckWindowTitle{c.expected.first, c.expected.second})) << c.name;
    EXPECT_EQ(block.findChild<QLabel*>("mac-detail-title")->text().toStdString(), c.expected.first) << c.name;
  }
  // The VM line offers the chats; the emoji of a stopped VM is faded.
  auto* vm = block.findChild<QToolButton*>("mac-detail-vm-name");
  ASSERT_NE(vm, nullptr);
  EXPECT_EQ(vm->toolTip(), "Show Chats on dev");
  vm->click();
  EXPECT_EQ(chats, 1);
  auto* emoji = block.findChild<QToolButton*>("mac-detail-vm-emoji");
  ASSERT_NE(emoji, nullptr);
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(emoji->graphicsEffect());
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->opacity(), 0.55);

  // Without the chats action the name is plain text; an empty subtitle that is not the VM name shows one line.
  in.showVMChats = nullptr;
  in.terminalTitle = nullptr;
  in.subtitle = "dev";
  DetailBarTitle plain(in);
  EXPECT_EQ(plain.findChild<QToolButton*>("mac-detail-vm-name"), nullptr);
  EXPECT_NE(plain.findChild<QLabel*>("mac-detail-vm-name"), nullptr);
  in.subtitle = "";
  in.vmEmoji = "";
  DetailBarTitle single(in);
  EXPECT_EQ(single.findChild<QLabel*>("mac-detail-vm-name"), nullptr);
  EXPECT_EQ(single.findChild<QLabel*>("mac-detail-subtitle"), nullptr);
  EXPECT_EQ(single.findChild<QWidget*>("mac-detail-vm-emoji"), nullptr);
}

}  // namespace
