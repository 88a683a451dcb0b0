// Journeys through a conversation screen in fixture mode: a turn that ends and one that is stopped, and the
// "/model" command.

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "App/Composer/ComposerRow.h"
#include "App/Composer/ShrinkableWidth.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/Views/Screen/ChannelView.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Look/AppStyle.h"
#include "App/Look/ComposerTextView.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/Transcript/SelectableTextView.h"
#include "Platform/UserDefaults.h"
#include "App/UITest/UITestDriver.h"
#include "FixtureLaunchSupport.h"
#include "HomeFeedUITestSupport.h"

namespace {

using orvek::uitest::UITestDriver;

class ConversationScreenUITest : public ::testing::Test {
 protected:
  orvek::uitest::FixtureLaunch launch_;
};

// Clicks the conversation's row in the sidebar and answers its screen once its composer is built and its
// conversation loaded.
orvek::ChannelView* openConversationScreen(UITestDriver& app, const std::string& conversation) {
  orvek::ChannelView* channel = homefeedui::openComposerChannel(app, conversation);
  if (!channel || !app.waitUntil([&] { return !channel->model()->selection().isLoading().peek(); })) return nullptr;
  return channel;
}

bool shown(QWidget* root, const char* name) {
  auto* widget = root ? root->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
  return widget && widget->isVisible();
}

// What the user reads of the agent's turn: the "Thinking…" line or the stop button in the composer.
bool showsARunningTurn(orvek::ChannelView* channel) {
  return shown(channel, "channel-status-line") || shown(channel, "composer-stop");
}

// Types the text into the composer and presses Return, as the user sends a message.
void sendFromComposer(UITestDriver& app, orvek::ChannelView* channel, const QString& text) {
  auto* field = channel->findChild<orvek::ComposerTextView*>(QStringLiteral("composer"));
  ASSERT_NE(field, nullptr);
  field->setFocus(Qt::MouseFocusReason);
  QTest::keyClicks(field, text);
  app.settle();
  QTest::keyClick(field, Qt::Key_Return);
}

bool transcriptHasText(orvek::ChannelView* channel, const std::string& text) {
  for (const auto& m : channel->model()->transcript().derivation().transcriptMessages().messages) {
    if (m.displayText().find(text) != std::string::npos) return true;
  }
  return false;
}

// A conversation with running background jobs: the echo of a message ends the agent's turn, so "Thinking…" and the
// stop button go, and stay gone when the conversation is opened again; the jobs keep running.
TEST_F(ConversationScreenUITest, TheEchoedReplyEndsTheTurnBesideRunningJobs) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* channel = openConversationScreen(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return channel->model()->sideData().runningBackgroundJobs.peek() == 2; }));
  EXPECT_FALSE(showsARunningTurn(channel));
  sendFromComposer(app, channel, QStringLiteral("Are the pools still adaptive?"));
  ASSERT_TRUE(app.waitUntil([&] { return transcriptHasText(channel, "fixture echo: Are the pools still adaptive?"); }));
  EXPECT_TRUE(app.waitUntil([&] { return !showsARunningTurn(channel); }))
      << "the turn that the reply ended still shows as running";
  EXPECT_FALSE(channel->model()->stream().isWorking().peek());
  app.savePicture("conversation-turn-ended");

  // Away and back: the conversation opens as not working, its jobs still counted.
  ASSERT_NE(openConversationScreen(app, "conv-alpha-1"), nullptr);
  channel = openConversationScreen(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return transcriptHasText(channel, "fixture echo: Are the pools still adaptive?"); }));
  EXPECT_TRUE(app.waitUntil([&] { return !showsARunningTurn(channel); }));
  EXPECT_EQ(channel->model()->sideData().runningBackgroundJobs.peek(), 2);
}

// A held message keeps the turn running until the user stops it: Stop, confirmed, ends the turn for good.
TEST_F(ConversationScreenUITest, StopEndsTheRunningTurn) {
  // The agent holds back its reply to a message that ends in "(hold)".
  orvek::setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"orvek", "-UITestHoldDictatedReply"});
  struct Restore {
    ~Restore() { orvek::setFixtureLaunchArgumentsForTesting(std::nullopt); }
  } restore;
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* channel = openConversationScreen(app, "conv-alpha-2");
  ASSERT_NE(channel, nullptr);
  sendFromComposer(app, channel, QStringLiteral("Wait for the pool numbers (hold)"));
  ASSERT_TRUE(app.waitUntil([&] { return transcriptHasText(channel, "Wait for the pool numbers (hold)"); }));
  ASSERT_TRUE(app.waitUntil([&] { return shown(channel, "composer-stop") && shown(channel, "channel-status-line"); }));

  // Stop, then Stop in the "Stop Drevan?" alert.
  bool confirmed = false;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    if (auto* stop = box->findChild<QAbstractButton*>(QStringLiteral("composer-stop-confirm"))) {
      confirmed = true;
      stop->click();
    }
  });
  answer.start(20);
  ASSERT_TRUE(app.click(QStringLiteral("composer-stop")));
  answer.stop();
  ASSERT_TRUE(confirmed);
  EXPECT_TRUE(app.waitUntil([&] {
    return !channel->model()->delivery().isCancelling.peek() && !channel->model()->stream().isWorking().peek() &&
           !showsARunningTurn(channel);
  })) << "the stopped turn still runs";
  app.savePicture("conversation-turn-stopped");
}

// "/model" with a model the VM offers switches the conversation's model: the agent's note joins the transcript and
// the composer's model label names the new model; one it does not offer is refused with the agent's reason.
TEST_F(ConversationScreenUITest, TheModelCommandSwitchesTheModelOrSaysWhyNot) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto* channel = openConversationScreen(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  sendFromComposer(app, channel, QStringLiteral("/model gpt-4o"));
  EXPECT_TRUE(app.waitUntil([&] { return transcriptHasText(channel, "Now using gpt-4o"); }));
  EXPECT_TRUE(app.waitUntil([&] { return channel->model()->settings().activeModel.peek() == "gpt-4o"; }));
  EXPECT_FALSE(channel->composerRow()->sendError.peek());

  sendFromComposer(app, channel, QStringLiteral("/model gpt-2"));
  EXPECT_TRUE(app.waitUntil([&] {
    const auto error = channel->composerRow()->sendError.peek();
    return error && error->find("Unknown model \"gpt-2\"") != std::string::npos;
  }));
  EXPECT_EQ(channel->model()->settings().activeModel.peek(), "gpt-4o");
  app.savePicture("conversation-model-command-refused");
}

// A reply streams in: at no length does its preview show the markers of a span still open ("4. **Cancel the s"),
// and the spans read bold while they grow.
TEST_F(ConversationScreenUITest, AStreamingReplyNeverShowsTheMarkersOfAnOpenSpan) {
  UITestDriver app;
  app.window().resize(1100, 760);
  auto& defaults = orvek::uitest::appServices().defaults();
  defaults.set("UITest.RichTranscript", true);
  defaults.set("UITestStreamingReply", true);
  struct Restore {
    ~Restore() {
      for (const char* key : {"UITest.RichTranscript", "UITestStreamingReply"}) {
        orvek::uitest::appServices().defaults().removeObject(key);
      }
    }
  } restore;
  auto* feed = homefeedui::loadedFeed(app);
  ASSERT_NE(feed, nullptr);
  ASSERT_TRUE(homefeedui::clickConversationRow(app, feed, "conv-alpha-1"));
  std::vector<std::string> withMarkers;
  bool sawGrowingItem = false;
  std::string last;
  // Every drawn state of the preview, on the virtual clock's steps, until the reply has passed its fourth item.
  EXPECT_TRUE(app.waitUntil([&] {
    auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
    auto* preview = channel ? channel->findChild<QWidget*>(QStringLiteral("streaming-preview")) : nullptr;
    if (!preview || !preview->isVisible()) return false;
    std::string shown;
    for (auto* piece : preview->findChildren<orvek::SelectableTextView*>()) shown += piece->text().toStdString() + "\n";
    if (shown == last) return false;
    last = shown;
    if (shown.find("**") != std::string::npos) withMarkers.push_back(shown.substr(shown.size() > 80 ? shown.size() - 80 : 0));
    if (shown.find("Cancel the s") != std::string::npos && shown.find("Cancel the stale request.") == std::string::npos) {
      sawGrowingItem = true;
      app.savePicture("streaming-reply-open-span");
    }
    return shown.find("Skip empty") != std::string::npos;
  }, platform::seconds(60), platform::seconds(0.02)));
  EXPECT_TRUE(sawGrowingItem) << "the fourth item was never drawn while it grew";
  EXPECT_TRUE(withMarkers.empty()) << withMarkers.size() << " drawn states with markers, e.g. …" << withMarkers.front();
}

}  // namespace

namespace {

// While it lives the fixture serves its rich conversation (running work, queued messages, cards).
struct RichTranscript {
  RichTranscript() { orvek::uitest::appServices().defaults().set("UITest.RichTranscript", true); }
  ~RichTranscript() { orvek::uitest::appServices().defaults().removeObject("UITest.RichTranscript"); }
};

// The composer's bar in a conversation with running work and queued messages: the model label is cut (with "…") only
// when the bar is short of room, also after the window was narrowed and widened again; the chips take their short
// forms only while the bar is short of room.
TEST_F(ConversationScreenUITest, TheComposerBarKeepsRoomForTheModelLabel) {
  UITestDriver app;
  app.window().resize(1920, 1080);
  RichTranscript rich;
  auto* channel = openConversationScreen(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  QToolButton* label = nullptr;
  ASSERT_TRUE(app.waitUntil([&] {
    label = channel->findChild<QToolButton*>(QStringLiteral("composer-model-menu"));
    auto* chip = channel->findChild<QWidget*>(QStringLiteral("composer-queued-chip"));
    return label && label->isVisible() && chip && chip->isVisible() &&
           !channel->model()->settings().availableModels.peek().empty();
  }));
  app.settle();
  auto* full = qobject_cast<orvek::ElidingToolButton*>(label);
  ASSERT_NE(full, nullptr);
  const QString whole = full->fullText();
  ASSERT_TRUE(whole.contains("Claude Sonnet 4.5")) << whole.toStdString();
  auto check = [&](const char* when) {
    SCOPED_TRACE(when);
    app.settle();
    EXPECT_TRUE(app.waitUntil([&] {
      const QString shown = label->text();
      return shown == whole || (shown.endsWith(QChar(0x2026)) && shown.size() > 1);
    })) << "shown \"" << label->text().toStdString() << "\" of \"" << whole.toStdString() << "\"";
    // Cut only when the bar has no room for the whole title.
    auto* controls = channel->findChild<QWidget*>(QStringLiteral("composer-controls"));
    if (label->text() != whole && controls) {
      int used = 0;
      for (auto* child : controls->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child->isVisible()) used = std::max(used, child->geometry().right());
      }
      EXPECT_LT(controls->width() - used, label->sizeHint().width() - label->width())
          << "the label is cut beside free room in the bar";
    }
  };
  check("1920 wide");
  for (const QSize size : {QSize(900, 700), QSize(740, 480), QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    check(name.c_str());
    if (size.width() == 1920) {
      // With room to spare the chips take their full forms again.
      auto* count = channel->findChild<QLabel*>(QStringLiteral("composer-queued-count"));
      ASSERT_NE(count, nullptr);
      EXPECT_TRUE(app.waitUntil([&] { return count->text() == QStringLiteral("2 queued"); })) << count->text().toStdString();
    }
    app.savePicture("composer-bar-" + name);
  }
}

// The texts of the composer's controls row that are cut without saying so: a part drawn narrower than its least
// width, or a label or button whose text is wider than the room it is drawn in and does not end in "…". Parts the
// row gave up entirely (nothing of them shows) are not drawn and so not cut.
std::vector<std::string> cutInTheControlsRow(QWidget* controls) {
  std::vector<std::string> cut;
  const auto drawn = [](QWidget* w) { return w->isVisible() && !w->visibleRegion().isEmpty() && w->width() > 0; };
  for (auto* part : controls->findChildren<QWidget*>()) {
    if (!drawn(part)) continue;
    const std::string name = part->objectName().isEmpty() ? part->metaObject()->className() : part->objectName().toStdString();
    // A part drawn narrower than its least cuts what it draws, unless it is a text that says so with "…" (checked
    // below) or holds other parts (checked themselves).
    const bool holdsParts = std::any_of(part->children().begin(), part->children().end(), [](QObject* child) {
      return child->isWidgetType() && static_cast<QWidget*>(child)->isVisible();
    });
    const int least = part->minimumSizeHint().width();
    const bool elides = (qobject_cast<QLabel*>(part) || qobject_cast<QToolButton*>(part)) &&
                        [&] {
                          auto* label = qobject_cast<QLabel*>(part);
                          const QString shown = label ? label->text() : static_cast<QToolButton*>(part)->text();
                          return shown.endsWith(QChar(0x2026));
                        }();
    if (!holdsParts && !elides && least > 0 && part->width() < least) {
      cut.push_back(name + " drawn " + std::to_string(part->width()) + " wide, its least " + std::to_string(least));
    }
    QString text;
    int room = 0;
    if (auto* label = qobject_cast<QLabel*>(part)) {
      if (label->wordWrap() || !label->pixmap().isNull()) continue;
      text = label->text();
      room = label->contentsRect().width() - 2 * label->margin();
    } else if (auto* button = qobject_cast<QToolButton*>(part)) {
      if (button->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
      text = button->text();
      // A button of the same kind showing the same text: the width it needs to draw it whole.
      QToolButton probe;
      probe.setStyle(button->style());
      probe.setFont(button->font());
      probe.setToolButtonStyle(button->toolButtonStyle());
      probe.setPopupMode(button->popupMode());
      probe.setAutoRaise(button->autoRaise());
      if (button->menu()) probe.setMenu(button->menu());
      probe.setIcon(button->icon());
      probe.setText(text);
      const int padding = probe.sizeHint().width() - probe.fontMetrics().horizontalAdvance(text);
      room = button->width() - padding;
    } else {
      continue;
    }
    if (text.isEmpty()) continue;
    const int needs = part->fontMetrics().horizontalAdvance(text);
    if (needs > room + 1) {
      cut.push_back(name + " \"" + text.toStdString() + "\" needs " + std::to_string(needs) + " in " +
                    std::to_string(room) + (text.endsWith(QChar(0x2026)) ? " (cut past its \"…\")" : ""));
    }
  }
  return cut;
}

// The composer's row with running work and queued messages, at the sizes a user gives the window (its least among
// them) in both palettes, also after a resize back: every text in it reads whole or ends in "…", none is cut
// mid-glyph ("Send now" is never "ıd n"), and what the row cannot hold gives way, never the controls around it. The
// transcription cards over it keep their titles whole or cut with "…" too.
TEST_F(ConversationScreenUITest, EveryTextOfTheComposerRowFitsOrEndsInAnEllipsis) {
  UITestDriver app;
  app.window().resize(1920, 1080);
  RichTranscript rich;
  auto* channel = openConversationScreen(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] {
    auto* label = channel->findChild<QToolButton*>(QStringLiteral("composer-model-menu"));
    return label && label->isVisible() && shown(channel, "composer-queued-chip") && shown(channel, "running-work") &&
           shown(channel, "send-queued-now") && !channel->model()->settings().availableModels.peek().empty();
  }));
  auto* controls = channel->findChild<QWidget*>(QStringLiteral("composer-controls"));
  ASSERT_NE(controls, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return shown(channel, "queued-transcription"); }));
  const auto check = [&](const std::string& where) {
    app.settle();
    for (const auto& line : cutInTheControlsRow(controls)) ADD_FAILURE() << where << ": " << line;
    // The transcription cards above the composer: their one-line texts read whole or end in "…".
    for (auto* card : channel->findChildren<QWidget*>(QStringLiteral("queued-transcription"))) {
      if (!card->isVisible()) continue;
      for (auto* label : card->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        if (label->wordWrap()) {
          // A wrapped text (the context, the error) shows whole lines only: none cut off at the label's bottom.
          const QRect room = label->contentsRect();
          const int needs =
              label->fontMetrics().boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, label->text()).height();
          if (needs > room.height() + 1) {
            ADD_FAILURE() << where << ": the card's \"" << label->text().toStdString() << "\" needs " << needs
                          << " px of height in " << room.height();
          }
          continue;
        }
        const int needs = label->fontMetrics().horizontalAdvance(label->text());
        const int room = label->contentsRect().width() - 2 * label->margin();
        if (needs > room + 1) {
          ADD_FAILURE() << where << ": the card's \"" << label->text().toStdString() << "\" needs " << needs << " in "
                        << room;
        }
      }
    }
    // The controls row stays inside the composer: its send control is whole in the window.
    auto* send = channel->findChild<QWidget*>(QStringLiteral("composer-send-button"));
    if (send && send->isVisible()) {
      const QRect inWindow(send->mapTo(&app.window(), QPoint()), send->size());
      EXPECT_TRUE(app.window().rect().contains(inWindow)) << where << ": the send control at " << homefeedui::rectText(inWindow);
    }
  };
  for (const QSize size : {QSize(1920, 1080), QSize(900, 700), QSize(740, 480), QSize(900, 700), QSize(1920, 1080)}) {
    app.window().resize(size);
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
    const QPalette before = QApplication::palette();
    for (const auto scheme : {orvek::ColorScheme::light, orvek::ColorScheme::dark}) {
      QApplication::setPalette(orvek::paletteFor(scheme));
      const std::string shownAs = name + (scheme == orvek::ColorScheme::dark ? "-dark" : "-light");
      check(shownAs);
      app.savePicture("composer-row-texts-" + shownAs);
    }
    QApplication::setPalette(before);
  }
}

}  // namespace

namespace {

// What the composer looked like the first time it was drawn.
struct FirstPicture : QObject {
  bool painted = false;
  std::vector<std::string> clipped;  // parts drawn narrower than their least readable width
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Paint || painted || !widget ||
        widget->objectName() != QStringLiteral("composer-row")) {
      return false;
    }
    for (auto* child : widget->findChildren<QWidget*>()) {
      if (!child->isVisibleTo(widget) || child->objectName().isEmpty()) continue;
      const int least = child->minimumSizeHint().width();
      if (least > 0 && child->width() < least) {
        clipped.push_back(child->objectName().toStdString() + " " + std::to_string(child->width()) + " < " +
                          std::to_string(least));
      }
    }
    painted = true;
    return false;
  }
};

// Opening a conversation with running work and queued messages at 1920: the composer is laid out at its settled
// sizes from its first picture on, no part of it drawn narrower than its text (cut mid-glyph).
TEST_F(ConversationScreenUITest, TheComposerBarsFirstPictureIsItsSettledLayout) {
  UITestDriver app;
  app.window().resize(1920, 1080);
  RichTranscript rich;
  FirstPicture first;
  qApp->installEventFilter(&first);
  auto* channel = homefeedui::openComposerChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return first.painted; }));
  qApp->removeEventFilter(&first);
  app.savePicture("composer-first-picture");
  EXPECT_TRUE(first.clipped.empty()) << [&] {
    std::string all;
    for (const auto& c : first.clipped) all += c + "; ";
    return all;
  }();
}

}  // namespace

namespace {

// The fixture alpha VM's agent.
constexpr const char* kAlphaAgentURL = "https://fixture-alpha.vm.orvek.invalid/drevan";

// Where the composer's chips stand in its controls row, and what they read.
std::string chipPlaces(orvek::ChannelView* channel) {
  auto* controls = channel->findChild<QWidget*>(QStringLiteral("composer-controls"));
  std::string out;
  for (const char* name : {"running-work", "composer-queued-chip", "composer-camera-slot"}) {
    auto* chip = channel->findChild<QWidget*>(QString::fromLatin1(name));
    if (!chip || !chip->isVisible() || !controls) {
      out += std::string(name) + " hidden; ";
      continue;
    }
    const QRect r(chip->mapTo(controls, QPoint()), chip->size());
    out += std::string(name) + " " + homefeedui::rectText(r);
    for (auto* label : chip->findChildren<QLabel*>()) {
      if (label->isVisible()) out += " \"" + label->text().toStdString() + "\"";
    }
    out += "; ";
  }
  return out;
}

// Opening a conversation with running work and queued messages, as a new user does (no model list kept from an
// earlier run): the chips beside the model label stand in the first picture that shows them where they stand once
// the agent has named its model and listed its profiles, at 1920 and at 900; meanwhile the label never reads the
// model's bare id or nothing but "…". The answers come as they come (the fixture's agent cannot say whether it takes
// reasoning levels: its version answer is a 404, which changes nothing), and in orders that once moved the chips:
// the agent taken to have no profiles (its last listing found none) until its listing names the conversation's
// profile, the model list only after the first picture; and a user whose agents once said they take reasoning
// levels, where the level joined the title after the first picture (70 px at 1920).
TEST_F(ConversationScreenUITest, TheComposersChipsStayWhereTheyAreWhenTheModelLabelArrives) {
  struct Case {
    QSize size;
    bool profilesBeforeModels;
    bool levelsOnceSeen;
  };
  const Case cases[] = {{QSize(1920, 1080), false, false}, {QSize(900, 700), false, false},
                        {QSize(1920, 1080), true, false},  {QSize(900, 700), true, false},
                        {QSize(1920, 1080), true, true},   {QSize(900, 700), false, true}};
  for (const auto& [size, profilesBeforeModels, levelsOnceSeen] : cases) {
    const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height()) +
                             (profilesBeforeModels ? "-profiles-first" : "") + (levelsOnceSeen ? "-levels-seen" : "");
    SCOPED_TRACE(name);
    // Each size is a first launch: the app of the size before, with the model list it kept, is gone.
    orvek::uitest::endTestApp();
    auto& defaults = orvek::uitest::appServices().defaults();
    if (profilesBeforeModels) {
      orvek::rememberHasProfiles(false, kAlphaAgentURL, defaults);
      defaults.set("UITest.HoldModels", true);
    }
    if (levelsOnceSeen) defaults.set("drevan.thinkingLevel.everSawSupport", true);
    // The rich fixture from the launch on, so that the conversation list's rows and the conversation's own record
    // agree (a row listed before the switch named no profile, and the record's "Default · " joined the title later).
    UITestDriver app({"-UITestRichTranscript", "1"});
    app.window().resize(size);
    std::optional<std::string> first;
    std::string firstLabel;
    // The chips as the composer first draws them.
    struct FirstPaint : QObject {
      std::function<bool()> seen;  // true once it has what it looks for
      bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName() == QStringLiteral("composer-row") && seen &&
            seen()) {
          seen = nullptr;
        }
        return false;
      }
    } paint;
    paint.seen = [&] {
      auto* channel = homefeedui::visibleChannel(app, "conv-alpha-1");
      for (const char* chip : {"running-work", "composer-queued-chip"}) {
        auto* shown = channel ? channel->findChild<QWidget*>(QString::fromLatin1(chip)) : nullptr;
        if (!shown || !shown->isVisible()) return false;
      }
      first = chipPlaces(channel);
      auto* label = channel->findChild<QToolButton*>(QStringLiteral("composer-model-menu"));
      firstLabel = label && label->isVisible() ? label->text().toStdString() : "(none)";
      return true;
    };
    qApp->installEventFilter(&paint);
    auto* channel = homefeedui::openComposerChannel(app, "conv-alpha-1");
    ASSERT_NE(channel, nullptr);
    ASSERT_TRUE(app.waitUntil([&] { return first.has_value(); }));
    qApp->removeEventFilter(&paint);
    app.savePicture("composer-label-pending-" + name);
    if (profilesBeforeModels) {
      orvek::uitest::appServices().defaults().removeObject("UITest.HoldModels");
      orvek::releaseHeldModelCatalogs(orvek::uitest::fixtureEnv());
    }

    // Until the model's name arrives, every state of the label.
    auto& settings = channel->model()->settings();
    std::vector<std::string> wrong;
    auto* label = channel->findChild<QToolButton*>(QStringLiteral("composer-model-menu"));
    ASSERT_NE(label, nullptr);
    const auto arrived = [&] {
      const std::string shown = label->isVisible() ? label->text().toStdString() : "";
      const std::string id = settings.activeModel.peek().value_or("");
      if ((!id.empty() && shown.find(id) != std::string::npos) || shown == "\u2026") wrong.push_back(shown);
      return !settings.availableModels.peek().empty() && !settings.availableProfiles.peek().empty() && label->isVisible();
    };
    ASSERT_TRUE(app.waitUntil(arrived, platform::seconds(30)));
    app.settle();
    arrived();
    const auto* full = qobject_cast<orvek::ElidingToolButton*>(label);
    ASSERT_NE(full, nullptr);
    EXPECT_TRUE(full->fullText().contains(QStringLiteral("Claude Sonnet 4.5"))) << full->fullText().toStdString();
    EXPECT_EQ(full->fullText().endsWith(QStringLiteral(" \u00b7 Medium")), levelsOnceSeen)
        << full->fullText().toStdString();
    EXPECT_EQ(chipPlaces(channel), *first) << "first drawn with the label reading \"" << firstLabel << "\"";
    EXPECT_TRUE(wrong.empty()) << "the label read \"" << wrong.front() << "\"";
    app.savePicture("composer-label-arrived-" + name);
  }
}

}  // namespace

namespace {

// Whether the widget, drawn now, shows anything but its background: every pixel alike is a blank one.
bool drawsInk(QWidget* widget) {
  const QImage image = widget->grab().toImage();
  if (image.isNull()) return false;
  const QRgb first = image.pixel(0, 0);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (image.pixel(x, y) != first) return true;
    }
  }
  return false;
}

// On a first launch the agent's home directory is not known until the agent answers: the composer's folder, the
// home directory itself, never shows as "/home/orvek" meanwhile (it reads "~" once the answer comes), and it keeps
// its room so that what stands after it stays put.
TEST_F(ConversationScreenUITest, TheComposersFolderIsNotShownUnshortenedWhileTheHomeDirectoryIsLookedUp) {
  orvek::uitest::appServices().defaults().set("UITest.HoldHomeDirectory", true);
  UITestDriver app;
  app.window().resize(1920, 1080);
  auto* channel = homefeedui::openComposerChannel(app, "conv-alpha-1");
  ASSERT_NE(channel, nullptr);
  auto* cwd = channel->findChild<QLabel*>(QStringLiteral("composer-cwd"));
  ASSERT_NE(cwd, nullptr);
  ASSERT_TRUE(app.waitUntil([&] { return cwd->isVisible() && !cwd->text().isEmpty(); }));
  app.settle();
  EXPECT_FALSE(drawsInk(cwd)) << "the folder reads \"" << cwd->text().toStdString()
                              << "\" while the home directory is looked up";
  const int widthMeanwhile = cwd->width();
  EXPECT_GT(widthMeanwhile, 0);
  orvek::uitest::appServices().defaults().removeObject("UITest.HoldHomeDirectory");
  orvek::releaseHeldHomeDirectories(orvek::uitest::fixtureEnv());
  EXPECT_TRUE(app.waitUntil([&] { return cwd->text() == QStringLiteral("~") && drawsInk(cwd); }))
      << "the folder reads \"" << cwd->text().toStdString() << "\"";
  app.savePicture("composer-folder-home-known");
}

}  // namespace
