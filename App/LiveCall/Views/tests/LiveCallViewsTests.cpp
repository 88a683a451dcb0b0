// The live-call widgets on the offscreen platform, wired by object name to a controller on the virtual clock: the
// strip's rows by phase (connecting, live, muted, error line, error row with Retry and Dismiss, the panel), the
// panel's modes and share control, the pill's buttons and body, the toolbar button's wording, click and placeholder,
// the switch confirmation, the meter's timeline and the slot's morph with its overlay.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <fstream>
#include <functional>

#include "App/LiveCall/Views/LiveCallPanel.h"
#include "App/LiveCall/Views/LiveCallPill.h"
#include "App/LiveCall/Views/LiveCallStrip.h"
#include "App/LiveCall/Views/LiveCallToolbar.h"
#include "App/LiveCall/Views/LiveCallWidgets.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/PlantedFiles.h"
#include "TestSupport/TempDir.h"
#include "../../tests/WaitingLiveCallTransport.h"

using namespace orvek;
using platform::seconds;
using Phase = LiveCallController::Phase;

namespace {

class LiveCallViewsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LiveCallController::Environment env;
    env.notifications = &center;
    env.log = std::make_unique<LiveCallLog>(std::filesystem::path(dir.path()) / "live-calls", nullptr, vs);
    env.scheduler = &vs;
    env.makeTransport = [] { return std::make_shared<livecalltest::WaitingTransport>(); };
    // The account's session never comes within a test: a started call stays connecting.
    env.session = [](std::string) -> QCoro::Task<std::optional<LiveCallController::Account>> {
      co_await platform::sleep(seconds(3600));
      co_return std::nullopt;
    };
    call = std::make_shared<LiveCallController>(std::move(env));
    call->setAuthorized(true);
    host = std::make_unique<QWidget>();
    host->resize(600, 400);
    layout = new QVBoxLayout(host.get());
  }
  void TearDown() override {
    host.reset();
    call->hangUp();
    vs.runUntilIdle();
    call.reset();
    vs.runUntilIdle();
  }
  // Lets renders run (they follow changes one main-queue turn later).
  void settle() {
    for (int i = 0; i < 4; ++i) {
      vs.runUntilIdle();
      QCoreApplication::processEvents();
    }
  }
  static LiveCallTarget target(std::string vm = "vm1", std::string conv = "c1", std::string title = "Fix the tests") {
    return LiveCallTarget{"acct", std::move(vm), "https://vm1.example", std::move(conv), std::move(title), ""};
  }
  void state(Phase phase, std::optional<std::string> error = {}) {
    call->target.set(target());
    call->error.set(std::move(error));
    call->phase.set(phase);
    settle();
  }
  template <typename T = QWidget>
  T* find(const char* name) const {
    return host->findChild<T*>(QString::fromUtf8(name));
  }
  bool shown(const char* name) const {
    auto* w = find(name);
    return w && w->isVisibleTo(host.get());
  }

  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir dir;
  platform::NotificationCenter center;
  std::shared_ptr<LiveCallController> call;
  std::unique_ptr<QWidget> host;
  QVBoxLayout* layout = nullptr;
};

}  // namespace

TEST_F(LiveCallViewsTest, TheStripFollowsThePhase) {
  auto* strip = new LiveCallStrip(*call, {}, host.get());
  layout->addWidget(strip);
  host->show();
  state(Phase::connecting);
  EXPECT_EQ(find<QLabel>("live-call-status")->text(), QStringLiteral("Connecting\u2026"));
  EXPECT_FALSE(shown("live-call-mute"));
  EXPECT_EQ(strip->endButton()->accessibleName(), QStringLiteral("Cancel call"));
  EXPECT_EQ(strip->endButton()->look().symbol, "xmark");
  EXPECT_FALSE(shown("live-call-timer"));  // no timer before the call starts

  call->startedAt.set(vs.now());
  call->phase.set(Phase::live);
  call->muted.set(true);
  settle();
  EXPECT_TRUE(shown("live-call-mute"));
  EXPECT_EQ(strip->muteButton()->look().symbol, "mic.slash.fill");
  EXPECT_EQ(strip->muteButton()->accessibleName(), QStringLiteral("Unmute"));
  EXPECT_EQ(strip->endButton()->accessibleName(), QStringLiteral("End call"));
  EXPECT_EQ(find<QLabel>("live-call-status")->text(), QStringLiteral("Muted"));
  EXPECT_TRUE(shown("live-call-timer"));
  vs.advance(seconds(65));
  settle();
  EXPECT_EQ(find<LiveTimerLabel>("live-call-timer")->text(), QStringLiteral("1:05"));  // counts by itself

  // An error while live: the line under the row, not the error row.
  call->error.set("agent error");
  settle();
  ASSERT_NE(find<QLabel>("live-call-error"), nullptr);
  EXPECT_EQ(find<QLabel>("live-call-error")->text(), QStringLiteral("agent error"));
  EXPECT_FALSE(shown("live-call-retry"));

  // The status button opens the panel, with its hint and icon switching.
  EXPECT_EQ(strip->statusButton()->accessibleDescription(), QStringLiteral("Shows the transcript and call log"));
  QTest::mouseClick(find("live-call-expand"), Qt::LeftButton);
  settle();
  EXPECT_TRUE(call->transcriptExpanded.peek());
  EXPECT_NE(strip->panel(), nullptr);
  EXPECT_EQ(strip->statusButton()->accessibleDescription(), QStringLiteral("Hides the transcript"));

  QTest::mouseClick(find("live-call-end"), Qt::LeftButton);
  settle();
  EXPECT_EQ(call->phase.peek(), Phase::idle);
}

TEST_F(LiveCallViewsTest, TheErrorRowRetriesAndDismisses) {
  auto* strip = new LiveCallStrip(*call, {}, host.get());
  layout->addWidget(strip);
  host->show();
  state(Phase::idle, std::string("The call lost its connection. Try calling again."));
  EXPECT_TRUE(shown("live-call-retry"));
  EXPECT_TRUE(shown("live-call-dismiss"));
  EXPECT_EQ(find<QLabel>("live-call-error")->text(), QStringLiteral("The call lost its connection. Try calling again."));
  QTest::mouseClick(find("live-call-retry"), Qt::LeftButton);  // no last request: nothing
  settle();
  EXPECT_EQ(call->phase.peek(), Phase::idle);
  QTest::mouseClick(find("live-call-dismiss"), Qt::LeftButton);
  settle();
  EXPECT_EQ(call->error.peek(), std::nullopt);
  EXPECT_EQ(call->target.peek(), std::nullopt);
  (void)strip;
}

TEST_F(LiveCallViewsTest, ThePanelSwitchesBetweenTranscriptAndLogAndSharesTheFile) {
  auto* panel = new LiveCallPanel(*call, host.get());
  layout->addWidget(panel);
  host->show();
  settle();
  EXPECT_FALSE(panel->showingLog());
  EXPECT_EQ(panel->transcript()->rowCount(), 1);  // the placeholder
  EXPECT_FALSE(shown("live-call-log-share"));     // no file yet
  call->transcript.set({{1, true, "  Please run the tests. "}, {2, false, "On it."}});
  settle();
  EXPECT_EQ(panel->transcript()->rowCount(), 2);
  EXPECT_EQ(LiveCallTranscript::rowHTML({1, true, "  Please run the tests. "}),
            QStringLiteral("<b>You: </b>Please run the tests."));
  QTest::mouseClick(find("live-call-panel-log"), Qt::LeftButton);
  call->start(LiveCallRequest{target(), std::nullopt, {}});  // begins the log's file
  call->log().waitForFileWork();
  settle();
  EXPECT_TRUE(panel->showingLog());
  EXPECT_TRUE(shown("live-call-log-share"));
  EXPECT_FALSE(find<QPlainTextEdit>("live-call-log")->toPlainText().isEmpty());
  const auto copy = std::filesystem::path(dir.path()) / "copy.log";
  EXPECT_EQ(LiveCallLogShareButton::saveCopy(call->log(), copy), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(copy));
  const auto failure = LiveCallLogShareButton::saveCopy(call->log(), std::filesystem::path(dir.path()) / "no" / "x");
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("could not be saved"), std::string::npos);

  // A link or a hard link planted in the log's place is not followed: nothing of what it points at is copied out.
  const auto secret = std::filesystem::path(dir.writeFile("elsewhere/secret", "PRIVATE"));
  const auto planted = std::filesystem::path(dir.path()) / "planted.log";
  ASSERT_TRUE(testsupport::plantLink(*call->log().fileURL.peek(), secret));
  EXPECT_EQ(LiveCallLogShareButton::saveCopy(call->log(), planted),
            "The call log could not be read: it is a symbolic link.");
  EXPECT_FALSE(std::filesystem::exists(planted));
  ASSERT_TRUE(testsupport::plantHardLink(*call->log().fileURL.peek(), secret));
  EXPECT_EQ(LiveCallLogShareButton::saveCopy(call->log(), planted),
            "The call log could not be read: it has another name (a hard link).");
  EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST_F(LiveCallViewsTest, TheLogListFollowsAppendsAndRollOffWithoutStartingOver) {
  LiveCallLogLines list;
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) lines.push_back("line " + std::to_string(i));
  list.setLines(lines);
  EXPECT_EQ(list.text()->document()->blockCount(), 400);
  EXPECT_EQ(list.scrolls(), 1);  // to the newest line when it comes
  list.text()->selectAll();
  // The 401st line drops the oldest: the text follows with the same two edits.
  lines.erase(lines.begin());
  lines.push_back("line 400");
  list.setLines(lines);
  EXPECT_EQ(list.text()->document()->blockCount(), 400);
  EXPECT_EQ(list.text()->document()->firstBlock().text(), QStringLiteral("line 1"));
  EXPECT_EQ(list.text()->document()->lastBlock().text(), QStringLiteral("line 400"));
  EXPECT_EQ(list.scrolls(), 2);
  // A new call's log starts over.
  list.setLines({"first of the next call"});
  EXPECT_EQ(list.text()->toPlainText(), QStringLiteral("first of the next call"));
  list.setLines({});
  EXPECT_TRUE(list.text()->toPlainText().isEmpty());
}

TEST_F(LiveCallViewsTest, ThePillShowsForACallInAnotherChat) {
  auto* slot = new LiveCallPillSlot(call.get(), host.get());
  layout->addWidget(slot);
  host->show();
  settle();
  EXPECT_FALSE(slot->isVisibleTo(host.get()));
  call->visibleChat.set(LiveVisibleChat{"vm1", "c2"});
  state(Phase::live);
  ASSERT_NE(slot->pill(), nullptr);
  vs.advance(seconds(0.2));
  EXPECT_GT(slot->reveal(), 0.0);  // sliding in from the top
  EXPECT_LT(slot->reveal(), 1.0);
  vs.advance(seconds(0.3));
  EXPECT_DOUBLE_EQ(slot->reveal(), 1.0);
  EXPECT_GT(slot->height(), 30);
  EXPECT_TRUE(shown("live-call-pill-mute"));
  EXPECT_TRUE(shown("live-call-pill-end"));
  EXPECT_EQ(find("live-call-pill")->accessibleName(), QStringLiteral("Call in Fix the tests on vm1, Listening"));
  std::vector<std::string> posted;
  auto observer = center.addObserver("liveCallOpenRequest", nullptr, platform::DeliveryQueue::postingThread,
                                     [&](const platform::Notification& n) { posted.push_back(n.name); });
  QTest::mouseClick(find("live-call-pill"), Qt::LeftButton);
  EXPECT_EQ(posted.size(), 1u);
  center.removeObserver(observer);

  state(Phase::idle, std::string(""));  // a failed call: retry and dismiss
  EXPECT_TRUE(shown("live-call-pill-retry"));
  EXPECT_FALSE(shown("live-call-pill-mute"));
  QTest::mouseClick(find("live-call-pill-dismiss"), Qt::LeftButton);
  settle();
  EXPECT_NE(slot->pill(), nullptr);  // leaving
  vs.advance(seconds(0.5));
  settle();
  EXPECT_FALSE(slot->isVisibleTo(host.get()));
  EXPECT_EQ(slot->height(), 0);
  EXPECT_EQ(slot->pill(), nullptr);

  LiveCallPillSlot empty(nullptr);  // without a controller: nothing
  EXPECT_EQ(empty.pill(), nullptr);
}

TEST_F(LiveCallViewsTest, TheToolbarButtonStartsOrAsksAndStandsInForTheStrip) {
  std::optional<LiveCallRequest> request = LiveCallRequest{target("vm2", "c9", "Other"), std::nullopt, {}};
  auto* button = new LiveCallToolbarButton(call.get(), [&] { return request; }, host.get());
  layout->addWidget(button);
  auto* confirmation = new LiveCallSwitchConfirmation(call.get(), host.get());
  host->show();
  settle();
  EXPECT_EQ(button->toolTip(), QStringLiteral("Start Voice Call (\u2303\u2318L)"));
  EXPECT_EQ(button->property("shortcutHint").toString(), QStringLiteral("\u2303\u2318L"));
  EXPECT_GE(button->width(), 28);

  call->start(LiveCallRequest{target(), std::nullopt, {}});
  settle();
  EXPECT_EQ(button->toolTip(), QStringLiteral("Move Call Here (\u2303\u2318L)"));
  EXPECT_EQ(button->accessibleName(), QStringLiteral("Move call here"));
  const auto id = call->callID();
  QTest::mouseClick(button, Qt::LeftButton);
  settle();
  EXPECT_EQ(call->callID(), id);  // asks instead of starting
  ASSERT_NE(confirmation->box(), nullptr);
  EXPECT_EQ(confirmation->box()->informativeText(),
            QStringLiteral("You're on a call in Fix the tests. Only one call runs at a time."));
  // Cancel keeps the running call.
  confirmation->box()->findChild<QPushButton*>(QStringLiteral("live-call-switch-cancel"))->click();
  settle();
  EXPECT_FALSE(call->switchRequest.peek().has_value());
  EXPECT_EQ(call->target.peek()->vmName, "vm1");
  // Confirm starts the held request.
  QTest::mouseClick(button, Qt::LeftButton);
  settle();
  ASSERT_NE(confirmation->box(), nullptr);
  confirmation->box()->findChild<QPushButton*>(QStringLiteral("live-call-switch-confirm"))->click();
  settle();
  EXPECT_EQ(call->target.peek()->vmName, "vm2");
  EXPECT_EQ(call->phase.peek(), Phase::connecting);
  // Now the call is in this button's chat: it stands in for the strip and takes no clicks.
  EXPECT_TRUE(button->isPlaceholder());
  EXPECT_FALSE(button->isEnabled());

  LiveCallToolbarButton none(nullptr, [&] { return request; });
  EXPECT_TRUE(none.isHidden());
}

TEST_F(LiveCallViewsTest, TheMeterTicksOnlyWhileThereIsSound) {
  auto* meter = new LiveLevelMeter(vs, 9, host.get());
  layout->addWidget(meter);
  host->show();
  meter->setInputs(LiveCallController::Status::working, {0.5, 0.5});
  vs.advance(seconds(1));
  EXPECT_EQ(meter->ticks(), 0);  // L = 0: paused
  meter->setInputs(LiveCallController::Status::speaking, {0, 0.5});
  vs.advance(seconds(0.8));
  EXPECT_EQ(meter->ticks(), 10);  // every 0.08 s
  meter->setInputs(LiveCallController::Status::muted, {});
  vs.advance(seconds(0.2));  // eases down to 0, then stops
  const int after = meter->ticks();
  vs.advance(seconds(1));
  EXPECT_EQ(meter->ticks(), after);
  EXPECT_FALSE(meter->ticking());
  LiveLevelMeter empty(vs, 0);
  EXPECT_EQ(empty.sizeHint(), QSize(0, 24));
}

TEST_F(LiveCallViewsTest, TheSlotGrowsTheStripOutOfTheButtonWithItsOverlay) {
  LiveCallMorphGeometry geometry;
  LiveCallMorphGeometry::record(QRectF(500, 4, 28, 24), &geometry);
  auto* slot = new LiveCallStripSlot({call.get(), "vm1", std::string("c1"), &geometry, host.get(), [] { return false; }},
                                     host.get());
  layout->addWidget(slot);
  layout->addStretch(1);
  host->show();
  settle();
  EXPECT_EQ(slot->strip(), nullptr);
  EXPECT_EQ(slot->height(), 0);
  state(Phase::connecting);
  ASSERT_NE(slot->strip(), nullptr);
  vs.advance(seconds(0.1));
  settle();
  EXPECT_GT(slot->strip()->morph().progress, 0.0);
  EXPECT_LT(slot->strip()->morph().progress, 1.0);
  vs.advance(seconds(0.5));
  settle();
  EXPECT_DOUBLE_EQ(slot->strip()->morph().progress, 0.0);
  EXPECT_GT(slot->height(), 40);
  call->hangUp();
  settle();
  vs.advance(seconds(0.6));
  settle();
  EXPECT_EQ(slot->strip(), nullptr);
  EXPECT_EQ(slot->height(), 0);
}

// The header as the VM screen builds it: the bar's call button above the strip slot, both over one geometry.
TEST_F(LiveCallViewsTest, ASlotMadeBeforeItIsInPlaceWaitsForItsPlaceToShowTheStrip) {
  // The call is in the slot's chat when the slot is made, before the screen puts it under its header.
  LiveCallMorphGeometry geometry;
  LiveCallMorphGeometry::record(QRectF(500, 4, 28, 24), &geometry);
  state(Phase::live);
  host->show();
  settle();
  auto* slot = new LiveCallStripSlot({call.get(), "vm1", std::string("c1"), &geometry, host.get(), [] { return false; }});
  EXPECT_EQ(slot->strip(), nullptr) << "nothing is drawn before the slot has its place";
  slot->setChat("vm1", std::string("c1"));
  EXPECT_EQ(slot->strip(), nullptr);
  // Put in place: the strip shows, placed inside the header.
  layout->addWidget(slot);
  layout->addStretch(1);
  settle();
  ASSERT_NE(slot->strip(), nullptr);
  vs.advance(seconds(0.6));
  settle();
  EXPECT_TRUE(host->isAncestorOf(slot->strip()));
  EXPECT_TRUE(slot->strip()->isVisible());
  EXPECT_GT(slot->height(), 40);
}

TEST_F(LiveCallViewsTest, TheButtonGivesWayToItsPlaceholderAsTheStripGrowsAndComesBackAsItShrinks) {
  for (const bool reduce : {false, true}) {
    SCOPED_TRACE(reduce ? "reduce motion" : "motion");
    call->hangUp();
    call->target.set(std::nullopt);
    settle();
    auto header = std::make_unique<QWidget>();
    header->resize(600, 200);
    auto* column = new QVBoxLayout(header.get());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    LiveCallMorphGeometry geometry;
    // As the VM screen asks: no request while the call is already in its chat, which it names with setChat.
    const auto request = [this]() -> std::optional<LiveCallRequest> {
      if (call->isInCall("vm1", "c1")) return std::nullopt;
      return LiveCallRequest{target(), std::nullopt, {}};
    };
    const auto reduceMotion = [reduce] { return reduce; };
    auto* button = new LiveCallToolbarButton(call.get(), request, header.get(), reduceMotion);
    button->setChat("vm1", std::string("c1"));
    column->addWidget(button, 0, Qt::AlignRight);
    auto* slot = new LiveCallStripSlot({call.get(), "vm1", std::string("c1"), &geometry, header.get(), reduceMotion},
                                       header.get());
    column->addWidget(slot);
    column->addStretch(1);
    header->show();
    button->trackFrame(&geometry, header.get());
    settle();
    // At rest without a call: the button, drawn in full and taking clicks.
    ASSERT_TRUE(geometry.buttonFrame.peek().has_value());
    EXPECT_FALSE(button->isPlaceholder());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);

    // Start: the placeholder holds the place at once; the button is still drawn in full.
    call->start(LiveCallRequest{target(), std::nullopt, {}});
    settle();
    ASSERT_NE(slot->strip(), nullptr);
    EXPECT_TRUE(button->isPlaceholder());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
    // Middle: the button half gone while the strip comes out of it (or, with reduce motion, fades in in place).
    vs.advance(seconds(0.1));
    settle();
    EXPECT_GT(button->drawnOpacity(), 0.0);
    EXPECT_LT(button->drawnOpacity(), 0.8);
    EXPECT_TRUE(button->graphicsEffect()->isEnabled());
    if (reduce) {
      EXPECT_DOUBLE_EQ(slot->strip()->morph().progress, 0.0);  // nothing moves
    } else {
      EXPECT_GT(slot->strip()->morph().progress, 0.0);
      EXPECT_NEAR(button->drawnOpacity(), slot->strip()->morph().progress, 0.02);
    }
    // End: only the placeholder, the strip in its place.
    vs.advance(seconds(0.4));
    settle();
    EXPECT_DOUBLE_EQ(button->drawnOpacity(), 0.0);
    EXPECT_FALSE(button->graphicsEffect()->isEnabled());
    EXPECT_DOUBLE_EQ(slot->strip()->morph().progress, 0.0);
    const QImage drawn = button->grab().toImage();
    bool blank = true;
    for (int y = 0; y < drawn.height() && blank; ++y) {
      for (int x = 0; x < drawn.width() && blank; ++x) blank = drawn.pixelColor(x, y) == drawn.pixelColor(0, 0);
    }
    EXPECT_TRUE(blank);  // the placeholder draws nothing

    // Hang up: the button takes clicks at once and comes back as the strip shrinks into it.
    call->hangUp();
    settle();
    EXPECT_FALSE(button->isPlaceholder());
    EXPECT_TRUE(button->isEnabled());
    vs.advance(seconds(0.1));
    settle();
    EXPECT_GT(button->drawnOpacity(), 0.0);
    EXPECT_LT(button->drawnOpacity(), 1.0);
    ASSERT_NE(slot->strip(), nullptr);  // still leaving
    vs.advance(seconds(0.4));
    settle();
    EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
    EXPECT_FALSE(button->graphicsEffect()->isEnabled());
    EXPECT_EQ(slot->strip(), nullptr);
    EXPECT_EQ(slot->height(), 0);
  }
}

namespace {

// A backdrop of one strong colour, drawn by the widget itself so that its children keep the app's palette.
class PaintedBackdrop : public QWidget {
 public:
  explicit PaintedBackdrop(QColor colour, QWidget* parent = nullptr) : QWidget(parent), colour_(colour) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), colour_);
  }

 private:
  QColor colour_;
};

// Lets Qt's animation timer run for a while.
bool waitFor(const std::function<bool()>& done) { return QTest::qWaitFor(done, 3000); }

}  // namespace

TEST_F(LiveCallViewsTest, TheStatusSymbolsEffectRunsExactlyForAnimatedStatusesAndStandsStillWithReduceMotion) {
  bool reduce = false;
  auto* strip = new LiveCallStrip(*call, [&] { return reduce; }, host.get());
  layout->addWidget(strip);
  host->show();
  state(Phase::connecting);
  LiveStatusDot* dot = strip->statusButton()->dot();
  ASSERT_NE(dot, nullptr);
  // Connecting is animated: the light sweeps across the symbol.
  EXPECT_TRUE(dot->pulsing());
  EXPECT_TRUE(waitFor([&] { return dot->pulsePhase() > 0.05; }));
  const QImage early = dot->grab().toImage();
  EXPECT_TRUE(waitFor([&] { return dot->pulsePhase() > 0.5; }));
  EXPECT_NE(dot->grab().toImage(), early);  // the symbol is drawn differently as the light moves on

  // Listening is still: the effect stops, and the new symbol replaces the old one with its transition.
  call->phase.set(Phase::live);
  settle();
  ASSERT_EQ(dot->status(), LiveCallController::Status::listening);
  EXPECT_FALSE(dot->pulsing());
  EXPECT_TRUE(dot->replacing());
  EXPECT_TRUE(waitFor([&] { return !dot->replacing(); }));

  // Working is animated again; hidden, nothing runs; shown again, it runs on.
  call->isHandingOff.set(true);
  settle();
  EXPECT_TRUE(dot->pulsing());
  host->hide();
  EXPECT_FALSE(dot->pulsing());
  host->show();
  EXPECT_TRUE(dot->pulsing());

  // With reduce motion on, an animated status draws its symbol still and swaps it without a transition.
  reduce = true;
  call->isHandingOff.set(false);
  settle();
  call->connectionLost.set(true);  // reconnecting: animated
  settle();
  ASSERT_EQ(dot->status(), LiveCallController::Status::reconnecting);
  EXPECT_FALSE(dot->pulsing());
  EXPECT_FALSE(dot->replacing());
}

TEST_F(LiveCallViewsTest, ThePillIsGlassOverWhatLiesBehindIt) {
  const QColor blue(0, 90, 255);
  auto* backdrop = new PaintedBackdrop(blue, host.get());
  layout->addWidget(backdrop);
  auto* column = new QVBoxLayout(backdrop);
  bool reduce = false;
  auto* slot = new LiveCallPillSlot(call.get(), backdrop, [&] { return reduce; });
  column->addWidget(slot);
  column->addStretch(1);
  host->show();
  call->visibleChat.set(LiveVisibleChat{"vm1", "c2"});
  state(Phase::connecting);
  vs.advance(seconds(0.5));
  settle();
  LiveCallPill* pill = slot->pill();
  ASSERT_NE(pill, nullptr);
  ASSERT_TRUE(waitFor([&] { return pill->glass().hasBackdrop(); }));
  // The backdrop is what the pill stands on, blurred: the blue, never the pill's own drawing.
  const QColor under = pill->glass().backdropColor(QPoint(pill->width() / 2, pill->height() / 2));
  EXPECT_GT(under.blue(), 200);
  EXPECT_LT(under.red(), 40);
  // The capsule shows the blue through its tint, at a spot no child covers.
  const QImage drawn = pill->grab().toImage();
  const QColor capsule = drawn.pixelColor(QPoint(6, (pill->height() - 2) / 2) * drawn.devicePixelRatio());
  EXPECT_GT(capsule.blue() - capsule.red(), 30) << capsule.name().toStdString();
  EXPECT_NE(capsule, liveCanvasColor(pill));
  // The pill's status symbol follows reduce motion too.
  EXPECT_TRUE(pill->dot()->pulsing());
  reduce = true;
  pill->setReduceMotion([&] { return reduce; });
  EXPECT_FALSE(pill->dot()->pulsing());
}

TEST_F(LiveCallViewsTest, TheStripsGlassStandsOnTheCanvasTheSlotDrawsBehindIt) {
  auto* slot = new LiveCallStripSlot({call.get(), "vm1", std::string("c1"), nullptr, nullptr, {}}, host.get());
  layout->addWidget(slot);
  layout->addStretch(1);
  host->show();
  call->visibleChat.set(LiveVisibleChat{"vm1", "c1"});
  state(Phase::live);
  vs.advance(seconds(0.5));
  settle();
  LiveCallStrip* strip = slot->strip();
  ASSERT_NE(strip, nullptr);
  ASSERT_TRUE(waitFor([&] { return strip->glass().hasBackdrop(); }));
  const QColor canvas = liveCanvasColor(strip);
  const QColor under = strip->glass().backdropColor(QPoint(strip->width() / 2, strip->height() / 2));
  EXPECT_NEAR(under.red(), canvas.red(), 3);
  EXPECT_NEAR(under.green(), canvas.green(), 3);
  EXPECT_NEAR(under.blue(), canvas.blue(), 3);
  // The strip's background is the canvas under the material's tint, not the bare canvas.
  const QImage drawn = strip->grab().toImage();
  const QColor background = drawn.pixelColor(QPoint(strip->width() / 2, 3) * drawn.devicePixelRatio());
  const QColor tint = liveGlassTint(strip);
  const auto mix = [&](int c, int t) { return t * tint.alphaF() + c * (1 - tint.alphaF()); };
  EXPECT_NEAR(background.red(), mix(canvas.red(), tint.red()), 4);
  EXPECT_NEAR(background.blue(), mix(canvas.blue(), tint.blue()), 4);
}
