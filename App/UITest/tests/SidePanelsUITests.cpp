// Side panels and Slack events in fixture mode, in a test host beside the window until their screens place them: the
// recent-conversations drawer with its cards and the rename prompt, and a Slack reaction line with its stored-message
// panel open beside a Slack message body. Pictures are saved in the light and the dark palette.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QVBoxLayout>

#include "App/HomeFeed/HomeFeedView.h"
#include "App/VM/Screen/RecentConversationsDrawerView.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/SlackEventViews.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/Scheduler.h"
#include "Transcript/TranscriptRowExpansion.h"

namespace {

using orvek::uitest::UITestDriver;

// Saves name-light.png and name-dark.png of the widget by switching the application palette, which
// affects every widget in the process, and puts the earlier palette back at the end.
void saveSidePanelPictures(QWidget* w, const std::string& name) {
  const QPalette before = QApplication::palette();
  for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
    QApplication::setPalette(orvek::paletteFor(scheme));
    // Lets the widgets take in the palette change before the repaint is asked for; the second call
    // below handles the events of that repaint.
    QApplication::processEvents();
    const auto path = orvek::uitest::picturesFolder() /
                      (name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light") + ".png");
    std::filesystem::create_directories(path.parent_path());
    w->update();
    QApplication::processEvents();
    // EXPECT rather than ASSERT: a failed save must not leave the function before the palette is
    // restored.
    EXPECT_TRUE(w->grab().save(QString::fromStdString(path.string()))) << path;
  }
  QApplication::setPalette(before);
}

class SidePanelsUITest : public ::testing::Test {
 protected:
  // As a fixture member it is built before the test body makes its driver and destroyed after that
  // driver.
  orvek::uitest::FixtureLaunch launch_;
};

// Builds one card's data. The age counts back from now, so 3600 gives a conversation updated an
// hour ago and 86400 * 3 one from three days ago.
orvek::RecentConversation sideConv(const std::string& id, const std::string& vm, const std::string& title,
                                   const std::string& snippet, double ageSeconds, bool working = false) {
  orvek::RecentConversation c;
  c.conversationID = id;
  c.vmName = vm;
  c.title = title;
  c.snippet = snippet;
  c.model = "alpha-large";
  c.working = working;
  // Only old-box counts as stopped, which gives the drawer one card of a VM that is not running.
  c.vmIsRunning = vm != "old-box";
  c.drevanURL = "https://" + vm + ".example";
  c.updatedAt = platform::Scheduler::shared().nowWall().addingSeconds(-ageSeconds);
  return c;
}

TEST_F(SidePanelsUITest, RecentDrawerAndSlackEvents) {
  UITestDriver app;
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);

  // The drawer over a cache the test gives, the second card the one the pane shows.
  std::vector<orvek::RecentConversation> cache{
      sideConv("c1", "build-box", "fix-flaky-login-test", "The login test waited on a fixed sleep; it now waits for the "
                                                          "session cookie and passes 200 runs in a row.", 120, true),
      sideConv("c2", "build-box", "tidy-release-notes", "Release notes grouped by area, with links to each change.",
               3600),
      sideConv("c3", "old-box", "Untitled", "", 86400 * 3),
      sideConv("c4", "web", "landing-page-copy", "Three shorter headlines to choose from.", 600),
  };
  orvek::RecentDrawerModel::Inputs in;
  // Ignores the requested limit and returns all four entries. The cache is captured by reference,
  // so it is declared before the model and the host and outlives both.
  in.services.recentConversations = [&cache](std::int64_t) -> QCoro::Task<std::vector<orvek::RecentConversation>> {
    std::vector<orvek::RecentConversation> copy = cache;
    co_return copy;
  };
  in.currentVMName = "build-box";
  // c1 and c2 are both on build-box, so the VM name alone would not single out the active card.
  in.activeConversationID = "c2";
  in.handlers.onArchive = [](const orvek::RecentConversation&) {};
  in.defaults = &orvek::uitest::appServices().defaults();
  in.scheduler = &orvek::uitest::appServices().scheduler();
  auto model = std::make_shared<orvek::RecentDrawerModel>(std::move(in));
  QWidget host;
  host.resize(440, 720);
  auto* layout = new QVBoxLayout(&host);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* drawer = new orvek::RecentConversationsDrawerView(model, &host);
  layout->addWidget(drawer);
  host.show();
  // The cards come from a coroutine, so the picture has to wait for them; c4 is the last entry of
  // the cache.
  ASSERT_TRUE(app.waitUntil([&] { return drawer->findChild<orvek::RecentConversationCard*>("recent-card-c4"); }));
  saveSidePanelPictures(&host, "recent-drawer");

  model->beginRename(cache[0]);
  ASSERT_TRUE(app.waitUntil([&] { return drawer->renameSheet() && drawer->renameSheet()->isVisible(); }));
  saveSidePanelPictures(drawer->renameSheet(), "recent-drawer-rename");
  // Closes the prompt without accepting it, so no rename is carried out.
  drawer->renameSheet()->reject();

  // A Slack reaction with its stored message open, and a Slack message with a file.
  orvek::SlackEventPresentation reaction;
  reaction.event.kind = orvek::SlackEvent::Kind::reaction;
  reaction.event.channel = "C1";
  reaction.event.ts = "1.0";
  // Differs from ts (0.5 against 1.0), unlike the message below, where both are 1.0; in Slack
  // equal values mark the message that starts a thread.
  reaction.event.threadTS = "0.5";
  reaction.event.user = "U1";
  reaction.event.emoji = "white_check_mark";
  reaction.event.text = "Deploy finished for *web* — all checks green";
  // The events carry only IDs; these maps supply the names to show for U1 and C1. The message
  // copied from this value below inherits them, which its <#C1> mention needs.
  reaction.names.users["U1"] = "Ann Lee";
  reaction.names.channels["C1"] = "releases";
  orvek::MessageSnapshot::Fields f;
  f.messageID = "ui-slack-reaction";
  f.type = "user";
  f.displayText = "<slack_reaction channel=\"C1\" ts=\"1.0\" user=\"U1\" emoji=\"white_check_mark\">\n"
                  "Deploy finished for *web* — all checks green\n</slack_reaction>";
  orvek::TranscriptRowExpansion expansion;
  // The key is "slack:" followed by the message ID set above; if the two differ, the
  // stored-message panel stays closed. The object is passed on by pointer, so it is declared
  // before the host whose line uses it.
  expansion.setExpanded("slack:ui-slack-reaction", true);
  auto message = reaction;
  message.event.kind = orvek::SlackEvent::Kind::message;
  message.event.threadTS = "1.0";
  message.event.text = "Can you look at <#C1>? The build on `main` failed:\n```npm ERR! missing script: lint```";
  message.event.files = {"/home/u/slack/build_0123456789abcdef.log"};
  orvek::MessageSnapshot::Fields g = f;
  // Keeps the two rows' IDs distinct; the remaining fields are those of the reaction's snapshot.
  g.messageID = "ui-slack-message";
  QWidget slackHost;
  slackHost.resize(560, 420);
  auto* slackLayout = new QVBoxLayout(&slackHost);
  // The layout hands both views to slackHost, which deletes them with itself.
  slackLayout->addWidget(new orvek::SlackEventLine(orvek::MessageSnapshot(f), reaction, "Ann Lee reacted",
                                                      orvek::SlackViewLinks{{}, {}, &expansion}));
  slackLayout->addWidget(new orvek::SlackMessageView(orvek::MessageSnapshot(g), message));
  // Takes up the spare height, so the two views stay together at the top instead of being spread
  // over the host.
  slackLayout->addStretch(1);
  slackHost.show();
  // Both views are built from values at hand, so one round of events is enough here, where the
  // drawer needed a wait.
  QApplication::processEvents();
  saveSidePanelPictures(&slackHost, "slack-event-raw");
}

}  // namespace
