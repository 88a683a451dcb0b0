// The folder picker dialog on the offscreen platform over a scripted agent: the first listing when shown, the
// keyboard (arrows, Ctrl+Down, Ctrl+Up, Return in the path field, Return for Choose) and what Choose hands over.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "App/Composer/DirectoryPicker.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

ListDirectoryResponse scriptedListing(const std::optional<std::string>& path) {
  ListDirectoryResponse reply;
  const std::string p = path.value_or("/home/u");
  if (p == "/home/u") {
    reply.path = p;
    reply.parent = "/home";
    reply.entries = std::vector<DirectoryEntry>{{"app", true, {}}, {"docs", true, {}}};
  } else if (p == "/home") {
    reply.path = p;
    reply.parent = "/";
    reply.entries = std::vector<DirectoryEntry>{{"u", true, {}}};
  } else if (p == "/home/u/docs" || p == "/home/u/app") {
    reply.path = p;
    reply.parent = "/home/u";
  } else {
    reply.error = "no such folder";
  }
  return reply;
}

void settlePicker(platform::VirtualScheduler& vs) {
  for (int i = 0; i < 5; ++i) {
    vs.runUntilIdle();
    testsupport::pumpPending();
  }
}

TEST(DirectoryPickerWidgetTest, KeyboardNavigationAndChoose) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto browser = std::make_shared<DirectoryBrowser>(
      [](std::optional<std::string> path) -> QCoro::Task<ListDirectoryResponse> { co_return scriptedListing(path); });
  std::vector<std::string> chosen;
  DirectoryPickerSheet sheet(browser, std::nullopt, {"/srv/app"}, [&](const std::string& p) { chosen.push_back(p); });
  sheet.show();
  settlePicker(vs);
  auto* picker = sheet.picker();
  EXPECT_EQ(browser->currentPath.peek(), "/home/u");
  EXPECT_EQ(picker->pathField()->text(), QStringLiteral("~"));
  auto* back = picker->findChild<QWidget*>(QStringLiteral("dir-picker-back"));
  EXPECT_FALSE(back->isEnabled());  // the first listing records nothing
  auto* chosenLabel = picker->findChild<QLabel*>(QStringLiteral("dir-picker-chosen"));
  ASSERT_NE(chosenLabel, nullptr);
  EXPECT_EQ(chosenLabel->text(), QStringLiteral("~"));
  // Recent, then Locations (Home and "/"), each under its header.
  EXPECT_EQ(picker->sidebar()->count(), 5);

  // Down selects the first folder; Ctrl+Down opens it; Ctrl+Up goes back up.
  picker->folderList()->setFocus();
  QTest::keyClick(picker->folderList(), Qt::Key_Down);
  settlePicker(vs);
  EXPECT_EQ(picker->model().selection.peek(), std::optional<std::string>("app"));
  EXPECT_EQ(chosenLabel->text(), QStringLiteral("~/app"));
  QTest::keyClick(picker->folderList(), Qt::Key_Down, Qt::ControlModifier);
  settlePicker(vs);
  EXPECT_EQ(browser->currentPath.peek(), "/home/u/app");
  EXPECT_TRUE(back->isEnabled());
  QTest::keyClick(picker->folderList(), Qt::Key_Up, Qt::ControlModifier);
  settlePicker(vs);
  EXPECT_EQ(browser->currentPath.peek(), "/home/u");

  // A typed path that fails keeps the folder and says why.
  picker->pathField()->setFocus();
  picker->pathField()->selectAll();
  QTest::keyClicks(picker->pathField(), QStringLiteral("/nope"));
  QTest::keyClick(picker->pathField(), Qt::Key_Return);
  settlePicker(vs);
  EXPECT_EQ(browser->currentPath.peek(), "/home/u");
  auto* notice = picker->findChild<QLabel*>(QStringLiteral("dir-picker-notice"));
  ASSERT_NE(notice, nullptr);
  EXPECT_TRUE(notice->text().contains(QStringLiteral("Can't open /nope: no such folder")));
  EXPECT_TRUE(chosen.empty());

  // A typed folder lists; Choose hands it over.
  picker->pathField()->selectAll();
  QTest::keyClicks(picker->pathField(), QStringLiteral("docs"));
  QTest::keyClick(picker->pathField(), Qt::Key_Return);
  settlePicker(vs);
  EXPECT_EQ(browser->currentPath.peek(), "/home/u/docs");
  picker->findChild<QPushButton*>(QStringLiteral("dir-picker-done"))->click();
  settlePicker(vs);
  EXPECT_EQ(chosen, std::vector<std::string>{"/home/u/docs"});
  EXPECT_FALSE(sheet.isVisible());
}

}  // namespace
