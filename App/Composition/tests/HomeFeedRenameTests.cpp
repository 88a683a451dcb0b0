// The inline rename field (Return and focus loss commit, Escape cancels, focus right after it is shown), the field
// bound to the feed's rename state against a loopback agent, the clear tap button and the account-unavailable sheet,
// rendered offscreen.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <filesystem>

#include "App/HomeFeed/HomeFeedRename.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

using namespace orvek;

namespace {

std::filesystem::path renameScreensFolder() {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  return std::filesystem::path(binary && *binary ? binary : ".") / "screens";
}

class HomeFeedRenameTest : public feedtest::HomeFeedFixture {
 protected:
  // Shows the field in a window beside another field that can take the focus away.
  void showRenameField(InlineRenameField* field) {
    auto* layout = new QVBoxLayout(&window);
    other = new QLineEdit(&window);
    layout->addWidget(other);
    layout->addWidget(field);
    window.resize(320, 80);
    window.show();
    QApplication::setActiveWindow(&window);
  }

  QLineEdit* other = nullptr;
  int commits = 0;
  int cancels = 0;
  // Last, so it goes first: the field may commit while it is destroyed.
  QWidget window;
};

}  // namespace

TEST_F(HomeFeedRenameTest, FieldKeysAndFocus) {
  auto* field = new InlineRenameField();
  field->onCommit = [&] { ++commits; };
  field->onCancel = [&] { ++cancels; };
  showRenameField(field);
  EXPECT_EQ(field->objectName(), "home-rename-field");
  EXPECT_EQ(field->placeholderText(), "Title");
  EXPECT_FALSE(field->hasFrame());
  // The field takes the focus one main-queue turn after it is shown, without a click; gaining it commits nothing.
  EXPECT_FALSE(field->hasFocus());
  vs.pump();
  EXPECT_TRUE(field->hasFocus());
  EXPECT_EQ(commits, 0);

  // Return commits; the focus then leaving commits a second time.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(commits, 1);
  other->setFocus();
  EXPECT_EQ(commits, 2);
  EXPECT_EQ(cancels, 0);

  // Escape cancels (and does not commit).
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(commits, 2);

  // Clicking elsewhere commits.
  other->setFocus();
  EXPECT_EQ(commits, 3);
  // Typing edits the text as any field does.
  field->setFocus();
  QTest::keyClicks(field, "ab");
  EXPECT_EQ(field->text(), "ab");
}

TEST_F(HomeFeedRenameTest, BoundFieldRenamesOnceThroughTheAgent) {
  server.addVM("dev", tokenOf("a"));
  server.addConversation("dev", {"c1", feedtest::kFeedWireDate, std::string("Old title")});
  const std::string path = "/vm/dev/api/conversation/c1/rename";
  server.onRequest("POST", path,
                   [](const testsupport::RecordedRequest&) { return testsupport::HttpReply::json(200, "{}"); });
  auto model = reloadedModel();
  std::optional<RecentConversation> conv;
  for (const auto& item : model->loading().feed.peek()) {
    if (const auto* c = item.asConversation(); c && c->conversationID == "c1") conv = *c;
  }
  ASSERT_TRUE(conv);
  model->beginRename(*conv);
  ASSERT_TRUE(model->isRenaming(*conv));

  auto* field = makeInlineRenameField(*model, *conv);
  showRenameField(field);
  vs.pump();
  ASSERT_TRUE(field->hasFocus());
  EXPECT_EQ(field->text(), "Old title");
  field->selectAll();
  QTest::keyClicks(field, "New title");
  EXPECT_EQ(model->actions().renameText.peek(), "New title");

  // Return and the focus leaving both commit; the feed sends one request.
  QTest::keyClick(field, Qt::Key_Return);
  other->setFocus();
  EXPECT_FALSE(model->isRenaming(*conv));
  ASSERT_TRUE(settle([&] { return server.requestsFor("POST", path).size() == 1; }));
  vs.runUntilIdle();
  const auto requests = server.requestsFor("POST", path);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests.front().body.find("New title"), std::string::npos);

  // Escape in a new edit ends it without a request.
  model->beginRename(*conv);
  auto* again = makeInlineRenameField(*model, *conv, &window);
  window.layout()->addWidget(again);
  again->show();
  vs.pump();
  QTest::keyClick(again, Qt::Key_Escape);
  EXPECT_FALSE(model->isRenaming(*conv));
  other->setFocus();
  vs.runUntilIdle();
  EXPECT_EQ(server.requestsFor("POST", path).size(), 1u);
}

TEST_F(HomeFeedRenameTest, ClearTapButtonAndAccountUnavailableSheet) {
  int taps = 0;
  QWidget row;
  row.resize(240, 44);
  auto* tap = new ClearTapButton([&] { ++taps; }, &row);
  tap->setGeometry(row.rect());
  auto* label = new QLabel(QStringLiteral("Row content"), &row);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  label->move(8, 12);
  QTest::mouseClick(tap, Qt::LeftButton, Qt::NoModifier, QPoint(230, 40));
  QTest::mouseClick(tap, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(taps, 2);
  EXPECT_EQ(tap->focusPolicy(), Qt::NoFocus);
  // It draws nothing over the row.
  const QImage withButton = row.grab().toImage();
  tap->hide();
  EXPECT_EQ(row.grab().toImage(), withButton);

  std::filesystem::create_directories(renameScreensFolder());
  for (const bool byEscape : {false, true}) {
    AccountUnavailableSheet sheet;
    EXPECT_GE(sheet.minimumWidth(), 320);
    EXPECT_GE(sheet.minimumHeight(), 200);
    sheet.show();
    QApplication::setActiveWindow(&sheet);
    ASSERT_TRUE(sheet.isVisible());
    if (!byEscape) {
      EXPECT_TRUE(sheet.grab().save(
          QString::fromStdString((renameScreensFolder() / "account-unavailable-sheet.png").string())));
      auto* close = sheet.findChild<QPushButton*>(QStringLiteral("account-unavailable-close"));
      ASSERT_NE(close, nullptr);
      EXPECT_EQ(close->text(), "Close");
      close->click();
    } else {
      QTest::keyClick(&sheet, Qt::Key_Escape);
    }
    EXPECT_FALSE(sheet.isVisible()) << (byEscape ? "escape" : "close");
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
  }
}

TEST_F(HomeFeedRenameTest, FieldPicture) {
  auto* field = new InlineRenameField();
  field->setText(QStringLiteral("Fix the login redirect"));
  showRenameField(field);
  vs.pump();
  // The field shows the title being edited, in full, over the row.
  EXPECT_TRUE(field->isVisible());
  EXPECT_EQ(field->text(), QStringLiteral("Fix the login redirect"));
  EXPECT_EQ(field->placeholderText(), QStringLiteral("Title"));
  EXPECT_GE(field->width(), field->fontMetrics().horizontalAdvance(field->text()));
  std::filesystem::create_directories(renameScreensFolder());
  EXPECT_TRUE(window.grab().save(QString::fromStdString((renameScreensFolder() / "inline-rename-field.png").string())));
}
