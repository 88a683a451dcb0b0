// The conversation list sheet on the offscreen platform, over a model filled by hand: rows in each state, the row
// actions as hover buttons and context menu entries, the header's refresh and spinner, the error banner and the
// empty state, selection closing the sheet, and the rename alert and tags sheet opening over it.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMenu>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>

#include "App/Conversation/ConversationTagsSheet.h"
#include "App/Conversation/Views/ConversationListView.h"
#include "App/Conversation/Views/ConversationTagsSheetView.h"
#include "Platform/Scheduler.h"
#include "TestSupport/Pump.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// `fill` runs last, so a test can override any default set here, as the draft row does when it
// resets the slug.
ConversationSummary row(std::string id, std::function<void(ConversationSummary&)> fill = {}) {
  ConversationSummary c;
  c.conversationID = std::move(id);
  c.slug = "conversation-" + c.conversationID;
  c.currentGeneration = 1;
  if (fill) fill(c);
  return c;
}

// Each test calls open() first; until then both the model and the view are null.
class ConversationListWidgetTest : public ::testing::Test {
 protected:
  // Returns void because gtest's ASSERT macros leave the function with a plain return.
  void open(std::optional<std::string> url = std::string("http://agent.invalid")) {
    ConversationListModel::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.vmName = "dev";
    in.drevanURL = std::move(url);
    in.activeConversationID = "c1";
    // Records the picked id and its draft flag, which is how the tests see a selection.
    in.onSelect = [this](const std::string& id, bool draft) { selected = {id, draft}; };
    model = std::make_shared<ConversationListModel>(std::move(in));
    model->conversations.set({
        row("c1", [](auto& c) { c.snippet = "The open one"; }),
        row("c2", [](auto& c) { c.unread = true; c.working = true; c.tagsJSON = R"(["ui","bug"])"; }),
        row("a1", [](auto& c) { c.archived = true; c.currentGeneration = 3; }),
        row("d1", [](auto& c) { c.isDraft = true; c.slug.reset(); c.draftText = "A draft that goes on"; }),
    });
    model->loaded.set(true);
    view = new ConversationListView(model);
    // The view deletes itself once closed, so the fixture holds it in a QPointer that turns null,
    // and nothing here deletes it by hand.
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
    // The visibility checks need a shown window, since isVisible() is false for a child while its
    // window is hidden.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    QApplication::processEvents();
  }
  void TearDown() override {
    // The view can already be gone when a selection closed it, or not yet exist when the test
    // stopped early.
    if (view) view->close();
    QApplication::processEvents();
  }
  // Searches the whole widget tree under the view and returns null when no child has both the name
  // and the type. With the default type any widget of that name matches.
  template <typename T = QWidget>
  T* find(const char* name) const {
    return view->findChild<T*>(QString::fromLatin1(name));
  }
  std::shared_ptr<ConversationListModel> model;
  QPointer<ConversationListView> view;
  std::optional<std::pair<std::string, bool>> selected;
};

TEST_F(ConversationListWidgetTest, RowsShowTheirStateAndActions) {
  open();
  ASSERT_EQ(view->rows().size(), 4u);
  // c2 is both unread and working, so this row shows which of the two states wins.
  auto* working = find("conversation-list-row-c2");
  ASSERT_TRUE(working);
  EXPECT_TRUE(working->findChild<QWidget*>("conversation-working"));
  EXPECT_FALSE(working->findChild<QWidget*>("unread-dot"));  // a working conversation shows no dot
  // One pill for each entry of the row's tagsJSON, which lists ui and bug.
  EXPECT_EQ(working->findChildren<QLabel*>("conversation-tag-pill").size(), 2);
  auto* archived = find("conversation-list-row-a1");
  EXPECT_TRUE(archived->findChild<QWidget*>("conversation-archived"));
  EXPECT_EQ(archived->findChild<QLabel*>("conversation-generation")->text(), "gen 3");
  auto* draft = find("conversation-list-row-d1");
  EXPECT_TRUE(draft->findChild<QWidget*>("draft-badge"));
  EXPECT_TRUE(draft->findChild<QWidget*>("draft-preview"));
  EXPECT_TRUE(find("conversation-list-row-c1")->findChild<QWidget*>("conversation-snippet"));

  // Hover buttons carry the actions' ids; the active row has no trailing action.
  EXPECT_TRUE(archived->findChild<QToolButton*>("conversation-list-unarchive-a1"));
  EXPECT_TRUE(find("conversation-list-row-c2")->findChild<QToolButton*>("conversation-list-archive-c2"));
  // The open conversation is archived through its own action row instead, checked at the end of
  // this test.
  EXPECT_FALSE(find("conversation-list-row-c1")->findChild<QToolButton*>("conversation-list-archive-c1"));
  EXPECT_TRUE(draft->findChild<QToolButton*>("draft-delete"));

  // The context menu holds the menu entries and the archive actions, so the keyboard reaches them all.
  auto ids = [](const std::vector<ConversationListModel::RowAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(a.id);
    return out;
  };
  auto* archivedRow = dynamic_cast<ConversationRowView*>(archived);
  ASSERT_TRUE(archivedRow);
  EXPECT_EQ(ids(archivedRow->contextActions()),
            (std::vector<std::string>{"conversation-list-rename-a1", "conversation-tags-edit",
                                      "conversation-list-unarchive-a1"}));
  archivedRow->setFocus();
  QTest::keyClick(archivedRow, Qt::Key_Menu);
  // The menu is waited for rather than expected as soon as the key click returns.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return archivedRow->findChild<QMenu*>("conversation-row-menu") != nullptr; }));
  auto* menu = archivedRow->findChild<QMenu*>("conversation-row-menu");
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->findChild<QAction*>("conversation-list-unarchive-a1"));
  // An open popup takes mouse and keyboard input, so it is closed before the test goes on.
  menu->close();

  // Action rows: rename active, compact and archive active are present for an open conversation.
  EXPECT_TRUE(find("conversation-list-rename-active"));
  EXPECT_TRUE(find("distill-new-generation"));
  EXPECT_TRUE(find("archive-active-conversation"));
}

TEST_F(ConversationListWidgetTest, HeaderBannerAndEmptyStateFollowTheModel) {
  open();
  // The refresh button and the progress widget are pages of one stacked widget, so the test
  // reaches the stack through the button's parent and then asks which page is current.
  auto* stack = find<QToolButton>("conversation-list-refresh")->parentWidget();
  auto* refreshStack = qobject_cast<QStackedWidget*>(stack);
  ASSERT_TRUE(refreshStack);
  EXPECT_EQ(refreshStack->currentWidget()->objectName(), "conversation-list-refresh");
  model->isRefreshing.set(true);
  // Widgets follow the model through the event loop, so each model change is followed by a wait
  // for its effect.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return refreshStack->currentWidget()->objectName() == "conversation-list-progress"; }));
  EXPECT_EQ(refreshStack->currentWidget()->objectName(), "conversation-list-progress");

  // The banner widget exists even without an error; it is hidden, so visibility is what has to be
  // tested.
  EXPECT_FALSE(find("conversation-list-error")->isVisible());
  model->error.set("Couldn't archive: status 500");
  ASSERT_TRUE(testsupport::pumpUntil([&] { return find("conversation-list-error")->isVisible(); }));
  EXPECT_TRUE(find("conversation-list-error")->isVisible());
  EXPECT_EQ(find<QLabel>("conversation-list-error")->text(), "Couldn't archive: status 500");

  // The list is emptied while isRefreshing is still true, so having no rows is not yet enough for
  // the empty state. It must appear only after the flag is cleared below.
  model->conversations.set({});
  ASSERT_TRUE(testsupport::pumpUntil([&] { return view->rows().empty(); }));
  testsupport::pumpPending();  // the render turns the empty rows set off
  EXPECT_FALSE(find("conversation-list-empty")->isVisible());  // still refreshing
  model->isRefreshing.set(false);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return find("conversation-list-empty")->isVisible(); }));
  EXPECT_TRUE(find("conversation-list-empty")->isVisible());
}

TEST_F(ConversationListWidgetTest, SelectingARowReportsItAndCloses) {
  open();
  auto* draft = find("conversation-list-row-d1");
  QTest::mouseClick(draft, Qt::LeftButton);
  // Waits for both effects, the callback and the closing. A null view counts as closed, because
  // closing deletes it.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return selected.has_value() && (!view || !view->isVisible()); }));
  // The second value is the draft flag, true for d1; the keyboard test expects false for the
  // ordinary conversation c2.
  EXPECT_EQ(selected, (std::pair<std::string, bool>{"d1", true}));
  EXPECT_TRUE(!view || !view->isVisible());
}

TEST_F(ConversationListWidgetTest, RenameAlertAndTagsSheetOpenOverTheList) {
  open();
  // Index 1 is c2 in the order open() filled the list. The action goes straight to the model, so
  // this covers the view's reaction and not the menu click.
  model->perform(ConversationListModel::RowActionKind::rename, model->conversations.peek()[1]);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return view->findChild<QDialog*>("conversation-rename-alert") != nullptr; }));
  auto* alert = view->findChild<QDialog*>("conversation-rename-alert");
  ASSERT_TRUE(alert);
  auto* field = alert->findChild<orvek::LineField*>("conversation-rename-field");
  // The field starts with the slug that row() built from "conversation-" and the id c2.
  EXPECT_EQ(field->text(), "conversation-c2");
  EXPECT_EQ(field->placeholderText(), "Name");
  alert->reject();
  // Dismissing the alert has to clear the model's request as well, and the tags step below starts
  // only after that.
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !model->renaming.peek(); }));
  EXPECT_FALSE(model->renaming.peek());

  model->perform(ConversationListModel::RowActionKind::editTags, model->conversations.peek()[1]);
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    // The sheet is found by its type among all dialogs under the view, so another dialog that is
    // still a child there does not confuse the search.
    for (auto* dialog : view->findChildren<QDialog*>()) {
      if (dynamic_cast<ConversationTagsSheetView*>(dialog)) return true;
    }
    return false;
  }));
  ConversationTagsSheetView* sheet = nullptr;
  for (auto* dialog : view->findChildren<QDialog*>()) {
    if (auto* tags = dynamic_cast<ConversationTagsSheetView*>(dialog)) sheet = tags;
  }
  ASSERT_TRUE(sheet);
  // Compared as an ordered list, so the tags must keep their order from the row's JSON.
  EXPECT_EQ(sheet->model().initialTags, (std::vector<std::string>{"ui", "bug"}));
  sheet->reject();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return !model->editingTags.peek(); }));
  EXPECT_FALSE(model->editingTags.peek());
}

TEST_F(ConversationListWidgetTest, TheKeyboardReachesAndPicksRows) {
  open();
  // Every row and action row takes the keyboard; Return on a row picks it.
  for (auto* r : view->rows()) EXPECT_EQ(r->focusPolicy(), Qt::StrongFocus);
  // Weaker than the check on the rows: any focus policy other than none will do.
  EXPECT_NE(find("conversation-list-new")->focusPolicy(), Qt::NoFocus);
  auto* row = view->rows()[1];
  // Focus alone has to reveal the row's action buttons, with no pointer over the row, or keyboard
  // users could not see them.
  row->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return row->findChild<QWidget*>("conversation-row-actions")->isVisible(); }));
  EXPECT_TRUE(row->findChild<QWidget*>("conversation-row-actions")->isVisible());  // shown while focused
  // Goes through the same onSelect callback as a mouse click, so the recorded pair can be compared
  // in the same way.
  QTest::keyClick(row, Qt::Key_Return);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return selected.has_value(); }));
  EXPECT_EQ(selected, (std::pair<std::string, bool>{"c2", false}));
}

}  // namespace
