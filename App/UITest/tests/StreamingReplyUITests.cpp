// Journeys through a reply that streams while the user looks elsewhere: the conversation opened in the middle of the
// reply, left for another conversation and opened again at several moments, and kept in a tab the user leaves and
// comes back to. At every state drawn, the growing reply is the text received so far, from its first word, in the
// Markdown the finished reply gives that text.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Look/AppFont.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Markdown/MarkdownStreaming.h"
#include "App/Services/AppServices.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/SelectableTextView.h"
#include "App/SignIn/DrevanKitEngine.h"
#include "App/UITest/UITestDriver.h"
#include "DrevanKit/DrevanClient.h"
#include "DrevanKit/Store.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"
#include "Platform/Scheduler.h"
#include "TabStripUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

// The answer the fixture streams, as the texts it has after each of its pieces.
std::vector<std::string> answerPrefixes() {
  std::vector<std::string> prefixes;
  std::string text;
  for (const auto& entry : orvek::UITestFixtureData::streamingReplyScript(orvek::uitest::fixtureEnv())) {
    const auto* delta = entry.frame.if_contains("stream_delta");
    if (!delta || delta->at("type") != "text") continue;
    text += std::string_view(delta->at("text").as_string());
    prefixes.push_back(text);
  }
  return prefixes;
}

// What a formatted text view draws of a text: the texts of its pieces and labels, in order of their place.
std::vector<std::string> drawnTexts(QWidget* view) {
  std::vector<std::pair<QPoint, std::string>> placed;
  for (auto* piece : view->findChildren<orvek::SelectableTextView*>()) {
    if (!piece->isVisibleTo(view)) continue;
    placed.emplace_back(piece->mapTo(view, QPoint(0, 0)), piece->text().toStdString());
  }
  for (auto* label : view->findChildren<QLabel*>()) {
    if (label->isVisibleTo(view) && !label->text().isEmpty()) placed.emplace_back(label->mapTo(view, QPoint(0, 0)), label->text().toStdString());
  }
  std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) {
    return a.first.y() != b.first.y() ? a.first.y() < b.first.y() : a.first.x() < b.first.x();
  });
  std::vector<std::string> texts;
  for (auto& [at, text] : placed) texts.push_back(std::move(text));
  return texts;
}

class StreamingReplyUITest : public ::testing::Test {
 protected:
  // Every state of the conversation's screen, checked: the streamed text and the row drawn from it.
  void check(UITestDriver& app, const char* when) {
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
    if (!channel) return;
    const std::string& text = channel->model()->stream().streamingText().peek();
    if (!text.empty() && !prefixes_.contains(text) && faults_.size() < 5) {
      faults_.push_back(std::string(when) + ": the reply reads \"" + text.substr(0, 120) + "…\", not as received");
    }
    auto* row = channel->findChild<orvek::StreamingPreviewRow*>(QStringLiteral("streaming-preview"));
    if (row && row->isVisible() && row->shown() && !shownTexts_.contains(row->shown()->text) && faults_.size() < 5) {
      faults_.push_back(std::string(when) + ": the row draws \"" + row->shown()->text.substr(0, 120) +
                        "…\", no text received");
    }
  }

  // Whether the app has received every piece the fixture sent: the virtual clock moves on only then (for up to a
  // few seconds of real time), so a busy machine never falls behind the reply.
  void awaitReceived(UITestDriver& app) {
    const auto received = [&] {
      std::shared_ptr<orvek::ChannelViewModel> model;
      for (auto* channel : app.window().findChildren<orvek::ChannelView*>()) model = model ? model : channel->model();
      const auto& client = model && model->syncEngine ? model->syncEngine->client() : nullptr;
      if (!client) return true;
      const auto read = client->store()->streamedReplies().readSince(orvek::uitest::fixtureEnv().alphaVMName(),
                                                                      "conv-alpha-1", 0, 0);
      const std::string sent = orvek::UITestFixtureData::streamingReplyTextSent(orvek::uitest::fixtureEnv());
      return sent.empty() || (read && read->text == sent);
    };
    app.waitUntil(received, platform::seconds(3), platform::seconds(0.000001));
  }

  // Waits, checking every state, until the row shows at least `pieces` pieces of the answer; false when it never does.
  bool watchUntilPieces(UITestDriver& app, std::size_t pieces, const char* when) {
    const std::string& wanted = ordered_[pieces - 1];
    return app.waitUntil([&] {
      awaitReceived(app);
      check(app, when);
      auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
      auto* row = channel ? channel->findChild<orvek::StreamingPreviewRow*>(QStringLiteral("streaming-preview")) : nullptr;
      return row && row->isVisible() && row->shown() &&
             row->shown()->text.size() >= orvek::MarkdownStreaming::finishOpenSpans(wanted).size();
    }, platform::seconds(60), platform::seconds(0.02));
  }

  // The row, once settled, draws what a fresh view draws of the same text.
  void expectRenderedAsFinished(UITestDriver& app, const char* when) {
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
    ASSERT_NE(channel, nullptr) << when;
    auto* row = channel->findChild<orvek::StreamingPreviewRow*>(QStringLiteral("streaming-preview"));
    ASSERT_TRUE(row && row->shown() && row->bubble()) << when;
    auto* view = row->bubble()->findChild<orvek::FormattedTextView*>();
    ASSERT_NE(view, nullptr) << when;
    app.waitUntil([&] { return !view->awaitsParse(); }, platform::seconds(5), platform::seconds(0.001));
    const std::string text = view->text();
    auto& caches = *orvek::uitest::appServices().conversations.markdownCaches;
    const std::string key = "fresh-check:" + std::to_string(std::hash<std::string>{}(text)) + ":" +
                            std::to_string(text.size());
    caches.prewarm(text, key);
    orvek::FormattedTextView fresh(text, key, orvek::AppFont::points(15), caches);
    fresh.resize(view->width(), 2000);
    fresh.show();
    app.settle();
    EXPECT_EQ(drawnTexts(view), drawnTexts(&fresh)) << when;
  }

  // The fixture's answer, read once the test's app is up.
  void readAnswer() {
    for (auto& prefix : answerPrefixes()) {
      shownTexts_.insert(orvek::MarkdownStreaming::finishOpenSpans(prefix));
      prefixes_.insert(prefix);
      ordered_.push_back(std::move(prefix));
    }
  }

  void TearDown() override {
    for (const auto& fault : faults_) ADD_FAILURE() << fault;
  }

  orvek::uitest::FixtureLaunch launch_;
  std::set<std::string> prefixes_;
  std::set<std::string> shownTexts_;
  std::vector<std::string> ordered_;
  std::vector<std::string> faults_;
};

// Opened in the middle of the reply, left for another conversation and opened again three times: the reply reads
// from its first word and grows only by the pieces that came, while the screen showed and while it did not.
TEST_F(StreamingReplyUITest, AReplyOpenedMidStreamReadsAsReceivedEveryTime) {
  UITestDriver app({"-UITestRichTranscript", "1", "-UITestStreamingReply", "1"});
  readAnswer();
  ASSERT_EQ(ordered_.size(), 156u);
  app.window().resize(1100, 760);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  // The reply starts; the user looks at another conversation while its first pieces come.
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-alpha-1") != nullptr; }));
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-beta-1"));
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-beta-1") != nullptr; }));
  auto& clock = orvek::uitest::appServices().platform.scheduler();
  const auto left = clock.now();
  app.waitUntil([&] {
      awaitReceived(app);
      return clock.now() - left >= platform::seconds(6.5); }, platform::seconds(30));

  // Opened mid-stream, three times, each after pieces came unseen.
  const std::size_t moments[][2] = {{20, 40}, {75, 90}, {120, 150}};
  int visit = 0;
  for (const auto& [reach, leaveAt] : moments) {
    const std::string when = "visit " + std::to_string(++visit);
    ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1")) << when;
    ASSERT_TRUE(watchUntilPieces(app, reach, when.c_str())) << when << ": the row never caught up";
    app.savePicture("streaming-reply-visit-" + std::to_string(visit));
    expectRenderedAsFinished(app, when.c_str());
    ASSERT_TRUE(watchUntilPieces(app, leaveAt - 10, when.c_str())) << when;
    ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-beta-1")) << when;
    ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-beta-1") != nullptr; })) << when;
    const auto away = clock.now();
    app.waitUntil([&] {
      awaitReceived(app);
      return clock.now() - away >= platform::seconds(2.5); }, platform::seconds(30));
  }
  // Back for the end: the reply's message joins the transcript.
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  EXPECT_TRUE(app.waitUntil([&] {
    check(app, "the end");
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
    if (!channel) return false;
    for (const auto& m : channel->model()->transcript().derivation().transcriptMessages().messages) {
      if (m.messageID() == "msg-conv-alpha-1-streamed-reply") return true;
    }
    return false;
  }, platform::seconds(60), platform::seconds(0.02)));
}

// The conversation in a tab of its own while the user works in another tab: back in its tab, the reply has every
// piece that came meanwhile, in order.
TEST_F(StreamingReplyUITest, AReplyStreamingInAnotherTabReadsAsReceived) {
  UITestDriver app({"-UITestRichTranscript", "1", "-UITestStreamingReply", "1"});
  readAnswer();
  app.window().resize(1100, 760);
  ASSERT_TRUE(app.waitUntil([&] { return tabstripui::ready(app); }, platform::seconds(60)));
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  ASSERT_TRUE(watchUntilPieces(app, 5, "first look"));
  // Another conversation in a new tab, in front; the reply goes on in the tab behind it.
  const auto alphaTab = tabstripui::tabs()->selectedTab();
  ASSERT_TRUE(alphaTab.has_value());
  const auto other = tabstripui::tabs()->openInNewTab(
      tabstripui::chatTab(orvek::uitest::fixtureEnv().betaVMName(), "conv-beta-1", "Beta"));
  ASSERT_TRUE(app.waitUntil([&] { return homefeedui::visibleChannel(app, "conv-beta-1") != nullptr; }));
  EXPECT_EQ(homefeedui::visibleChannel(app, "conv-alpha-1"), nullptr);
  auto& clock = orvek::uitest::appServices().platform.scheduler();
  const auto away = clock.now();
  app.waitUntil([&] {
      awaitReceived(app);
      return clock.now() - away >= platform::seconds(4); }, platform::seconds(30));
  ASSERT_TRUE(app.click(QString::fromStdString("mac-tab-" + orvek::tabIDString(alphaTab->id))));
  ASSERT_TRUE(watchUntilPieces(app, 60, "back in its tab")) << "the row never caught up in its tab";
  expectRenderedAsFinished(app, "back in its tab");
  (void)other;
}

}  // namespace
