/*
 * Builds the alert contents for deleting a draft or a VM, checks their wording, and shows them
 * through presentAlert as real message boxes. The draft test closes its box by button or by window
 * close and expects one callback to have run and the box to be gone; the VM test also saves a
 * picture.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "App/HomeFeed/HomeFeedSidebarAlerts.h"
#include "HomeFeedSidebarScreens.h"

namespace orvek {
namespace {

// Matches the visible text exactly and gives null when no button carries it.
QPushButton* alertButton(QMessageBox* box, const QString& text) {
  for (auto* b : box->buttons()) {
    if (b->text() == text) return qobject_cast<QPushButton*>(b);
  }
  return nullptr;
}

TEST(HomeFeedSidebarAlerts, DraftConfirmationRunsExactlyOneAction) {
  sidebartest::useFusion();
  QWidget window;
  window.resize(400, 300);
  window.show();
  struct Case {
    const char* press;  // button text, or "" to close the box without a button
    const char* expected;
  };
  // Closing the box without a button must count as cancelling, so the last two cases expect the
  // same action.
  const Case cases[] = {{"Delete", "delete"}, {"Cancel", "cancel"}, {"", "cancel"}};
  for (const auto& c : cases) {
    std::vector<std::string> ran;
    auto content = draftDeleteAlert([&] { ran.push_back("delete"); }, [&] { ran.push_back("cancel"); });
    EXPECT_EQ(content.title, "Delete Draft?");
    EXPECT_EQ(content.message, "This can\u2019t be undone.");
    // QPointer turns null once the box is destroyed, which is how the check further down can tell
    // that it was deleted.
    QPointer<QMessageBox> box = presentAlert(content, &window);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->findChildren<QPushButton*>("home-delete-draft-confirm").size(), 1);
    EXPECT_TRUE(alertButton(box, "Cancel")->objectName().isEmpty());
    if (*c.press) {
      alertButton(box, c.press)->click();
    } else {
      box->close();
    }
    // No event loop runs here, so a deleteLater would stay queued; deferred deletions are
    // delivered by hand before the box is tested.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(box) << c.press;
    EXPECT_EQ(ran, (std::vector<std::string>{c.expected})) << c.press;
  }
}

TEST(HomeFeedSidebarAlerts, VMDeletionNamesTheVMAndTheAccount) {
  sidebartest::useFusion();
  auto content = vmDeleteAlert(std::string("build-box"), std::string("dev@example.com"), {}, {});
  EXPECT_EQ(content.title, "Delete build-box?");
  EXPECT_EQ(content.message,
            "This permanently deletes build-box and all its data. This can\u2019t be undone.\n\nAccount: dev@example.com");
  EXPECT_EQ(content.buttons[0].title, "Keep VM");
  EXPECT_EQ(content.buttons[1].title, "Delete forever");
  // With no name the title falls back to plain "VM".
  EXPECT_EQ(vmDeleteAlert(std::nullopt, std::nullopt, {}, {}).title, "Delete VM?");

  QWidget window;
  window.resize(520, 360);
  window.show();
  auto* box = presentAlert(content, &window);
  ASSERT_NE(box, nullptr);
  box->adjustSize();
  EXPECT_FALSE(testsupport::saveScreen(*box, "home-vm-delete-confirm").isEmpty());
  box->close();
}

}  // namespace
}  // namespace orvek
