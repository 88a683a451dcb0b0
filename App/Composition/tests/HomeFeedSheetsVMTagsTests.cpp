// The window's Edit VM tags sheet: the VM menu's "Edit Tags…" shows it for that VM with its tags in plain ascending
// order; a save sends the tag commands with the VM's account, refreshes the VM list and reloads the feed; closing the
// sheet clears the request and clearing the request closes the sheet.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <mutex>

#include "App/HomeFeed/HomeFeedSheetsVMTags.h"
#include "App/VM/EditVMTagsSheet.h"
#include "HomeFeedServerSupport.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"

using namespace orvek;

namespace {

class HomeFeedVMTagsSheetTest : public feedtest::HomeFeedFixture {
 protected:
  // The service's "/exec": tag commands change the VM's tags on the service; "ls --json" lists "dev" with them.
  void scriptService(const std::string& token) {
    const std::string base = server.baseURL();
    // The handlers share the state, which outlives the test's members while the server thread may still answer.
    server.onRequest("POST", "/exec", [service = service, base, token](const testsupport::RecordedRequest& r) {
      std::lock_guard lock(service->mutex);
      if (r.body == "ls --json") {
        std::string tags;
        for (const auto& t : service->tags) tags += (tags.empty() ? "\"" : ",\"") + t + "\"";
        return testsupport::HttpReply::json(
            200, R"({"vms":[{"vm_name":"dev","ssh_dest":"d","status":"running","region":"eu","https_url":")" + base +
                     R"(","drevan_url":")" + base + R"(/vm/dev","tags":[)" + tags + R"(]}],"shared_vms":[]})");
      }
      // Other commands of the feed stay unanswered, as without the script.
      if (!r.body.starts_with("tag ")) return testsupport::HttpReply::text(404, "no route");
      service->tagCommands.push_back(r.body);
      if (r.header("Authorization") != "Bearer " + token) return testsupport::HttpReply::json(403, "{}");
      if (r.body == "tag -d dev 'api' --json") std::erase(service->tags, "api");
      return testsupport::HttpReply::json(200, "{}");
    });
    server.onRequest("GET", "/api/integrations", [](const testsupport::RecordedRequest&) {
      return testsupport::HttpReply::json(200, R"({"allTags":["web","api","ci"]})");
    });
  }

  std::unique_ptr<HomeFeedModel> openModel() {
    server.addVM("dev", tokenOf("a"), service->tags);
    scriptService(tokenOf("a"));
    return reloadedModel();
  }

  void runEditTagsItem(HomeFeedModel& model) {
    if (!feedtest::runVMMenuItem(model, "dev", "home-vm-menu-edit-tags-dev")) ADD_FAILURE() << "no Edit Tags item";
  }

  std::size_t listRequests() {
    std::size_t n = 0;
    for (const auto& r : server.requestsFor("POST", "/exec")) n += r.body == "ls --json";
    return n;
  }

  struct ServiceState {
    std::mutex mutex;
    std::vector<std::string> tags{"web", "api", "Zeta"};
    std::vector<std::string> tagCommands;
  };
  std::shared_ptr<ServiceState> service = std::make_shared<ServiceState>();
};

TEST_F(HomeFeedVMTagsSheetTest, EditTagsShowsTheSheetAndASaveRefreshesAndReloads) {
  auto model = openModel();
  QWidget host;
  presentVMTagsSheet(*model, &host);
  runEditTagsItem(*model);
  ASSERT_TRUE(model->actions().vmEditingTags.peek().has_value());
  ASSERT_TRUE(settle([] { return feedtest::shownTopLevel<EditVMTagsSheet>() != nullptr; }));
  EditVMTagsSheet* sheet = feedtest::shownTopLevel<EditVMTagsSheet>();
  EXPECT_EQ(sheet->model()->vmName(), "dev");
  EXPECT_EQ(sheet->model()->initialTags(), (std::vector<std::string>{"Zeta", "api", "web"}));
  EXPECT_EQ(sheet->model()->tags.peek(), sheet->model()->initialTags());
  EXPECT_EQ(sheet->minimumWidth(), 460);
  EXPECT_EQ(sheet->width(), 480);
  ASSERT_TRUE(settle([&] { return sheet->model()->summaries.peek().size() == 3; }));
  vs.runUntilIdle();
  const QString screens = QCoreApplication::applicationDirPath() + QStringLiteral("/../screens");
  QDir().mkpath(screens);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);  // the picture shows the settled layout
  // What the sheet shows: a chip for each of the VM's tags and the VM's name above them.
  for (const char* tag : {"web", "api", "Zeta"}) {
    auto* chip = sheet->findChild<QWidget*>(QStringLiteral("tag-picker-chip-") + QLatin1String(tag));
    ASSERT_NE(chip, nullptr) << tag;
    EXPECT_TRUE(chip->isVisible()) << tag;
  }
  EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("edit-vm-tags-vm-name"))->text(), QStringLiteral("dev"));
  EXPECT_TRUE(sheet->grab().save(screens + QStringLiteral("/home-sheet-edit-vm-tags.png")));

  const auto listsBefore = listRequests();
  const auto generation = model->loading().cacheReloadGate.peek().generation;
  sheet->findChild<QToolButton*>(QStringLiteral("tag-picker-remove-api"))->click();
  vs.runUntilIdle();
  auto* save = sheet->findChild<QPushButton*>(QStringLiteral("edit-vm-tags-save"));
  ASSERT_TRUE(save->isEnabled());
  save->click();
  ASSERT_TRUE(settle([&] { return !model->actions().vmEditingTags.peek().has_value(); }));
  {
    std::lock_guard lock(service->mutex);
    EXPECT_EQ(service->tagCommands, std::vector<std::string>{"tag -d dev 'api' --json"});
  }
  // The follow-up: the VM list is refreshed from the service, then the feed reloads with the new tags.
  ASSERT_TRUE(settle([&] {
    const auto& vms = model->loading().allVMs.peek();
    return listRequests() > listsBefore && model->loading().cacheReloadGate.peek().generation > generation &&
           !vms.empty() && vms.front().tags == std::vector<std::string>{"web", "Zeta"};
  }));
  vs.runUntilIdle();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(feedtest::shownTopLevel<EditVMTagsSheet>(), nullptr);
}

TEST_F(HomeFeedVMTagsSheetTest, ClosingTheSheetClearsTheRequestAndClearingItClosesTheSheet) {
  auto model = openModel();
  QWidget host;
  presentVMTagsSheet(*model, &host);
  runEditTagsItem(*model);
  ASSERT_TRUE(settle([] { return feedtest::shownTopLevel<EditVMTagsSheet>() != nullptr; }));
  feedtest::shownTopLevel<EditVMTagsSheet>()->findChild<QPushButton*>(QStringLiteral("edit-vm-tags-cancel"))->click();
  EXPECT_FALSE(model->actions().vmEditingTags.peek().has_value());
  vs.runUntilIdle();
  EXPECT_EQ(feedtest::shownTopLevel<EditVMTagsSheet>(), nullptr);

  runEditTagsItem(*model);
  ASSERT_TRUE(settle([] { return feedtest::shownTopLevel<EditVMTagsSheet>() != nullptr; }));
  model->actions().vmEditingTags.set(std::nullopt);
  ASSERT_TRUE(settle([] { return feedtest::shownTopLevel<EditVMTagsSheet>() == nullptr; }));
  std::lock_guard lock(service->mutex);
  EXPECT_TRUE(service->tagCommands.empty());
}

}  // namespace
