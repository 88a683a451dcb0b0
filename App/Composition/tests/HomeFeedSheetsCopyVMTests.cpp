// The copy-VM sheet presented by the home feed, against the loopback service: the VM menu's copy action shows the
// sheet for that VM; a confirmed copy goes through the VM's own account and opens the new VM on a new conversation
// with the prompt as its draft; closing the sheet clears the request and clearing the request closes the sheet.

#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "App/HomeFeed/HomeFeedSheetsCopyVM.h"
#include "App/VM/CopyVMView.h"
#include "HomeFeedServerSupport.h"
#include "App/Look/LineField.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"

using namespace orvek;

namespace {

class HomeFeedCopyVMSheetTest : public feedtest::HomeFeedFixture {
 protected:
  // "dev" belongs to account b; the window's own account is a and it views all accounts.
  std::unique_ptr<HomeFeedModel> loadedModel() {
    const std::string base = server.baseURL();
    server.onRequest("POST", "/check-hostname", [](const testsupport::RecordedRequest&) {
      return testsupport::HttpReply::json(200, R"({"valid":true,"available":true})");
    });
    server.onRequest("POST", "/exec", [this, base](const testsupport::RecordedRequest& r) {
      std::unique_lock lock(mutex);
      const bool fromB = r.header("Authorization") == "Bearer " + tokenOf("b");
      if (r.body == "ls --json") {
        // The listing that brings the copy waits until the test has looked at the feed before it (bounded, so a
        // failed test cannot hang the server).
        if (fromB && !copied.empty()) listingReleased.wait_for(lock, std::chrono::seconds(10), [&] { return released; });
        std::string vms;
        if (fromB) {
          for (const std::string& name : {std::string("dev"), copied}) {
            if (name.empty()) continue;
            vms += std::string(vms.empty() ? "" : ",") + R"({"vm_name":")" + name +
                   R"(","ssh_dest":"d","status":"running","region":"eu","https_url":")" + base +
                   R"(","drevan_url":")" + base + "/vm/" + name + R"(","tags":[]})";
          }
        }
        return testsupport::HttpReply::json(200, R"({"vms":[)" + vms + R"(],"shared_vms":[]})");
      }
      if (r.body.rfind("cp ", 0) == 0) {
        copies.emplace_back(r.body, fromB);
        copied = "dev-copy";
        return testsupport::HttpReply::json(200, "{}");
      }
      return testsupport::HttpReply::text(404, "no route");
    });
    return reloadedModel({"a", "b"}, /*viewAll=*/true);
  }

  void chooseCopyFromVMMenu(HomeFeedModel& model) {
    if (!feedtest::runVMMenuItem(model, "dev", "home-vm-menu-copy-vm-dev")) {
      ADD_FAILURE() << "the VM menu offers no copy";
    }
  }

  void releaseListing() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    listingReleased.notify_all();
  }

  std::mutex mutex;
  std::condition_variable listingReleased;
  bool released = false;
  std::vector<std::pair<std::string, bool>> copies;  // command line, sent with account b's token
  std::string copied;
};

TEST_F(HomeFeedCopyVMSheetTest, TheVMMenuCopyShowsTheSheetAndACopyOpensTheNewVMWithThePromptAsDraft) {
  auto model = loadedModel();
  ASSERT_EQ(model->loading().vmAccountIDs.peek().at("dev"), "b");
  QWidget host;
  presentCopyVMSheet(*model, &host);
  chooseCopyFromVMMenu(*model);
  vs.runUntilIdle();
  QPointer<CopyVMView> sheet = feedtest::shownTopLevel<CopyVMView>();
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->findChild<QLabel*>("copy-vm-source")->text(), QStringLiteral("dev"));

  sheet->findChild<orvek::LineField*>("copy-vm-name-field")->setText(QStringLiteral("Dev-Copy"));
  sheet->findChild<QPlainTextEdit*>("copy-vm-prompt-field")->setPlainText(QStringLiteral(" Fix the build \n"));
  sheet->findChild<QPushButton*>("copy-vm-copy")->click();
  ASSERT_TRUE(settle([&] {
    const auto& opened = model->routing().openedVMBox.value.peek();
    return opened && opened->vmName == "dev-copy";
  }));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].first, "cp 'dev' 'dev-copy'");
    EXPECT_TRUE(copies[0].second) << "the copy goes through the account that owns the source VM";
  }
  const auto& opened = *model->routing().openedVMBox.value.peek();
  EXPECT_EQ(opened.draft, std::optional<std::string>("Fix the build"));
  EXPECT_EQ(opened.conversationID, std::nullopt);
  EXPECT_EQ(opened.accountID, std::optional<std::string>("b"));
  EXPECT_FALSE(model->actions().vmCopying.peek().has_value());
  EXPECT_TRUE(model->actions().creatingVMNames.peek().contains("dev-copy"));
  releaseListing();
  vs.runUntilIdle();
  EXPECT_TRUE(!sheet || !sheet->isVisible()) << "the sheet closed itself";
  // The follow-up refresh lists the copy under account b.
  ASSERT_TRUE(settle([&] { return model->loading().allVMs.peek().size() == 2; }));
}

TEST_F(HomeFeedCopyVMSheetTest, ClosingTheSheetClearsTheRequestAndClearingTheRequestClosesTheSheet) {
  auto model = loadedModel();
  const VMListItem dev = model->loading().allVMs.peek().at(0);
  QWidget host;
  presentCopyVMSheet(*model, &host);

  model->actions().vmCopying.set(dev);
  vs.runUntilIdle();
  QPointer<CopyVMView> sheet = feedtest::shownTopLevel<CopyVMView>();
  ASSERT_TRUE(sheet);
  sheet->findChild<QPushButton*>("copy-vm-cancel")->click();
  vs.runUntilIdle();
  EXPECT_FALSE(model->actions().vmCopying.peek().has_value());
  EXPECT_EQ(feedtest::shownTopLevel<CopyVMView>(), nullptr);

  model->actions().vmCopying.set(dev);
  vs.runUntilIdle();
  sheet = feedtest::shownTopLevel<CopyVMView>();
  ASSERT_TRUE(sheet);
  model->actions().vmCopying.set(std::nullopt);
  vs.runUntilIdle();
  EXPECT_EQ(feedtest::shownTopLevel<CopyVMView>(), nullptr);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(copies.empty());
}

}  // namespace
