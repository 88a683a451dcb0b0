// The conversation card's title marks (working spinner, activity badge, pinned glyph without a pin button) and its
// tag pills beside its metadata: only the visible tags (a pinned card leaves out "pin"), as
// many as fit, and none at all without tags.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/UnreadTitle.h"
#include "App/HomeFeed/ExpandedConversationRow.h"
#include "App/HomeFeed/FeedBadges.h"
#include "App/Look/Colors.h"
#include "App/Look/EmojiImages.h"
#include "AppCore/RelativeTime.h"
#include "AppCore/VMEmoji.h"
#include "HomeFeedSidebarScreens.h"
#include "Platform/Scheduler.h"

using namespace orvek;

namespace {

TEST(ExpandedCardMarks, PillsShowTheVisibleTagsThatFit) {
  sidebartest::useFusion();
  const struct {
    const char* name;
    std::vector<std::string> tags;
    bool pinned;
    int width;
    bool shown;
  } cases[] = {
      {"no tags", {}, false, 420, false},
      {"only the pin of a pinned card", {"pin"}, true, 420, false},
      {"tags beside the metadata", {"backend", "pin"}, true, 420, true},
      {"more tags than room",
       {"backend", "infrastructure", "release-notes", "observability", "docs"},
       false,
       300,
       true},
  };
  for (const auto& c : cases) {
    ExpandedConversationRow::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.conv.conversationID = "c1";
    in.conv.vmName = "dev";
    in.conv.title = "Fix the build";
    in.conv.parsedTags = c.tags;
    in.conv.isPinned = c.pinned;
    in.fixedHeight = false;
    in.onArchive = [] {};
    QWidget host;
    host.resize(c.width, 200);
    auto* card = new ExpandedConversationRow(std::move(in), &host);
    auto* column = new QVBoxLayout(&host);
    column->addWidget(card);
    column->addStretch(1);
    host.show();
    QApplication::processEvents();
    auto* pills = card->findChild<QWidget*>("home-expanded-tags-c1");
    ASSERT_NE(pills, nullptr) << c.name;
    EXPECT_EQ(pills->isVisible(), c.shown) << c.name;
    if (!c.shown) continue;
    EXPECT_GT(pills->width(), 0) << c.name;
    const QString picture = c.tags.size() > 2 ? QStringLiteral("expanded-card-tags-many")
                                              : QStringLiteral("expanded-card-tags-one");
    EXPECT_FALSE(testsupport::saveScreen(host, picture).isEmpty());
  }
}

TEST(ExpandedCardMarks, TitleMarksFollowTheConversation) {
  sidebartest::useFusion();
  const struct {
    const char* name;
    bool working, pinned, pinAction;
    int subagents;
    bool spinner, glyph, pinButton, badge;
  } cases[] = {
      {"idle and unpinned", false, false, true, 0, false, false, true, false},
      {"working with subagents", true, false, false, 2, true, false, false, true},
      {"pinned with a pin button: no glyph", false, true, true, 0, false, false, true, false},
      {"pinned without a pin button: the glyph", false, true, false, 0, false, true, false, false},
  };
  for (const auto& c : cases) {
    ExpandedConversationRow::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.conv.conversationID = "c1";
    in.conv.vmName = "dev";
    in.conv.working = c.working;
    in.conv.isPinned = c.pinned;
    if (c.pinned) in.conv.parsedTags = {"pin"};
    in.conv.activity.subagents = c.subagents;
    in.onArchive = [] {};
    if (c.pinAction) in.onTogglePin = [] {};
    ExpandedConversationRow card(std::move(in));
    card.resize(400, 120);
    card.show();
    QApplication::processEvents();
    EXPECT_EQ(card.findChild<QWidget*>("home-expanded-working")->isVisible(), c.spinner) << c.name;
    EXPECT_EQ(card.findChild<QWidget*>(kPinnedGlyphIdentifier)->isVisible(), c.glyph) << c.name;
    EXPECT_EQ(card.findChild<QWidget*>("home-expanded-pin-c1") != nullptr, c.pinButton) << c.name;
    EXPECT_EQ(card.findChild<BackgroundActivityBadge*>()->content().visible, c.badge) << c.name;
  }
}

// A card that takes another conversation keeps its action buttons (no icons drawn again for the same look), names
// them for the new conversation and runs the new conversation's actions; a pin that changes its look, or another
// set of actions, makes the buttons again.
TEST(ExpandedCardMarks, ActionButtonsAreKeptAcrossConversationsAndRunTheCurrentActions) {
  sidebartest::useFusion();
  std::vector<std::string> ran;
  auto inputs = [&ran](const std::string& id, bool pinned, bool pinAction) {
    ExpandedConversationRow::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.conv.conversationID = id;
    in.conv.vmName = "dev";
    in.conv.isPinned = pinned;
    in.onArchive = [&ran, id] { ran.push_back("archive " + id); };
    if (pinAction) in.onTogglePin = [&ran, id] { ran.push_back("pin " + id); };
    return in;
  };
  ExpandedConversationRow card(inputs("c1", false, true));
  card.resize(400, 120);
  card.show();
  QApplication::processEvents();
  QToolButton* archive = card.findChild<QToolButton*>("home-expanded-archive-c1");
  QToolButton* pin = card.findChild<QToolButton*>("home-expanded-pin-c1");
  ASSERT_NE(archive, nullptr);
  ASSERT_NE(pin, nullptr);

  card.setInputs(inputs("c2", false, true));
  EXPECT_EQ(card.findChild<QToolButton*>("home-expanded-archive-c2"), archive) << "kept and renamed";
  EXPECT_EQ(card.findChild<QToolButton*>("home-expanded-pin-c2"), pin);
  EXPECT_EQ(card.findChild<QToolButton*>("home-expanded-archive-c1"), nullptr);
  archive->click();
  pin->click();
  EXPECT_EQ(ran, (std::vector<std::string>{"archive c2", "pin c2"}));

  // Pinned: the pin button draws another symbol in the accent colour, so the buttons are made again.
  card.setInputs(inputs("c2", true, true));
  QApplication::processEvents();
  auto* filled = card.findChild<QToolButton*>("home-expanded-pin-c2");
  ASSERT_NE(filled, nullptr);
  EXPECT_NE(filled, pin);
  EXPECT_EQ(filled->accessibleName(), QStringLiteral("Unpin"));
  // Without a pin action only the archive button is left.
  card.setInputs(inputs("c3", true, false));
  QApplication::processEvents();
  EXPECT_EQ(card.findChild<QToolButton*>("home-expanded-pin-c3"), nullptr);
  ran.clear();
  auto* lastArchive = card.findChild<QToolButton*>("home-expanded-archive-c3");
  ASSERT_NE(lastArchive, nullptr);
  lastArchive->click();
  EXPECT_EQ(ran, (std::vector<std::string>{"archive c3"}));
}

TEST(ExpandedCardMarks, TheVMEmojiCarriesTheStreamBadgeOnlyWithAState) {
  using State = VMStreamManager::ConnectionState;
  const struct {
    std::optional<State> state;
    const char* mark;  // null: no badge at all
    const char* colour;
  } cases[] = {
      {std::nullopt, nullptr, nullptr},
      {State::disconnected(), nullptr, nullptr},  // a disconnected stream draws nothing
      {State::connectedStream2(), "\u25CF", "rgba(52,199,89,0.9"},
      {State::unsupported(), "\u2B06", "#ffcc00"},
      {State::error("reset"), "\u26A0", "#ff9500"},
  };
  for (const auto& c : cases) {
    ExpandedConversationRow::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.conv.conversationID = "c1";
    in.conv.vmName = "dev";
    in.connectionState = c.state;
    in.onArchive = [] {};
    ExpandedConversationRow card(std::move(in));
    const QString meta = card.findChild<QLabel*>("home-expanded-meta-c1")->text();
    SCOPED_TRACE(meta.toStdString());
    for (const char* mark : {"\u25CF", "\u2B06", "\u26A0"}) {
      EXPECT_EQ(meta.contains(QString::fromUtf8(mark)), c.mark && std::string(mark) == c.mark) << mark;
    }
    if (c.colour) {
      EXPECT_TRUE(meta.contains(QString::fromLatin1(c.colour)));
    }
  }
}

// The metadata line shows the card's conversation of the moment: a card put on another conversation (a pooled card
// on another row) or given a newer value of its own shows the new account, VM, age and emoji, never the last ones.
TEST(ExpandedCardMarks, TheMetadataLineShowsTheCurrentConversation) {
  sidebartest::useFusion();
  const auto now = platform::Scheduler::real().nowWall();
  auto inputs = [&](const std::string& id, const std::string& vm, std::optional<std::string> emoji,
                    std::optional<std::string> account, double ageSeconds) {
    ExpandedConversationRow::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.conv.conversationID = id;
    in.conv.vmName = vm;
    in.conv.vmEmoji = std::move(emoji);
    in.conv.updatedAt = now.addingSeconds(-ageSeconds);
    in.accountLabel = std::move(account);
    in.onArchive = [] {};
    return in;
  };
  auto age = [&](double seconds) {
    return QString::fromStdString(RelativeTime::shortText(now.addingSeconds(-seconds), now));
  };
  const QString dot = QStringLiteral(" \u00B7 ");
  ExpandedConversationRow card(inputs("c1", "dev", std::string("\U0001F680"), std::string("work"), 7200));
  card.resize(360, 200);
  card.show();
  QApplication::processEvents();
  auto* emoji = card.findChild<QLabel*>("home-expanded-meta-c1");
  auto* texts = card.findChild<QWidget*>("home-expanded-meta-texts-c1");
  ASSERT_NE(emoji, nullptr);
  ASSERT_NE(texts, nullptr);
  auto expectEmoji = [&](const QString& shown) {
    const QPixmap drawn = EmojiImages::pixmap(shown, emoji->font(), emoji->palette().color(emoji->foregroundRole()),
                                              emoji->devicePixelRatioF());
    EXPECT_FALSE(drawn.isNull());
    EXPECT_EQ(emoji->pixmap().cacheKey(), drawn.cacheKey());
  };
  EXPECT_EQ(texts->accessibleName(), QStringLiteral("work") + dot + QStringLiteral("dev") + dot + age(7200));
  expectEmoji(QString::fromUtf8("\U0001F680"));
  EXPECT_GT(texts->width(), 0);

  // Another conversation on the same card: its VM (with the emoji derived from its name), no account, its age.
  card.setInputs(inputs("c2", "prod", std::nullopt, std::nullopt, 60));
  QApplication::processEvents();
  EXPECT_EQ(card.findChild<QWidget*>("home-expanded-meta-texts-c1"), nullptr);
  ASSERT_EQ(card.findChild<QWidget*>("home-expanded-meta-texts-c2"), texts);
  EXPECT_EQ(texts->accessibleName(), QStringLiteral("prod") + dot + age(60));
  expectEmoji(QString::fromStdString(VMEmoji::derivedEmoji("prod")));

  // A newer value of the same conversation: the new age and emoji.
  RecentConversation newer = card.conversation();
  newer.updatedAt = now.addingSeconds(-3 * 86400.0);
  newer.vmEmoji = "\U0001F6F8";
  card.setConversation(newer);
  EXPECT_EQ(texts->accessibleName(), QStringLiteral("prod") + dot + age(3 * 86400.0));
  expectEmoji(QString::fromUtf8("\U0001F6F8"));

  // With the stream's badge the emoji label holds the image and the badge; back without one, the pixmap alone.
  auto badged = inputs("c2", "prod", std::string("\U0001F6F8"), std::nullopt, 60);
  badged.connectionState = VMStreamManager::ConnectionState::connectedStream2();
  card.setInputs(std::move(badged));
  EXPECT_TRUE(emoji->text().contains(QStringLiteral("<img")));
  EXPECT_TRUE(emoji->text().contains(QStringLiteral("\u25CF")));
  EXPECT_FALSE(testsupport::saveScreen(card, QStringLiteral("expanded-card-meta-badge")).isEmpty());
  card.setInputs(inputs("c2", "prod", std::string("\U0001F6F8"), std::nullopt, 60));
  EXPECT_TRUE(emoji->text().isEmpty());
  expectEmoji(QString::fromUtf8("\U0001F6F8"));
  EXPECT_FALSE(testsupport::saveScreen(card, QStringLiteral("expanded-card-meta")).isEmpty());
}

}  // namespace
