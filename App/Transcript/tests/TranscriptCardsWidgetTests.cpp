// The transcript's cards: their texts and states headless, the screenshot's states against a loopback agent, the
// error row's hold and the work block's ticker on the virtual clock, and pictures of every card in both schemes.

#include <gtest/gtest.h>

#include <algorithm>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QPointer>
#include <QtGui/QAccessible>
#include <QtGui/QAction>
#include <QtGui/QImage>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <stdexcept>
#include <string>
#include <vector>

#include "App/Conversation/ChannelEnvironment.h"
#include "App/Look/AppStyle.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/NetInspector.h"
#include "App/Networking/RemoteImage.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/CompactionCards.h"
#include "App/Transcript/MessageSheetPresenter.h"
#include "App/Transcript/QueuedMessageRows.h"
#include "App/Transcript/ScreenshotView.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/Transcript/ToolUseView.h"
#include "App/Transcript/WarningErrorRows.h"
#include "App/Transcript/WorkBlockRow.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "Transcript/TranscriptRowExpansion.h"
#include "TestSupport/Layouts.h"

namespace {

using namespace orvek;
using testsupport::HttpReply;
using testsupport::LoopbackHttpServer;

// Grabs the widget as it is drawn at that moment and writes it as a PNG under ORVEK_BINARY_DIR, or
// under the current directory when that is not set. No assertion reads the picture back: it is for
// looking at. A second save under the same name replaces the first, so callers put what varies,
// such as the scheme, into the name.
void saveCardPicture(QWidget* w, const QString& name) {
  const QString dir = qEnvironmentVariable("ORVEK_BINARY_DIR", ".") + "/ui-pictures";
  QDir().mkpath(dir);
  w->grab().save(dir + "/" + name + ".png");
}

// Fills in the two IDs when the caller left them empty and touches nothing else. Tests lean on
// these defaults: an error row made without a conversation retries on c1, and a distillation card
// needs no IDs at all.
MessageSnapshot cardMessage(MessageSnapshot::Fields f) {
  if (f.messageID.empty()) f.messageID = "m1";
  if (f.conversationID.empty()) f.conversationID = "c1";
  return MessageSnapshot(std::move(f));
}

// The default instant serves tests that never look at time. Work block tests pass the virtual
// clock's own time instead, because the header's text is worked out from it.
MessageSnapshot cardToolUse(std::string id, std::string tool, std::string summary, platform::Instant at = {}) {
  return cardMessage({.messageID = std::move(id), .type = "tool_use", .createdAt = at, .isToolUse = true,
                  .toolName = std::move(tool), .toolInputSummary = std::move(summary)});
}

// The result's own ID is "r1" whatever call it is paired with, so a lookup that succeeds under the
// call's ID shows that results are filed by call and not by their own ID.
MessageSnapshot toolResult(std::optional<std::string> shot, std::optional<std::int64_t> w = std::nullopt,
                           std::optional<std::int64_t> h = std::nullopt) {
  return cardMessage({.messageID = "r1", .type = "tool_result", .screenshotPath = std::move(shot), .screenshotWidth = w,
                  .screenshotHeight = h});
}

// Makes a real PNG, so that the image loader decodes it as it would a true screenshot. QBuffer
// writes straight into the byte array it was given, and it has to be open for writing before the
// image is saved to it.
QByteArray cardPngBytes(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(40, 120, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// ---- Texts ----

TEST(TranscriptCardTexts, WarningAndErrorTexts) {
  struct Case {
    std::optional<std::string> userData;
    std::string display;
    std::string expected;
  };
  // The user data wins when it is a JSON object holding usable text, with the two parts joined by
  // one space. Empty, null or wrongly typed parts are passed over, the display text comes next,
  // and the word "Warning" is the last resort. For example, {"text":"","suppression_text":null}
  // yields nothing, so "shown" is used, while the array ["A"] with an empty display text ends at
  // "Warning".
  const std::vector<Case> cases = {
      {R"({"text":"A","suppression_text":"B"})", "shown", "A B"},
      {R"({"suppression_text":"B"})", "shown", "B"},
      {R"({"text":"","suppression_text":null})", "shown", "shown"},
      {R"({"text":"A","other":1})", "", "A"},
      {R"({"text":5})", "shown", "shown"},  // wrong type: the display text
      {"not json", "shown", "shown"},
      {R"(["A"])", "", "Warning"},
      {std::nullopt, "", "Warning"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WarningErrorTexts::warningText(cardMessage({.type = "warning", .displayText = c.display,
                                                      .userData = c.userData})),
              c.expected)
        << c.userData.value_or("-");
  }
  EXPECT_EQ(WarningErrorTexts::errorText(cardMessage({.type = "error"})), "An error occurred");
  EXPECT_EQ(WarningErrorTexts::errorText(cardMessage({.type = "error", .displayText = "boom"})), "boom");
}

// Singular wording belongs to the count 1 alone: 0 takes the plural, and 1234 is written without a
// thousands separator. The second half covers the status lines of a distillation or compaction.
TEST(TranscriptCardTexts, CompactionAndDistillTexts) {
  EXPECT_EQ(CompactionTexts::carriedForwardText(1), "1 message carried forward from before compaction");
  EXPECT_EQ(CompactionTexts::carriedForwardText(2), "2 messages carried forward from before compaction");
  EXPECT_EQ(CompactionTexts::carriedForwardText(0), "0 messages carried forward from before compaction");
  EXPECT_EQ(CompactionTexts::carriedForwardText(1234), "1234 messages carried forward from before compaction");
  // The cache key is built from the conversation, the sequence number and the length of the
  // summary. A summary that changes its length therefore gets a new key. The accented text below
  // is 6 bytes and 4 code points in UTF-8, yet counts as 2, since a letter and its combining
  // accent are one character.
  const auto carrier = cardMessage({.conversationID = "c1", .sequenceID = 57});
  EXPECT_EQ(CompactionTexts::summaryCacheKey(carrier, std::string(120, 'x')), "c1:57:120");
  EXPECT_EQ(CompactionTexts::summaryCacheKey(carrier, "e\u0301e\u0301"), "c1:57:2");  // characters, not bytes

  struct Case {
    DistillStatus status;
    std::string slug;
    bool compact;
    std::string expected;
  };
  // The flag picks between the distilling and the compacting words, and a slug is put in quotes
  // when there is one. The cases pair no slug with distilling and a slug with compacting, once for
  // each of the three states.
  const std::vector<Case> cases = {
      {DistillStatus::inProgress, "", false, "Distilling conversation\u2026"},
      {DistillStatus::inProgress, "auth-fix", true, "Compacting conversation \"auth-fix\"\u2026"},
      {DistillStatus::complete, "", false, "Distilled from prior conversation"},
      {DistillStatus::complete, "auth-fix", true, "Compacted from \"auth-fix\""},
      {DistillStatus::error, "", false, "Distillation failed"},
      {DistillStatus::error, "auth-fix", true, "Compaction failed for \"auth-fix\""},
  };
  for (const auto& c : cases) EXPECT_EQ(DistillTexts::statusText(c.status, c.slug, c.compact), c.expected);
}

// Checks the values a tool-use row derives from a call and its optional result. A call without a
// result counts as still running.
TEST(TranscriptCardTexts, ToolUseValues) {
  const auto call = cardToolUse("m42", "bash", "ls");
  EXPECT_EQ(ToolUseModel::lineIdentifier(call), "channel-tool-m42");
  EXPECT_TRUE(ToolUseModel::isRunning(std::nullopt));
  // The path goes after the agent URL's own path; nothing in it can move the request to another host.
  const std::optional<std::string> agent = "http://127.0.0.1:8080/agent";
  EXPECT_EQ(ToolUseModel::screenshotURL(toolResult("/shots/abc.png"), agent)->toString(),
            "http://127.0.0.1:8080/agent/shots/abc.png");
  // Within a URL's authority, whatever stands before an "@" is read as user information and what
  // follows as the host. A path that starts with "@" must therefore stay in the path part, which
  // leaves the host at 127.0.0.1.
  const auto moved = ToolUseModel::screenshotURL(toolResult("@other.host/x"), agent);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->host(), "127.0.0.1");
  // Without an agent URL or without a screenshot path there is no URL at all, rather than an empty
  // or relative one. Callers must test the optional before using it, and the row then shows no
  // screenshot view.
  EXPECT_FALSE(ToolUseModel::screenshotURL(toolResult("/shots/abc.png"), std::nullopt));
  EXPECT_FALSE(ToolUseModel::screenshotURL(toolResult(std::nullopt), agent));
  // A recorded size is used when both numbers are there. A width of zero or a missing height gives
  // no size, so that nobody works out proportions from half a size.
  EXPECT_EQ(ToolUseModel::screenshotSize(toolResult("/a.png", 1600, 1000)), QSizeF(1600, 1000));
  EXPECT_FALSE(ToolUseModel::screenshotSize(toolResult("/a.png", 0, 1000)));
  EXPECT_FALSE(ToolUseModel::screenshotSize(toolResult("/a.png", 1600, std::nullopt)));
  // Before the result arrives, the detail sheet gets the call as its one message and an empty
  // result map. Once there is a result it is filed under the call's ID: "m42" here, though the
  // result message itself is "r1".
  const auto alone = ToolUseModel::detailRequest(call, std::nullopt);
  EXPECT_EQ(alone.messages.size(), 1u);
  EXPECT_TRUE(alone.toolResults.empty());
  EXPECT_EQ(ToolUseModel::detailRequest(call, toolResult(std::nullopt)).toolResults.count("m42"), 1u);
}

// Covers three pure functions behind the end of the transcript: whether a streamed reply gets a
// bubble, how queued messages become entries, and what a transcription card says.
TEST(TranscriptCardTexts, StreamingPreviewAndQueue) {
  // Text with no work under way gives no bubble, unless the preview is still waiting for its
  // commit. Empty text gives none either, and the brief view hides the bubble even while the agent
  // works and text is there.
  EXPECT_FALSE(streamingPreviewBubble({.isWorking = false, .text = "x"}));
  EXPECT_TRUE(streamingPreviewBubble({.previewAwaitsCommit = true, .text = "x"}));
  EXPECT_FALSE(streamingPreviewBubble({.isWorking = true, .text = ""}));
  EXPECT_FALSE(streamingPreviewBubble({.isWorking = true, .text = "x", .briefMessageUserView = true}));
  // The caller's cache key reaches the bubble unchanged, so whoever builds the inputs is
  // responsible for changing the key along with the text.
  EXPECT_EQ(streamingPreviewBubble({.isWorking = true, .text = "x", .cacheKey = "sp:c:1:1"})->cacheKey, "sp:c:1:1");

  using State = QueuedGhostMessage::Transcription::State;
  // Four kinds of queued message: plain text, text that came from another conversation, a
  // recording already transcribed, and one still being transcribed.
  std::vector<QueuedGhostMessage> ghosts = {
      {.id = "a", .text = "one"},
      {.id = "b", .text = "two", .source = ConversationMessageSource{"conv-9", "", {}}},
      {.id = "c", .text = "three", .transcription = QueuedGhostMessage::Transcription{State::ready, "/r/c.m4a"}},
      {.id = "d", .text = "", .transcription = QueuedGhostMessage::Transcription{State::working, "/r/d.m4a"}},
  };
  // The second argument is the ID of the message being sent right now, so the first entry both
  // offers the action and reads as sending. The count is asserted before the entries are indexed,
  // as a short list would otherwise be read past its end.
  const auto entries = queuedEntries(ghosts, std::string("a"));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_TRUE(entries[0].offersSendNow);
  EXPECT_TRUE(entries[0].isSendingNow);
  EXPECT_FALSE(entries[1].offersSendNow);
  // A finished transcription is shown as an ordinary text bubble; one still at work keeps its
  // card. The identity is the message ID behind the prefix "queued-", and it is also the name by
  // which the queue row finds an entry's widget.
  EXPECT_EQ(entries[2].kind, QueuedEntry::Kind::bubble);
  EXPECT_EQ(entries[3].kind, QueuedEntry::Kind::transcriptionCard);
  EXPECT_EQ(entries[3].identity, "queued-d");
  EXPECT_EQ(queuedAccessibilityLabel(ghosts[0]), "Queued message: one");
  EXPECT_EQ(queuedAccessibilityLabel(ghosts[1]), "Queued message from conv-9: two");

  // The title follows the state, and the file name is the last part of the path, whatever folders
  // precede it. A working card has one action and a failed one has two, with retry first: the
  // widget's buttons come in the same order.
  const auto working = transcriptionCardContent({State::working, "/very/long/path/memo.m4a"});
  EXPECT_EQ(working.title, "Transcribing recording\u2026");
  EXPECT_EQ(working.fileName, "memo.m4a");
  EXPECT_EQ(working.actions.size(), 1u);
  const auto failed = transcriptionCardContent({State::failed, "/r/m.m4a", "ctx", "no audio"});
  EXPECT_EQ(failed.title, "Transcription failed");
  ASSERT_EQ(failed.actions.size(), 2u);
  EXPECT_EQ(failed.actions[0].second, "transcription-retry");
}

// ---- Error row retry on the virtual clock ----

class CardClockTest : public ::testing::Test {
 protected:
  // The scheduler is declared before the object that installs it. Members are built in order and
  // destroyed in reverse, so the scheduler exists before it is installed and outlives the
  // installation. Time in these tests moves when a test advances it, so seconds of waiting cost no
  // real time.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
};

// Success and failure end differently: after a success the model stays in its retrying state for
// the hold, while a failure leaves it at once with a description to show.
TEST_F(CardClockTest, ErrorRetryHoldsTenSecondsAndShowsAFailure) {
  bool fail = false;
  int calls = 0;
  // The action reads "fail" and adds to "calls" through references, so one model can be taken
  // through success and failure by flipping a local. Both locals are declared before the model and
  // so outlive it.
  ErrorRetryModel model(
      [&]() -> QCoro::Task<void> {
        ++calls;
        if (fail) throw std::runtime_error("The agent is offline");
        co_return;
      },
      vs);
  model.retry();
  model.retry();  // a second click while retrying sends nothing
  // Running until idle lets the action finish without moving the clock. The model still says it is
  // retrying afterwards, which shows that the hold, and not the request, keeps it there.
  vs.runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(model.retrying());
  EXPECT_EQ(model.buttonTitle(), "Retrying\u2026");
  // The two steps sit on either side of the ten seconds: 9.9 is still inside the hold, and 9.9 +
  // 0.2 = 10.1 is past it.
  vs.advance(9.9);
  EXPECT_TRUE(model.retrying());
  vs.advance(0.2);
  EXPECT_FALSE(model.retrying());
  EXPECT_EQ(model.buttonTitle(), "Retry");

  // The clock is not advanced here, so the failure is seen to free the button without any hold.
  // The exception's own text becomes the description.
  fail = true;
  model.retry();
  vs.runUntilIdle();
  EXPECT_FALSE(model.retrying());
  EXPECT_EQ(model.retryError(), "The agent is offline");
  // Nothing runs between the click and the check, so the old description must be cleared inside
  // retry() itself and not when the new answer comes.
  fail = false;
  model.retry();
  EXPECT_FALSE(model.retryError()) << "a new click clears the description";

  // A model built without an action ignores retry(). It must not enter the retrying state, as
  // nothing would come back to end it.
  ErrorRetryModel without({}, vs);
  without.retry();
  EXPECT_FALSE(without.retrying());
}

TEST_F(CardClockTest, ErrorRowShowsRetryOnlyForRetryableErrors) {
  // The button depends on the message's user data: "retryable" asks for it, and "retried" takes it
  // away again even though "retryable" is still true.
  const auto retryable = cardMessage({.type = "error", .displayText = "Turn failed",
                                  .userData = R"({"retryable":true})"});
  const auto retried = cardMessage({.type = "error", .displayText = "Turn failed",
                                .userData = R"({"retryable":true,"retried":true})"});
  TranscriptCardHost host;
  host.scheduler = &vs;
  ErrorRow plain(retried, host);
  EXPECT_EQ(plain.retryButton(), nullptr);
  ErrorRow row(retryable, host);
  ASSERT_NE(row.retryButton(), nullptr);
  // No client in the host: Retry changes nothing.
  row.retryButton()->click();
  EXPECT_EQ(row.retryButton()->text(), "Retry");
  EXPECT_TRUE(row.retryButton()->isEnabled());
}

// Follows one open block through collapsed, expanded and collapsed again, then a closed block that
// must not tick. The first ticks come at whole seconds from the row's creation on the virtual
// clock.
TEST_F(CardClockTest, WorkBlockTicksEverySecondWhileOpen) {
  const platform::Instant start = vs.nowWall();
  ChannelMessageGroup thinking{.id = "g1", .kind = ChannelMessageGroupKind::Case::agentThinking,
                               .messages = {cardMessage({.messageID = "t1", .createdAt = start,
                                                     .thinkingText = "hmm"})},
                               .timestamp = start};
  ChannelMessageGroup tools{.id = "g2", .kind = ChannelMessageGroupKind::Case::tools,
                            .messages = {cardToolUse("u1", "bash", "make", start)}, .timestamp = start};
  // The second argument says that the block is still open. Open blocks run the ticker and show a
  // live step; the closed block further down does neither.
  WorkBlock block({thinking, tools}, true, {});
  TranscriptCardHost host;
  host.scheduler = &vs;
  // The expanded state is kept outside the row, under the block's ID, and the host merely points
  // to it. It is declared before the row so that it is still there when the row is destroyed.
  TranscriptRowExpansion expansion;
  host.rowExpansion = &expansion;
  WorkBlockRow row(block, {}, {}, {}, false, host);
  EXPECT_NE(row.liveStep(), nullptr);
  EXPECT_EQ(row.steps(), nullptr);
  const QString first = row.timeText();
  // One second gives one tick, and 64 more give 65, so a long advance runs the ticks that fall
  // within it instead of merging them. The text is then compared with what the block itself says
  // for the clock's present time.
  vs.advance(1.0);
  EXPECT_EQ(row.ticks(), 1);
  vs.advance(64.0);
  EXPECT_EQ(row.ticks(), 65);
  EXPECT_EQ(row.timeText().toStdString(), block.runningText(vs.nowWall()));
  EXPECT_NE(row.timeText(), first);

  // Opening swaps the single live step for the full list of steps and records the change in the
  // shared expansion state. Size caching is off while open, because the content can then grow
  // under an unchanged key.
  row.toggle();
  EXPECT_TRUE(expansion.isExpanded(block.id));
  EXPECT_EQ(row.liveStep(), nullptr);
  ASSERT_NE(row.steps(), nullptr);
  EXPECT_FALSE(row.sizeCacheEnabled());
  vs.advance(1.0);
  EXPECT_EQ(row.ticks(), 66) << "the header keeps ticking while expanded";
  // The menu is made without a parent, so the test owns it and has to delete it. An expanded block
  // offers the single action "Collapse", which reaches the same shared state as toggle().
  std::unique_ptr<QMenu> menu(row.makeContextMenu(nullptr));
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions().front()->text(), "Collapse");
  menu->actions().front()->trigger();
  EXPECT_FALSE(expansion.isExpanded(block.id));

  // A closed block has a fixed duration, so five seconds pass without a tick and the header reads
  // the block's worked-for text. The prefix on the size key keeps collapsed sizes apart from those
  // stored under the plain block ID.
  WorkBlock closed({thinking}, false, {});
  WorkBlockRow done(closed, {}, {}, {}, false, host);
  vs.advance(5.0);
  EXPECT_EQ(done.ticks(), 0);
  EXPECT_EQ(done.liveStep(), nullptr);
  EXPECT_EQ(done.timeText().toStdString(), closed.workedForText());
  EXPECT_EQ(done.collapsedSizeKey(), "collapsed:work:" + closed.id);
}

// Shows when the cached size is used, when it is dropped and when it is not stored, using made-up
// heights that a real measurement would not be mistaken for.
TEST_F(CardClockTest, CollapsedWorkBlockTakesItsSizeFromTheRowCache) {
  const platform::Instant start = vs.nowWall();
  ChannelMessageGroup thinking{.id = "g1", .kind = ChannelMessageGroupKind::Case::agentThinking,
                               .messages = {cardMessage({.messageID = "t1", .createdAt = start, .thinkingText = "hmm"})},
                               .timestamp = start};
  const WorkBlock block({thinking, thinking}, false, {});
  CommittedRowHeightCache cache;
  TranscriptCardHost host;
  host.scheduler = &vs;
  host.rowSizes = &cache;
  QWidget listRow;  // the transcript row the block is shown in
  // Marks the outer widget with the block's plain ID, so that the size stored for it can be
  // dropped together with the block's own.
  markCommittedRow(&listRow, block.id);
  // The list row is the parent and deletes the block. Since the list row is declared after the
  // cache, the block is gone before the cache that the host points to.
  auto* row = new WorkBlockRow(block, {}, {}, {}, false, host, &listRow);
  // The width must be set before the first size hint: sizes are stored per width, and the key
  // below asks for 400.
  row->resize(400, 40);
  const auto key = CommittedRowHeightCache::key(row->collapsedSizeKey(), 400, 0, 1.0);
  // The first size hint measures the row and stores the result as a side effect. The checks that
  // follow look for that stored entry, so this line has to come first.
  const int measured = row->sizeHint().height();
  EXPECT_GT(measured, 0);
  ASSERT_TRUE(cache.size(key));
  EXPECT_EQ(cache.size(key)->height, measured);
  EXPECT_FALSE(row->hasHeightForWidth());
  // A stored size is taken as it is, without measuring.
  cache.store({400, 99}, key);
  // A height of 99 comes back unchanged, which shows that it was read from the cache and not
  // measured again.
  EXPECT_EQ(row->sizeHint().height(), 99);
  // Opening drops the block's sizes and those of its row; open, it is measured every time and stores nothing.
  cache.store({400, 50}, CommittedRowHeightCache::key(block.id, 400, 0, 1.0));
  // Two entries are stored by now, one under the collapsed key and one under the plain block ID.
  // Opening must bring the count to 0, and the size hint after it must leave it at 0.
  row->toggle();
  EXPECT_EQ(cache.count(), 0);
  EXPECT_NE(row->sizeHint().height(), 99);
  EXPECT_EQ(cache.count(), 0);
  // A closed block and an open one are kept under different content versions.
  WorkBlockRow open(WorkBlock({thinking}, true, {}), {}, {}, {}, false, host);
  // The version tells open content from closed, so a size or rendering kept for one is not taken
  // for the other under the same block ID.
  EXPECT_EQ(open.contentVersion(), 1);
  EXPECT_EQ(row->contentVersion(), 0);
  row->toggle();
}

// ---- Error row against a loopback agent ----

class RetryAuth : public AuthSource {
 public:
  // Answers with the same token whatever account is asked for, so the Authorization header seen by
  // the loopback agent is known in advance.
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("tok_retry");
  }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// Uses a real request over loopback together with the virtual clock. The two move separately, so
// the test has to let the network answer and also advance the time itself.
TEST_F(CardClockTest, ErrorRowAsksTheAgentToRetryAndSaysWhenItCannot) {
  LoopbackHttpServer agent;
  // The conversation ID is part of the retry path, which lets one server answer two rows
  // differently: c1 succeeds and c2 gets an error with a reason in its body.
  agent.route("POST", "/api/conversation/c1/retry", HttpReply::json(200, "{}"));
  agent.route("POST", "/api/conversation/c2/retry", HttpReply::json(500, R"({"error":"the turn is gone"})"));
  auto net = Net::makeServices({}, std::make_shared<NetInspector>(), ClientIdentity::current());
  TranscriptCardHost host;
  host.scheduler = &vs;
  host.drevanURL = agent.baseUrl();
  host.api = std::make_shared<APIClient>(agent.baseUrl(), std::make_shared<RetryAuth>(), std::nullopt, net);
  const auto retryable = [](const std::string& conversation) {
    return cardMessage({.conversationID = conversation, .type = "error", .displayText = "Turn failed",
                    .userData = R"({"retryable":true})"});
  };

  ErrorRow row(retryable("c1"), host);
  ASSERT_NE(row.retryButton(), nullptr);
  // Taken before the click, so the time measured later covers the request as well as the hold. The
  // check therefore asks for at least the hold's length, not exactly that.
  const platform::Instant clicked = vs.nowWall();
  row.retryButton()->click();
  row.retryButton()->click();  // disabled while the first is on its way
  EXPECT_EQ(row.retryButton()->text(), "Retrying\u2026");
  EXPECT_FALSE(row.retryButton()->isEnabled());
  // The answer arrives, then the button holds for ten seconds on the clock before it reads "Retry" again.
  for (int step = 0; step < 2000 && !row.retryButton()->isEnabled(); ++step) {
    // Each round first gives the answer a short chance to arrive and then moves the clock by half
    // a second. The hold needs about twenty such steps once the answer is in; the limit of 2000
    // rounds ends the loop if the button never comes back.
    vs.runUntil([&] { return row.retryButton()->isEnabled(); }, std::chrono::milliseconds(20));
    if (!row.retryButton()->isEnabled()) vs.advance(0.5);
  }
  ASSERT_TRUE(row.retryButton()->isEnabled());
  EXPECT_GE(vs.nowWall().timeIntervalSince(clicked), ErrorRetryModel::kHoldSeconds);
  EXPECT_EQ(row.retryButton()->text(), "Retry");
  // One request for two clicks shows that the disabled button swallowed the second.
  ASSERT_EQ(agent.requests().size(), 1u);
  EXPECT_EQ(agent.lastRequest()->header("Authorization"), "Bearer tok_retry");

  ErrorRow failing(retryable("c2"), host);
  // A child widget counts as visible only when its parents are shown, so without this the check on
  // the description would fail even with the right text.
  failing.show();
  failing.retryButton()->click();
  // No clock is advanced in this wait: a failed retry gives the button back as soon as the answer
  // is handled. The reason is only checked for being non-empty, which leaves its wording to the
  // client.
  vs.runUntil([&] { return failing.retryButton()->isEnabled(); });
  auto* reason = failing.findChild<QLabel*>("error-retry-error");
  ASSERT_NE(reason, nullptr);
  EXPECT_TRUE(reason->isVisible());
  EXPECT_FALSE(reason->text().isEmpty());
  EXPECT_EQ(failing.retryButton()->text(), "Retry");
}

// ---- Screenshot against a loopback agent ----

class ScreenshotStatesTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // Two servers run side by side: one plays the agent, the other a different site, so that a test
  // can tell which requests carry the agent's token.
  LoopbackHttpServer agent;
  LoopbackHttpServer elsewhere;
  Net::ServicesPtr net = Net::makeServices({}, std::make_shared<NetInspector>(), ClientIdentity::current());

  // Builds a fresh host on each call, so a test can change its copy, for instance to add a size
  // cache, without affecting other views. The host points at the fixture's scheduler.
  TranscriptCardHost host() {
    TranscriptCardHost h;
    h.drevanURL = agent.baseUrl();
    h.authToken = "tok_agent";
    h.net = net;
    h.scheduler = &vs;
    return h;
  }
  // Waits until the load has ended, whether well or badly. Idle counts as not settled, so the view
  // has to be shown or retried before this is called; a view that never starts would never satisfy
  // it.
  void settle(ScreenshotView& view) {
    vs.runUntil([&] {
      const auto s = view.loadState();
      return s != ScreenshotLoadState::loading && s != ScreenshotLoadState::idle;
    });
  }
};

// Walks four server answers through loading to their final state, then shows that a missing
// picture is remembered between views. A 404 and a 410 mean the screenshot is gone; a 500 is a
// failure with its own text and button name.
TEST_F(ScreenshotStatesTest, AnswersDecideTheStateAndRetryEvicts) {
  const QByteArray png = cardPngBytes(32, 20);
  agent.route("GET", "/shots/ok.png", HttpReply::text(200, png.toStdString(), "image/png"));
  agent.route("GET", "/shots/gone404.png", HttpReply::text(404, "gone"));
  agent.route("GET", "/shots/gone410.png", HttpReply::text(410, "gone"));
  agent.route("GET", "/shots/broken.png", HttpReply::text(500, "oops"));
  struct Case {
    const char* path;
    ScreenshotLoadState state;
    const char* text;
    // Null means that the case has no retry button, and the same value decides below which height
    // is expected.
    const char* retry;
  };
  const Case cases[] = {
      {"/shots/ok.png", ScreenshotLoadState::loaded, "", nullptr},
      {"/shots/gone404.png", ScreenshotLoadState::unavailable, "Screenshot unavailable",
       "channel-screenshot-retry-unavailable"},
      {"/shots/gone410.png", ScreenshotLoadState::unavailable, "Screenshot unavailable",
       "channel-screenshot-retry-unavailable"},
      {"/shots/broken.png", ScreenshotLoadState::failed, "Failed to load screenshot",
       "channel-screenshot-retry-failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const QUrl url = *ToolUseModel::screenshotURL(toolResult(c.path), agent.baseUrl());
    // Results are remembered by URL outside the view, so an earlier load could otherwise answer at
    // once and the loading state would not be seen.
    evictRemoteImage(url);
    ScreenshotView view(url, std::nullopt, host());
    // At 400 wide the 32 by 20 picture would be 400 * 20 / 32 = 250 high. That is over the limit
    // of 220, so the loaded view ends at the limit.
    view.resize(400, 200);
    view.show();
    // Checked before anything else runs, so showing the view must itself start the load. The
    // loading box keeps a minimum height and gives it up when the state changes.
    EXPECT_EQ(view.loadState(), ScreenshotLoadState::loading);
    EXPECT_GE(view.height(), ScreenshotView::kLoadingMinHeight);
    settle(view);
    EXPECT_EQ(view.loadState(), c.state);
    EXPECT_EQ(view.statusText(), c.text);
    if (c.retry) {
      ASSERT_NE(view.retryButton(), nullptr);
      EXPECT_EQ(view.retryButton()->objectName(), c.retry);
      // The line is on screen, not folded to nothing.
      EXPECT_TRUE(view.retryButton()->isVisible());
      EXPECT_GE(view.height(), view.retryButton()->sizeHint().height());
    }
    // The recessed loading box is gone; an image takes its proportions, at most 220 high.
    EXPECT_EQ(view.height(), c.retry ? view.heightForWidth(view.width()) : ScreenshotView::kMaxHeight);
  }

  // A known missing mark answers at once without a request; Retry forgets it and asks again.
  const QUrl gone = *ToolUseModel::screenshotURL(toolResult("/shots/gone404.png"), agent.baseUrl());
  // The loop above left this URL marked as missing, and nothing has evicted it since. The new view
  // must use that mark, so the server's count has to stay where it is until the click on Retry.
  const auto before = agent.requests().size();
  ScreenshotView again(gone, std::nullopt, host());
  again.show();
  settle(again);
  EXPECT_EQ(again.loadState(), ScreenshotLoadState::unavailable);
  EXPECT_EQ(again.loader().requests(), 0);
  EXPECT_EQ(agent.requests().size(), before);
  again.retryButton()->click();
  settle(again);
  EXPECT_EQ(again.loader().requests(), 1);
  EXPECT_EQ(agent.requests().size(), before + 1);
}

// A cached row height is out of date as soon as a screenshot inside the row changes state. The
// view therefore drops the sizes of the marked widgets that contain it, at the start of the load
// and again at its end.
TEST_F(ScreenshotStatesTest, EachChangeDropsTheSizesOfTheRowsItIsShownIn) {
  agent.route("GET", "/shots/sized.png", HttpReply::text(200, cardPngBytes(40, 20).toStdString(), "image/png"));
  const QUrl url(QString::fromStdString(agent.baseUrl() + "/shots/sized.png"));
  evictRemoteImage(url);
  CommittedRowHeightCache cache;
  auto h = host();
  h.rowSizes = &cache;
  QWidget block;
  // The marks sit at two levels, a work block around a row around the screenshot, so the search
  // must go on past the nearest marked parent. The third ID, "g-other", belongs to no parent and
  // has to survive.
  markCommittedRow(&block, "collapsed:work:b1");
  auto* row = new QWidget(&block);
  markCommittedRow(row, "g-1");
  auto* layout = new QVBoxLayout(row);
  auto* shot = new ScreenshotView(url, std::nullopt, h);
  layout->addWidget(shot);
  const auto store = [&] {
    for (const char* id : {"collapsed:work:b1", "g-1", "g-other"}) cache.store({400, 80}, CommittedRowHeightCache::key(id, 400, 0, 1.0));
  };
  store();
  block.show();  // the load starts: loading
  EXPECT_EQ(cache.count(), 1) << "only the other row keeps its size";
  // The entries are put back because the change to loading has already removed two of them.
  // Without this the change to loaded would have nothing to drop, and the count of 1 would prove
  // nothing.
  store();
  settle(*shot);
  EXPECT_EQ(shot->loadState(), ScreenshotLoadState::loaded);
  EXPECT_EQ(cache.count(), 1);
  EXPECT_TRUE(cache.size(CommittedRowHeightCache::key("g-other", 400, 0, 1.0)));
}

// Both views use the same host and so hold the same token. The header goes out when the URL
// belongs to the host's agent; the other server must see no Authorization header at all, not an
// empty one.
TEST_F(ScreenshotStatesTest, TheTokenGoesOnlyToTheAgent) {
  const QByteArray png = cardPngBytes(8, 8);
  agent.route("GET", "/shots/a.png", HttpReply::text(200, png.toStdString(), "image/png"));
  elsewhere.route("GET", "/shots/b.png", HttpReply::text(200, png.toStdString(), "image/png"));
  ScreenshotView own(QUrl(QString::fromStdString(agent.baseUrl() + "/shots/a.png")), std::nullopt, host());
  own.show();
  settle(own);
  ASSERT_TRUE(agent.lastRequest());
  EXPECT_EQ(agent.lastRequest()->header("Authorization"), "Bearer tok_agent");
  ScreenshotView other(QUrl(QString::fromStdString(elsewhere.baseUrl() + "/shots/b.png")), std::nullopt, host());
  other.show();
  settle(other);
  ASSERT_TRUE(elsewhere.lastRequest());
  EXPECT_EQ(elsewhere.lastRequest()->header("Authorization"), std::nullopt);
}

// Gives each token a different name, so the header shows which copy was used: the host's, the one
// attached when the row was made, or the one attached when the load began.
TEST_F(ScreenshotStatesTest, RowsSendTheScreensTokenAsItIsWhenTheyLoad) {
  const QByteArray png = cardPngBytes(8, 8);
  agent.route("GET", "/shots/fresh.png", HttpReply::text(200, png.toStdString(), "image/png"));
  const QUrl url(QString::fromStdString(agent.baseUrl() + "/shots/fresh.png"));
  evictRemoteImage(url);
  QWidget screen;
  auto* layout = new QVBoxLayout(&screen);
  ChannelEnvironment environment;
  environment.authToken = "tok_built";
  attachChannelEnvironment(&screen, environment);
  // The row is made while one token is current (and with the list's copy in its host); the screen's token is
  // refreshed before the row loads.
  auto* shot = new ScreenshotView(url, std::nullopt, host());
  environment.authToken = "tok_refreshed";
  attachChannelEnvironment(&screen, environment);
  // Adding the view to the layout makes it a child of the screen. Only from then on can it find
  // the screen's environment through its parents, and showing the screen starts the load.
  layout->addWidget(shot);
  screen.show();
  settle(*shot);
  ASSERT_TRUE(agent.lastRequest());
  EXPECT_EQ(agent.lastRequest()->header("Authorization"), "Bearer tok_refreshed");

  // Retry after the next refresh sends the newest one; a screen without a token sends none.
  environment.authToken = "tok_newest";
  attachChannelEnvironment(&screen, environment);
  // The picture had already loaded, yet a retry sends a new request, so it does not settle for the
  // remembered image. It also looks the token up again instead of reusing the one from the first
  // load.
  shot->retry();
  settle(*shot);
  EXPECT_EQ(agent.lastRequest()->header("Authorization"), "Bearer tok_newest");
  // The host still holds "tok_agent" at this point. A screen environment without a token must win
  // over that copy, so the request goes out with no header. The first load and two retries make
  // three requests.
  environment.authToken.reset();
  attachChannelEnvironment(&screen, environment);
  shot->retry();
  settle(*shot);
  EXPECT_EQ(agent.lastRequest()->header("Authorization"), std::nullopt);
  EXPECT_EQ(agent.requests().size(), 3u);
}

// A click on the line has two meanings: it opens the detail sheet when there is no screenshot and
// the picture itself when there is one. showToolDetails() reaches the sheet in either case.
TEST_F(ScreenshotStatesTest, ToolUseViewOpensTheSheetOrTheScreenshot) {
  MessageSheetPresenter sheets;
  auto h = host();
  h.sheets = &sheets;
  std::vector<ImageViewerItem> opened;
  // Collects the opened pictures instead of showing a viewer. The list is captured by reference
  // and is declared before the views that use it.
  h.openImage = [&](const ImageViewerItem& item, const QWidget*) { opened.push_back(item); };

  ToolUseView running(cardToolUse("m42", "bash", "ls -la"), std::nullopt, h);
  EXPECT_TRUE(running.isRunning());
  ASSERT_NE(running.line(), nullptr);
  EXPECT_EQ(running.line()->objectName(), "channel-tool-m42");
  running.line()->click();
  ASSERT_TRUE(sheets.toolDetail.peek());
  EXPECT_TRUE(sheets.toolDetail.peek()->toolResults.empty());

  agent.route("GET", "/shots/abc.png", HttpReply::text(200, cardPngBytes(16, 10).toStdString(), "image/png"));
  // The result records 1600 by 1000 while the server sends 16 by 10, the same proportions. The
  // view has not been shown, so it is still on its placeholder and no request is needed for the
  // checks.
  ToolUseView shot(cardToolUse("m43", "screenshot", ""), toolResult("/shots/abc.png", 1600, 1000), h);
  ASSERT_NE(shot.screenshot(), nullptr);
  EXPECT_TRUE(shot.screenshot()->showsPlaceholder());
  shot.line()->click();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].name, "abc.png");
  // Clears the request left by the first click, so that the next check can be met by
  // showToolDetails() alone.
  sheets.toolDetail.set(std::nullopt);
  shot.showToolDetails();
  ASSERT_TRUE(sheets.toolDetail.peek());
  EXPECT_EQ(sheets.toolDetail.peek()->toolResults.count("m43"), 1u);

  // With no agent URL the screenshot path cannot be made into an address, so the row is built
  // without a screenshot view even though the result names a picture.
  auto noAgent = h;
  noAgent.drevanURL.reset();
  ToolUseView bare(cardToolUse("m44", "screenshot", ""), toolResult("/shots/abc.png"), noAgent);
  EXPECT_EQ(bare.screenshot(), nullptr);
}

// ---- Widgets and pictures ----

class CardPicturesTest : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  // Takes the scheduler at construction and so must be declared after it. The hosts built below
  // point to these caches, which live as long as the fixture.
  MarkdownCaches caches{vs};
  LoopbackHttpServer agent;
  Net::ServicesPtr net = Net::makeServices({}, std::make_shared<NetInspector>(), ClientIdentity::current());

  TranscriptCardHost host() {
    TranscriptCardHost h;
    h.drevanURL = agent.baseUrl();
    h.authToken = "tok";
    h.net = net;
    h.scheduler = &vs;
    h.markdown = &caches;
    return h;
  }
};

// A distillation card that goes while its editor sheet is open takes the sheet with it, and the sheet's end reaches
// no part of the card, which has gone by then.
TEST_F(CardPicturesTest, ADistillationCardClosedWithItsSheetOpenTakesTheSheet) {
  // Held by pointer so that the test can destroy the card at a chosen moment, with the sheet still
  // open.
  std::unique_ptr<DistilledHandoffCard> handoff(
      new DistilledHandoffCard(cardMessage({}), {"/home/u/.drevan/distill.md", ""}, host()));
  handoff->findChild<QPushButton*>("distillation-edit")->click();
  // A QPointer becomes null when its object is deleted, so after the card is reset it tells
  // whether the dialog went too. A plain pointer would be left dangling.
  QPointer<QDialog> sheet = handoff->editorSheet();
  ASSERT_FALSE(sheet.isNull());
  handoff.reset();
  EXPECT_TRUE(sheet.isNull());
}

// What assistive technology reads of a streamed reply's bubble follows the text shown as the reply grows in place
// (the name is made when asked, not kept with each piece).
TEST_F(CardPicturesTest, AStreamedReplysBubbleIsNamedByTheTextItShows) {
  StreamingPreviewRow row(host());
  std::string text = "Looking at the failing test";
  // The key ends in 27, the length of the text so far. The later keys are built from the text's
  // size in the same way, so each longer piece comes with a new key.
  row.setInputs({.isWorking = true, .text = text, .cacheKey = "sp:c1:1:27"});
  row.resize(600, 400);
  row.show();
  auto* bubble = row.findChild<QWidget*>("streaming-preview-bubble");
  ASSERT_NE(bubble, nullptr);
  // Asks for the name anew on each call through the bubble found at the start. A missing interface
  // gives a readable text, so the check fails with a message instead of following a null pointer.
  const auto name = [&] {
    QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(bubble);
    return shown ? shown->text(QAccessible::Name).toStdString() : std::string("(no interface)");
  };
  EXPECT_EQ(name(), "Agent is replying: Looking at the failing test");
  // Grown in place, in steps, to a long reply with text beyond the first plane (the name is the whole text).
  for (const std::string piece : {" now.", "\n\nThe fixture \u2014 \u05e9\u05dc\u05d5\u05dd \U0001F36A \u2014 drops it."}) {
    text += piece;
    row.setInputs({.isWorking = true, .text = text, .cacheKey = "sp:c1:1:" + std::to_string(text.size())});
    // The same widget must still be there after growing. The name helper keeps using the first
    // pointer, which would be invalid if the row built a new bubble for each piece.
    EXPECT_EQ(row.findChild<QWidget*>("streaming-preview-bubble"), bubble) << "grown in place";
    EXPECT_EQ(name(), "Agent is replying: " + text);
  }
  while (text.size() < 100000) text += " and another sentence of the long reply";
  // Grows the reply to at least 100000 bytes in one step and expects the whole text as its name,
  // so nothing is cut off for length.
  row.setInputs({.isWorking = true, .text = text, .cacheKey = "sp:c1:1:" + std::to_string(text.size())});
  EXPECT_EQ(name(), "Agent is replying: " + text);
  // Gone with the reply.
  row.setInputs({.isWorking = false, .text = ""});
  EXPECT_FALSE(row.shown().has_value());
  EXPECT_FALSE(row.isVisible());
}

// Drives the cards by clicking their controls, without a server answer: the host has an agent
// address but no client, which decides what Edit can offer.
TEST_F(CardPicturesTest, CompactionDistillAndQueueWidgets) {
  // The summary widget exists only while the card is open: null before the first click, built by
  // it, and gone after the second. Code that keeps a pointer to it must not use it across a
  // toggle.
  CompactionSummaryCard card(cardMessage({.sequenceID = 57}), "The agent fixed the **login** bug.", host());
  EXPECT_EQ(card.summary(), nullptr);
  EXPECT_EQ(card.chevron()->symbol(), "chevron.down");
  card.header()->click();
  EXPECT_NE(card.summary(), nullptr);
  EXPECT_EQ(card.chevron()->symbol(), "chevron.up");
  card.header()->click();
  EXPECT_EQ(card.summary(), nullptr);

  DistillStatusRow progress({DistillStatus::inProgress, "", false});
  EXPECT_TRUE(progress.showsSpinner());
  DistillStatusRow failed({DistillStatus::error, "auth", true});
  EXPECT_FALSE(failed.showsSpinner());
  EXPECT_EQ(failed.objectName(), "distill-error");

  DistilledHandoffCard handoff(cardMessage({}), {"/home/u/.drevan/distill.md", ""}, host());
  auto* body = handoff.findChild<QLabel*>("distillation-body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->text(), "Empty distillation");
  // What is saved becomes the card's live content. An empty save is kept as an empty text and does
  // not bring back the earlier one.
  handoff.saved("Continue with **step 2**.");
  EXPECT_EQ(handoff.liveContent(), "Continue with **step 2**.");
  handoff.saved("");
  EXPECT_EQ(handoff.liveContent(), "");
  // The host has no client: Edit opens a sheet that says the file cannot be edited here.
  handoff.findChild<QPushButton*>("distillation-edit")->click();
  // The dialog is found among the card's own children, which is also why it goes away with the
  // card.
  auto* unavailable = handoff.findChild<QDialog*>("distillation-editor-empty");
  ASSERT_NE(unavailable, nullptr);
  EXPECT_NE(unavailable->findChild<QLabel*>("distillation-editor-unavailable"), nullptr);
  saveCardPicture(unavailable, "distillation-editor-unavailable");
  unavailable->findChild<QPushButton*>("distillation-editor-done")->click();

  std::vector<std::string> sent, cancelled, retried;
  // The callbacks write into lists declared before the row, so the lists outlive it. Each receives
  // the ID of the message and not its position in the queue.
  QueuedGhostsRow queue({.sendNow = [&](const std::string& id) { sent.push_back(id); },
                         .cancel = [&](const std::string& id) { cancelled.push_back(id); },
                         .retry = [&](const std::string& id) { retried.push_back(id); }});
  using State = QueuedGhostMessage::Transcription::State;
  queue.setQueue({{.id = "a", .text = "first"},
                  {.id = "b", .text = "second"},
                  {.id = "c", .transcription = QueuedGhostMessage::Transcription{State::failed, "/r/m.m4a",
                                                                                  std::nullopt, "no audio"}}},
                 std::nullopt);
  ASSERT_EQ(queue.entries().size(), 3u);
  for (int i = 0; i < 2; ++i) {
    std::unique_ptr<QMenu> menu(queue.makeQueueMenu(queue.entries()[i], nullptr));
    // The first message can be sent now or cancelled; the second can only be cancelled. Cancel is
    // last in both menus, so triggering the last action cancels "a" and then "b".
    EXPECT_EQ(menu->actions().size(), i == 0 ? 2 : 1);
    menu->actions().back()->trigger();
  }
  EXPECT_EQ(cancelled, (std::vector<std::string>{"a", "b"}));
  // The menu is made again because the earlier ones were deleted with their loop round. The first
  // action of the first entry is the one that sends.
  std::unique_ptr<QMenu> first(queue.makeQueueMenu(queue.entries()[0], nullptr));
  first->actions().front()->trigger();
  EXPECT_EQ(sent, (std::vector<std::string>{"a"}));
  // Entries are found by identity, and the cast gives null if the failed recording were shown as a
  // plain bubble. Its first button is retry, in the order the card's content lists its actions.
  auto* card3 = dynamic_cast<QueuedTranscriptionCard*>(queue.entryView("queued-c"));
  ASSERT_NE(card3, nullptr);
  ASSERT_EQ(card3->buttons().size(), 2u);
  card3->buttons()[0]->click();
  EXPECT_EQ(retried, (std::vector<std::string>{"c"}));
  queue.setQueue({}, std::nullopt);
  // The row was never shown in this test, so isVisible() would be false in any case. isHidden()
  // reports whether the row hid itself.
  EXPECT_TRUE(queue.isHidden());
}

// Builds every card twice and saves one picture per scheme. The checks are about the layouts
// coming to rest; the look of the cards is judged from the pictures.
TEST_F(CardPicturesTest, PicturesInBothSchemes) {
  agent.route("GET", "/shots/page.png", HttpReply::text(200, cardPngBytes(320, 200).toStdString(), "image/png"));
  agent.route("GET", "/shots/missing.png", HttpReply::text(404, "gone"));
  for (const bool dark : {false, true}) {
    // The palette is set before any widget is built, so colours read during construction already
    // belong to the scheme. The window and its children are destroyed at the end of each round,
    // before the next palette is set.
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    const QString scheme = dark ? "dark" : "light";
    QWidget window;
    window.setPalette(QApplication::palette());
    window.setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setSpacing(10);
    // The start lies 65 seconds in the past, so the open block shows a running time above one
    // minute without the clock being advanced.
    const auto start = vs.nowWall().addingSeconds(-65);
    ChannelMessageGroup thinking{.id = "g1", .kind = ChannelMessageGroupKind::Case::agentThinking,
                                 .messages = {cardMessage({.messageID = "t1", .createdAt = start, .thinkingText = "hmm"})},
                                 .timestamp = start};
    ChannelMessageGroup tools{.id = "g2", .kind = ChannelMessageGroupKind::Case::tools,
                              .messages = {cardToolUse("u1", "bash", "make test", start)}, .timestamp = start};
    layout->addWidget(new WorkBlockRow(WorkBlock({thinking, tools}, true, {}), {}, {}, {}, false, host()));
    layout->addWidget(new WorkBlockRow(WorkBlock({thinking, tools}, false, {}), {}, {}, {}, true, host()));
    layout->addWidget(new ToolUseView(cardToolUse("m1", "bash", "ls -la /srv/app"), std::nullopt, host()));
    layout->addWidget(new ToolUseView(cardToolUse("m2", "screenshot", ""), toolResult("/shots/page.png", 320, 200),
                                      host()));
    // The agent answers 404 for this picture, so the card is drawn in its unavailable state, and
    // no size is recorded for it.
    layout->addWidget(new ToolUseView(cardToolUse("m3", "screenshot", ""), toolResult("/shots/missing.png"), host()));
    layout->addWidget(new WarningRow(cardMessage({.type = "warning", .displayText = "Context is almost full"})));
    layout->addWidget(new ErrorRow(cardMessage({.type = "error", .displayText = "The model returned an error.",
                                            .userData = R"({"retryable":true})"}),
                                   host()));
    layout->addWidget(new InPlaceCompactionRow());
    layout->addWidget(new CarriedForwardRow(12));
    auto* summary = new CompactionSummaryCard(cardMessage({.sequenceID = 3}), "Fixed the login bug; tests pass.", host());
    // The summary is opened by hand because it starts collapsed, and the picture should include
    // its text.
    summary->toggleExpanded();
    layout->addWidget(summary);
    layout->addWidget(new DistillStatusRow({DistillStatus::inProgress, "auth-fix", false}));
    layout->addWidget(new DistillStatusRow({DistillStatus::error, "auth-fix", true}));
    layout->addWidget(new DistilledHandoffCard(cardMessage({}), {"/home/user/.drevan/distilled/auth-fix.md",
                                                             "Continue the **auth** fix: add the refresh test."},
                                               host()));
    auto* preview = new StreamingPreviewRow(host());
    preview->setInputs({.isWorking = true, .text = "Looking at the failing test now\u2026", .cacheKey = "sp:c1:1:3"});
    layout->addWidget(preview);
    auto* queue = new QueuedGhostsRow({}, host());
    using State = QueuedGhostMessage::Transcription::State;
    queue->setQueue({{.id = "a", .text = "Also update the README"},
                     {.id = "b", .transcription = QueuedGhostMessage::Transcription{State::working, "/r/memo-1.m4a",
                                                                                     "Voice memo"}},
                     {.id = "c", .transcription = QueuedGhostMessage::Transcription{
                                     State::failed, "/r/memo-2.m4a", std::nullopt, "The recording has no audio."}}},
                    std::nullopt);
    layout->addWidget(queue);
    window.resize(720, 1500);
    window.show();
    // Waits for all screenshots in the window together. The missing one ends as unavailable, which
    // counts as finished just like a loaded one, so it does not hold up the wait.
    vs.runUntil([&] {
      for (auto* shot : window.findChildren<ScreenshotView*>()) {
        const auto s = shot->loadState();
        if (s == ScreenshotLoadState::loading || s == ScreenshotLoadState::idle) return false;
      }
      return true;
    });
    // Size changes climb one parent per posted layout request: let them all arrive before sizing the window.
    ASSERT_TRUE(testsupport::layoutsSettled(window));
    window.adjustSize();
    // At a fixed width of 720 the text may wrap anew and change the height needed. The second pass
    // takes its height from the layout that the first one settled, and the larger of the two hints
    // keeps the cards from being squeezed.
    for (int pass = 0; pass < 2; ++pass) {
      window.resize(720, std::max(window.sizeHint().height(), window.minimumSizeHint().height()));
      ASSERT_TRUE(testsupport::layoutsSettled(window));
    }
    saveCardPicture(&window, "transcript-cards-" + scheme);
  }
  // The application's palette is shared by the whole process, so the light one is put back for
  // tests that run after this one.
  QApplication::setPalette(lightPalette());
}

}  // namespace
