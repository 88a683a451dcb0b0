// The VM info sheet in the fixture app: an own VM's sheet (details, tags, comment, sharing), a failed restart in its
// red row, the add-tag sheet, the emoji popover with its grid, the port menu and the port picker; and a shared VM's
// sheet with its owner and access rows. Pictures light and dark.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>

#include "App/Composer/PopUpAnchor.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/Info/AddTagSheet.h"
#include "App/VM/Info/EmojiPopover.h"
#include "App/VM/Info/VMInfoView.h"
#include "App/VM/SharingViews.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::VMMode;

class VMInfoUITest : public ::testing::Test {
 protected:
  // The VM's screen switched to its info sheet, once the sheet has its record.
  static orvek::VMInfoView* infoSheet(orvek::uitest::UITestDriver& app, const std::string& vm) {
    auto* feed = homefeedui::loadedFeed(app);
    if (!feed) return nullptr;
    feed->model().openTarget(orvek::OpenedVMTarget{vm});
    orvek::VMDetailView* screen = nullptr;
    const bool shown = app.waitUntil([&] {
      for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
        if (view->isVisible() && view->model().vmName() == vm) screen = view;
      }
      return screen != nullptr;
    });
    if (!shown || !app.click(QString::fromLatin1(orvek::VMDetailView::modeObjectName(VMMode::info)))) return nullptr;
    orvek::VMInfoView* info = nullptr;
    app.waitUntil([&] {
      QWidget* pane = screen->pane(VMMode::info);
      info = pane ? pane->findChild<orvek::VMInfoView*>() : nullptr;
      if (!info && pane) info = qobject_cast<orvek::VMInfoView*>(pane);
      return info && info->isVisible() && info->model()->detail.peek().has_value();
    });
    return info;
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(VMInfoUITest, AnOwnVMsSheetWithItsEditorsAndAFailedRestart) {
  orvek::uitest::UITestDriver app;
  orvek::uitest::appServices().defaults().set("UITestSharing", true);
  app.window().resize(1200, 820);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  auto* info = infoSheet(app, vm);
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return info->model()->share()->info.peek().has_value(); }));
  app.settle();
  EXPECT_TRUE(info->findChild<QWidget*>(QStringLiteral("vm-info-sharing"))->isVisible());
  EXPECT_FALSE(info->findChild<QWidget*>(QStringLiteral("vm-info-shared-section"))->isVisible());
  EXPECT_TRUE(info->findChild<QWidget*>(QStringLiteral("vm-info-ssh"))->isVisible());
  EXPECT_TRUE(info->findChild<QWidget*>(QStringLiteral("vm-info-restart-vm"))->isVisible());
  homefeedui::savePalettePictures(info->findChild<QWidget*>(QStringLiteral("vm-info-content")), "vm-info-own");

  // The fixture's restart answer is not "restarted": the failure shows in the red row and nothing else changes.
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-restart-vm")));
  auto* confirm = info->findChild<QMessageBox*>(QStringLiteral("vm-info-restart-confirm"));
  ASSERT_NE(confirm, nullptr);
  EXPECT_EQ(confirm->text(), QString::fromStdString("Restart " + vm + "?"));
  confirm->findChild<QAbstractButton*>(QStringLiteral("vm-info-restart-confirm-restart"))->click();
  auto* errorRow = info->findChild<QWidget*>(QStringLiteral("vm-info-error"));
  ASSERT_TRUE(app.waitUntil([&] { return errorRow->isVisible() && !info->model()->busy(); }));
  homefeedui::savePalettePictures(info->findChild<QWidget*>(QStringLiteral("vm-info-content")), "vm-info-error");
  // "Keep VM" and "Cancel" send nothing: no command starts and the error row stays as it was.
  const auto shownError = info->model()->errorMessage.peek();
  for (const auto& [open, box, keep] :
       {std::tuple{"vm-info-delete-vm", "vm-info-delete-confirm", "vm-info-delete-keep"},
        std::tuple{"vm-info-restart-vm", "vm-info-restart-confirm", "vm-info-restart-cancel"}}) {
    ASSERT_TRUE(app.click(QString::fromLatin1(open)));
    auto* dialog = info->findChild<QMessageBox*>(QString::fromLatin1(box));
    ASSERT_NE(dialog, nullptr) << box;
    if (std::string(box) == "vm-info-delete-confirm") {
      EXPECT_EQ(dialog->informativeText(),
                QString::fromStdString("This permanently deletes " + vm + " and all its data. This can\u2019t be undone."));
    }
    dialog->findChild<QAbstractButton*>(QString::fromLatin1(keep))->click();
    app.settle();
    EXPECT_FALSE(info->model()->busy()) << keep;
    EXPECT_EQ(info->model()->errorMessage.peek(), shownError) << keep;
  }

  // The add-tag sheet offers to create the typed name.
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-add-tag")));
  orvek::AddTagSheet* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (sheet = info->addTagSheet()) != nullptr; }));
  app.settle();
  homefeedui::savePalettePictures(sheet, "vm-info-add-tag-list");
  QTest::keyClicks(sheet->search(), QStringLiteral(" Deploy-Prod"));
  app.settle();
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("vm-info-addtag-create"))->isVisible());
  homefeedui::savePalettePictures(sheet, "vm-info-add-tag");
  sheet->findChild<QAbstractButton*>(QStringLiteral("vm-info-addtag-cancel"))->click();
  app.settle();

  // The emoji popover shows its grid a quarter of a second after it opens.
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-edit-emoji")));
  orvek::EmojiPopover* popover = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (popover = info->emojiPopover()) != nullptr; }));
  ASSERT_TRUE(app.waitUntil([&] { return popover->grid()->isVisible(); }));
  EXPECT_FALSE(popover->saveButton()->isEnabled());
  QTest::keyClicks(popover->field(), QStringLiteral("ab"));
  EXPECT_EQ(popover->field()->text(), QStringLiteral("b"));
  homefeedui::savePalettePictures(popover, "vm-info-emoji-popover");
  popover->close();
  app.settle();

  // The port menu over the number, then the port picker.
  const auto items = info->portMenuItems();
  ASSERT_EQ(items.size(), 9u) << "seven ports, a separator and Custom…";
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-edit-port")));
  QMenu* menu = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (menu = info->findChild<QMenu*>(QStringLiteral("vm-info-port-menu"))) && menu->isVisible(); }));
  homefeedui::savePalettePictures(menu, "vm-info-port-menu");
  menu->close();
  info->openPortPicker();
  orvek::PortPickerView* picker = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (picker = info->findChild<orvek::PortPickerView*>()) && picker->isVisible(); }));
  homefeedui::savePalettePictures(picker, "vm-info-port-picker");
  picker->reject();
  orvek::uitest::appServices().defaults().removeObject("UITestSharing");
}

TEST_F(VMInfoUITest, ASharedVMsSheetShowsItsOwnerAndAccess) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 760);
  auto* info = infoSheet(app, orvek::uitest::fixtureEnv().sharedRootVMName());
  ASSERT_NE(info, nullptr);
  app.settle();
  EXPECT_TRUE(info->findChild<QWidget*>(QStringLiteral("vm-info-shared-section"))->isVisible());
  for (const char* hidden : {"vm-info-tags-section", "vm-info-comment-section", "vm-info-sharing",
                             "vm-info-actions-section"}) {
    EXPECT_FALSE(info->findChild<QWidget*>(QString::fromLatin1(hidden))->isVisible()) << hidden;
  }
  // The header opens nothing for a VM the user does not own.
  auto* header = info->findChild<QAbstractButton*>(QStringLiteral("vm-info-edit-emoji"));
  EXPECT_TRUE(header->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_EQ(header->focusPolicy(), Qt::NoFocus);
  header->click();
  app.settle();
  EXPECT_EQ(info->emojiPopover(), nullptr);
  EXPECT_NE(info->findChild<QWidget*>(QStringLiteral("vm-info-shared-access")), nullptr);
  homefeedui::savePalettePictures(info->findChild<QWidget*>(QStringLiteral("vm-info-content")), "vm-info-shared");
}

}  // namespace

TEST_F(VMInfoUITest, TheAddTagsSheetOpensWithTheKeyboardInItsSearchField) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 820);
  auto* info = infoSheet(app, orvek::uitest::fixtureEnv().alphaVMName());
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-add-tag")));
  orvek::AddTagSheet* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (sheet = info->addTagSheet()) != nullptr && sheet->isVisible(); }));
  ASSERT_TRUE(app.waitUntil([&] { return QApplication::focusWidget() == sheet->search(); }))
      << "focus on " << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none");
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("deploy"));
  app.settle();
  EXPECT_EQ(sheet->search()->text(), QStringLiteral("deploy"));
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("vm-info-addtag-create"))->isVisible());
  sheet->findChild<QAbstractButton*>(QStringLiteral("vm-info-addtag-cancel"))->click();
  app.settle();
}
