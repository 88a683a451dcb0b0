// Message group views over a fixture conversation's own rows: the rich fixture transcript (bubbles, tool runs, cards)
// and the fixture error message, in a transcript list made the way the conversation screen makes its own, each
// pictured in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelViewModel.h"
#include "App/HomeFeed/ChannelView.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedView.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/HomeFeed/ChannelTranscriptList.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/VirtualMessageList.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/UserDefaults.h"

namespace {

using orvek::uitest::UITestDriver;

void savePictures(UITestDriver& app, QWidget* widget, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    app.settle();
    const auto path = orvek::uitest::picturesFolder() /
                      (name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light") + ".png");
    std::filesystem::create_directories(path.parent_path());
    widget->grab().save(QString::fromStdString(path.string()));
  }
  QApplication::setPalette(before);
  app.settle();
}

class MessageGroupUITest : public ::testing::TestWithParam<const char*> {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

std::set<std::string> shownGroups(QWidget* root) {
  std::set<std::string> names;
  for (auto* view : root->findChildren<orvek::MessageGroupView*>()) {
    if (!view->isVisible()) continue;
    for (auto* child : view->findChildren<QWidget*>()) {
      if (child->isVisible() && !child->objectName().isEmpty()) names.insert(child->objectName().toStdString());
    }
  }
  return names;
}

TEST_P(MessageGroupUITest, TheConversationDrawsItsGroups) {
  const std::string flag = GetParam();
  UITestDriver app;
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  const auto* services = feed->model().appServices();
  ASSERT_NE(services, nullptr);
  services->defaults().set(flag, true);

  const std::string conversation = "conv-alpha-1";
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, conversation));
  orvek::ChannelView* channel = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    channel = homefeedui::visibleChannel(app, conversation);
    return channel && !channel->model()->derivation().rows().empty();
  }));
  app.settle();

  // The conversation's model drawn through group views, in a list beside the screen's own.
  orvek::CommittedRowHeightCache heights;
  auto context = orvek::transcriptGroupContext(*services, channel->model());
  QWidget host;
  host.setObjectName("message-groups-host");
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* messages = new orvek::VirtualMessageList(channel->model(), {&services->scheduler(), &heights, nullptr}, nullptr,
                                                 orvek::messageGroupRowContent(context), &host);
  context->tools.sheets = &messages->sheets();
  layout->addWidget(messages);
  host.resize(900, 800);
  host.show();
  ASSERT_TRUE(app.waitUntil([&] { return !host.findChildren<orvek::MessageGroupView*>().isEmpty(); }));
  app.settle();
  EXPECT_EQ(host.findChild<QWidget*>("transcript-plain-group"), nullptr);
  const auto names = shownGroups(&host);
  const bool bubbles = names.count("user-bubble") > 0 || names.count("agent-bubble") > 0 || names.count("tool-run") > 0;
  EXPECT_TRUE(bubbles);
  savePictures(app, &host, std::string("message-groups-") + (flag == std::string("UITest.ErrorMessage") ? "error" : "rich"));
  services->defaults().removeObject(flag);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MessageGroupUITest, ::testing::Values("UITest.RichTranscript", "UITest.ErrorMessage"),
                         [](const auto& info) {
                           return std::string(info.param) == "UITest.ErrorMessage" ? "ErrorMessage" : "RichTranscript";
                         });

}  // namespace
