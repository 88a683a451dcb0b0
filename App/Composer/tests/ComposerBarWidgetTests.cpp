// The settings menu and the VM picker popover on the offscreen platform: what they show and what reaches the model.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include "App/Composer/ComposerBarViews.h"
#include "App/Composer/ShrinkableWidth.h"
#include "Platform/Observation.h"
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

// A backend whose state is observed, as the conversation's is: the view renders each change of its own accord.
class ObservedStateBackend final : public ComposerSettingsBackend {
 public:
  platform::Observed<ComposerSettingsState> s;
  ComposerSettingsState state() const override { return s.get(); }
  QCoro::Task<void> switchModel(std::optional<std::string>, std::optional<ThinkingLevel>) override { co_return; }
  QCoro::Task<void> applyProfile(std::string) override { co_return; }
  QCoro::Task<void> saveProfile(std::string, bool) override { co_return; }
};

// Opening a conversation, what the settings row learns arrives in any order: the conversation's folder, model and
// profile, the agent's home folder, its profiles (a listing may fail first, and the profile shows only once one
// succeeds, and an agent may be remembered to have none) and its model catalog. Whatever the order, the neighbour
// after the row stands from the first picture with a title where it stands at the end, with no more room than the
// title takes. That the agent takes reasoning levels is known by the first picture once any agent has said so (an
// agent's first answer that it does, after the first picture, moves the neighbour once).
TEST(ComposerBarWidgetTest, TheRowsNeighbourStaysPutWhateverOrderTheSettingsArriveIn) {
  using Step = std::function<void(ComposerSettingsState&)>;
  const Step conversation = [](ComposerSettingsState& s) {
    s.conversationID = "c";
    s.drevanURL = "https://vm";
    s.isWorking = true;
    s.activeModel = "claude-sonnet-4.5";
    s.activeProfile = "Default";
    s.activeCwd = "/home/fixture/projects/fixture-alpha";
  };
  const Step home = [](ComposerSettingsState& s) { s.hostHomeDir = "/home/fixture"; };
  const Step levels = [](ComposerSettingsState& s) { s.hostSupportsThinkingLevels = true; };
  const Step profiles = [](ComposerSettingsState& s) {
    s.profilesListed = true;
    s.availableProfiles = {DrevanProfile{.name = "Default", .isDefault = true, .builtin = true},
                           DrevanProfile{.name = "Assistant", .builtin = true, .thinkingLevel = "high"}};
  };
  const Step listingFailed = [](ComposerSettingsState& s) { s.profilesListed = true; };
  const Step rememberedNoProfiles = [](ComposerSettingsState& s) { s.agentMayHaveProfiles = false; };
  // The conversation's level, kept on an agent that says nothing of levels: not shown.
  const Step levelKept = [](ComposerSettingsState& s) { s.activeThinkingLevel = ThinkingLevel::high; };
  const Step catalog = [](ComposerSettingsState& s) {
    s.availableModels = {DrevanModelInfo{.id = "claude-sonnet-4.5",
                                         .displayName = "Claude Sonnet 4.5",
                                         .ready = true,
                                         .isDefault = true,
                                         .reasoningLevels = {"off", "low", "medium", "high"},
                                         .defaultReasoningLevel = "medium"},
                         DrevanModelInfo{.id = "gpt-4o", .displayName = "GPT-4o", .ready = true}};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"everything before the catalog", {conversation, home, levels, profiles, catalog}},
      {"the catalog before the profiles", {conversation, home, levels, catalog, profiles}},
      {"the reasoning levels last but for the catalog", {conversation, home, profiles, levels, catalog}},
      {"the home folder after the catalog", {conversation, levels, profiles, catalog, home}},
      {"the home folder first of all", {home, levels, conversation, profiles, catalog}},
      {"the profiles listed again after a failed listing",
       {levels, conversation, home, listingFailed, profiles, catalog}},
      {"the profiles listed after the catalog", {home, levels, listingFailed, conversation, catalog, profiles}},
      {"an agent without levels", {conversation, levelKept, home, profiles, catalog}},
      {"an agent without levels remembered to have no profiles",
       {rememberedNoProfiles, conversation, levelKept, home, catalog, profiles}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto backend = std::make_shared<ObservedStateBackend>();
    auto model = std::make_shared<ComposerSettingsMenuModel>(backend);
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    auto* view = new ComposerSettingsMenuView(model, &row);
    auto* chip = new QLabel(QStringLiteral("2 running"), &row);
    layout->addWidget(view);
    layout->addWidget(chip);
    layout->addStretch(1);
    row.resize(1400, 40);
    row.show();
    auto* button = static_cast<ElidingToolButton*>(view->menuButton());
    auto* cwd = view->findChild<QLabel*>(QStringLiteral("composer-cwd"));
    ASSERT_NE(cwd, nullptr);
    std::optional<int> first;
    std::string firstTitle;
    int firstLead = 0;
    ComposerSettingsState s;
    for (const auto& step : c.steps) {
      step(s);
      backend->s.setAlways(s);
      const auto title = ComposerSettingsRules::summary(s) ? ComposerSettingsRules::summary(s)
                                                            : ComposerSettingsRules::pendingSummary(s);
      // The folder reads its whole path while it fits, else its last part.
      const auto path = ComposerSettingsRules::cwdText(s);
      const QString whole = QString::fromStdString(path.value_or(""));
      const QString folder = cwd->fontMetrics().horizontalAdvance(whole) <= 240
                                 ? whole
                                 : QString::fromStdString(ComposerSettingsRules::cwdCompactText(whole.toStdString()));
      ASSERT_TRUE(testsupport::pumpUntil([&] {
        return button->isVisible() == title.has_value() &&
               (!title || button->fullText() == QString::fromStdString(*title)) && (!path || cwd->text() == folder);
      }));
      row.layout()->activate();
      if (title && !first) {
        first = chip->x();
        firstTitle = *title;
        firstLead = cwd->isVisible() ? cwd->width() : 0;
      }
    }
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(chip->x(), *first) << "first drawn beside \"" << firstTitle << "\", at the end beside \""
                                 << button->fullText().toStdString() << "\"";
    // And the room kept holds no more than the title, what the folder gave up since the first picture and a few
    // letters: no level an agent never shows, no more than a level's name longer than the one shown.
    const int gap = chip->x() - button->mapTo(&row, QPoint(button->width(), 0)).x() - layout->spacing();
    const int given = firstLead - cwd->width();
    EXPECT_LE(gap, given + 4 * button->fontMetrics().averageCharWidth())
        << "beside \"" << button->fullText().toStdString() << "\"";
  }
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
