// The info sheet's small editors as real widgets on the offscreen platform: the comment field's one commit per edit,
// the emoji popover's one character and its grid after a quarter of a second, the add-tag sheet's create, pick and
// submit, and the port menu's rows.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/Composer/PopUpAnchor.h"
#include "App/VM/Info/AddTagSheet.h"
#include "App/VM/Info/EmojiPopover.h"
#include "App/VM/Info/InfoRows.h"
#include "App/VM/Info/InlineCommentField.h"
#include "App/VM/Info/VMInfoView.h"
#include "Platform/VirtualScheduler.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// Each test gets its own virtual clock, so a wait on the scheduler passes only when the test
// advances it. Qt's focus changes and deferred deletes are not on that clock and need
// processEvents or sendPostedEvents.
class VMInfoWidgetTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  // Must stay below vs: members are destroyed in reverse order, so the installation ends while the
  // scheduler it refers to still exists.
  platform::ScopedScheduler installed{vs};
};

TEST_F(VMInfoWidgetTest, TheCommentFieldCommitsOncePerEdit) {
  QWidget host;
  std::vector<std::string> commits;
  auto* field = new InlineCommentField([&](std::string text) { commits.push_back(std::move(text)); }, &host);
  auto* other = new QLineEdit(&host);
  other->move(0, 40);
  host.show();
  field->setSaved("old");
  EXPECT_EQ(field->field()->text(), QStringLiteral("old"));
  // Waited for only for its effect: with `|| true` the assertion holds even where the platform
  // never reports an active window.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host) || true);

  field->field()->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(field->pencil()->isHidden()) << "no pencil while editing";
  field->field()->selectAll();
  QTest::keyClicks(field->field(), QStringLiteral("  new one  "));
  // A saved value arriving in mid-edit must not replace what the user is typing.
  field->setSaved("changed elsewhere");
  EXPECT_EQ(field->field()->text(), QStringLiteral("  new one  ")) << "the typed text is kept";
  QTest::keyClick(field->field(), Qt::Key_Return);  // commits, then drops the focus, which commits nothing more
  QApplication::processEvents();
  // The spaces typed on both sides are gone from the commit, and the field itself then shows the
  // trimmed text.
  EXPECT_EQ(commits, (std::vector<std::string>{"new one"}));
  EXPECT_EQ(field->field()->text(), QStringLiteral("new one"));
  EXPECT_FALSE(field->pencil()->isHidden());

  field->field()->setFocus();
  QApplication::processEvents();
  QTest::keyClicks(field->field(), QStringLiteral(" more"));
  QTest::keyClick(field->field(), Qt::Key_Escape);
  QApplication::processEvents();
  // Escape goes back to the last commit, "new one", and not to "old" or "changed elsewhere",
  // although setSaved was not called again after that commit.
  EXPECT_EQ(field->field()->text(), QStringLiteral("new one"));
  EXPECT_EQ(commits.size(), 1u) << "Escape commits nothing";

  // Cleared and left by a click elsewhere: the empty comment, once.
  field->field()->setFocus();
  QApplication::processEvents();
  field->field()->selectAll();
  QTest::keyClick(field->field(), Qt::Key_Delete);
  other->setFocus();
  QApplication::processEvents();
  // The whole list is compared, so a missing empty commit and a doubled one both fail here.
  EXPECT_EQ(commits, (std::vector<std::string>{"new one", ""}));
}

TEST_F(VMInfoWidgetTest, TheEmojiPopoverKeepsOneCharacterAndOpensItsGrid) {
  QWidget anchor;
  anchor.show();
  std::vector<std::string> submitted;
  // Created without a parent and never deleted by the test: the popover has to delete itself on
  // closing, which the QPointer makes visible.
  auto* popover = new EmojiPopover("", "\U0001F680", [&](std::string e) { submitted.push_back(std::move(e)); });
  QPointer<EmojiPopover> alive(popover);
  popover->popUp(&anchor);
  EXPECT_FALSE(popover->grid()->isVisible());
  // The two steps lie on either side of the quarter second: 0.2 s is too early, 0.2 + 0.1 = 0.3 s
  // is past it.
  vs.advance(platform::seconds(0.2));
  EXPECT_FALSE(popover->grid()->isVisible());
  vs.advance(platform::seconds(0.1));
  EXPECT_TRUE(popover->grid()->isVisible()) << "the grid a quarter of a second after showing";
  EXPECT_FALSE(popover->saveButton()->isEnabled());
  EXPECT_EQ(popover->field()->placeholderText(), QStringLiteral("\U0001F680"));

  QTest::keyClicks(popover->field(), QStringLiteral("ab"));
  // The newest character wins: "b" typed after "a" leaves "b", not "a" or "ab".
  EXPECT_EQ(popover->field()->text(), QStringLiteral("b"));
  // A character picked from the grid replaces it.
  auto cells = popover->grid()->findChildren<QToolButton*>();
  ASSERT_FALSE(cells.empty());
  const QString picked = cells.front()->text();
  cells.front()->click();
  EXPECT_EQ(popover->field()->text(), picked);
  EXPECT_EQ(popover->preview()->emoji(), picked);
  QTest::keyClick(popover->field(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(submitted, (std::vector<std::string>{picked.toStdString()}));
  // processEvents alone does not carry out deferred deletes here, outside a running event loop, so
  // they are sent by hand before the pointer is checked.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(alive) << "Save closes the popover";

  // Closed within the quarter second: the grid never opens; a blank field submits nothing.
  auto* quick = new EmojiPopover("\U0001F40D", "\U0001F680", [&](std::string e) { submitted.push_back(std::move(e)); });
  QPointer<EmojiPopover> quickAlive(quick);
  quick->popUp(&anchor);
  QTest::keyClicks(quick->field(), QStringLiteral(" "));
  quick->submit();
  // Twice the grid's wait, passed before the deferred delete is sent below, so a wait left running
  // after the close would come due here.
  vs.advance(platform::seconds(0.5));
  // Still the one entry from the first popover: the blank field added nothing.
  EXPECT_EQ(submitted.size(), 1u);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(quickAlive);

  // Gone within the quarter second: its wait for the grid goes with it.
  auto* gone = new EmojiPopover("", "\U0001F680", [&](std::string e) { submitted.push_back(std::move(e)); });
  gone->popUp(&anchor);
  // Runs what is ready without reaching the quarter second, so that the one timer left is the wait
  // for the grid.
  vs.runUntilIdle();
  ASSERT_EQ(vs.pendingTimerCount(), 1u) << "the popover waits for its grid";
  // Deleted outright instead of closed, so that destruction alone has to disarm the timer.
  delete gone;
  EXPECT_EQ(vs.pendingTimerCount(), 0u) << "the gone popover's wait stayed armed";
}

TEST_F(VMInfoWidgetTest, TheAddTagSheetCreatesPicksAndSubmitsOnce) {
  std::vector<std::vector<std::string>> submitted;
  // The VM already carries "prod", and the known tags come unsorted, which lets the final check
  // tell sorted output from insertion order.
  AddTagSheet sheet({"prod"}, {{"prod", {"slack"}, 0}, {"beta", {}, 0}, {"alpha", {"github", "linear"}, 2}},
                    [&](std::vector<std::string> tags) { submitted.push_back(std::move(tags)); });
  sheet.show();
  auto* add = sheet.findChild<QPushButton*>(QStringLiteral("vm-info-addtag-confirm"));
  auto* create = sheet.findChild<QPushButton*>(QStringLiteral("vm-info-addtag-create"));
  ASSERT_TRUE(add && create);
  EXPECT_FALSE(add->isEnabled());
  EXPECT_FALSE(sheet.findChild<QPushButton*>(QStringLiteral("vm-info-addtag-row-prod"))->isEnabled())
      << "the VM's own tag is applied";
  QTest::keyClicks(sheet.search(), QStringLiteral(" Deploy-Prod "));
  EXPECT_TRUE(create->isVisible());
  create->click();
  // Creating a tag also selects it, which is why Add becomes enabled, and empties the search so
  // that the other rows can be found again.
  EXPECT_EQ(sheet.search()->text(), QString());
  EXPECT_TRUE(add->isEnabled());
  QApplication::processEvents();
  sheet.findChild<QPushButton*>(QStringLiteral("vm-info-addtag-row-beta"))->click();
  // Widgets waiting for deletion are removed before the next lookup by name, so findChild cannot
  // return a row that is on its way out. Each row is looked up afresh for the same reason.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  sheet.findChild<QPushButton*>(QStringLiteral("vm-info-addtag-row-alpha"))->click();
  add->click();
  add->click();
  // Chosen in the order deploy-prod, beta, alpha and handed over sorted. " Deploy-Prod " arrives
  // trimmed and in lower case, the already applied "prod" is left out, and the second click on Add
  // submits nothing more.
  EXPECT_EQ(submitted, (std::vector<std::vector<std::string>>{{"alpha", "beta", "deploy-prod"}}));
  EXPECT_FALSE(sheet.isVisible());
}

TEST_F(VMInfoWidgetTest, ThePortMenuListsTheCurrentPortChecked) {
  VMListItem row;
  row.vmName = "dev";
  auto model = VMInfoModel::make({.vm = row, .api = nullptr, .onChanged = {}, .onDeleted = {}, .log = {}, .copy = {}});
  VMInfoView view(model);
  EXPECT_TRUE(view.portMenuItems().empty()) << "no menu without the sharing state";
  // Port 3000 is among the usual rows, 7 in all; 9000 is not, so it gets a row of its own and
  // makes 8. In both cases the current port comes first. With 9000 the menu has 8 + 2 = 10 items:
  // ports at 0 to 7, the separator at 8 and Custom… at 9.
  for (const auto& [port, rows, first] : {std::tuple{3000, 7u, "3000"}, std::tuple{9000, 8u, "9000"}}) {
    model->share()->info.set(ShareInfo{"dev", "private", port, "https://dev.example", {}});
    const auto items = view.portMenuItems();
    ASSERT_EQ(items.size(), rows + 2) << "the ports, a separator and Custom…";
    EXPECT_EQ(items.front().title, first);
    EXPECT_TRUE(items.front().isChecked);
    int checked = 0;
    for (const auto& item : items) checked += item.isChecked ? 1 : 0;
    // Counted over all items, so the separator and Custom… are shown to be unchecked too.
    EXPECT_EQ(checked, 1);
    EXPECT_EQ(items[rows].kind, PopUpItem::Kind::separator);
    EXPECT_EQ(items.back().title, "Custom\u2026");
  }
}

}  // namespace
