// The composer bar's pickers and sheets over a fixture conversation, in the light and the dark palette: the
// settings menu, the activity strip with a queued chip, the running-work popover, the VM picker, the folder picker
// listing the fixture agent's folders, the camera sheet on a machine without a camera and the model switcher. A
// picture of each is saved.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>
#include <filesystem>
#include <functional>

#include "App/Composer/ActivityStripViews.h"
#include "App/Composer/CameraSheet.h"
#include "App/Composer/ComposerBarViews.h"
#include "App/Composer/DirectoryPicker.h"
#include "App/Composer/ShrinkableWidth.h"
#include "App/Composer/ModelSwitcherSheet.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

orvek::ChannelView* barChannel(UITestDriver& app, const std::string& conversation) {
  auto* feed = homefeedui::loadedFeed(app);
  if (!feed || !homefeedui::clickConversationRow(app, feed, conversation)) return nullptr;
  orvek::ChannelView* found = nullptr;
  app.waitUntil([&] {
    found = homefeedui::visibleChannel(app, conversation);
    return found && found->composerRow();
  });
  return found && found->composerRow() ? found : nullptr;
}

// Saves the widget in both palettes as <name>-light.png and <name>-dark.png.
void saveBarPictures(UITestDriver& app, QWidget* widget, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    app.settle();
    const auto path = orvek::uitest::picturesFolder() /
                      (name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light") + ".png");
    std::filesystem::create_directories(path.parent_path());
    widget->update();
    QApplication::processEvents();
    EXPECT_TRUE(widget->grab().save(QString::fromStdString(path.string()))) << path;
  }
  QApplication::setPalette(before);
  app.settle();
}

class ComposerBarUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

TEST_F(ComposerBarUITest, PickersAndSheetsOfTheComposerBar) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* channel = barChannel(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  auto model = channel->model();
  ASSERT_TRUE(app.waitUntil([&] { return !model->settings().availableModels.peek().empty(); }));

  // The settings menu with its choices.
  auto* settings = channel->findChild<orvek::ComposerSettingsMenuView*>();
  ASSERT_NE(settings, nullptr);
  {
    QMenu menu(&app.window());
    settings->fillMenu(&menu);
    menu.popup(settings->mapToGlobal(QPoint(0, 0)));
    app.settle();
    EXPECT_FALSE(menu.actions().isEmpty());
    saveBarPictures(app, &menu, "composer-settings-menu");
    menu.close();
  }

  // The activity strip with running work and a queued chip.
  model->sideData().runningBackgroundJobs.set(2);
  model->sideData().subagentEntries.set({{"conv-sub-1", std::string("refactor-parser"), true, {}}});
  orvek::QueuedGhostMessage first;
  first.id = "queued-1";
  first.text = "Also update the changelog";
  orvek::QueuedGhostMessage second;
  second.id = "queued-2";
  second.text = "And bump the version";
  model->setQueuedGhosts({first, second});
  auto* strip = channel->findChild<orvek::ComposerActivityStrip*>();
  ASSERT_NE(strip, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return strip->queuedChip()->isVisible() && strip->workButton()->isVisible(); }));
  auto* bar = channel->findChild<QWidget*>(QStringLiteral("composer-activity-slot"));
  ASSERT_NE(bar, nullptr);
  saveBarPictures(app, bar->parentWidget() ? bar->parentWidget() : bar, "composer-activity-strip");

  // The running-work popover (the fixture agent runs no jobs).
  strip->toggleWork();
  ASSERT_NE(strip->popover(), nullptr);
  app.waitUntil([&] { return strip->popover()->model().jobs.peek().has_value(); });
  saveBarPictures(app, strip->popover(), "running-work-popover");
  strip->popover()->hide();

  // The VM picker.
  {
    orvek::VMPickerChooser chooser{[] {
                                     std::vector<orvek::VMPickerChoice> out;
                                     for (const char* n : {"alpha", "beta", "gamma-staging", "delta"}) {
                                       out.push_back({n, "", std::string(n) != "delta", "Drevan", {}, {}});
                                     }
                                     return out;
                                   },
                                   [](const std::string&) {}, [] {}};
    auto picker = std::make_shared<orvek::VMPickerModel>("beta", chooser, [] {});
    orvek::VMPickerPopover popover(picker, orvek::uitest::appServices().scheduler(), &app.window());
    popover.setWindowFlags(Qt::Popup);
    popover.show();
    app.settle();
    saveBarPictures(app, &popover, "vm-picker");
  }

  // The folder picker over the fixture agent's folders.
  {
    ASSERT_TRUE(model->drevanURL.peek().has_value());
    auto browser = orvek::DirectoryBrowser::onAgent(model->api, *model->drevanURL.peek(), std::nullopt);
    orvek::DirectoryPickerSheet sheet(browser, std::nullopt, {"/home/dev/app", "/srv/data"}, [](const std::string&) {},
                                      &app.window());
    sheet.show();
    EXPECT_TRUE(app.waitUntil([&] { return !browser->currentPath.peek().empty(); }));
    app.settle();
    saveBarPictures(app, &sheet, "directory-picker");
    sheet.reject();
  }

  // The camera sheet where there is no camera.
  {
    orvek::CameraSheet sheet(orvek::GStreamerCameraSource::make(), [](std::optional<QByteArray>) {}, &app.window());
    sheet.show();
    EXPECT_TRUE(app.waitUntil([&] {
      return sheet.model().state.peek().phase != orvek::CameraModel::Phase::starting;
    }, platform::seconds(30)));
    app.settle();
    saveBarPictures(app, &sheet, "camera-sheet");
    sheet.reject();
  }

  // The model switcher over the conversation's catalogue, with two profiles.
  {
    orvek::ModelSwitcherSheetModel::Input input;
    input.availableModels = model->settings().availableModels.peek();
    input.activeModel = model->settings().activeModel.peek();
    if (!input.activeModel && !input.availableModels.empty()) input.activeModel = input.availableModels.front().id;
    input.activeThinkingLevel = orvek::ThinkingLevel::high;
    input.hostSupportsThinkingLevels = true;
    orvek::ProfileKnob knob;
    knob.profiles = {orvek::DrevanProfile{.name = "careful"}, orvek::DrevanProfile{.name = "quick"}};
    knob.active = "careful";
    knob.edited = true;
    knob.changes = "reasoning Medium → High";
    input.profileKnob = knob;
    orvek::ModelSwitcherSheet sheet(std::move(input), &app.window());
    sheet.show();
    app.settle();
    saveBarPictures(app, &sheet, "model-switcher");
    sheet.reject();
  }
}

}  // namespace

namespace {

// What the composer's settings row shows: the folder, and the model label's text.
struct SettingsRowShown {
  bool folder = false;
  std::string folderText;
  std::string label;
};

// Shown and given room: a part the bar gave up stays visible at no width.
bool drawnInBar(QWidget* root, const char* name) {
  auto* widget = root->findChild<QWidget*>(QString::fromLatin1(name));
  return widget && widget->isVisible() && widget->width() > 0;
}

SettingsRowShown settingsRowShown(orvek::ChannelView* channel) {
  SettingsRowShown out;
  auto* cwd = channel->findChild<QLabel*>(QStringLiteral("composer-cwd"));
  out.folder = cwd && cwd->isVisible() && cwd->width() > 0 && cwd->width() >= cwd->minimumSizeHint().width();
  if (cwd) out.folderText = cwd->text().toStdString();
  auto* label = channel->findChild<QToolButton*>(QStringLiteral("composer-model-menu"));
  if (label && label->isVisible() && label->width() > 0) out.label = label->text().toStdString();
  return out;
}

// The composer's bar of a conversation with a profile, running work and queued messages at the sizes a user gives
// the window, light and dark: the folder never gives way (it takes its compact form), the chips stay, and a model
// label short of room leaves out the profile's name before it cuts the model's: it reads the whole title, or the
// model's name (whole or cut with "…"), never the profile's stub ("Defa…").
TEST_F(ComposerBarUITest, ANarrowBarKeepsTheFolderAndTheModelsName) {
  UITestDriver app({"-UITestRichTranscript", "1"});
  app.window().resize(1920, 1080);
  auto* channel = barChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  auto* label = channel->findChild<orvek::ElidingToolButton*>(QStringLiteral("composer-model-menu"));
  ASSERT_NE(label, nullptr);
  ASSERT_TRUE(app.waitUntil([&] {
    return label->isVisible() && label->fullText().startsWith(QStringLiteral("Default \u00b7 Claude Sonnet 4.5")) &&
           drawnInBar(channel, "composer-queued-chip") && drawnInBar(channel, "running-work");
  })) << label->fullText().toStdString();
  const std::string whole = label->fullText().toStdString();
  const std::string model = whole.substr(std::string("Default \u00b7 ").size());
  auto* composer = channel->findChild<QWidget*>(QStringLiteral("composer-row"));
  ASSERT_NE(composer, nullptr);
  for (const QSize size : {QSize(1920, 1080), QSize(1000, 760), QSize(900, 700), QSize(740, 480)}) {
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    SCOPED_TRACE(name);
    app.window().resize(size);
    app.settle();
    const auto shown = settingsRowShown(channel);
    EXPECT_TRUE(shown.folder) << "the folder \"" << shown.folderText << "\" gave way beside \"" << shown.label << "\"";
    const bool readable = shown.label == whole || shown.label == model ||
                          (shown.label.ends_with("\u2026") && shown.label.size() > std::string("\u2026").size() &&
                           model.starts_with(shown.label.substr(0, shown.label.size() - std::string("\u2026").size())));
    EXPECT_TRUE(readable) << "the label reads \"" << shown.label << "\" of \"" << whole << "\"";
    if (size.width() == 1920) {
      EXPECT_EQ(shown.label, whole);
    }
    // In the smallest window the composer is some 300 px wide: the chips give way there, the folder and the model's
    // name stay.
    if (size.width() > 740) {
      for (const char* chip : {"running-work", "composer-queued-chip"}) {
        EXPECT_TRUE(drawnInBar(channel, chip)) << chip << " gave way";
      }
    }
    saveBarPictures(app, composer, "composer-bar-give-way-" + name);
  }
}

}  // namespace
