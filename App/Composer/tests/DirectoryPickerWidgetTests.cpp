// The folder picker dialog on the offscreen platform over a scripted agent: the first listing when shown, the
// keyboard (arrows, Ctrl+Down, Ctrl+Up, Return in the path field, Return for Choose), what Choose hands over, the
// agent's remembered folders and the folder pill.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include "App/Composer/DirectoryPicker.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// Answers like an agent whose default folder is /home/u. A missing path gives that folder, docs
// and app have a parent but no entries, and everything else is refused, "/" included, although
// /home names it as its parent.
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
    // A refusal is a normal reply with `error` set, not an exception, so the picker can show its
    // text.
    reply.error = "no such folder";
  }
  return reply;
}

// Scheduler tasks can queue Qt events and Qt events can start tasks, so the two are run in turn.
// The number of rounds is fixed: a longer chain of steps in the dialog may need more than five.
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
  // With no starting folder the first listing is sent without a path, so the reply also teaches
  // the browser its home folder and the field can show "~".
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
  // The label follows the folder that Choose would hand over, so it changes with the selection
  // while the current folder is still /home/u.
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
  // Without selecting the text first, the keys would be added to the "~" already there and give
  // "~/nope", a different path.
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

// Each sheet gets its own browser, so the folder and home learned in one case can't show up in the
// next.
std::shared_ptr<DirectoryBrowser> scriptedBrowser() {
  return std::make_shared<DirectoryBrowser>(
      [](std::optional<std::string> path) -> QCoro::Task<ListDirectoryResponse> { co_return scriptedListing(path); });
}

// The folders a sheet offers as recent, in the order of its sidebar.
std::vector<std::string> offeredRecents(DirectoryPickerSheet& sheet) {
  std::vector<std::string> paths;
  for (const auto& place : sheet.picker()->model().recentPlaces()) paths.push_back(place.path);
  return paths;
}

TEST(DirectoryPickerWidgetTest, RecentFoldersPerAgent) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto& defaults = platform::UserDefaults::suite("test.directory-picker-recents");
  const std::string url = "http://vm-a:9000";
  const std::string key = "directoryPicker.recents." + url;
  // Removed at the start as well as at the end, so values left by a run that stopped early can't
  // affect this one.
  for (const auto& k : {key, key + "/"}) defaults.removeObject(k);
  const DirectoryPickerSheet::RecentsStore store{&defaults, url, false};

  // Nine different choices keep the last eight, newest first; choosing a recent again moves it to the front.
  for (int i = 1; i <= 9; ++i) DirectoryPickerSheet::saveRecent(defaults, url, "/d" + std::to_string(i));
  DirectoryPickerSheet::saveRecent(defaults, url, "/d5");
  DirectoryPickerSheet::saveRecent(defaults, url, "");
  const std::vector<std::string> stored{"/d5", "/d9", "/d8", "/d7", "/d6", "/d4", "/d3", "/d2"};
  EXPECT_EQ(DirectoryPickerSheet::loadRecents(defaults, url), stored);
  // Each base URL string keeps its own list; a value that is not a list of strings reads as none.
  EXPECT_TRUE(DirectoryPickerSheet::loadRecents(defaults, url + "/").empty());
  // Stores a plain string where a list belongs; reading it must give an empty list.
  defaults.set(key + "/", platform::DefaultsValue(std::string("not a list")));
  EXPECT_TRUE(DirectoryPickerSheet::loadRecents(defaults, url + "/").empty());

  struct Case {
    const char* name;
    std::vector<std::string> conversationCwds;
    bool onVM;
    std::vector<std::string> offered;
  };
  // In the first case "/d9/" is the same folder as the stored /d9, so it appears once, in its
  // conversation position: two plus the seven others makes nine. In the second, three and eight
  // make eleven, one over the limit of ten, so /d2 drops out. On the VM's machine the list is
  // empty, and even the conversation folder /c1 is left out.
  const Case cases[] = {
      {"conversation folders first, ten in all", {"/c1", "/d9/"}, false,
       {"/c1", "/d9", "/d5", "/d8", "/d7", "/d6", "/d4", "/d3", "/d2"}},
      {"three conversation folders push out the last stored", {"/c1", "/c2", "/c3"}, false,
       {"/c1", "/c2", "/c3", "/d5", "/d9", "/d8", "/d7", "/d6", "/d4", "/d3"}},
      {"on the VM's machine nothing stored is offered", {"/c1"}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DirectoryPickerSheet::RecentsStore caseStore = store;
    caseStore.onVM = c.onVM;
    // The sheet is never shown, so these rows come from its construction alone, without a listing.
    DirectoryPickerSheet sheet(scriptedBrowser(), std::nullopt, c.conversationCwds, {}, caseStore);
    EXPECT_EQ(offeredRecents(sheet), c.offered);
  }

  // Choosing remembers the folder, except on the VM's machine; Cancel remembers nothing and hands nothing over.
  struct Choice {
    bool onVM;
    bool cancel;
    std::vector<std::string> chosen;
    std::vector<std::string> after;
  };
  // The list as it should be after choosing docs: the new folder in front and the oldest, /d2, cut
  // off to return to the stored limit.
  std::vector<std::string> withDocs = stored;
  withDocs.insert(withDocs.begin(), "/home/u/docs");
  withDocs.resize(DirectoryPickerSheet::kStoredRecents);
  // On the VM's machine the choice is still handed over and only the remembering is skipped.
  for (const auto& c : {Choice{true, false, {"/home/u/docs"}, stored}, Choice{false, true, {}, stored},
                        Choice{false, false, {"/home/u/docs"}, withDocs}}) {
    SCOPED_TRACE(std::string(c.onVM ? "on the VM" : "") + (c.cancel ? "cancel" : "choose"));
    // Every case starts from the same stored list, whatever the case before it saved.
    defaults.set(key, stored);
    std::vector<std::string> chosen;
    DirectoryPickerSheet::RecentsStore caseStore = store;
    caseStore.onVM = c.onVM;
    // Opens directly at docs, so pressing Choose without selecting anything hands over the folder
    // being shown.
    DirectoryPickerSheet sheet(scriptedBrowser(), std::string("/home/u/docs"), {},
                               [&](const std::string& p) { chosen.push_back(p); }, caseStore);
    sheet.show();
    settlePicker(vs);
    const char* button = c.cancel ? "dir-picker-cancel" : "dir-picker-done";
    auto* press = sheet.picker()->findChild<QPushButton*>(QString::fromLatin1(button));
    ASSERT_NE(press, nullptr);
    press->click();
    settlePicker(vs);
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_EQ(DirectoryPickerSheet::loadRecents(defaults, url), c.after);
    EXPECT_FALSE(sheet.isVisible());
  }
  for (const auto& k : {key, key + "/"}) defaults.removeObject(k);
}

TEST(DirectoryPickerWidgetTest, PillShowsTheFolderAndOpensThePicker) {
  struct Case {
    std::optional<std::string> cwd, home;
    const char* text;
  };
  // A trailing slash on either path makes no difference. /home/user2 begins with the same
  // characters as /home/u but isn't inside it, so it must stay unshortened: the match has to end
  // at a folder boundary. A missing and an empty folder both read as still loading.
  const Case cases[] = {
      {"/home/u", "/home/u", "~"},
      {"/home/u/", "/home/u", "~"},
      {"/home/u", "/home/u/", "~"},
      {"/home/u/app", "/home/u", "~/app"},
      {"/home/user2", "/home/u", "/home/user2"},
      {"/srv/data/", "/home/u", "/srv/data"},
      {"/srv/data", std::nullopt, "/srv/data"},
      {std::nullopt, "/home/u", "Loading\u2026"},
      {"", "/home/u", "Loading\u2026"},
  };
  int taps = 0;
  DirectoryPickerPill pill([&] { ++taps; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd.value_or("(none)"));
    EXPECT_EQ(DirectoryPickerPill::pillText(c.cwd, c.home), c.text);
    pill.setFolder(c.cwd, c.home);
    EXPECT_EQ(pill.text().toStdString(), c.text);
  }
  EXPECT_EQ(pill.accessibleName(), QStringLiteral("Working directory picker"));
  // A path too long to fit, so the width check below tests the cap on the pill's size and not
  // merely a short text.
  pill.setFolder(std::string("/home/u/a/very/long/path/that/goes/on/and/on/and/on/for/ever/and/ever"), "/home/u");
  pill.show();
  EXPECT_LE(pill.sizeHint().width(), 300);
  pill.setFocus();
  QTest::keyClick(&pill, Qt::Key_Space);
  pill.click();
  // The Space key and the click count once each, so keyboard and mouse both lead to the same
  // callback.
  EXPECT_EQ(taps, 2);
}

}  // namespace
