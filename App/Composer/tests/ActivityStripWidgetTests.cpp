// The activity strip and the running-work popover on the offscreen platform, over plain observable counts and a
// scripted job backend on the virtual clock.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "App/Composer/ActivityStripViews.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/Pump.h"

using namespace orvek;

namespace {

// Answers loads from `current` and records every other call, so a test can change what the next
// load returns and read back what was asked for.
class StripJobs final : public RunningWorkBackend {
 public:
  std::vector<BackgroundJobInfo> current;
  int loads = 0;
  std::vector<std::string> killed;
  std::vector<std::string> opened;
  QCoro::Task<std::vector<BackgroundJobInfo>> loadBackgroundJobs() override {
    ++loads;
    // A copy: GCC 12 moves a member named in co_return.
    std::vector<BackgroundJobInfo> copy = current;
    co_return copy;
  }
  QCoro::Task<void> killBackgroundJob(std::string jobID) override {
    // Only records the request. The job stays in `current` until the test removes it, which lets a
    // test look at the popover between the stop and the job's end.
    killed.push_back(jobID);
    co_return;
  }
  void selectConversation(const std::string& id) override { opened.push_back(id); }
};

// Holds a conversation's observable state as plain members. The functions made by source() capture
// `this`, so it must outlive the strip or popover built on them; the tests declare it first for
// that reason.
struct StripConversation {
  platform::Observed<std::int64_t> jobs{0};
  platform::Observed<std::vector<SubagentEntry>> subagents;
  platform::Observed<std::vector<QueuedGhostMessage>> queued;
  platform::Observed<std::optional<std::string>> sending;
  std::vector<std::string> sentNow;
  int cancels = 0;
  std::shared_ptr<StripJobs> backend = std::make_shared<StripJobs>();

  ComposerActivitySource source() {
    ComposerActivitySource s;
    s.runningBackgroundJobs = [this] { return jobs.get(); };
    s.subagents = [this] { return subagents.get(); };
    s.queued = [this] { return queued.get(); };
    s.sendingQueuedNowID = [this] { return sending.get(); };
    s.sendQueuedNow = [this](std::string id) -> QCoro::Task<void> {
      sentNow.push_back(id);
      co_return;
    };
    s.cancelAllQueued = [this]() -> QCoro::Task<void> {
      ++cancels;
      co_return;
    };
    // Hands out the same backend each time, so the counters a test reads are those of the backend
    // the popover uses.
    s.makeBackend = [this]() -> std::shared_ptr<RunningWorkBackend> { return backend; };
    return s;
  }
};

// Scheduler tasks can post Qt events and those can start tasks again, so the two are drained in
// turn. Four rounds is a fixed bound, not a wait until both are quiet; a longer chain would need
// more.
void settleStrip(platform::VirtualScheduler& vs) {
  for (int i = 0; i < 4; ++i) {
    vs.runUntilIdle();
    testsupport::pumpPending();
  }
}

// Without a state the message has no transcription at all, which differs from one whose
// transcription is ready.
QueuedGhostMessage queuedMessage(std::string id, std::optional<DrevanWire::QueuedTranscription::State> state = {}) {
  QueuedGhostMessage m;
  m.id = std::move(id);
  if (state) {
    m.transcription.emplace();
    m.transcription->state = *state;
  }
  return m;
}

TEST(ActivityStripWidgetTest, ShowsWhatRunsAndWhatWaits) {
  platform::VirtualScheduler vs;
  // Installed before the strip is built, so that what it starts runs on the virtual clock, and
  // removed only after the strip is destroyed.
  platform::ScopedScheduler installed{vs};
  StripConversation c;
  ComposerActivityStrip strip(c.source());
  strip.resize(600, 24);
  // isVisible() is false for children of a window that is not shown, so the checks for visible
  // parts below depend on this.
  strip.show();
  settleStrip(vs);
  EXPECT_FALSE(strip.workButton()->isVisible());
  EXPECT_FALSE(strip.queuedChip()->isVisible());

  c.subagents.set({{"s1", "helper", false, {}}});  // listed but not working
  settleStrip(vs);
  EXPECT_FALSE(strip.workButton()->isVisible());
  c.jobs.set(2);
  c.subagents.set({{"s1", "helper", true, {}}});
  settleStrip(vs);
  EXPECT_TRUE(strip.workButton()->isVisible());
  // Only working subagents count, and each count has its own singular or plural form.
  EXPECT_EQ(strip.workButton()->accessibleName(), QStringLiteral("2 background jobs and 1 subagent running"));

  using State = DrevanWire::QueuedTranscription::State;
  c.queued.set({queuedMessage("q1", State::working), queuedMessage("q2")});
  settleStrip(vs);
  EXPECT_TRUE(strip.queuedChip()->isVisible());
  // Looked up once and used through the later steps, so the strip has to update these buttons in
  // place and not recreate them.
  auto* sendNow = strip.findChild<QToolButton*>(QStringLiteral("send-queued-now"));
  auto* cancel = strip.findChild<QToolButton*>(QStringLiteral("cancel-all-queued"));
  EXPECT_FALSE(sendNow->isVisible());  // the first is still being transcribed
  EXPECT_TRUE(cancel->isVisible());
  // q1 is left out while its transcription is working, so two queued messages count as one.
  EXPECT_EQ(strip.findChild<QLabel*>(QStringLiteral("composer-queued-count"))->text(), QStringLiteral("1 queued"));

  // q1 now has no transcription and q3's is ready, so all three count and the first can be sent.
  c.queued.set({queuedMessage("q1"), queuedMessage("q2"), queuedMessage("q3", State::ready)});
  settleStrip(vs);
  EXPECT_TRUE(sendNow->isVisible());
  EXPECT_EQ(strip.queuedChip()->toolTip(), QStringLiteral("3 messages will be sent when Drevan finishes"));
  sendNow->click();
  cancel->click();
  settleStrip(vs);
  // One click sends only the first message, although three are waiting.
  EXPECT_EQ(c.sentNow, std::vector<std::string>{"q1"});
  EXPECT_EQ(c.cancels, 1);
  // Marks q1 as being sent: sending again is blocked, but cancelling stays possible.
  c.sending.set(std::string("q1"));
  settleStrip(vs);
  EXPECT_FALSE(sendNow->isEnabled());
  EXPECT_TRUE(cancel->isEnabled());

  // A failed transcription does not count as waiting, so with nothing else queued the chip goes
  // away.
  c.queued.set({queuedMessage("q9", State::failed)});
  settleStrip(vs);
  EXPECT_FALSE(strip.queuedChip()->isVisible());
}

TEST(ActivityStripWidgetTest, PopoverLoadsStopsAndOpensSubagents) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  StripConversation c;
  c.jobs.set(2);
  c.subagents.set({{"s1", "helper-slug", true, {}}, {"s2", "idle", false, {}}});
  ComposerActivityStrip strip(c.source());
  strip.show();
  settleStrip(vs);
  // Set before the popover opens, because opening makes the first load. j1 has five lines of
  // output and j2 none, so only j1 should get an expand button.
  c.backend->current = {{"j1", "npm test", "a\nb\nc\nd\ne", {}}, {"j2", "make", "", {}}};
  strip.toggleWork();
  auto* popover = strip.popover();
  ASSERT_NE(popover, nullptr);
  settleStrip(vs);
  EXPECT_EQ(c.backend->loads, 1);
  EXPECT_EQ(popover->summary()->text(), QStringLiteral("2 jobs · 1 subagent"));
  EXPECT_NE(popover->findChild<QWidget*>(QStringLiteral("background-job-j1")), nullptr);
  auto* expand = popover->findChild<QToolButton*>(QStringLiteral("background-job-expand-j1"));
  ASSERT_NE(expand, nullptr);
  EXPECT_EQ(expand->text(), QStringLiteral("Show all 5 lines"));
  EXPECT_EQ(popover->findChild<QToolButton*>(QStringLiteral("background-job-expand-j2")), nullptr);

  // The list reloads every 3 s while open, and at once when the running-job count changes.
  vs.advance(3.0);
  settleStrip(vs);
  EXPECT_EQ(c.backend->loads, 2);
  // The clock does not move here, so the third load can come only from the changed count.
  c.jobs.set(3);
  settleStrip(vs);
  EXPECT_EQ(c.backend->loads, 3);

  popover->findChild<QPushButton*>(QStringLiteral("background-job-stop-j2"))->click();
  settleStrip(vs);
  EXPECT_EQ(c.backend->killed, std::vector<std::string>{"j2"});
  // The backend still lists j2, so its row remains with the stop button disabled against a second
  // click.
  EXPECT_FALSE(popover->findChild<QPushButton*>(QStringLiteral("background-job-stop-j2"))->isEnabled());
  c.backend->current.pop_back();
  // Half a second is short of the 3 s reload, so the row can vanish only if stopping a job brings
  // a reload of its own.
  vs.advance(0.5);
  settleStrip(vs);
  EXPECT_EQ(popover->findChild<QWidget*>(QStringLiteral("background-job-j2")), nullptr);

  // Opening a subagent is also expected to close the popover.
  popover->findChild<QPushButton*>(QStringLiteral("running-subagent-s1"))->click();
  settleStrip(vs);
  EXPECT_EQ(c.backend->opened, std::vector<std::string>{"s1"});
  EXPECT_FALSE(popover->isVisible());
  // findChild finds hidden widgets too, so null shows that the idle subagent got no button, not
  // merely that the popover is closed.
  EXPECT_EQ(popover->findChild<QPushButton*>(QStringLiteral("running-subagent-s2")), nullptr);
}

TEST(ActivityStripWidgetTest, NothingRunningSaysSo) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  StripConversation c;
  // Built directly, without a strip, as the strip shows no work button when nothing runs.
  RunningWorkPopover popover(c.source(), {});
  popover.show();
  settleStrip(vs);
  auto* nothing = popover.findChild<QLabel*>(QStringLiteral("running-work-nothing"));
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(nothing->text(), QStringLiteral("Nothing is running."));
  // The message has a label of its own, and the summary stays empty instead of reading "0 jobs".
  EXPECT_EQ(popover.summary()->text(), QString());
}

}  // namespace
