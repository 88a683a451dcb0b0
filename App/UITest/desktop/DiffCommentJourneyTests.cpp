// Review comments in the diff viewer on a real desktop: the selection made with the pointer, the comment typed with
// the keyboard. Every key typed reaches the comment's field, whether typing over the selection opened it or the
// selection's Comment button did, and the field is in view when it opens.

#include <gtest/gtest.h>

#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <optional>
#include <string>

#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Services/AppServices.h"
#include "App/Workspace/WindowWorkspace.h"
#include "DesktopJourneySupport.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

constexpr const char* kCommit = "7a5c0ffee1234567890abcdef1234567890abcd";
constexpr const char* kFile = "cmd/hello/main.go";

class DiffCommentJourney : public ::testing::Test {
 protected:
  void SetUp() override {
    orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestCommitFixture"});
  }
  void TearDown() override { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }

  // The window on the desktop with the last row of cmd/hello/main.go in view selected by the pointer; its rows, or
  // null (with the reason added) when any step failed.
  orvek::DiffRowList* selectLastRowInView(UITestDriver& app, testsupport::RealDesktop& desktop);

  // The commit fixture's commit in a diff tab opened from a chat, on the page of cmd/hello/main.go in the unified
  // layout; its rows, or null when they never showed.
  orvek::DiffRowList* openMainGo(UITestDriver& app) {
    auto* feed = homefeedui::loadedFeed(app);
    if (!feed) return nullptr;
    auto& settings = orvek::uitest::appServices().defaults();
    settings.set(orvek::DiffDisplaySettings::pageModeKey, true);
    settings.set("TolverDiffViewer.layout", std::string("unified"));
    orvek::Tab tab;
    tab.id = QUuid::createUuid();
    tab.kind = orvek::TabKind::diff;
    tab.vmName = orvek::uitest::fixtureEnv().alphaVMName();
    tab.repoCwd = std::string("/home/orvek/repo");
    tab.diffCommit = std::string(kCommit);
    tab.diffTo = std::string("self");
    tab.sourceConversationID = std::string("conv-alpha-1");
    feed->model().workspace().tabs().openInNewTab(tab);
    orvek::TolverDiffViewerView* viewer = nullptr;
    if (!app.waitUntil([&] {
          viewer = nullptr;
          for (auto* v : app.window().findChildren<orvek::TolverDiffViewerView*>()) {
            if (v->isVisible() && v->model().didLoad() && !v->model().loadingList() && !v->model().entries().empty()) {
              viewer = v;
            }
          }
          return viewer != nullptr;
        })) {
      return nullptr;
    }
    viewer->model().jumpToEntry(std::string("file:") + kFile);
    orvek::DiffRowList* rows = nullptr;
    app.waitUntil([&] {
      rows = nullptr;
      for (auto* r : viewer->findChildren<orvek::DiffRowList*>()) {
        if (r->isVisible() && r->content().path == kFile && r->content().rows && r->content().rows->size() > 8) rows = r;
      }
      return rows != nullptr && viewer->model().loadingFiles().empty();
    });
    return rows;
  }

  orvek::uitest::FixtureLaunch launch_;
};

// Drags the pointer over the start of the row's text, as a reader selects a few characters.
bool selectInRow(UITestDriver& app, testsupport::RealDesktop& desktop, orvek::DiffRowList* rows, std::size_t row) {
  const int y = rows->rowTop(row) - rows->verticalScrollBar()->value() + rows->lineHeight() / 2;
  const int x = rows->textX(0);
  if (!desktopjourney::pointAt(app, desktop, rows->viewport(), QPoint(x + 40, y))) return false;
  desktop.pressButton(1);
  const bool moved = desktopjourney::pointAt(app, desktop, rows->viewport(), QPoint(x + 110, y));
  desktop.releaseButton(1);
  return moved && app.waitUntil([&] { return rows->hasSelection(); });
}

// The last row in view whose line holds text: the reader's comment opens under it, below the rows in view.
std::size_t lastTextRowInView(orvek::DiffRowList* rows) {
  const auto& list = *rows->content().rows;
  const int scroll = rows->verticalScrollBar()->value();
  std::size_t found = 0;
  for (std::size_t r = 0; r < list.size(); ++r) {
    const int bottom = rows->rowTop(r) + rows->rowHeight(r) - scroll;
    if (bottom > rows->viewport()->height()) break;
    if (bottom > 0 && list[r].line() && !list[r].separator()) found = r;
  }
  return found;
}

// The comment's box lies whole in the rows' view.
bool editorInView(orvek::DiffRowList* rows) {
  auto* box = rows->viewport()->findChild<QWidget*>(QStringLiteral("diff-inline-comment"));
  return box && box->isVisible() && box->y() >= 0 && box->y() + box->height() <= rows->viewport()->height();
}

// Clicks the selection's Comment button with the pointer once it shows.
bool clickCommentButton(UITestDriver& app, testsupport::RealDesktop& desktop, orvek::DiffRowList* rows) {
  QToolButton* comment = nullptr;
  if (!app.waitUntil([&] {
        comment = rows->selectionActions() ? rows->selectionActions()->findChild<QToolButton*>(
                                                 QStringLiteral("tolver-diff-comment-selection"))
                                           : nullptr;
        return comment && comment->isVisible();
      })) {
    return false;
  }
  return desktopjourney::clickOn(app, desktop, comment);
}

orvek::DiffRowList* DiffCommentJourney::selectLastRowInView(UITestDriver& app, testsupport::RealDesktop& desktop) {
  if (!desktopjourney::shownOnDesktop(app, desktop)) {
    ADD_FAILURE() << "the window never showed";
    return nullptr;
  }
  orvek::DiffRowList* rows = openMainGo(app);
  if (!rows) {
    ADD_FAILURE() << "the rows of " << kFile << " never showed";
    return nullptr;
  }
  if (!selectInRow(app, desktop, rows, lastTextRowInView(rows))) {
    ADD_FAILURE() << "the pointer selected nothing";
    return nullptr;
  }
  return rows;
}

// Waits until the open comment reads `text`; when it does not, says what it reads and what holds the keyboard.
::testing::AssertionResult commentReads(UITestDriver& app, orvek::DiffRowList* rows, const QString& text) {
  if (app.waitUntil([&] { return rows->commentEditor() && rows->commentEditor()->toPlainText() == text; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "the comment reads \"" << (rows->commentEditor() ? rows->commentEditor()->toPlainText().toStdString() : "")
         << "\", the focus is on "
         << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
}

}  // namespace

// Typing over a selection opens the comment with the first key; every key after it lands in the comment too.
TEST_F(DiffCommentJourney, TypingOverASelectionKeepsEveryKey) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  orvek::DiffRowList* rows = selectLastRowInView(app, *desktop);
  ASSERT_NE(rows, nullptr);
  desktop->typeText(U"rename step");
  EXPECT_TRUE(commentReads(app, rows, QStringLiteral("rename step")));
  EXPECT_TRUE(editorInView(rows));
  desktop->tapKey(0xff1b);  // Escape
  ASSERT_TRUE(app.waitUntil([&] { return !rows->commentRow(); }));
}

// The selection's Comment button, clicked with the pointer, opens the comment with the keys going to it.
TEST_F(DiffCommentJourney, TheCommentButtonOpensAFieldThatTakesTheKeys) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  orvek::DiffRowList* rows = selectLastRowInView(app, *desktop);
  ASSERT_NE(rows, nullptr);
  ASSERT_TRUE(clickCommentButton(app, *desktop, rows));
  ASSERT_TRUE(app.waitUntil([&] { return rows->commentEditor() != nullptr; }));
  EXPECT_TRUE(app.waitUntil([&] { return editorInView(rows); })) << "the comment opened out of view";
  desktop->typeText(U"keep this");
  EXPECT_TRUE(commentReads(app, rows, QStringLiteral("keep this")));
  desktop->tapKey(0xff1b);
}

// A comment being written keeps the keys while the reader is in another window and scrolls its row out of view with
// the wheel: back in the window, the rest of the comment lands where its start did.
TEST_F(DiffCommentJourney, ACommentKeepsTheKeysWhenItsRowIsScrolledAwayFromAnotherWindow) {
  DESKTOP_OR_SKIP(desktop);
  UITestDriver app;
  app.window().resize(1000, 520);
  orvek::DiffRowList* rows = selectLastRowInView(app, *desktop);
  ASSERT_NE(rows, nullptr);
  ASSERT_TRUE(clickCommentButton(app, *desktop, rows));
  ASSERT_TRUE(app.waitUntil([&] { return rows->commentEditor() && rows->commentEditor()->hasFocus(); }));
  desktop->typeText(U"keep ");
  ASSERT_TRUE(app.waitUntil([&] { return rows->commentEditor()->toPlainText() == QStringLiteral("keep "); }));

  // Another window, in the screen's corner away from the rows, takes the keyboard.
  QWidget other;
  other.setWindowTitle(QStringLiteral("Elsewhere"));
  auto* field = new QLineEdit(&other);
  field->setObjectName(QStringLiteral("elsewhere-field"));
  other.resize(240, 60);
  other.move(desktop->screenSize().width() - 260, desktop->screenSize().height() - 100);
  other.show();
  ASSERT_TRUE(app.waitUntil([&] { return other.windowHandle() && other.windowHandle()->isExposed(); }));
  ASSERT_TRUE(desktopjourney::clickOn(app, *desktop, field));
  ASSERT_TRUE(app.waitUntil([&] { return other.isActiveWindow() && field->hasFocus(); }));

  // The wheel over the rows, in the window without the keyboard, until the comment's row is out of view.
  const QPoint over(rows->viewport()->width() / 2, rows->viewport()->height() / 2);
  ASSERT_FALSE(other.frameGeometry().contains(rows->viewport()->mapToGlobal(over)));
  ASSERT_TRUE(desktopjourney::pointAt(app, *desktop, rows->viewport(), over));
  const auto row = rows->commentRow();
  ASSERT_TRUE(row.has_value());
  const auto rowGone = [&] {
    return rows->rowTop(*row) + rows->rowHeight(*row) - rows->verticalScrollBar()->value() < 0;
  };
  ASSERT_TRUE(app.waitUntil([&] {
    if (rowGone()) return true;
    if (rows->verticalScrollBar()->value() == rows->verticalScrollBar()->maximum()) return false;
    desktop->wheel(-1);
    return false;
  })) << "the wheel never took the comment's row out of view";
  ASSERT_FALSE(app.window().isActiveWindow());

  // Back in the window: the other one closes and the window manager gives the keyboard back.
  other.close();
  ASSERT_TRUE(app.waitUntil([&] { return app.window().isActiveWindow(); }));
  desktop->typeText(U"going");
  EXPECT_TRUE(commentReads(app, rows, QStringLiteral("keep going")));
  desktop->tapKey(0xff1b);
}
