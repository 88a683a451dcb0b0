// The new-conversation form in fixture mode: both halves of the VM chooser in the light and the dark palette, and a
// refused new-VM name that keeps the sheet open with the service's reason under the name.

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QClipboard>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <filesystem>
#include <functional>

#include "App/Look/ComposerTextView.h"
#include "App/Composer/NewConversationSheet.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "NewConversationUITestSupport.h"
#include "App/Look/LineField.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

namespace {

using orvek::uitest::UITestDriver;

// Finds the sheet among the application's top-level widgets by object name. A hidden one counts as
// absent, so null means "not up yet" as well as "closed"; the tests poll this inside waitUntil.
QDialog* newConversationSheet() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(top);
    if (dialog && dialog->objectName() == QLatin1String("home-sheet-new-conversation") && dialog->isVisible()) {
      return dialog;
    }
  }
  return nullptr;
}

// Writes one picture per palette: the name "newconv-existing" gives newconv-existing-light.png and
// newconv-existing-dark.png. A failed save is an EXPECT, not an ASSERT, so the loop still runs on
// to the lines that put the palette back.
void saveNewConversationPictures(UITestDriver& app, QWidget* widget, const std::string& name) {
  // The palette belongs to the whole application, so the one in force is kept here and restored
  // after the loop; otherwise later steps would run in the dark one.
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    app.settle();
    const auto path = orvek::uitest::picturesFolder() /
                      (name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light") + ".png");
    // Saving an image does not create missing folders; this call does, and it accepts a folder
    // that already exists.
    std::filesystem::create_directories(path.parent_path());
    widget->update();
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(path.string()))) << path;
  }
  QApplication::setPalette(before);
  app.settle();
}

// GoogleTest builds a new fixture object for each test, so each one gets its own launch, made
// before the test's window is used and ended after its body.
class NewConversationUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(NewConversationUITest, BothHalvesAndARefusedNameKeepTheSheetOpen) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const auto vms = feed->model().loading().allVMs.peek();
  // Two VMs are needed: the first is the one asked for, the second lends its name as one already
  // taken.
  ASSERT_GE(vms.size(), 2u);
  const std::string first = vms[0].vmName;
  // Setting the request is what brings the sheet up. It carries a prompt and a VM, and the checks
  // below expect that VM selected and the send button enabled.
  feed->model().actions().newConvoRequest.set(
      orvek::NewConvoRequest{"fix the build", first, std::nullopt, std::nullopt});
  // Captured by reference in firstRow, which dereferences it unchecked: call firstRow only once
  // the sheet is found.
  QDialog* sheet = nullptr;
  // The row of the first VM in the sheet's list (invalid while it is not listed).
  const auto firstRow = [&] {
    auto* list = sheet->findChild<QListView*>(QStringLiteral("newconv-vm-list"));
    // The list and its model are tested in the loop condition, so a missing list falls through to
    // the invalid index.
    for (int i = 0; list && list->model() && i < list->model()->rowCount(); ++i) {
      const QModelIndex index = list->model()->index(i, 0);
      if (index.data(orvek::NewConversationSheet::vmNameRole).toString() == QString::fromStdString(first)) return index;
    }
    return QModelIndex();
  };
  // The order of the && matters: firstRow runs only when the sheet is not null. The sheet is
  // looked up again on each poll.
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = newConversationSheet();
    return sheet && firstRow().isValid();
  }));
  EXPECT_TRUE(firstRow().data(orvek::NewConversationSheet::vmSelectedRole).toBool());
  auto* send = sheet->findChild<QToolButton*>(QStringLiteral("newconv-send"));
  ASSERT_NE(send, nullptr);
  EXPECT_TRUE(send->isEnabled());
  saveNewConversationPictures(app, sheet, "newconv-existing");

  // Searching narrows the list.
  auto* search = sheet->findChild<orvek::LineField*>(QStringLiteral("newconv-vm-search"));
  ASSERT_NE(search, nullptr);
  QTest::keyClicks(search, QString::fromStdString(first.substr(0, 2)));
  app.settle();
  saveNewConversationPictures(app, sheet, "newconv-existing-search");
  // Empties the filter before the other half of the chooser is opened.
  search->clear();

  ASSERT_TRUE(app.click(QStringLiteral("newconv-vm-mode-new")));
  auto* name = sheet->findChild<orvek::LineField*>(QStringLiteral("newconv-hostname-field"));
  ASSERT_NE(name, nullptr);
  // The field arrives with a name already filled in; waiting for it keeps that text from landing
  // over what is typed next.
  ASSERT_TRUE(app.waitUntil([&] { return name->isVisible() && !name->text().isEmpty(); }));
  saveNewConversationPictures(app, sheet, "newconv-new-vm");

  // A name the account already uses: the service refuses it and the sheet says why, keeping what was typed.
  name->selectAll();
  // With the old text selected, the first key replaces it; without that the typed name would be
  // joined to the suggested one.
  QTest::keyClicks(name, QString::fromStdString(vms[1].vmName));
  app.settle();
  // click() does nothing on a disabled button, in which case the wait for the error below would
  // time out.
  send->click();
  QLabel* error = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    error = sheet->findChild<QLabel*>(QStringLiteral("newconv-hostname-error"));
    return error && error->isVisible();
  }));
  EXPECT_TRUE(error->text().contains(QString::fromStdString(vms[1].vmName)));
  // Comparing pointers shows that the same sheet is still up, not closed and opened anew.
  EXPECT_EQ(newConversationSheet(), sheet);
  EXPECT_EQ(name->text(), QString::fromStdString(vms[1].vmName));
  saveNewConversationPictures(app, sheet, "newconv-new-vm-refused");
  sheet->reject();
  // Closing the sheet must also clear the feed's request, which is waited for as it may come
  // later.
  ASSERT_TRUE(app.waitUntil([&] { return !feed->model().actions().newConvoRequest.peek().has_value(); }));
}

// The new-conversation form takes no attachments: a file copied in a file manager and pasted into its prompt is
// pasted as the file's path.
TEST_F(NewConversationUITest, APastedFileIsItsPathInThePrompt) {
  UITestDriver app;
  app.window().resize(1200, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(newconvui::requestOnFirstVM(feed));
  QDialog* sheet = nullptr;
  orvek::ComposerTextView* prompt = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    sheet = newConversationSheet();
    prompt = sheet ? sheet->findChild<orvek::ComposerTextView*>(QStringLiteral("newconv-draft")) : nullptr;
    return prompt && prompt->isVisible();
  }));
  const QString path = QStringLiteral("/tmp/orvek-newconv-paste/crash.log");
  // The clipboard takes ownership in setMimeData, so this is not deleted here.
  auto* copied = new QMimeData;
  // The data carries both a file URL and plain text, so the paste has a file it could take as an
  // attachment. The file itself is not created; only its path matters.
  copied->setUrls({QUrl::fromLocalFile(path)});
  copied->setText(path);
  QGuiApplication::clipboard()->setMimeData(copied);
  prompt->setFocus(Qt::OtherFocusReason);
  // Typing first shows that the paste goes in at the cursor and keeps the text before it: "look at
  // /tmp/orvek-newconv-paste/crash.log".
  QTest::keyClicks(prompt, QStringLiteral("look at "));
  QTest::keyClick(prompt, Qt::Key_V, Qt::ControlModifier);
  app.settle();
  EXPECT_EQ(prompt->toPlainText(), QStringLiteral("look at ") + path);
  // The clipboard outlives the test, so the copied file is removed from it.
  QGuiApplication::clipboard()->clear();
  sheet->reject();
  app.settle();
}

}  // namespace
