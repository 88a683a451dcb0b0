/*
 * Checks how VMs and conversations in the feed turn into text, badges, laid-out elements and click
 * results, and draws sample rows into a light and a dark picture. Small builders wrap a VM or a
 * conversation in a FeedRow, and layoutAt measures that row before laying it out. The content
 * tests mostly hold free functions against tables of cases. The painter tests look elements up by
 * identifier and hand points inside them back to hitTest, which has to get the same row, rect and
 * style as the layout for the points to agree. The style carries a fixed current time, so results
 * do not hang on the clock of the machine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "App/Look/AppStyle.h"
#include "App/HomeFeed/FeedBadges.h"
#include "App/HomeFeed/FeedRow.h"
#include "App/HomeFeed/FeedRowPainter.h"
#include "FeedRowsTestSupport.h"

namespace orvek {
namespace {

using namespace feedrowstest;

// An unset and an empty environment variable are treated alike: both fall back to the parent of
// the program's own folder. That fallback needs a QCoreApplication to exist, since
// applicationDirPath depends on it.
QString feedRowPicturePath(const QString& name) {
  const char* binary = std::getenv("ORVEK_BINARY_DIR");
  // The build folder: the test program lives in its "tests" folder.
  QDir dir(binary && *binary ? QString::fromUtf8(binary) : QCoreApplication::applicationDirPath() + "/..");
  // Saving a QImage does not create missing folders, so the folder is made here first; mkpath also
  // succeeds when it is already there.
  dir.mkpath("screens");
  return dir.filePath("screens/" + name + ".png");
}

// The current time is pinned at 100000 on the same scale the row builders use, so a chat updated
// at 99990 is 10 seconds old and a VM last active at 99000 is 1000 seconds old on every run.
// Changing this number shifts the age of every sample row.
FeedRowStyle feedRowTestStyle(bool dark = false) {
  FeedRowStyle style;
  style.palette = dark ? darkPalette() : lightPalette();
  style.now = at(100000);
  return style;
}

// Fields other than the item keep their defaults, so a test switches on just the state it is
// about, such as isDeleting or vmControls.
FeedRow vmRow(RecentVM vm) {
  FeedRow row;
  row.item = RecentFeedItem::vm(std::move(vm));
  return row;
}

FeedRow convRow(RecentConversation c) {
  FeedRow row;
  row.item = RecentFeedItem::conversation(std::move(c));
  return row;
}

// The height is measured with the same width and style that the layout then gets, so the rect is
// as tall as the row asks for and starts at the origin. The style is the light one without call
// predicates; a test that needs another style has to call the painter itself.
FeedRowLayout layoutAt(const FeedRow& row, double width = 320) {
  const auto style = feedRowTestStyle();
  const double h = FeedRowPainter::height(row, width, style);
  return FeedRowPainter::layout(row, QRectF(0, 0, width, h), style);
}

// Every case but "read" is unread, so each of the others shows whether one further state hides the
// mark. Whether the chat is on screen is passed as an argument, as it is not part of the
// conversation value.
TEST(FeedRowContentTests, UnreadMarkTable) {
  struct Case {
    const char* name;
    bool unread, working, showing, archived, subConversation, interrupted;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"unread", true, false, false, false, false, false, true},
      {"read", false, false, false, false, false, false, false},
      {"working", true, true, false, false, false, false, false},
      {"on screen", true, false, true, false, false, false, false},
      {"archived", true, false, false, true, false, false, false},
      {"top-level interrupted", true, false, false, false, false, true, false},
      {"sub-conversation interrupted keeps its mark", true, false, false, false, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conv = recentConv("vm", "c", 1);
    conv.unread = c.unread;
    conv.working = c.working;
    conv.isArchived = c.archived;
    conv.turnInterrupted = c.interrupted;
    // The last two cases differ in this field alone: an interrupted turn hides the mark of a
    // top-level chat, while the same chat with a parent id keeps it.
    if (c.subConversation) conv.parentConversationID = "parent";
    EXPECT_EQ(feedRowShowsUnreadMark(conv, c.showing), c.expected);
  }
}

TEST(FeedRowContentTests, TitlesSubtitlesAndMetaPieces) {
  // An empty title on a draft reads "New draft", whereas a title that is missing on an ordinary
  // chat reads "Untitled". The draft is reused below for the subtitle.
  auto draft = recentConv("vm", "d", 1, "");
  draft.isDraft = true;
  EXPECT_EQ(feedConversationTitle(draft), "New draft");
  EXPECT_EQ(feedConversationTitle(recentConv("vm", "u", 1)), "Untitled");
  EXPECT_EQ(feedConversationTitle(recentConv("vm", "t", 1, "Fix it")), "Fix it");

  // Both texts are set to show which one wins: a draft shows what was typed so far, not its
  // snippet.
  draft.draftText = "half a thought";
  draft.snippet = "ignored";
  EXPECT_EQ(feedConversationSubtitle(draft), "half a thought");
  // An empty snippet counts as no subtitle: the result is nullopt rather than an empty string, so
  // the two cannot be mixed up by a caller that tests for a value.
  auto snippet = recentConv("vm", "s", 1);
  snippet.snippet = "";
  EXPECT_EQ(feedConversationSubtitle(snippet), std::nullopt);

  // A running VM without label or tags has no status line; another status with two tags shows all three pieces.
  EXPECT_TRUE(vmMetaPieces(recentVM("a"), std::nullopt).empty());
  // The pieces come in a fixed order: account label if given, then the status if it is not
  // "running", then one piece holding the tags, each with a leading #. The two tags share a piece,
  // so a plain space stands between them and not the dot.
  auto stopped = recentVM("b", std::nullopt, "stopped");
  stopped.tags = {"web", "db"};
  EXPECT_EQ(feedMetaPlainText(joinedFeedMetaText(vmMetaPieces(stopped, std::nullopt))),
            "stopped \u00B7 #web #db");
  EXPECT_EQ(feedMetaPlainText(joinedFeedMetaText(vmMetaPieces(stopped, std::string("me@x")))),
            "me@x \u00B7 stopped \u00B7 #web #db");
  // Separators are pieces of their own, placed between the texts: three texts and two separators
  // make five, and index 1 is the first separator. An empty list gives an empty result, with no
  // stray separator.
  const auto joined = joinedFeedMetaText({{"one"}, {"two"}, {"three"}});
  ASSERT_EQ(joined.size(), 5u);
  EXPECT_EQ(joined[1].tone, FeedMetaPiece::Tone::tertiary);
  EXPECT_EQ(joined[1].role, FeedMetaPiece::Role::caption2);
  EXPECT_TRUE(joinedFeedMetaText({}).empty());

  // Either cause is enough to dim the emoji: the flag passed as second argument, or a VM whose
  // status is "stopped". A running VM with the flag off stays undimmed.
  EXPECT_FALSE(feedRowVMEmojiDimmed(recentVM("r"), false));
  EXPECT_TRUE(feedRowVMEmojiDimmed(recentVM("r"), true));
  EXPECT_TRUE(feedRowVMEmojiDimmed(recentVM("s", std::nullopt, "stopped"), false));
}

// The badge has three kinds, and the label and the background do not simply follow the kind, which
// is why each case spells out all four results.
TEST(FeedRowContentTests, ActiveConversationBadge) {
  struct Case {
    const char* name;
    bool fetched;
    std::int64_t count;
    bool refreshing;
    std::optional<std::string> error;
    ActiveConversationBadgeContent::Kind kind;
    std::optional<std::string> countText;
    std::string label;
    bool clear;
  };
  using K = ActiveConversationBadgeContent::Kind;
  // With fetched false the stored count of 3 is not shown, because it is not known to be true yet.
  // In the last case the error is present but empty: its presence decides the label and the clear
  // background, while the kind needs actual error text, so the count 2 stays visible.
  const std::vector<Case> cases = {
      {"unknown count", false, 3, false, std::nullopt, K::count, std::nullopt, "Conversation count unknown", false},
      {"zero", true, 0, false, std::nullopt, K::count, "0", "0 active conversations", false},
      {"one", true, 1, false, std::nullopt, K::count, "1", "1 active conversation", false},
      {"refreshing", true, 2, true, std::nullopt, K::progress, std::nullopt, "Refreshing conversations for box", true},
      {"failed", true, 2, false, std::string("boom"), K::error, std::nullopt, "Failed to refresh conversations for box",
       true},
      {"empty error keeps the count", true, 2, false, std::string(), K::count, "2",
       "Failed to refresh conversations for box", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VMRowControls controls;
    // The name in the refresh and failure labels comes from the VM inside the controls, so it has
    // to be "box" for the table's texts to match.
    controls.vm = recentVM("box");
    controls.vm.conversationsFetched = c.fetched;
    controls.vm.activeConversationCount = c.count;
    controls.isRefreshing = c.refreshing;
    controls.error = c.error;
    const auto content = activeConversationBadgeContent(controls);
    EXPECT_EQ(content.kind, c.kind);
    EXPECT_EQ(content.count, c.countText);
    EXPECT_EQ(content.accessibilityLabel, c.label);
    EXPECT_EQ(content.clearBackground, c.clear);
  }
}

TEST(FeedRowContentTests, SharedBadgeAndTagPills) {
  // The name is the part before the @. If that part is empty, as in "@example.com", the part after
  // it is used; with no email the share kind decides, giving "team" for a team share and "shared"
  // for a direct one.
  EXPECT_EQ(sharedVMOwnerName(std::string("ann@example.com"), VMShareKind::direct), "ann");
  EXPECT_EQ(sharedVMOwnerName(std::string("@example.com"), VMShareKind::direct), "example.com");
  EXPECT_EQ(sharedVMOwnerName(std::nullopt, VMShareKind::team), "team");
  EXPECT_EQ(sharedVMOwnerName(std::string(), VMShareKind::direct), "shared");
  // The last argument is false here, which adds "web access only"; the team case below passes true
  // and gets no such ending.
  EXPECT_EQ(sharedVMAccessibilityText(std::string("ann@x.io"), VMShareKind::direct, false),
            "Shared VM, owned by ann@x.io, web access only");
  EXPECT_EQ(sharedVMAccessibilityText(std::nullopt, VMShareKind::team, true), "Shared VM, shared with you via your team");

  // Pills 30 wide, the count 12, spacing 4.
  auto pill = [](std::size_t) { return 30.0; };
  auto count = [](std::size_t) { return 12.0; };
  struct Case {
    double width;
    std::size_t shown;
  };
  // Three pills need 3 * 30 + 2 * 4 = 98, and no count is needed then. One point less hides a
  // pill, so the count must fit as well: two pills take 30 + 4 + 30 + 4 + 12 = 80, one takes 30 +
  // 4 + 12 = 46. Each limit is tested together with the width just below it, and a width too small
  // even for the count gives 0.
  for (const auto& c : std::vector<Case>{{98, 3}, {97, 2}, {80, 2}, {79, 1}, {46, 1}, {45, 0}, {5, 0}}) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(fittingTagPillCount(3, c.width, pill, count), c.shown);
  }
  EXPECT_EQ(tagPillCountText(2), "+2");
  EXPECT_EQ(tagPillCountAccessibilityLabel(2), "2 more tags");
}

TEST(FeedRowPainterTests, VMRowStatesAndHits) {
  auto vm = recentVM("box", 99000);
  vm.conversationsFetched = true;
  vm.activeConversationCount = 2;
  vm.comment = "  \n ";
  // The row and the controls each hold their own copy of the VM, so the VM has to be complete
  // before either copy is taken; a later change to the local would reach neither.
  FeedRow row = vmRow(vm);
  VMRowControls controls;
  controls.vm = vm;
  controls.chatsExpanded = false;
  row.vmControls = controls;
  const auto style = feedRowTestStyle();
  const double h = FeedRowPainter::height(row, 320, style);
  EXPECT_GE(h, 32.0 + 12);
  const QRectF rect(0, 0, 320, h);
  const auto l = FeedRowPainter::layout(row, rect, style);
  EXPECT_EQ(l.find("home-vm-comment-box"), nullptr);  // a blank comment shows no line
  const auto* toggle = l.find("home-vm-chats-toggle-box");
  const auto* badge = l.find("home-vm-badge-box");
  ASSERT_NE(toggle, nullptr);
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(toggle->accessibilityText, "Show recent chats");
  EXPECT_EQ(FeedRowPainter::hitTest(row, rect, toggle->rect.center(), style), FeedRowHit::chatsToggle);
  EXPECT_EQ(FeedRowPainter::hitTest(row, rect, badge->rect.center(), style), FeedRowHit::badge);
  // This point lies beside both controls, so the click falls through to the row itself. The
  // controls are therefore matched before the row's own open action.
  EXPECT_EQ(FeedRowPainter::hitTest(row, rect, QPointF(60, h / 2), style), FeedRowHit::open);
  EXPECT_EQ(FeedRowPainter::hitTest(row, rect, QPointF(2, 2), style), FeedRowHit::open);  // the padding opens too

  // Refreshing: the badge takes the click but does nothing.
  row.vmControls->isRefreshing = true;
  const auto refreshing = FeedRowPainter::layout(row, rect, style);
  EXPECT_EQ(FeedRowPainter::hitTest(row, rect, refreshing.find("home-vm-badge-box")->rect.center(), style),
            FeedRowHit::none);

  // Deleting: faded, "Deleting…", no controls, and no click opens it.
  FeedRow deleting = vmRow(vm);
  deleting.isDeleting = true;
  const auto d = layoutAt(deleting);
  EXPECT_DOUBLE_EQ(d.opacity, 0.55);
  bool hasDeletingText = false;
  // The row's texts are searched by content instead of by identifier, so the check holds wherever
  // among the elements the text is placed.
  for (const auto& e : d.elements) hasDeletingText |= e.text == "Deleting\u2026";
  EXPECT_TRUE(hasDeletingText);
  EXPECT_EQ(FeedRowPainter::hitTest(deleting, d.bounds, d.bounds.center(), style), FeedRowHit::none);
}

// Checks the indicator twice: first as a value computed from the state and the text scale, then as
// an element of a VM row. The sizes in the table are those at scale 1.
TEST(FeedRowPainterTests, ConnectionIndicatorDrawing) {
  using State = VMStreamManager::ConnectionState;
  using Shape = ConnectionIndicator::Shape;
  using Tint = ConnectionIndicator::Tint;
  struct Case {
    State state;
    Shape shape;
    Tint tint;
    double opacity, size;
    const char* symbol;
    const char* name;
  };
  const Case cases[] = {
      {State::disconnected(), Shape::none, Tint::secondary, 1, 0, "", ""},
      {State::connecting(), Shape::circle, Tint::secondary, 0.4, 6, "", "Connecting"},
      {State::connectedStream2(), Shape::circle, Tint::green, 0.9, 6, "", "Live connection (stream2)"},
      {State::unsupported(), Shape::symbol, Tint::yellow, 1, 8, "arrow.up.circle.fill", "Update Drevan for live updates"},
      {State::error("reset by peer"), Shape::symbol, Tint::orange, 1, 8, "exclamationmark.triangle.fill",
       "Connection error: reset by peer"},
      {State::error(""), Shape::symbol, Tint::orange, 1, 8, "exclamationmark.triangle.fill", "Connection error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const double scale : {1.0, 1.5}) {
      const auto badge = ConnectionIndicator::forState(c.state, scale);
      EXPECT_EQ(badge.shape, c.shape);
      EXPECT_EQ(badge.tint, c.tint);
      EXPECT_DOUBLE_EQ(badge.opacity, c.opacity);
      // Only the symbols follow the text scale.
      EXPECT_DOUBLE_EQ(badge.size, c.shape == Shape::symbol ? c.size * scale : c.size);
      EXPECT_EQ(badge.symbol, c.symbol);
      EXPECT_EQ(badge.accessibleName, c.name);
    }

    // In a VM row the badge sits at the emoji's bottom-trailing corner; disconnected leaves the row as without one.
    FeedRow row = vmRow(recentVM("box", 99000));
    // Laid out before a connection state is set, this row is the baseline: a disconnected row must
    // end up with the same number of elements.
    const auto bare = layoutAt(row);
    row.connectionState = c.state;
    const auto l = layoutAt(row);
    const auto* drawn = l.find("connection-indicator");
    if (c.shape == Shape::none) {
      EXPECT_EQ(drawn, nullptr);
      EXPECT_EQ(l.elements.size(), bare.elements.size());
      // The checks below read the drawn element, which does not exist for a disconnected VM, so
      // the loop moves on to the next state here.
      continue;
    }
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->kind, c.shape == Shape::circle ? FeedRowElement::Kind::connection : FeedRowElement::Kind::symbol);
    EXPECT_EQ(drawn->accessibilityText, c.name);
    EXPECT_DOUBLE_EQ(drawn->rect.width(), c.size);
    EXPECT_DOUBLE_EQ(drawn->opacity, c.opacity);
    // The checks rely on the emoji being the first element of the row. Its kind is asserted before
    // its rect is used, so a change in the order stops the test there instead of comparing the
    // badge with some other element.
    const auto& emoji = l.elements.front();
    ASSERT_EQ(emoji.kind, FeedRowElement::Kind::emoji);
    // The badge hangs over the emoji's corner by 2 points to the right and 2 below, whatever its
    // own size, since the far edges are compared and not the origins.
    EXPECT_DOUBLE_EQ(drawn->rect.right(), emoji.rect.right() + 2);
    EXPECT_DOUBLE_EQ(drawn->rect.bottom(), emoji.rect.bottom() + 2);
  }
}

TEST(FeedRowPainterTests, ConversationRowVariants) {
  auto c = recentConv("box", "c1", 99990, "Pinned chat");
  c.isPinned = true;
  // The "pin" tag marks a pinned chat and is not drawn as a pill, so these three tags count as two
  // visible ones in the nested case below.
  c.parsedTags = {"pin", "alpha", "beta"};
  c.unread = true;
  FeedRow row = convRow(c);
  // Pinned glyph shows without a pin toggle in the actions, and not with one.
  EXPECT_NE(layoutAt(row).find(kPinnedGlyphIdentifier), nullptr);
  EXPECT_NE(layoutAt(row).find("unread-dot"), nullptr);
  // The archive flag keeps its default here, and the archive button is still laid out; the pin
  // button appears because hasTogglePin is set. With that button showing the pinned state, the
  // separate glyph is left out.
  ConversationRowActions actions;
  actions.conversationID = "c1";
  actions.isPinned = true;
  actions.hasTogglePin = true;
  actions.hasEditTags = true;
  row.actions = actions;
  const auto l = layoutAt(row);
  EXPECT_EQ(l.find(kPinnedGlyphIdentifier), nullptr);
  const auto* archive = l.find("home-row-archive-c1");
  ASSERT_NE(archive, nullptr);
  const auto style = feedRowTestStyle();
  EXPECT_EQ(FeedRowPainter::hitTest(row, l.bounds, archive->rect.center(), style), FeedRowHit::archive);
  EXPECT_EQ(FeedRowPainter::hitTest(row, l.bounds, l.find("home-row-pin-c1")->rect.center(), style),
            FeedRowHit::togglePin);

  // Tiny: one line, no subtitle and no VM line; the emoji leads unless nested.
  FeedRow tiny = convRow(c);
  tiny.tiny = true;
  const auto t = layoutAt(tiny);
  EXPECT_EQ(t.find("home-conv-subtitle-c1"), nullptr);
  EXPECT_TRUE(t.all(kTagPillIdentifier).empty());
  int emojis = 0;
  // The comparison adds 1 for each emoji element, so the check below catches a second emoji as
  // well as a missing one.
  for (const auto& e : t.elements) emojis += e.kind == FeedRowElement::Kind::emoji;
  EXPECT_EQ(emojis, 1);
  tiny.nestedUnderVM = true;
  // The loop binds directly to a data member of the temporary layout, which keeps the whole layout
  // alive until the loop ends. Going through a function that returns a reference would not give
  // that guarantee before C++23.
  for (const auto& e : layoutAt(tiny).elements) EXPECT_NE(e.kind, FeedRowElement::Kind::emoji);

  // Nested and not tiny: every visible tag on its own line, no count.
  FeedRow nested = convRow(c);
  nested.nestedUnderVM = true;
  // At a width of 120 the pills still number two, as nested rows grow in height instead of hiding
  // tags behind a count.
  const auto n = layoutAt(nested, 120);
  EXPECT_EQ(n.all(kTagPillIdentifier).size(), 2u);
  EXPECT_EQ(n.find("conversation-tag-count"), nullptr);

  // Renaming: no title text and no open.
  FeedRow renaming = convRow(c);
  // While the title is being edited the row lays out no title of its own, and a click in its
  // middle must not open the chat.
  renaming.titleEditing = true;
  const auto r = layoutAt(renaming);
  EXPECT_EQ(r.find("home-conv-title-c1"), nullptr);
  EXPECT_EQ(FeedRowPainter::hitTest(renaming, r.bounds, r.bounds.center(), style), FeedRowHit::none);

  // Archived rows are faded; archiving shows its progress.
  auto archived = c;
  archived.isArchived = true;
  EXPECT_DOUBLE_EQ(layoutAt(convRow(archived)).opacity, 0.8);
  FeedRow archiving = convRow(c);
  archiving.isArchiving = true;
  EXPECT_NE(layoutAt(archiving).find("home-conv-archiving-c1"), nullptr);
}

// Builds the same seven rows for both schemes, stacks them in one image and checks while painting
// that each text can be told from its background. The saved pictures are for looking at; the test
// fails on them just when a file cannot be written.
TEST(FeedRowPainterTests, RowsPicture) {
  for (const bool dark : {false, true}) {
    const auto style = feedRowTestStyle(dark);
    // The flag travels with the row because it decides both how the row is painted and which
    // background its texts are measured against.
    std::vector<std::pair<FeedRow, bool>> rows;  // row, tinted

    auto vm = recentVM("web-prod", 99000);
    vm.conversationsFetched = true;
    vm.activeConversationCount = 3;
    vm.tags = {"web", "prod"};
    vm.comment = "Serves the public site; do not restart during the day please, it takes a while to warm up.";
    FeedRow vmr = vmRow(vm);
    vmr.connectionState = VMStreamManager::ConnectionState::connectedStream2();
    vmr.accountLabel = "ann@example.com";
    VMRowControls controls;
    controls.vm = vm;
    controls.chatsExpanded = true;
    vmr.vmControls = controls;
    rows.push_back({vmr, true});

    auto shared = recentVM("builder", std::nullopt, "stopped");
    shared.shareKind = VMShareKind::team;
    shared.ownerEmail = "bob@example.com";
    FeedRow sharedRow = vmRow(shared);
    sharedRow.showsArchived = true;
    VMRowControls sharedControls;
    sharedControls.vm = shared;
    sharedControls.error = "offline";
    sharedRow.vmControls = sharedControls;
    rows.push_back({sharedRow, false});

    FeedRow deleting = vmRow(recentVM("old-box", 50000));
    deleting.isDeleting = true;
    rows.push_back({deleting, false});

    auto c = recentConv("web-prod", "c1", 99950, "Fix the login redirect loop on the staging site");
    c.unread = true;
    c.snippet = "The redirect happens because the cookie domain is wrong";
    c.parsedTags = {"bug", "auth", "staging", "urgent"};
    c.working = true;
    c.activity = {2, 1};
    FeedRow cr = convRow(c);
    ConversationRowActions actions;
    actions.conversationID = "c1";
    actions.hasTogglePin = true;
    actions.hasEditTags = true;
    cr.actions = actions;
    cr.connectionState = VMStreamManager::ConnectionState::connecting();
    rows.push_back({cr, false});

    auto draft = recentConv("web-prod", "d1", 99000, "");
    draft.isDraft = true;
    draft.draftText = "Ask about the cache headers and whether the CDN honours them for logged-in users";
    rows.push_back({convRow(draft), false});

    auto arch = recentConv("builder", "a1", 90000, "Old build failure");
    arch.isArchived = true;
    arch.isPinned = true;
    arch.parsedTags = {"pin"};
    rows.push_back({convRow(arch), false});

    auto tinyConv = recentConv("builder", "t1", 99999, "A tiny row");
    FeedRow tiny = convRow(tinyConv);
    tiny.tiny = true;
    rows.push_back({tiny, false});

    const double width = 340;
    double total = 0;
    // The heights are gathered before the image exists, since their sum is the image's height, and
    // are used again below so that each row starts where the one before it ended.
    std::vector<double> heights;
    for (const auto& [row, tinted] : rows) {
      heights.push_back(FeedRowPainter::height(row, width, style));
      total += heights.back();
    }
    // The image has two pixels per point: 340 points wide makes 680 pixels. With the pixel ratio
    // set to 2 the painter still works in points, so the rects below need no scaling. The cast
    // drops a fraction of a point from the total before doubling.
    QImage image(QSize(static_cast<int>(width), static_cast<int>(total)) * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    // A new QImage holds uninitialised pixels, so the fill has to come before any painting.
    image.fill(style.palette.color(QPalette::Window));
    QPainter painter(&image);
    double y = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The tint is set on a copy of the style, so it does not carry over to the next row.
      auto rowStyle = style;
      rowStyle.tinted = rows[i].second;
      const QRectF rect(0, y, width, heights[i]);
      FeedRowPainter::paint(painter, rows[i].first, rect, rowStyle);
      // Every text the row shows stands out from the row's background, in either scheme.
      const QColor background = FeedRowPainter::rowBackground(style.palette, rowStyle.tinted);
      for (const auto& element : FeedRowPainter::layout(rows[i].first, rect, rowStyle).elements) {
        // Separators are skipped because they are drawn in the fainter tertiary tone, and an empty
        // text has nothing to compare.
        if (element.kind != FeedRowElement::Kind::text || element.text.empty() || element.text == " \u00B7 ") continue;
        // Blends the text over the background by its colour's alpha times the element's opacity.
        // Black text at opacity 0.55 on white gives 0 * 0.55 + 1 * 0.45 = 0.45, which is 0.55 away
        // from the background and passes the limit of 0.15. A faded row thus has to start from a
        // stronger colour than a full one.
        const double a = element.color.alphaF() * element.opacity;
        const double shown = element.color.lightnessF() * a + background.lightnessF() * (1 - a);
        EXPECT_GT(std::abs(shown - background.lightnessF()), 0.15)
            << (dark ? "dark " : "light ") << i << ": " << element.text;
      }
      y += heights[i];
    }
    // The painter has to let go of the image before the image is saved.
    painter.end();
    // The save reports false if the file cannot be written, for example when the folder could not
    // be made, and the test then fails.
    EXPECT_TRUE(image.save(feedRowPicturePath(dark ? "feed-rows-dark" : "feed-rows-light")));
  }
}

// The sets have a fixed rank: unarchive beats delete draft, and delete draft beats the pin, tags
// and archive buttons. The first case switches on every action and still expects the unarchive
// button alone.
TEST(FeedRowContentTests, RowActionsShowExactlyOneSet) {
  RecentConversation c;
  c.conversationID = "c1";
  c.vmName = "vm1";
  c.title = "Row";
  const struct {
    bool pin, tags, archive, unarchive, deleteDraft, pinned;
    std::vector<std::string> ids;
  } cases[] = {
      {true, true, true, true, true, false, {"home-row-unarchive-c1"}},
      {true, true, true, false, true, false, {"home-row-delete-draft-c1"}},
      {true, true, true, false, false, false, {"home-row-pin-c1", "home-row-tags-c1", "home-row-archive-c1"}},
      {false, false, true, false, false, false, {"home-row-archive-c1"}},
      {true, false, true, false, false, true, {"home-row-pin-c1", "home-row-archive-c1"}},
  };
  for (const auto& k : cases) {
    FeedRow row = convRow(c);
    ConversationRowActions actions;
    actions.conversationID = "c1";
    actions.hasTogglePin = k.pin;
    actions.hasEditTags = k.tags;
    actions.archiveEnabled = k.archive;
    actions.hasUnarchive = k.unarchive;
    actions.hasDeleteDraft = k.deleteDraft;
    actions.isPinned = k.pinned;
    row.actions = actions;
    const auto l = layoutAt(row);
    std::vector<std::string> ids;
    for (const auto& e : l.elements) {
      // Searching backwards from position 0 can match only at the very start, so this is a prefix
      // test. The identifiers are kept in layout order, which makes the comparison below check the
      // order of the buttons too.
      if (e.identifier.rfind("home-row-", 0) == 0) ids.push_back(e.identifier);
    }
    EXPECT_EQ(ids, k.ids);
    // The pin button exists only when it is offered and neither of the higher-ranking sets
    // replaces it; without this condition the pointer below would be null in the other cases.
    if (k.pin && !k.unarchive && !k.deleteDraft) {
      const auto* pin = l.find("home-row-pin-c1");
      // The pinned look follows the actions' isPinned, as the conversation in this test leaves its
      // own flag unset.
      EXPECT_EQ(pin->symbol, k.pinned ? "pin.fill" : "pin");
      EXPECT_EQ(pin->accessibilityText, k.pinned ? "Unpin" : "Pin");
      EXPECT_EQ(pin->color, k.pinned ? FeedRowPainter::accent(feedRowTestStyle().palette)
                                     : FeedRowPainter::secondary(feedRowTestStyle().palette));
      // 22 by 20: two points wider than tall, the whole frame taking clicks.
      EXPECT_EQ(pin->rect.width() - pin->rect.height(), 2);
      EXPECT_EQ(FeedRowPainter::hitTest(row, l.bounds, pin->rect.topLeft() + QPointF(0.5, 0.5), feedRowTestStyle()),
                FeedRowHit::togglePin);
    }
  }
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

// The live call's marks: the "On call" capsule beside the chat's own title and the green phone after a VM's name,
// only where the call runs; without the predicates (no call) neither is laid out.
TEST(FeedRowPainterTests, LiveCallBadgesMarkTheCallsChatAndVM) {
  auto style = feedRowTestStyle();
  // Both the VM name and the conversation id have to match, so another chat on the same VM gets no
  // capsule, even though that VM counts as being on a call.
  style.chatOnCall = [](const std::string& vm, const std::string& id) { return vm == "box" && id == "c1"; };
  style.vmOnCall = [](const std::string& vm) { return vm == "box"; };
  // Uses a fixed height of 60 and the style with the predicates, which layoutAt cannot supply as
  // it builds its own style.
  const auto lay = [&](const FeedRow& row) { return FeedRowPainter::layout(row, QRectF(0, 0, 320, 60), style); };

  const auto onCall = lay(convRow(recentConv("box", "c1", 99990, "On the phone")));
  const auto* badge = onCall.find("live-call-badge-c1");
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->kind, FeedRowElement::Kind::capsule);
  EXPECT_EQ(badge->accessibilityText, "On call");
  EXPECT_EQ(badge->symbol, "phone.fill");
  const auto* title = onCall.find("home-conv-title-c1");
  ASSERT_NE(title, nullptr);
  EXPECT_GE(badge->rect.left(), title->rect.right());  // beside the title, after it
  EXPECT_EQ(lay(convRow(recentConv("box", "c2", 99990, "Another chat"))).find("live-call-badge-c2"), nullptr);

  const auto vm = lay(vmRow(recentVM("box")));
  const auto* phone = vm.find("live-call-vm-badge-box");
  ASSERT_NE(phone, nullptr);
  EXPECT_EQ(phone->accessibilityText, "A chat on this VM is on a call");
  EXPECT_EQ(lay(vmRow(recentVM("other"))).find("live-call-vm-badge-other"), nullptr);

  // The same chat and VM as above are laid out without the predicates, so the call marks must come
  // from the style and not from the feed values.
  EXPECT_EQ(layoutAt(convRow(recentConv("box", "c1", 99990, "No call"))).find("live-call-badge-c1"), nullptr);
  EXPECT_EQ(layoutAt(vmRow(recentVM("box"))).find("live-call-vm-badge-box"), nullptr);
}

}  // namespace
}  // namespace orvek
