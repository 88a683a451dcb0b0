// The tab strip widget on the offscreen platform: chips appear for the model's tabs, clicks select and close,
// the buttons follow the model, an empty strip hides its contents. Pictures go to <build>/ui-pictures.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>

#include <cstdlib>

#include "App/Tabs/TabStripWidget.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

QString stripPicturePath(const QString& name) {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  QDir dir(binary && *binary ? QString::fromUtf8(binary) : QDir::currentPath());
  dir.mkpath("ui-pictures");
  return dir.filePath("ui-pictures/" + name + ".png");
}

Tab widgetTab(TabKind kind, std::string vm, std::string title = {}) {
  Tab tab;
  tab.id = newTabID();
  tab.kind = kind;
  tab.vmName = std::move(vm);
  tab.title = std::move(title);
  return tab;
}

struct StripFixture {
  int beeps = 0;
  int newTabs = 0;
  TabsModel model{[this] {
    TabsModel::Environment env;
    env.beep = [this] { ++beeps; };
    return env;
  }()};
  TitleBarModel bar;
  TabStripRow row{model, bar};

  StripFixture() {
    bar.onNewTab = [this] { ++newTabs; };
    row.resize(900, 38);
    row.show();
  }
  template <typename T = QWidget>
  T* find(const std::string& name) {
    return row.findChild<T*>(QString::fromStdString(name));
  }
};

}  // namespace

TEST(TabStripWidget, ShowsChipsAndSendsClicksToTheModel) {
  StripFixture f;
  Tab chat = widgetTab(TabKind::chat, "alpha", "Fix the login page");
  chat.conversationID = "c1";
  Tab web = widgetTab(TabKind::web, "alpha");
  Tab term = widgetTab(TabKind::terminal, "beta");
  Tab viewer = widgetTab(TabKind::viewer, "beta", "diagram.png");
  viewer.content = ViewedContent::remoteFile("https://x/diagram.png", "diagram.png");
  f.bar.vmEmojis.set({{"alpha", "🦊"}});
  f.bar.workingConversations.set({"c1"});
  f.model.setTabs({chat, web, term, viewer});
  f.model.setSelection(chat.id);
  f.model.showBeside(chat.id, web.id);
  testsupport::pumpPending();

  for (const auto& tab : f.model.tabs()) ASSERT_NE(f.find("mac-tab-" + tabIDString(tab.id)), nullptr);
  ASSERT_NE(f.find("mac-tab-strip"), nullptr);
  EXPECT_FALSE(f.find<QToolButton>("mac-tab-back")->isEnabled());
  f.row.grab().save(stripPicturePath("tabs-strip"));

  QTest::mouseClick(f.find("mac-tab-" + tabIDString(term.id)), Qt::LeftButton);
  EXPECT_EQ(*f.model.selection(), term.id);

  QTest::mouseClick(f.find("mac-tab-" + tabIDString(viewer.id)), Qt::MiddleButton);
  testsupport::pumpPending();
  EXPECT_EQ(f.model.tabCount(), 3);
  EXPECT_EQ(f.find("mac-tab-" + tabIDString(viewer.id)), nullptr);

  QTest::mouseClick(f.find<QToolButton>("mac-tab-new"), Qt::LeftButton);
  EXPECT_EQ(f.newTabs, 1);

  // Back follows the model.
  f.model.replaceTab(term.id, widgetTab(TabKind::info, "beta"), true);
  testsupport::pumpPending();
  auto* back = f.find<QToolButton>("mac-tab-back");
  ASSERT_TRUE(back->isEnabled());
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(f.model.selectedTab()->kind, TabKind::terminal);

  f.model.setShowsNumberHints(true);
  testsupport::pumpPending();
  f.row.grab().save(stripPicturePath("tabs-strip-hints"));
}

TEST(TabStripWidget, ManyTabsScrollAndEmptyStripHidesItsControls) {
  StripFixture f;
  std::vector<Tab> tabs;
  for (int i = 0; i < 12; ++i) tabs.push_back(widgetTab(TabKind::chat, "vm", "Conversation " + std::to_string(i + 1)));
  f.model.setTabs(tabs);
  f.model.setSelection(tabs[11].id);
  testsupport::pumpPending();
  auto* strip = f.find<TabStripContent>("mac-tab-strip");
  EXPECT_TRUE(strip->layoutNumbers().overflow);
  EXPECT_EQ(strip->layoutNumbers().chipWidth, 120);
  f.row.grab().save(stripPicturePath("tabs-strip-overflow"));

  f.model.setTabs({});
  testsupport::pumpPending();
  EXPECT_FALSE(f.find<QToolButton>("mac-tab-new")->isVisible());
  EXPECT_FALSE(f.find<QToolButton>("mac-tab-back")->isVisible());
}

TEST(TabStripWidget, ChipsAndTheSplitSelectionStayInsideTheTrackWhenTheStripComesBack) {
  StripFixture f;  // shown empty: the buttons and the track are hidden
  testsupport::pumpPending();
  std::vector<Tab> tabs;
  for (int i = 0; i < 3; ++i) tabs.push_back(widgetTab(TabKind::chat, "vm", "Conversation " + std::to_string(i + 1)));
  f.model.setTabs(tabs);
  f.model.setSelection(tabs[0].id);
  f.model.showBeside(tabs[0].id, tabs[1].id);
  testsupport::pumpPending();

  auto* scroll = f.row.findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  auto* strip = f.find<TabStripContent>("mac-tab-strip");
  ASSERT_FALSE(strip->layoutNumbers().overflow);
  // The viewport spans the track's inside, and the row with its selection capsule fits in it.
  EXPECT_EQ(scroll->width(), static_cast<int>(strip->layoutNumbers().available));
  EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
  for (const auto& tab : tabs) {
    QWidget* chip = f.find("mac-tab-" + tabIDString(tab.id));
    ASSERT_NE(chip, nullptr);
    const QRect inViewport(chip->mapTo(scroll->viewport(), QPoint(0, 0)), chip->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport)) << tab.title;
  }
  f.row.grab().save(stripPicturePath("tabs-strip-split"));
}
