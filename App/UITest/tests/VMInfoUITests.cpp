// The VM info sheet in the fixture app: an own VM's sheet (details, tags, comment, sharing), a failed restart in its
// red row, the add-tag sheet, the emoji popover with its grid, the port menu and the port picker; and a shared VM's
// sheet with its owner and access rows. Pictures light and dark.

#include <gtest/gtest.h>

#include <QtCore/QUrlQuery>
#include <QtGui/QAction>
#include <QtGui/QKeyEvent>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtGui/QWheelEvent>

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
#include "App/Look/LineField.h"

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

  // The alpha VM's info sheet with sharing on, in a 1200 x 820 window, once its sharing settings are in.
  static orvek::VMInfoView* ownSheetWithSharing(orvek::uitest::UITestDriver& app) {
    orvek::uitest::appServices().defaults().set("UITestSharing", true);
    app.window().resize(1200, 820);
    auto* info = infoSheet(app, orvek::uitest::fixtureEnv().alphaVMName());
    if (!info || !app.waitUntil([&] { return info->model()->share()->info.peek().has_value(); })) return nullptr;
    return info;
  }

  // Port › Custom…, chosen in the port menu with the keys: the port picker, once it shows; null when it never does.
  static orvek::PortPickerView* openPortPicker(orvek::uitest::UITestDriver& app, orvek::VMInfoView* info) {
    if (!app.click(QStringLiteral("vm-info-edit-port"))) return nullptr;
    QMenu* menu = nullptr;
    if (!app.waitUntil([&] { return (menu = info->findChild<QMenu*>(QStringLiteral("vm-info-port-menu"))) && menu->isVisible(); })) {
      return nullptr;
    }
    for (auto* action : menu->actions()) {
      if (action->text().startsWith(QStringLiteral("Custom"))) menu->setActiveAction(action);
    }
    if (!menu->activeAction()) return nullptr;
    QTest::keyClick(menu, Qt::Key_Return);
    orvek::PortPickerView* picker = nullptr;
    app.waitUntil([&] { return (picker = info->findChild<orvek::PortPickerView*>()) && picker->isVisible(); });
    return picker;
  }

  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(VMInfoUITest, AnOwnVMsSheetWithItsEditorsAndAFailedRestart) {
  orvek::uitest::UITestDriver app;
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  auto* info = ownSheetWithSharing(app);
  ASSERT_NE(info, nullptr);
  app.settle();
  EXPECT_TRUE(info->findChild<QWidget*>(QStringLiteral("vm-info-sharing"))->isVisible());
  EXPECT_FALSE(info->findChild<QWidget*>(QStringLiteral("vm-info-shared-section"))->isVisible());
  EXPECT_TRUE(info->findChild<QWidget*>(QStringLiteral("vm-info-ssh"))->isVisible());
  EXPECT_TRUE(info->findChild<QWidget*>(QStringLiteral("vm-info-restart-vm"))->isVisible());
  homefeedui::savePalettePictures(info->findChild<QWidget*>(QStringLiteral("vm-info-content")), "vm-info-own");

  // A restart the service reports as done shows no error.
  auto restart = [&] {
    if (!app.click(QStringLiteral("vm-info-restart-vm"))) return false;
    auto* confirm = info->findChild<QMessageBox*>(QStringLiteral("vm-info-restart-confirm"));
    if (!confirm) return false;
    EXPECT_EQ(confirm->text(), QString::fromStdString("Restart " + vm + "?"));
    confirm->findChild<QAbstractButton*>(QStringLiteral("vm-info-restart-confirm-restart"))->click();
    // The command starts with the click; the sheet is idle again once its answer is shown.
    return app.waitUntil([&] { return !info->model()->busy(); });
  };
  auto* errorRow = info->findChild<QWidget*>(QStringLiteral("vm-info-error"));
  ASSERT_TRUE(restart());
  app.settle();
  EXPECT_FALSE(errorRow->isVisible()) << info->model()->errorMessage.peek().value_or("");

  // A refusal in the service's words shows them as written; an answer that is not "restarted" says in words what
  // failed, never the answer itself. Nothing else changes.
  auto& defaults = orvek::uitest::appServices().defaults();
  const auto* errorText = info->findChild<QLabel*>(QStringLiteral("vm-info-error-text"));
  ASSERT_NE(errorText, nullptr);
  defaults.set("UITest.RestartAnswer", std::string(R"({"error":"host <b>down</b> <img src='/usr/share/pixmaps/x.png'>"})"));
  ASSERT_TRUE(restart());
  ASSERT_TRUE(app.waitUntil([&] { return errorRow->isVisible(); }));
  EXPECT_EQ(errorText->text(), QStringLiteral("host <b>down</b> <img src='/usr/share/pixmaps/x.png'>"));
  EXPECT_EQ(errorText->textFormat(), Qt::PlainText) << "the service's markup is shown as text";
  defaults.set("UITest.RestartAnswer", std::string("{}"));
  ASSERT_TRUE(restart());
  ASSERT_TRUE(app.waitUntil([&] { return errorText->text().endsWith(QStringLiteral("could not be read")); }));
  EXPECT_EQ(errorText->text(), QStringLiteral("the data received could not be read"));
  defaults.removeObject("UITest.RestartAnswer");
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

// What the sheet changes stays changed, as with a real service: the comment, the emoji, the public flag and a new
// share link are what the sheet shows after its reloads and after a refresh. The sharing sections are there without
// any fixture switch, since the service's sharing reply is one the sheet reads.
TEST_F(VMInfoUITest, WhatTheSheetChangedStaysAfterTheReloads) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 820);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  auto* info = infoSheet(app, vm);
  ASSERT_NE(info, nullptr);
  auto& model = *info->model();
  ASSERT_TRUE(app.waitUntil([&] { return !model.share()->isLoading.peek(); }));
  app.settle();
  EXPECT_FALSE(model.share()->error.peek().has_value()) << *model.share()->error.peek();
  ASSERT_TRUE(info->findChild<QWidget*>(QStringLiteral("vm-info-sharing"))->isVisible()) << "no sharing sections";

  // The comment, through its pencil and Return.
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-comment-edit")));
  auto* comment = info->findChild<orvek::LineField*>(QStringLiteral("vm-info-comment-field"));
  ASSERT_NE(comment, nullptr);
  comment->selectAll();
  QTest::keyClicks(comment, QStringLiteral("Staging box, it's Bob's"));
  QTest::keyClick(comment, Qt::Key_Return);
  // The emoji, through its popover.
  ASSERT_TRUE(app.waitUntil([&] { return !model.busy(); }));
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-edit-emoji")));
  orvek::EmojiPopover* popover = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (popover = info->emojiPopover()) != nullptr && popover->isVisible(); }));
  {
    // Typed as a keyboard sends text outside ASCII: a key event carrying the text.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("\U0001F680"));
    QApplication::sendEvent(popover->field(), &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QStringLiteral("\U0001F680"));
    QApplication::sendEvent(popover->field(), &release);
  }
  ASSERT_TRUE(app.waitUntil([&] { return popover->saveButton()->isEnabled(); }));
  popover->saveButton()->click();
  ASSERT_TRUE(app.waitUntil([&] { return !model.busy(); }));
  // Public, through the confirmation, then a share link.
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-toggle-public")));
  QMessageBox* confirm = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (confirm = info->findChild<QMessageBox*>(QStringLiteral("vm-info-public-confirm"))) != nullptr; }));
  confirm->findChild<QAbstractButton*>(QStringLiteral("vm-info-public-confirm-make-public"))->click();
  ASSERT_TRUE(app.waitUntil([&] { return model.share()->isPublic() && !model.share()->isBusy.peek(); }));
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-create-share-link")));
  ASSERT_TRUE(app.waitUntil([&] {
    const auto& shown = model.share()->info.peek();
    return shown && shown->links.size() == 1 && !model.share()->isBusy.peek();
  }));

  // After the host's list reload and a refresh, each change is still what the sheet shows.
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-refresh")));
  app.settle();
  ASSERT_TRUE(app.waitUntil([&] { return !model.busy() && !model.share()->isLoading.peek() && !model.share()->isBusy.peek(); }));
  app.settle();
  const auto& detail = model.detail.peek();
  ASSERT_TRUE(detail.has_value());
  EXPECT_EQ(detail->comment.value_or(""), "Staging box, it's Bob's");
  EXPECT_EQ(detail->emoji.value_or(""), "\U0001F680");
  EXPECT_EQ(model.vm.peek().emoji, "\U0001F680");
  EXPECT_EQ(comment->text(), QStringLiteral("Staging box, it's Bob's"));
  EXPECT_TRUE(model.share()->isPublic());
  ASSERT_TRUE(model.share()->info.peek().has_value());
  EXPECT_EQ(model.share()->info.peek()->links.size(), 1u);
  homefeedui::savePalettePictures(info->findChild<QWidget*>(QStringLiteral("vm-info-content")), "vm-info-kept-edits");
}

// Each VM's sheet shares that VM: the second VM's sharing reply names it, and the link made there opens its address,
// not the first VM's.
TEST_F(VMInfoUITest, AShareLinkMadeOnASheetOpensThatVM) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 820);
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  auto* info = infoSheet(app, beta);
  ASSERT_NE(info, nullptr);
  auto& model = *info->model();
  ASSERT_TRUE(app.waitUntil([&] {
    return model.share()->info.peek().has_value() && !model.share()->isLoading.peek();
  }));
  EXPECT_EQ(model.share()->info.peek()->vmName, beta);
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-create-share-link")));
  ASSERT_TRUE(app.waitUntil([&] {
    const auto& shown = model.share()->info.peek();
    return shown && shown->links.size() == 1 && !model.share()->isBusy.peek();
  }));
  app.settle();
  const std::string token = model.share()->info.peek()->links.front().token;
  auto* link = info->findChild<QLabel*>(QString::fromStdString("share-link-text-" + token));
  ASSERT_NE(link, nullptr);
  const QUrl shown(link->toolTip());  // the whole link; the label may cut its middle
  EXPECT_TRUE(shown.host().startsWith(QString::fromStdString(beta + "."))) << shown.toString().toStdString();
  EXPECT_EQ(QUrlQuery(shown).queryItemValue(QStringLiteral("share")).toStdString(), token);
}

// A custom port outside 3000–9999 says under the field why Set is off; a port inside it clears the reason.
TEST_F(VMInfoUITest, ACustomPortOutOfRangeSaysWhySetIsOff) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 820);
  auto* info = infoSheet(app, orvek::uitest::fixtureEnv().alphaVMName());
  ASSERT_NE(info, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return info->model()->share()->info.peek().has_value(); }));
  app.settle();
  auto* picker = openPortPicker(app, info);
  ASSERT_NE(picker, nullptr);
  auto* reason = picker->findChild<QLabel*>(QStringLiteral("share-port-custom-reason"));
  ASSERT_NE(reason, nullptr);
  struct Case {
    const char* typed;
    bool allowed;
    const char* says;
  };
  for (const auto& c : {Case{"99999", false, "3000 to 9999"}, Case{"80a", false, "digits"}, Case{"", false, "3000 to 9999"},
                        Case{"8080", true, ""}}) {
    SCOPED_TRACE(c.typed);
    picker->field()->selectAll();
    QTest::keyClick(picker->field(), Qt::Key_Backspace);
    QTest::keyClicks(picker->field(), QString::fromLatin1(c.typed));
    app.settle();
    EXPECT_EQ(picker->setButton()->isEnabled(), c.allowed);
    EXPECT_EQ(reason->isVisible(), !c.allowed);
    if (!c.allowed) {
      EXPECT_TRUE(reason->text().contains(QString::fromLatin1(c.says))) << reason->text().toStdString();
      EXPECT_LE(reason->mapTo(picker, QPoint(reason->width(), 0)).x(), picker->width()) << "the reason is cut";
    }
    if (std::string(c.typed) == "99999") homefeedui::savePalettePictures(picker, "vm-info-port-picker-out-of-range");
  }
  picker->reject();
}

// A new tag named in the search field and staged with Return shows at once as a chip under "To add", while the sheet
// stays open for more; a chip's remove button takes its name back; "Add" adds exactly the chips shown. Pictures of
// the staged chips at 900 × 700 and 1920 × 1080, light and dark.
TEST_F(VMInfoUITest, ATagStagedWithReturnShowsAsAChipAndAddAddsTheChipsShown) {
  orvek::uitest::UITestDriver app;
  app.window().resize(1200, 820);
  const std::string vm = orvek::uitest::fixtureEnv().alphaVMName();
  auto* info = infoSheet(app, vm);
  ASSERT_NE(info, nullptr);
  const auto before = info->model()->vm.peek().tags;
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-add-tag")));
  orvek::AddTagSheet* sheet = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (sheet = info->addTagSheet()) != nullptr && sheet->isVisible(); }));
  ASSERT_TRUE(app.waitUntil([&] { return QApplication::focusWidget() == sheet->search(); }));
  // The chip shown for a tag (chips drawn before wait to be deleted, hidden).
  const auto chip = [&](const char* tag) -> QWidget* {
    for (auto* w : sheet->findChildren<QWidget*>(QStringLiteral("vm-info-addtag-staged-") + QString::fromLatin1(tag))) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  };
  auto* section = sheet->findChild<QWidget*>(QStringLiteral("vm-info-addtag-staged-section"));
  ASSERT_NE(section, nullptr);
  EXPECT_FALSE(section->isVisible()) << "nothing staged yet";

  for (const char* typed : {" Deploy-Prod ", "qa-1", "nightly_2"}) {
    QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(typed));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    app.settle();
  }
  ASSERT_TRUE(sheet->isVisible()) << "Return stages; it does not add";
  EXPECT_EQ(sheet->search()->text(), QString());
  EXPECT_TRUE(section->isVisible());
  for (const char* tag : {"deploy-prod", "qa-1", "nightly_2"}) EXPECT_NE(chip(tag), nullptr) << tag;
  EXPECT_TRUE(sheet->findChild<QWidget*>(QStringLiteral("vm-info-addtag-confirm"))->isEnabled());
  // Chips lie inside the sheet and apart from each other.
  for (const char* a : {"deploy-prod", "qa-1", "nightly_2"}) {
    ASSERT_NE(chip(a), nullptr);
    const QRect ra(chip(a)->mapTo(sheet, QPoint(0, 0)), chip(a)->size());
    EXPECT_TRUE(sheet->rect().contains(ra)) << a;
    for (const char* b : {"deploy-prod", "qa-1", "nightly_2"}) {
      if (a == b || !chip(b)) continue;
      EXPECT_FALSE(ra.intersects(QRect(chip(b)->mapTo(sheet, QPoint(0, 0)), chip(b)->size()))) << a << " and " << b;
    }
  }
  for (const auto& [w, h] : {std::pair{900, 700}, std::pair{1920, 1080}}) {
    app.window().resize(w, h);
    app.settle();
    homefeedui::savePalettePictures(sheet, "vm-info-add-tag-staged-" + std::to_string(w) + "x" + std::to_string(h));
  }

  // Taken back: qa-1 is not added.
  ASSERT_NE(chip("qa-1"), nullptr);
  auto* unstage = chip("qa-1")->findChild<QAbstractButton*>(QStringLiteral("vm-info-addtag-unstage-qa-1"));
  ASSERT_NE(unstage, nullptr);
  unstage->click();
  app.settle();
  EXPECT_EQ(chip("qa-1"), nullptr);
  EXPECT_NE(chip("deploy-prod"), nullptr);

  sheet->findChild<QAbstractButton*>(QStringLiteral("vm-info-addtag-confirm"))->click();
  app.settle();
  std::vector<std::string> expected = before;
  expected.insert(expected.end(), {"deploy-prod", "nightly_2"});
  std::sort(expected.begin(), expected.end());
  ASSERT_TRUE(app.waitUntil([&] {
    auto tags = info->model()->vm.peek().tags;
    std::sort(tags.begin(), tags.end());
    return tags == expected;
  })) << "the VM has the tags it had and the two chips";
  EXPECT_EQ(info->addTagSheet(), nullptr);
}

namespace {

// Wheels the pane to its end, as the reader scrolls down to the actions.
void wheelToTheEnd(orvek::uitest::UITestDriver& app, QScrollArea* scroll) {
  QWidget* viewport = scroll->viewport();
  for (int i = 0; i < 40 && scroll->verticalScrollBar()->value() < scroll->verticalScrollBar()->maximum(); ++i) {
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, -240), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &wheel);
    app.settle();
  }
}

// Where a widget stands in the pane's visible part: its top's y in the viewport.
int shownAt(QScrollArea* scroll, QWidget* widget) { return widget->mapTo(scroll->viewport(), QPoint(0, 0)).y(); }

}  // namespace

// A sheet closing leaves the pane where the reader had it, scrolled to its end: Port › Custom… › Set keeps the Port
// row where it was; Restart VM… › Restart keeps the pane there and the failure it brings stands in view.
// (Disabling the focused button while the command runs used to hand the focus on, and the pane scrolled to it.)
TEST_F(VMInfoUITest, ThePaneStaysWhereItWasWhenASheetCloses) {
  orvek::uitest::UITestDriver app;
  auto* info = ownSheetWithSharing(app);
  ASSERT_NE(info, nullptr);
  app.window().resize(900, 700);
  app.settle();
  auto* scroll = info->findChild<QScrollArea*>(QStringLiteral("vm-info-scroll"));
  ASSERT_NE(scroll, nullptr);
  ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the pane fits without scrolling at 900 x 700";
  wheelToTheEnd(app, scroll);
  const int bottom = scroll->verticalScrollBar()->value();
  ASSERT_EQ(bottom, scroll->verticalScrollBar()->maximum());

  // Port › Custom… › 4242 › Set: the Port row stays where it stood.
  auto* port = info->findChild<QWidget*>(QStringLiteral("vm-info-edit-port"));
  ASSERT_NE(port, nullptr);
  const int portAt = shownAt(scroll, port);
  auto* picker = openPortPicker(app, info);
  ASSERT_NE(picker, nullptr);
  picker->field()->selectAll();
  QTest::keyClicks(picker->field(), QStringLiteral("4242"));
  QTest::mouseClick(picker->setButton(), Qt::LeftButton);
  ASSERT_TRUE(app.waitUntil([&] {
    const auto& shared = info->model()->share()->info.peek();
    return shared && shared->port == 4242 && !info->model()->share()->isBusy.peek();
  }));
  app.settle();
  EXPECT_EQ(shownAt(scroll, port), portAt) << "the Port row moved (scrolled to " << scroll->verticalScrollBar()->value()
                                           << " of " << scroll->verticalScrollBar()->maximum() << ", the row at "
                                           << port->mapTo(scroll->widget(), QPoint(0, 0)).y() << ")";
  homefeedui::savePalettePictures(&app.window(), "vm-info-port-set-in-place");

  auto& defaults = orvek::uitest::appServices().defaults();
  defaults.set("UITest.RestartAnswer", std::string(R"({"error":"host down"})"));
  ASSERT_TRUE(app.click(QStringLiteral("vm-info-restart-vm")));
  QMessageBox* confirm = nullptr;
  ASSERT_TRUE(app.waitUntil([&] { return (confirm = info->findChild<QMessageBox*>(QStringLiteral("vm-info-restart-confirm"))) && confirm->isVisible(); }));
  QTest::mouseClick(confirm->findChild<QAbstractButton*>(QStringLiteral("vm-info-restart-confirm-restart")), Qt::LeftButton);
  auto* errorRow = info->findChild<QWidget*>(QStringLiteral("vm-info-error"));
  ASSERT_TRUE(app.waitUntil([&] { return !info->model()->busy() && errorRow->isVisible(); }));
  app.settle();
  defaults.removeObject("UITest.RestartAnswer");
  EXPECT_GE(scroll->verticalScrollBar()->value(), bottom - 1) << "the pane scrolled up";
  EXPECT_GE(shownAt(scroll, errorRow), 0);
  EXPECT_LE(shownAt(scroll, errorRow) + errorRow->height(), scroll->viewport()->height()) << "the failure is out of view";
  homefeedui::savePalettePictures(&app.window(), "vm-info-restart-failed-in-view-900x700");
  app.window().resize(1920, 1080);
  app.settle();
  homefeedui::savePalettePictures(&app.window(), "vm-info-restart-failed-in-view-1920x1080");
}
