// The settings menu and the VM picker popover on the offscreen platform: what they show and what reaches the model.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include "App/Composer/ComposerBarViews.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

class StateBackend final : public ComposerSettingsBackend {
 public:
  ComposerSettingsState s;
  std::vector<std::string> calls;
  ComposerSettingsState state() const override { return s; }
  QCoro::Task<void> switchModel(std::optional<std::string> model, std::optional<ThinkingLevel>) override {
    calls.push_back(model.value_or("level"));
    co_return;
  }
  QCoro::Task<void> applyProfile(std::string) override { co_return; }
  QCoro::Task<void> saveProfile(std::string, bool) override { co_return; }
};

QStringList texts(QMenu* menu) {
  QStringList out;
  for (auto* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("[") + a->text() + "]" : a->text());
  return out;
}

TEST(ComposerBarWidgetTest, SettingsMenuShowsTheSummaryAndOffersTheChoices) {
  auto backend = std::make_shared<StateBackend>();
  backend->s.conversationID = "c";
  backend->s.drevanURL = "https://vm";
  backend->s.activeCwd = "/home/u/app";
  backend->s.hostHomeDir = "/home/u";
  backend->s.activeModel = "a";
  DrevanModelInfo a{.id = "a", .displayName = "Alpha", .ready = true};
  DrevanModelInfo b{.id = "b", .ready = true, .tier = 2};
  backend->s.availableModels = {a, b};
  auto model = std::make_shared<ComposerSettingsMenuModel>(backend);
  ComposerSettingsMenuView view(model);
  view.show();
  auto* cwd = view.findChild<QLabel*>(QStringLiteral("composer-cwd"));
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(cwd->text(), QStringLiteral("~/app"));
  EXPECT_EQ(view.menuButton()->text(), QStringLiteral("Alpha"));
  QMenu menu;
  view.fillMenu(&menu);
  EXPECT_EQ(texts(&menu), (QStringList{"[Model]", "Alpha", "More Models"}));
  menu.actions().last()->menu()->actions().first()->trigger();
  testsupport::pumpPending();
  EXPECT_EQ(backend->calls, std::vector<std::string>{"b"});
}

TEST(ComposerBarWidgetTest, VMPickerFiltersAndMovesFromTheKeyboard) {
  std::vector<std::string> chosen;
  VMPickerChooser chooser{[] {
                            std::vector<VMPickerChoice> out;
                            for (const char* n : {"alpha", "beta", "gamma"}) out.push_back({n, "x", true, "", {}, {}});
                            return out;
                          },
                          [&](const std::string& n) { chosen.push_back(n); }, {}};
  bool dismissed = false;
  auto model = std::make_shared<VMPickerModel>("beta", chooser, [&] { dismissed = true; });
  platform::VirtualScheduler clock;
  VMPickerPopover popover(model, clock);
  popover.show();
  EXPECT_EQ(popover.list()->model()->rowCount(), 3);
  EXPECT_EQ(model->highlighted.peek(), "beta");
  QTest::keyClicks(popover.searchField(), QStringLiteral("ga"));
  EXPECT_EQ(popover.list()->model()->rowCount(), 1);
  QTest::keyClick(popover.searchField(), Qt::Key_Return);
  EXPECT_TRUE(dismissed);
  testsupport::pumpPending();
  EXPECT_EQ(chosen, std::vector<std::string>{"gamma"});
}

}  // namespace
