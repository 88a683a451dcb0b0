// The feed's detail pages rendered offscreen: the VM screen of a target and the account-unavailable state of a
// target whose account signed out.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include <filesystem>

#include "App/HomeFeed/HomeFeedView.h"
#include "App/Shell/DetailBarTitle.h"
#include "App/Workspace/WindowWorkspace.h"
#include "HomeFeedServerSupport.h"

using namespace orvek;

namespace {

std::filesystem::path feedScreensFolder() {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  return std::filesystem::path(binary && *binary ? binary : ".") / "screens";
}

class HomeFeedViewTest : public feedtest::HomeFeedFixture {};

}  // namespace

TEST_F(HomeFeedViewTest, DetailPagesByAccount) {
  signIn({"a", "b"}, "a", /*viewAll=*/true);
  auto model = makeModel("a");
  auto slot = std::make_shared<DeckSlot>("page", std::nullopt);

  struct Case {
    const char* name;
    std::optional<std::string> account;
    const char* objectName;
  };
  const std::vector<Case> cases = {
      {"own account", std::string("a"), "vm-detail"},
      {"no account: the VM's context", std::nullopt, "vm-detail"},
      {"signed out", std::string("gone"), "home-detail-account-unavailable"},
  };
  std::filesystem::create_directories(feedScreensFolder());
  for (const auto& c : cases) {
    OpenedVMTarget target{"dev", std::string("c1")};
    target.accountID = c.account;
    // The page the window's workspace asks the registry for.
    std::unique_ptr<QWidget> page(
        workspaceRegistry.makeDetailPage(model->workspace(), DetailDeck::Entry{"page", target, slot}));
    ASSERT_NE(page, nullptr) << c.name;
    EXPECT_EQ(page->objectName().toStdString(), c.objectName) << c.name;
    // What the user reads: the VM's name on its screen, or that the account is gone.
    QStringList texts;
    for (auto* label : page->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.contains(c.account == std::string("gone") ? QStringLiteral("Account Unavailable")
                                                                 : QStringLiteral("dev")))
        << c.name << ": " << texts.join(QStringLiteral(" | ")).toStdString();
    page->resize(640, 420);
    const auto file = feedScreensFolder() / (std::string("home-detail-") + c.objectName + ".png");
    EXPECT_TRUE(page->grab().save(QString::fromStdString(file.string()))) << c.name;
    // A VM's screen titles the window with what its title block shows: its title line and the VM.
    if (c.account == std::string("gone")) continue;
    auto* block = page->findChild<DetailBarTitle*>();
    ASSERT_NE(block, nullptr) << c.name;
    EXPECT_EQ(slot->windowTitle.get(), (DeckWindowTitle{block->lines().first, block->lines().second})) << c.name;
    EXPECT_EQ(block->lines().second, "dev") << c.name;
  }
}
