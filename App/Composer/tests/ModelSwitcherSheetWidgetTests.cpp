// The model switcher sheet on the offscreen platform: sections follow the query, choices close the sheet before
// they reach the presenter, and a profile save keeps it open with its failure in an alert.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include "App/Composer/ModelSwitcherSheet.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"
#include "App/Look/LineField.h"

using namespace orvek;

namespace {

// Drives a real sheet widget through clicks and typed queries, with a harness that records what
// the sheet reports. The harness builds the sheet's input from three models and an optional
// profile knob, and its callbacks append to two logs that the tests compare at the end. Each test
// shows the sheet, calls settle() so that pending work reaches the widgets, and finds rows by
// object name. The harness must be declared before the sheet, since the input's callbacks hold a
// pointer to it.
DrevanModelInfo switcherModel(std::string id, std::int64_t tier = 0, bool ready = true) {
  DrevanModelInfo info;
  info.id = std::move(id);
  info.tier = tier;
  info.ready = ready;
  info.reasoningLevels = {"low", "medium", "high"};
  return info;
}

// Member order matters: the scheduler is built before the scope that installs it and destroyed
// after that scope has ended.
struct SwitcherHarness {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::vector<std::string> switched;
  std::vector<std::string> profileCalls;
  bool failSave = false;

  ModelSwitcherSheetModel::Input input(bool withKnob) {
    ModelSwitcherSheetModel::Input in;
    // One model for each kind of row: listed at once, held back by its tier until the list is
    // expanded, and listed but disabled because it is not ready.
    in.availableModels = {switcherModel("gpt-5"), switcherModel("big", 2), switcherModel("off-line", 0, false)};
    in.activeModel = "gpt-5";
    in.activeThinkingLevel = ThinkingLevel::medium;
    in.hostSupportsThinkingLevels = true;
    if (withKnob) {
      ProfileKnob knob;
      knob.profiles = {DrevanProfile{.name = "fast"}, DrevanProfile{.name = "deep"}};
      knob.active = "deep";
      knob.edited = true;
      knob.switchTo = [this](const std::string& name) { profileCalls.push_back("switch " + name); };
      // The call is logged before the throw, so a failed save still leaves its entry. The
      // exception leaves through the task, so the sheet meets it only when it awaits the save.
      knob.save = [this](std::string name, bool asNew) -> QCoro::Task<void> {
        profileCalls.push_back("save " + name + (asNew ? " new" : ""));
        if (failSave) throw std::runtime_error("disk full");
        co_return;
      };
      in.profileKnob = knob;
    }
    // The level is read only when no model is given, so a caller must set at least one of the two.
    in.onSwitch = [this](std::optional<std::string> model, std::optional<ThinkingLevel> level) {
      switched.push_back(model ? *model : std::string(DrevanWire::rawValue(*level)));
    };
    return in;
  }
  // Scheduler work can post Qt events and those can queue scheduler work again, so the two queues
  // are drained in turns.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      vs.runUntilIdle();
      testsupport::pumpPending();
    }
  }
};

// Null means that no child has this name and type. The default type suits checks that only ask
// whether a row exists.
template <typename T = QWidget>
T* switcherFind(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

TEST(ModelSwitcherSheetWidgetTest, SectionsFollowTheQueryAndChoicesCloseFirst) {
  SwitcherHarness h;
  ModelSwitcherSheet sheet(h.input(true));
  sheet.show();
  h.settle();
  EXPECT_NE(switcherFind(&sheet, "profile-switcher-row-deep"), nullptr);
  EXPECT_NE(switcherFind(&sheet, "reasoning-chip-medium"), nullptr);
  EXPECT_EQ(switcherFind(&sheet, "reasoning-chip-medium")->accessibleDescription(), QStringLiteral("selected"));
  EXPECT_EQ(switcherFind(&sheet, "model-switcher-row-big"), nullptr);
  EXPECT_FALSE(switcherFind(&sheet, "model-switcher-row-off-line")->isEnabled());
  EXPECT_EQ(switcherFind<QLabel>(&sheet, "profile-switcher-footer")->text(),
            QStringLiteral("Settings differ from “deep”."));
  for (const char* name : {"profile-switcher-update", "profile-switcher-save-as-new", "profile-switcher-revert"}) {
    EXPECT_NE(switcherFind(&sheet, name), nullptr) << name;
  }

  switcherFind<QPushButton>(&sheet, "model-switcher-show-all")->click();
  h.settle();
  EXPECT_NE(switcherFind(&sheet, "model-switcher-row-big"), nullptr);

  // The capitals still find "big". A query leaves only matching models: profiles, reasoning chips
  // and the show-all button go.
  QTest::keyClicks(sheet.searchField(), QStringLiteral("BIG"));
  h.settle();
  EXPECT_EQ(switcherFind(&sheet, "profile-switcher-row-deep"), nullptr);
  EXPECT_EQ(switcherFind(&sheet, "reasoning-chip-medium"), nullptr);
  EXPECT_EQ(switcherFind(&sheet, "model-switcher-row-gpt-5"), nullptr);
  EXPECT_EQ(switcherFind(&sheet, "model-switcher-show-all"), nullptr);
  sheet.searchField()->setText(QStringLiteral("zzz"));
  h.settle();
  EXPECT_EQ(switcherFind<QLabel>(&sheet, "model-switcher-no-match")->text(), QStringLiteral("No models match “zzz”"));
  sheet.searchField()->clear();
  h.settle();

  // No settle() follows the click, so the sheet must both hide and report within the click itself.
  switcherFind<QPushButton>(&sheet, "reasoning-chip-medium")->click();  // the selected chip still reports
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(h.switched, std::vector<std::string>{"medium"});
}

TEST(ModelSwitcherSheetWidgetTest, SaveKeepsTheSheetOpenAndReportsAFailure) {
  SwitcherHarness h;
  h.failSave = true;
  ModelSwitcherSheet sheet(h.input(true));
  sheet.show();
  h.settle();
  switcherFind<QPushButton>(&sheet, "profile-switcher-update")->click();
  // Read before settle(): the saving flag must be up as soon as the click returns, while the save
  // is still under way.
  EXPECT_TRUE(sheet.model().profileSaving.peek());
  h.settle();
  EXPECT_TRUE(sheet.isVisible());
  EXPECT_FALSE(sheet.model().profileSaving.peek());
  EXPECT_EQ(sheet.model().profileError.peek(), std::optional<std::string>("disk full"));
  auto* alert = switcherFind<QMessageBox>(&sheet, "model-switcher-save-error");
  ASSERT_NE(alert, nullptr);
  EXPECT_EQ(alert->text(), QStringLiteral("disk full"));
  // Dismissing the alert is what clears the stored error, and the sheet is then usable again.
  alert->button(QMessageBox::Ok)->click();
  h.settle();
  EXPECT_EQ(sheet.model().profileError.peek(), std::nullopt);

  switcherFind<QPushButton>(&sheet, "profile-switcher-row-fast")->click();
  EXPECT_FALSE(sheet.isVisible());
  // "save deep" is the failed update, which went to the active profile under its own name and
  // without the " new" suffix.
  EXPECT_EQ(h.profileCalls, (std::vector<std::string>{"save deep", "switch fast"}));
}

TEST(ModelSwitcherSheetWidgetTest, WithoutAKnobOrLevelsOnlyModelsShow) {
  SwitcherHarness h;
  auto in = h.input(false);
  // The models still carry reasoning levels, so it is the host's flag alone that hides the chips.
  in.hostSupportsThinkingLevels = false;
  ModelSwitcherSheet sheet(std::move(in));
  sheet.show();
  h.settle();
  EXPECT_EQ(switcherFind(&sheet, "profile-switcher-footer"), nullptr);
  EXPECT_EQ(switcherFind(&sheet, "reasoning-chip-low"), nullptr);
  switcherFind<QPushButton>(&sheet, "model-switcher-row-gpt-5")->click();
  EXPECT_EQ(h.switched, std::vector<std::string>{"gpt-5"});
}

}  // namespace
