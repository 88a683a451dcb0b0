// The conversation screen's states drawn in the light and the dark palette: a conversation with a connection
// banner, a new chat with its options card, an archived conversation, "Unable to Load" and the upgrade callout. Each
// is saved as a picture under the build folder's screens/, and the texts a user must read keep their contrast
// against the screen's background in both palettes; the callout's symbol keeps its whole square.

#include <gtest/gtest.h>


#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Conversation/Views/Screen/ChannelViewParts.h"
#include "App/Look/AppStyle.h"
#include "App/SignIn/SessionServices.h"
#include "ChannelScreenFixture.h"
#include "HomeFeedServerSupport.h"
#include "TestSupport/ScreenPictures.h"

using namespace orvek;

namespace {

class ChannelViewPictures : public feedtest::ChannelScreenFixture {
 protected:
  void TearDown() override {
    ChannelScreenFixture::TearDown();
    QApplication::setPalette(before);
  }
  std::shared_ptr<ChannelViewModel> channelModel(std::optional<std::string> conversation, bool startsNew = false) {
    return channelModelAt(server.agentURL("dev"), std::move(conversation), startsNew);
  }
  ChannelViewHost host() {
    // Each screen remembers its own dismissed callouts.
    ChannelViewHost h = ChannelScreenFixture::host();
    h.dismissedUpgradeCallouts = std::make_shared<std::set<std::string>>();
    return h;
  }
  // The contrast of a label's text against the screen's background (lightness difference).
  static int contrast(ChannelView& view, const char* name) {
    auto* label = view.findChild<QLabel*>(QString::fromUtf8(name));
    if (!label || !label->isVisible()) return -1;
    return std::abs(label->palette().color(QPalette::WindowText).lightness() -
                    view.palette().color(QPalette::Window).lightness());
  }

  const QPalette before = QApplication::palette();
};

TEST_F(ChannelViewPictures, EveryStateIsReadableInLightAndDark) {
  for (const bool dark : {false, true}) {
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    const std::string scheme = dark ? "dark" : "light";
    const auto settled = [&](ChannelView& view) {
      view.resize(900, 640);
      view.show();
      vs.runUntilIdle();
      vs.advance(platform::seconds(0.6));  // past the half second transient views wait
      vs.runUntilIdle();
    };

    auto conversation = channelModel(std::string("c1"));
    conversation->selection().errorIsConnectivity.set(true);
    conversation->selection().setError(std::string("connection refused"));
    ChannelView banner(conversation, host());
    settled(banner);
    EXPECT_GT(contrast(banner, "channel-banner-title"), 60) << scheme;
    testsupport::savePicture(banner, QString::fromStdString("channel-banner-" + scheme));

    ChannelView fresh(channelModel(std::nullopt, true), host());
    settled(fresh);
    EXPECT_GT(contrast(fresh, "channel-welcome-title"), 60) << scheme;
    EXPECT_GT(contrast(fresh, "channel-welcome-text"), 40) << scheme;
    testsupport::savePicture(fresh, QString::fromStdString("channel-new-chat-" + scheme));

    auto archivedModel = channelModel(std::string("c2"));
    archivedModel->selection().isArchived.set(true);
    ChannelView archived(archivedModel, host());
    settled(archived);
    testsupport::savePicture(archived, QString::fromStdString("channel-archived-" + scheme));

    auto failed = channelModel(std::nullopt, true);
    failed->selection().setError(std::string("The agent on this VM did not answer."));
    ChannelView unable(failed, host());
    settled(unable);
    EXPECT_GT(contrast(unable, "channel-unable-to-load-title"), 60) << scheme;
    EXPECT_GT(contrast(unable, "channel-unable-to-load-description"), 40) << scheme;
    testsupport::savePicture(unable, QString::fromStdString("channel-unable-to-load-" + scheme));

    // The stream manager learns that the agent is too old once the screen connected.
    ChannelView callout(channelModel(std::string("c3")), host());
    settled(callout);
    auto states = streams->connectionStates.peek();
    states["dev"] = VMStreamManager::ConnectionState::unsupported();
    streams->connectionStates.set(states);
    vs.runUntilIdle();
    auto* icon = callout.findChild<QLabel*>(QStringLiteral("drevan-upgrade-callout-icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_TRUE(icon->isVisible());
    EXPECT_EQ(icon->size(), QSize(48, 48)) << "the symbol is never clipped";
    testsupport::savePicture(callout, QString::fromStdString("channel-upgrade-callout-" + scheme));
    states.erase("dev");
    streams->connectionStates.set(states);
  }
}

TEST(ChannelViewEmptyStates, TheExplanationGetsEveryLineItNeeds) {
  for (const int width : {900, 480}) {
    QWidget pane;
    pane.resize(width, 420);
    auto* layout = new QVBoxLayout(&pane);
    layout->addWidget(channelview::makeUnavailableView(
        QStringLiteral("demo-empty"), "bubble.left", QStringLiteral("No messages yet"),
        QStringLiteral("This conversation is empty. If a share failed, try sharing it again or send a message below."),
        &pane));
    pane.show();
    QApplication::processEvents();
    auto* text = pane.findChild<QLabel*>(QStringLiteral("demo-empty-description"));
    ASSERT_NE(text, nullptr);
    // Two lines or more at its width, and all of them fit.
    const int needed = text->QLabel::heightForWidth(text->width());
    EXPECT_GT(needed, text->fontMetrics().lineSpacing() + 2) << width;
    EXPECT_GE(text->height(), needed) << width;
    EXPECT_LE(text->width(), 420) << width;
  }
}

}  // namespace
