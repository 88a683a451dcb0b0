// The live-call views in the fixture app, on a fixture call from start to hang-up: a header like the VM screen's
// (a bar with the call button, the pill slot and the strip slot over the app's one controller) shows the
// connecting strip grown out of the button, the live strip with levels and transcript, the panel's log, the pill
// seen from another chat, the switch confirmation and the error row with Retry; the feed shows the chat and VM
// badges. Pictures light and dark.

#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "Platform/Cancellation.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/LiveCall/LiveCallController.h"
#include "App/LiveCall/Views/LiveCallPanel.h"
#include "App/LiveCall/Views/LiveCallPill.h"
#include "App/LiveCall/Views/LiveCallStrip.h"
#include "App/LiveCall/Views/LiveCallToolbar.h"
#include "App/Look/AppStyle.h"
#include "App/Services/AppServices.h"
#include "App/UITest/UITestDriver.h"
#include "App/VM/Detail/VMDetailView.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using Phase = orvek::LiveCallController::Phase;

// A header as the VM screen builds it: the bar with the call button, then the pill slot, the strip slot and the
// chat below.
struct CallHeader {
  QWidget window;
  QWidget* header = nullptr;
  orvek::LiveCallToolbarButton* button = nullptr;
  orvek::LiveCallStripSlot* strip = nullptr;
  orvek::LiveCallPillSlot* pill = nullptr;
  orvek::LiveCallMorphGeometry geometry;
  std::optional<orvek::LiveCallRequest> request;

  explicit CallHeader(orvek::LiveCallController* call, orvek::LiveCallRequest chat) : request(std::move(chat)) {
    window.setObjectName(QStringLiteral("live-call-host"));
    window.resize(760, 560);
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header = new QWidget(&window);
    header->setObjectName(QStringLiteral("live-call-header"));
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(0, 0, 0, 0);
    headerColumn->setSpacing(0);
    auto* bar = new QWidget(header);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 6, 12, 6);
    auto* title = new QLabel(QString::fromStdString(request->target.vmName + " \u2014 " + request->target.title), bar);
    barRow->addWidget(title);
    barRow->addStretch(1);
    button = new orvek::LiveCallToolbarButton(call, [this] { return request; }, bar);
    barRow->addWidget(button);
    headerColumn->addWidget(bar);
    pill = new orvek::LiveCallPillSlot(call, header);
    headerColumn->addWidget(pill);
    strip = new orvek::LiveCallStripSlot(
        {call, request->target.vmName, request->target.conversationID, &geometry, header, [] { return false; }}, header);
    headerColumn->addWidget(strip);
    column->addWidget(header);
    auto* chatArea = new QLabel(QStringLiteral("Chat"), &window);
    chatArea->setAlignment(Qt::AlignCenter);
    chatArea->setAutoFillBackground(true);
    column->addWidget(chatArea, 1);
    window.show();
    button->trackFrame(&geometry, header);
  }
  // Shows another chat of the VM (the call stays where it is).
  void showChat(orvek::LiveCallController* call, const std::string& conversationID, const std::string& title) {
    request->target.conversationID = conversationID;
    request->target.title = title;
    strip->setChat(request->target.vmName, conversationID);
    button->refresh();
    call->visibleChat.set(orvek::LiveVisibleChat{request->target.vmName, conversationID});
  }
};

// The launch arguments fixture mode reads turn live calls on while it lives.
struct LiveCallsLaunchArguments {
  LiveCallsLaunchArguments() {
    orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestLiveCalls"});
  }
  ~LiveCallsLaunchArguments() { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }
  LiveCallsLaunchArguments(const LiveCallsLaunchArguments&) = delete;
  LiveCallsLaunchArguments& operator=(const LiveCallsLaunchArguments&) = delete;
};

// The VM screen the window shows for `vm`, if any.
orvek::VMDetailView* visibleVMScreen(orvek::uitest::UITestDriver& app, const std::string& vm) {
  for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
    if (view->isVisible() && view->model().vmName() == vm) return view;
  }
  return nullptr;
}

// Opens `target` from the feed and clicks the call button of its VM screen once it can be pressed; false when it
// never could.
[[nodiscard]] bool pressCallButton(orvek::uitest::UITestDriver& app, orvek::HomeFeedView& feed,
                                   const orvek::OpenedVMTarget& target) {
  feed.model().openTarget(target);
  orvek::LiveCallToolbarButton* button = nullptr;
  if (!app.waitUntil([&] {
        auto* shown = visibleVMScreen(app, target.vmName);
        button = shown ? shown->findChild<orvek::LiveCallToolbarButton*>() : nullptr;
        return button && button->isVisible() && button->isEnabled();
      })) {
    return false;
  }
  QTest::mouseClick(button, Qt::LeftButton);
  return true;
}

class LiveCallUITest : public ::testing::Test {
 protected:
  void TearDown() override { orvek::uitest::appServices().defaults().removeObject(orvek::kColorSchemeKey); }

  static void scheme(orvek::uitest::UITestDriver& app, bool dark) {
    orvek::uitest::appServices().defaults().set(orvek::kColorSchemeKey, std::string(dark ? "dark" : "light"));
    app.settle();
  }
  // Light and dark pictures of a widget (its own window when it is not in the main window).
  static void pictures(orvek::uitest::UITestDriver& app, const std::string& name, const QString& objectName) {
    for (const bool dark : {false, true}) {
      scheme(app, dark);
      app.savePicture(name + (dark ? "-dark" : ""), objectName);
    }
    scheme(app, false);
  }
  static orvek::LiveCallRequest alphaChat(const std::string& conversationID, const std::string& title) {
    const auto& env = orvek::uitest::fixtureEnv();
    return orvek::LiveCallRequest{
        orvek::LiveCallTarget{"uitest-fixture-account", env.alphaVMName(),
                              orvek::UITestFixtureData::drevanURL(env, env.alphaVMName()), conversationID, title,
                              "\U0001F680"},
        std::nullopt, {}};
  }

  orvek::uitest::FixtureLaunch launch_;
};

}  // namespace

TEST_F(LiveCallUITest, AFixtureCallFromStartToHangUp) {
  orvek::uitest::UITestDriver app({"-UITestLiveCalls"});
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  orvek::LiveCallController* call = orvek::uitest::appServices().voice.liveCall.get();
  ASSERT_NE(call, nullptr);
  CallHeader host(call, alphaChat("conv-alpha-1", "Fix the login flow"));
  host.showChat(call, "conv-alpha-1", "Fix the login flow");
  app.settle();
  ASSERT_TRUE(host.geometry.buttonFrame.peek().has_value());  // the button reported its frame
  EXPECT_EQ(host.button->toolTip(), QStringLiteral("Start Voice Call (\u2303\u2318L)"));
  pictures(app, "live-call-button", QStringLiteral("live-call-header"));

  // Start: the strip grows out of the button while connecting (the request's preparation takes a second, as the
  // creation of a new chat's conversation does).
  host.request->prepare = []() -> QCoro::Task<std::string> {
    co_await platform::sleep(platform::seconds(1));
    co_return std::string("conv-alpha-1");
  };
  QTest::mouseClick(host.button, Qt::LeftButton);
  ASSERT_EQ(call->phase.peek(), Phase::connecting);
  app.settle();
  ASSERT_NE(host.strip->strip(), nullptr);
  EXPECT_TRUE(host.button->isPlaceholder());
  // Midway the background stands between the button and the strip's place, drawn over the bar by the overlay.
  ASSERT_TRUE(app.waitUntil([&] { return host.strip->strip()->morph().progress < 0.5; }, platform::seconds(1),
                            platform::seconds(0.02)));
  EXPECT_GT(host.strip->strip()->morph().progress, 0.0);
  // The button gives way to its placeholder as the strip comes out of it.
  EXPECT_GT(host.button->drawnOpacity(), 0.0);
  EXPECT_LT(host.button->drawnOpacity(), 1.0);
  pictures(app, "live-call-strip-morph", QStringLiteral("live-call-header"));
  ASSERT_TRUE(app.waitUntil([&] { return !host.strip->model().animating(); }, platform::seconds(2),
                            platform::seconds(0.02)));
  ASSERT_EQ(call->phase.peek(), Phase::connecting);
  EXPECT_DOUBLE_EQ(host.strip->strip()->morph().progress, 0.0);
  EXPECT_DOUBLE_EQ(host.button->drawnOpacity(), 0.0);  // only the placeholder is left
  EXPECT_EQ(app.find(QStringLiteral("live-call-end"))->accessibleName(), QStringLiteral("Cancel call"));
  pictures(app, "live-call-strip-connecting", QStringLiteral("live-call-header"));

  // Live: levels, the timer and the greeting in the transcript.
  ASSERT_TRUE(app.waitUntil([&] { return call->phase.peek() == Phase::live && !call->transcript.peek().empty(); }))
      << call->error.peek().value_or("");
  ASSERT_TRUE(app.click(QStringLiteral("live-call-expand")));
  ASSERT_TRUE(app.waitUntil([&] { return call->transcript.peek().size() >= 2; }));
  app.settle();
  ASSERT_NE(host.strip->strip()->panel(), nullptr);
  EXPECT_GE(host.strip->strip()->panel()->transcript()->rowCount(), 2);
  EXPECT_TRUE(app.find(QStringLiteral("live-call-mute"))->isVisible());
  EXPECT_TRUE(app.find(QStringLiteral("live-call-timer"))->isVisible());
  pictures(app, "live-call-strip-live", QStringLiteral("live-call-header"));

  // Muted: the button and the status turn orange.
  ASSERT_TRUE(app.click(QStringLiteral("live-call-mute")));
  app.settle();
  EXPECT_TRUE(call->muted.peek());

  // The panel's log.
  ASSERT_TRUE(app.click(QStringLiteral("live-call-panel-log")));
  app.settle();
  EXPECT_TRUE(host.strip->strip()->panel()->showingLog());
  EXPECT_TRUE(app.find(QStringLiteral("live-call-log-share"))->isVisible());
  pictures(app, "live-call-panel-log", QStringLiteral("live-call-header"));

  // The feed shows the badges of the call's chat and VM.
  auto* sidebar = app.find<orvek::HomeFeedSidebarView>(QStringLiteral("home-sidebar"));
  ASSERT_NE(sidebar, nullptr);
  auto& delegate = sidebar->list()->delegate();
  ASSERT_TRUE(delegate.chatOnCall && delegate.vmOnCall);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  EXPECT_TRUE(delegate.chatOnCall(alpha, "conv-alpha-1"));
  EXPECT_FALSE(delegate.chatOnCall(alpha, "conv-alpha-2"));
  EXPECT_TRUE(delegate.vmOnCall(alpha));
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-vms")));
  app.settle();
  {
    orvek::FeedRow row;
    const auto& items = sidebar->list()->listModel().content().items();
    const auto vm = std::find_if(items.begin(), items.end(), [&](const auto& i) {
      return i.asVM() && i.asVM()->vmName == alpha;
    });
    ASSERT_NE(vm, items.end());
    row.item = *vm;
    orvek::FeedRowStyle style;
    style.vmOnCall = delegate.vmOnCall;
    const auto layout = orvek::FeedRowPainter::layout(row, QRectF(0, 0, 320, 48), style);
    const auto* badge = layout.find("live-call-vm-badge-" + alpha);
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->accessibilityText, "A chat on this VM is on a call");
  }
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(std::string("live-call-feed-vm-badge") + (dark ? "-dark" : ""));
  }
  ASSERT_TRUE(app.click(QStringLiteral("home-mode-conversations")));
  ASSERT_TRUE(app.waitUntil([&] { return app.find(QStringLiteral("live-call-badge-conv-alpha-1")) != nullptr; }));
  app.settle();
  EXPECT_TRUE(app.find(QStringLiteral("live-call-badge-conv-alpha-1"))->isVisible());
  for (const bool dark : {false, true}) {
    scheme(app, dark);
    app.savePicture(std::string("live-call-feed-chat-badge") + (dark ? "-dark" : ""));
  }
  scheme(app, false);

  // Another chat of the VM on screen: the strip shrinks into the button and the pill shows the call.
  host.showChat(call, "conv-alpha-2", "Tidy the settings screen");
  app.settle();
  // Midway the button comes back as the strip shrinks into it.
  ASSERT_TRUE(app.waitUntil([&] { return host.strip->strip() && host.strip->strip()->morph().progress > 0.4; },
                            platform::seconds(1), platform::seconds(0.02)));
  EXPECT_FALSE(host.button->isPlaceholder());
  EXPECT_GT(host.button->drawnOpacity(), 0.0);
  EXPECT_LT(host.button->drawnOpacity(), 1.0);
  pictures(app, "live-call-strip-collapse", QStringLiteral("live-call-header"));
  ASSERT_TRUE(app.waitUntil([&] { return host.strip->strip() == nullptr && host.pill->pill() != nullptr; },
                            platform::seconds(2), platform::seconds(0.02)));
  EXPECT_EQ(host.button->toolTip(), QStringLiteral("Move Call Here (\u2303\u2318L)"));
  EXPECT_TRUE(app.find(QStringLiteral("live-call-pill"))
                  ->accessibleName()
                  .startsWith(QStringLiteral("Call in Fix the login flow on ")));
  EXPECT_DOUBLE_EQ(host.button->drawnOpacity(), 1.0);
  pictures(app, "live-call-pill", QStringLiteral("live-call-header"));

  // Moving the call here asks first; Cancel keeps it.
  const auto id = call->callID();
  QTest::mouseClick(host.button, Qt::LeftButton);
  ASSERT_TRUE(app.waitUntil([&] { return app.find(QStringLiteral("live-call-switch")) != nullptr; }));
  auto* box = app.find<QMessageBox>(QStringLiteral("live-call-switch"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("You're on a call in Fix the login flow. Only one call runs at a time."));
  pictures(app, "live-call-switch", QStringLiteral("live-call-switch"));
  ASSERT_TRUE(app.click(QStringLiteral("live-call-switch-cancel")));
  app.settle();
  EXPECT_EQ(call->callID(), id);
  EXPECT_FALSE(call->switchRequest.peek().has_value());

  // The pill's end button hangs up: the pill and the badges go.
  ASSERT_TRUE(app.click(QStringLiteral("live-call-pill-end")));
  ASSERT_TRUE(app.waitUntil([&] { return call->phase.peek() == Phase::idle && host.pill->pill() == nullptr; }));
  EXPECT_FALSE(delegate.vmOnCall(alpha));

  // A failed call in the chat on screen: the error row with Retry and Dismiss, and a red border.
  host.showChat(call, "conv-alpha-1", "Fix the login flow");
  call->target.set(host.request->target);
  call->error.set(std::string(orvek::LiveCallController::lostConnectionText));
  app.settle();
  ASSERT_TRUE(call->target.peek().has_value());
  ASSERT_TRUE(call->error.peek().has_value());
  EXPECT_TRUE(host.strip->model().isCallHere());
  ASSERT_TRUE(app.waitUntil([&] { return host.strip->strip() != nullptr && !host.strip->model().animating(); },
                            platform::seconds(2), platform::seconds(0.02)));
  EXPECT_TRUE(app.find(QStringLiteral("live-call-retry"))->isVisible());
  pictures(app, "live-call-error-row", QStringLiteral("live-call-header"));
  ASSERT_TRUE(app.click(QStringLiteral("live-call-retry")));
  EXPECT_NE(call->phase.peek(), Phase::idle);  // retried the last request
  ASSERT_TRUE(app.waitUntil([&] { return call->phase.peek() == Phase::live; }));
  call->hangUp();
  ASSERT_TRUE(app.waitUntil([&] { return host.strip->strip() == nullptr; }, platform::seconds(2),
                            platform::seconds(0.02)));
}

// The VM screen's own header: its bar's call button gives way to the strip growing out of it, and comes back as the
// strip shrinks into it when the call ends.
TEST_F(LiveCallUITest, TheVMScreensCallButtonGivesWayToTheStripAndComesBack) {
  // The fixture agent says it supports calls, so the screen's bar gives the call button its place.
  const LiveCallsLaunchArguments arguments;
  orvek::uitest::UITestDriver app({"-UITestLiveCalls"});
  app.window().resize(1200, 800);
  ASSERT_NE(homefeedui::loadedFeed(app), nullptr);
  orvek::LiveCallController* call = orvek::uitest::appServices().voice.liveCall.get();
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(homefeedui::openFirstConversationRow(app));
  orvek::VMDetailView* screen = nullptr;
  orvek::LiveCallToolbarButton* button = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    for (auto* view : app.window().findChildren<orvek::VMDetailView*>()) {
      if (view->isVisible()) screen = view;
    }
    button = screen ? screen->findChild<orvek::LiveCallToolbarButton*>() : nullptr;
    return button && button->isVisible() && button->isEnabled();
  }));
  auto* slot = screen->findChild<orvek::LiveCallStripSlot*>();
  ASSERT_NE(slot, nullptr);
  EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
  pictures(app, "live-call-vm-screen-button", QStringLiteral("vm-detail-top-column"));

  // Start: the placeholder takes the button's place at once; midway the button is half gone.
  QTest::mouseClick(button, Qt::LeftButton);
  app.settle();
  ASSERT_NE(call->phase.peek(), Phase::idle);
  EXPECT_TRUE(button->isPlaceholder());
  EXPECT_FALSE(button->isEnabled());
  ASSERT_TRUE(app.waitUntil([&] { return slot->strip() && button->drawnOpacity() < 0.6; }, platform::seconds(1),
                            platform::seconds(0.02)));
  EXPECT_GT(button->drawnOpacity(), 0.0);
  EXPECT_GT(slot->strip()->morph().progress, 0.0);
  pictures(app, "live-call-vm-screen-growing", QStringLiteral("vm-detail-top-column"));
  ASSERT_TRUE(app.waitUntil([&] { return !slot->model().animating() && !button->swap().animating(); },
                            platform::seconds(2), platform::seconds(0.02)));
  EXPECT_DOUBLE_EQ(button->drawnOpacity(), 0.0);
  EXPECT_DOUBLE_EQ(slot->strip()->morph().progress, 0.0);
  pictures(app, "live-call-vm-screen-strip", QStringLiteral("vm-detail-top-column"));

  // Hang up: the button takes clicks at once and comes back as the strip shrinks into it.
  call->hangUp();
  app.settle();
  EXPECT_FALSE(button->isPlaceholder());
  ASSERT_TRUE(app.waitUntil([&] { return slot->strip() && button->drawnOpacity() > 0.3; }, platform::seconds(1),
                            platform::seconds(0.02)));
  EXPECT_LT(button->drawnOpacity(), 1.0);
  pictures(app, "live-call-vm-screen-shrinking", QStringLiteral("vm-detail-top-column"));
  ASSERT_TRUE(app.waitUntil([&] { return slot->strip() == nullptr && !button->swap().animating(); },
                            platform::seconds(2), platform::seconds(0.02)));
  EXPECT_DOUBLE_EQ(button->drawnOpacity(), 1.0);
  EXPECT_TRUE(button->isEnabled());
  EXPECT_EQ(slot->height(), 0);
}

// A VM screen opened while a call runs in its chat builds its call strip at once: the strip is placed only once it
// stands in the screen's top column, and shows there.
TEST_F(LiveCallUITest, AVMScreenOpenedDuringACallInItsChatShowsTheStrip) {
  const LiveCallsLaunchArguments arguments;
  orvek::uitest::UITestDriver app({"-UITestLiveCalls", "1"});
  app.window().resize(1200, 800);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  orvek::LiveCallController* call = orvek::uitest::appServices().voice.liveCall.get();
  ASSERT_NE(call, nullptr);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  orvek::OpenedVMTarget target{alpha};
  target.conversationID = "conv-alpha-1";
  ASSERT_TRUE(pressCallButton(app, *feed, target));
  ASSERT_TRUE(app.waitUntil([&] { return call->phase.peek() == Phase::live; }, platform::seconds(30)));

  // Away to another VM and back to the call's chat: the screen is built again, with the call running.
  feed->model().openTarget(orvek::OpenedVMTarget{beta});
  ASSERT_TRUE(app.waitUntil([&] { return visibleVMScreen(app, beta) != nullptr; }));
  feed->model().openTarget(target);
  orvek::VMDetailView* screen = nullptr;
  orvek::LiveCallStripSlot* slot = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    screen = visibleVMScreen(app, alpha);
    slot = screen ? screen->findChild<orvek::LiveCallStripSlot*>() : nullptr;
    return slot && slot->strip() && slot->strip()->isVisible();
  }));
  app.settle();
  // The strip stands in the slot, in the screen's top column, below the bar.
  QWidget* column = screen->topColumn();
  EXPECT_TRUE(column->isAncestorOf(slot->strip()));
  const QRect stripInColumn(slot->strip()->mapTo(column, QPoint(0, 0)), slot->strip()->size());
  EXPECT_TRUE(column->rect().contains(stripInColumn)) << stripInColumn.x() << "," << stripInColumn.y();
  EXPECT_GE(stripInColumn.top(), screen->bar()->geometry().bottom());
  EXPECT_GT(slot->height(), 0);
  pictures(app, "live-call-vm-screen-reopened", QStringLiteral("vm-detail-top-column"));
  call->hangUp();
  app.settle();
}

// In the app's VM screen: the strip's status symbol runs its variable-colour effect exactly while the status is an
// animated one, and the strip stands on its glass; seen from another VM, the pill does too. Pictures at 900 × 700
// and 1920 × 1080, light and dark.
TEST_F(LiveCallUITest, TheStripAndThePillDrawTheirSymbolEffectAndGlassInTheVMScreen) {
  const LiveCallsLaunchArguments arguments;
  orvek::uitest::UITestDriver app({"-UITestLiveCalls", "1"});
  app.window().resize(900, 700);
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  orvek::LiveCallController* call = orvek::uitest::appServices().voice.liveCall.get();
  ASSERT_NE(call, nullptr);
  const std::string alpha = orvek::uitest::fixtureEnv().alphaVMName();
  const std::string beta = orvek::uitest::fixtureEnv().betaVMName();
  orvek::OpenedVMTarget target{alpha};
  target.conversationID = "conv-alpha-1";
  ASSERT_TRUE(pressCallButton(app, *feed, target));
  orvek::LiveCallStripSlot* slot = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    auto* screen = visibleVMScreen(app, alpha);
    slot = screen ? screen->findChild<orvek::LiveCallStripSlot*>() : nullptr;
    return slot && slot->strip() && slot->strip()->isVisible();
  }));
  const auto effectFollowsTheStatus = [](orvek::LiveStatusDot* dot) {
    return dot->pulsing() == orvek::liveStatusLook(dot->status()).animated;
  };
  orvek::LiveStatusDot* dot = slot->strip()->statusButton()->dot();
  EXPECT_TRUE(effectFollowsTheStatus(dot));
  ASSERT_TRUE(app.waitUntil([&] { return call->phase.peek() == Phase::live; }, platform::seconds(30)));
  ASSERT_TRUE(app.waitUntil([&] { return !slot->model().animating(); }, platform::seconds(2), platform::seconds(0.02)));
  app.settle();
  EXPECT_TRUE(effectFollowsTheStatus(dot));
  ASSERT_TRUE(app.waitUntil([&] { return slot->strip()->glass().hasBackdrop(); }));
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    app.settle();
    pictures(app, "live-call-vm-strip-" + std::to_string(size.width()), QString());
  }

  // Another VM's screen: the call's pill on its glass, its symbol following the status as well.
  app.window().resize(900, 700);
  feed->model().openTarget(orvek::OpenedVMTarget{beta});
  orvek::LiveCallPill* pill = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    auto* screen = visibleVMScreen(app, beta);
    auto* pills = screen ? screen->findChild<orvek::LiveCallPillSlot*>() : nullptr;
    pill = pills ? pills->pill() : nullptr;
    return pill && pill->isVisible() && pill->glass().hasBackdrop() && pills->reveal() == 1.0;
  }));
  EXPECT_TRUE(effectFollowsTheStatus(pill->dot()));
  for (const QSize size : {QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    app.settle();
    pictures(app, "live-call-vm-pill-" + std::to_string(size.width()), QString());
  }
  call->hangUp();
  app.settle();
}
