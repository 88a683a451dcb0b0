// The transcript list's decisions on plain numbers: heights, commands, bounds changes, the knob and premeasurement.

#include <gtest/gtest.h>

#include "App/Transcript/TranscriptListRules.h"
#include "TranscriptListFixtures.h"

using namespace orvek;
namespace R = orvek::TranscriptListRules;

// resolveHeight goes through its sources in order: the committed height, a measurement of the
// version asked for (7 in every case), then the estimate passed in, 44. The committed 58 comes
// back as 60, so it is adjusted on the way, while the measured 100 and 90 are returned unchanged.
TEST(TranscriptListHeights, ResolutionTable) {
  const TranscriptHeights::Entry at700{7, 100, 700};
  // Differs from at700 in its version alone, so its case shows that a measurement of another
  // version is dropped even at the width it was taken at.
  const TranscriptHeights::Entry oldVersion{6, 100, 700};
  // A width of 0 marks the width as unknown: the entry is then used at 900 without rescaling,
  // although scales is true.
  const TranscriptHeights::Entry unknownWidth{7, 90, 0};
  struct Case {
    const char* name;
    std::optional<double> committed;
    const TranscriptHeights::Entry* entry;
    double width;
    bool scales;
    double expected;
  };
  const Case cases[] = {
      {"committed wins", 58.0, &at700, 700, true, 60},
      {"measured at the same width", std::nullopt, &at700, 700, true, 100},
      {"measured within 8 points", std::nullopt, &at700, 704, true, 100},
      {"measured at an unknown width", std::nullopt, &unknownWidth, 900, true, 90},
      // (100 - 24) * 660 / 860 / 20 = 2.9 -> 3 lines -> 84
      {"rescaled by line count", std::nullopt, &at700, 900, true, 84},
      {"kept when it does not scale", std::nullopt, &at700, 900, false, 100},
      {"another version is estimated", std::nullopt, &oldVersion, 700, true, 44},
      {"nothing known is estimated", std::nullopt, nullptr, 700, true, 44},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::resolveHeight(c.committed, c.entry, 7, c.width, c.scales, 44), c.expected) << c.name;
  }
}

// A text height is the number of lines times 20, plus 24. Characters per line are the text width
// over 7.5, rounded down, and the text width is 40 less than the table's, with user text capped at
// 520.
TEST(TranscriptListHeights, EstimatesByKindAndWidth) {
  using K = ChannelMessageGroupKind::Case;
  const TranscriptItem row{"g", TranscriptItem::Kind::row, 1};
  const auto user = listfixtures::groupRow("g", std::string(100, 'x'), K::user);
  // A 640-wide table: text width min(600, 520) = 520, 69 per line, 2 lines.
  EXPECT_EQ(R::estimatedHeight(row, &user, R::resolutionWidth(640)), 64);
  // 80 wide counts as 600.
  EXPECT_EQ(R::resolutionWidth(80), 600);
  const auto agent = listfixtures::groupRow("g", std::string(1000, 'x'), K::agentText);
  EXPECT_EQ(R::estimatedHeight(row, &agent, 600), 20 * 14 + 24);  // 560 / 7.5 = 74 per line, 14 lines
  EXPECT_EQ(R::estimatedHeight({"transcript-header", TranscriptItem::Kind::header, 0}, nullptr, 600), 64);
  EXPECT_EQ(R::estimatedHeight({"transcript-footer", TranscriptItem::Kind::footer, 0}, nullptr, 600), 8);
  // An item whose row is not at hand still needs a height, and gets the bare 24 with no line of
  // text.
  EXPECT_EQ(R::estimatedHeight(row, nullptr, 600), 24);
  const auto git = listfixtures::groupRow("g", "x", K::gitInfo);
  EXPECT_EQ(R::estimatedHeight(row, &git, 600), 76);
  const auto warning = listfixtures::groupRow("g", "x", K::warning);
  EXPECT_EQ(R::estimatedHeight(row, &warning, 600), 32);
  // Wrapping text takes another number of lines at another width, which is the case resolveHeight
  // rescales for; a warning's height is kept across widths.
  EXPECT_TRUE(R::rowClass(&agent).scalesWithWidth);
  EXPECT_FALSE(R::rowClass(&warning).scalesWithWidth);
  const auto tools = listfixtures::groupRow("g", "x", K::tools);
  EXPECT_TRUE(R::rowClass(&tools).isVolatile);
}

// A limit of three viewports, but no less than 600, fits each row, and the limit itself still
// animates. A viewport of 150 would allow 450, so 600 applies and 601 jumps; at 201 the limit is
// 603, so 650 jumps.
TEST(TranscriptListCommands, AnimateOrJumpThresholds) {
  struct Case {
    double distance, viewport;
    bool animates;
  };
  const Case cases[] = {
      {1500, 700, true}, {2100, 700, true}, {2500, 700, false},  // 3 viewports
      {600, 150, true},  {601, 150, false}, {450, 150, true},    // a small viewport allows 600
      {600, 200, true},  {650, 201, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R::animatesTopOrBottom(c.distance, c.viewport), c.animates) << c.distance << " in " << c.viewport;
  }
}

// A page is the viewport less 40, so 700 moves by 660, and the goal is held between 0 and the last
// argument, the lowest scroll position: 4800 + 660 = 5460 lands at 5000.
TEST(TranscriptListCommands, PagesAddToTheRunningGoalAndLandAtTheEnds) {
  using C = TranscriptScrollCommand;
  EXPECT_EQ(R::pageTarget(C::pageDown, 0, 700, 5000), 660);
  EXPECT_EQ(R::pageTarget(C::pageDown, 660, 700, 5000), 1320);  // a second press adds to the first's goal
  EXPECT_EQ(R::pageTarget(C::pageUp, 300, 700, 5000), 0);
  EXPECT_EQ(R::pageTarget(C::pageDown, 4800, 700, 5000), 5000);
  // 60 - 40 would move by 20, so the minimum step applies.
  EXPECT_EQ(R::pageTarget(C::pageDown, 0, 60, 5000), 40);  // at least 40
  // A goal within a fraction of a point of either end counts as that end, so rounding does not
  // leave the list anchored to a row just short of it.
  EXPECT_EQ(R::pageMove(4999.6, 5000).kind, R::PageMove::Kind::bottom);
  EXPECT_EQ(R::pageMove(0.5, 5000).kind, R::PageMove::Kind::header);
  EXPECT_EQ(R::pageMove(1200, 5000).kind, R::PageMove::Kind::anchorAtTarget);
}

TEST(TranscriptListBounds, ClassificationWithJumpsAndUndo) {
  struct Case {
    const char* name;
    R::BoundsInput in;
    bool jump, restored, userScroll, follow, undo;
    // Empty leaves tailing as it is, false ends it and true starts it, so a test for mere truth
    // would confuse the first two.
    std::optional<bool> tailing;
    std::optional<std::string> cause;
  };
  // With a document of 10000 and a viewport of 700 the lowest scroll position is 9300; the cases
  // below measure their distance from the bottom against that.
  const auto base = [] {
    R::BoundsInput in;
    in.viewport = in.prevViewport = 700;
    in.document = in.prevDocument = 10000;
    return in;
  };
  auto explicitMove = base();
  explicitMove.programmatic = true;
  explicitMove.scrollCause = "explicit";
  explicitMove.prevTop = 8000;
  explicitMove.top = 100;
  // The same 7900 point move under another cause, so the cause alone decides between a wanted move
  // and a jump.
  auto rowsChanged = explicitMove;
  rowsChanged.scrollCause = "rowsChanged";
  auto thrownToTop = base();
  thrownToTop.prevTop = 1050;  // 1.5 viewports down
  thrownToTop.top = 0;
  // The undo expected in this case needs a place to go back to, which the settled anchor supplies.
  thrownToTop.hasSettledAnchor = true;
  // Both ends of the move are at the bottom: 9300 + 700 = 10000 before and 11300 + 700 = 12000
  // after. The 2000 points travelled are therefore no jump.
  auto grewWhileTailing = base();
  grewWhileTailing.tailing = true;
  grewWhileTailing.prevTop = 9300;
  grewWhileTailing.prevDocument = 10000;
  grewWhileTailing.document = 12000;
  grewWhileTailing.top = 11300;
  // The bottom is now at 10300 - 700 = 9600 while the top went back to 9000. The list was tailing
  // and nobody scrolled it, so it is to follow down again rather than undo the move.
  auto pushedFromBottom = base();
  pushedFromBottom.tailing = true;
  pushedFromBottom.prevTop = 9300;
  pushedFromBottom.top = 9000;
  pushedFromBottom.document = 10300;
  // Keeps the move of thrownToTop and shrinks only the viewport, so the missing jump and undo come
  // from the size. The cause is still reported.
  auto tiny = thrownToTop;
  tiny.viewport = tiny.prevViewport = 1;
  auto userUp = base();
  userUp.userDriven = true;
  userUp.prevTop = 5000;
  // Exactly half a point is still tolerated; the next case moves a whole point and ends tailing.
  userUp.top = 4999.5;
  auto userUpMore = userUp;
  userUpMore.top = 4999;
  auto userToBottom = base();
  userToBottom.userDriven = true;
  userToBottom.prevTop = 9000;
  userToBottom.top = 9300;
  // Same arrival at 9300, but while the scroll is still running tailing is left alone, since the
  // user may yet move on.
  auto liveToBottom = userToBottom;
  liveToBottom.isLiveScrolling = true;
  // Would be undone as thrownToTop is; openWaiting suppresses the jump, the undo and even the
  // cause.
  auto waiting = thrownToTop;
  waiting.openWaiting = true;

  const Case cases[] = {
      {"explicit is never a jump", explicitMove, false, false, false, false, false, std::nullopt, std::nullopt},
      {"rowsChanged is", rowsChanged, true, false, false, false, false, std::nullopt, "rowsChanged"},
      {"thrown to the top is undone", thrownToTop, true, true, false, false, true, std::nullopt,
       "appkit(scrollToVisible?)"},
      {"staying at the bottom is no jump", grewWhileTailing, false, false, false, false, false, std::nullopt,
       "docFrameChange"},
      {"a tailing list pushed away follows", pushedFromBottom, false, false, false, true, false, std::nullopt,
       "docFrameChange"},
      {"a 1 point viewport is never judged", tiny, false, false, false, false, false, std::nullopt,
       "appkit(scrollToVisible?)"},
      {"half a point up keeps tailing", userUp, false, false, true, false, false, std::nullopt, std::nullopt},
      {"more than half a point up stops it", userUpMore, false, false, true, false, false, false, std::nullopt},
      {"reaching the bottom by wheel tails", userToBottom, false, false, true, false, false, true, std::nullopt},
      {"during a live scroll not yet", liveToBottom, false, false, true, false, false, std::nullopt, std::nullopt},
      {"nothing is judged while opening", waiting, false, false, false, false, false, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto d = R::classifyBounds(c.in);
    EXPECT_EQ(d.jump, c.jump) << c.name;
    EXPECT_EQ(d.restored, c.restored) << c.name;
    EXPECT_EQ(d.userScroll, c.userScroll) << c.name;
    EXPECT_EQ(d.queueFollow, c.follow) << c.name;
    EXPECT_EQ(d.queueUndo, c.undo) << c.name;
    EXPECT_EQ(d.setTailing, c.tailing) << c.name;
    EXPECT_EQ(d.cause, c.cause) << c.name;
  }
}

// Top and document stay the same and only the viewport shrinks, from 700 to 500, so the cause has
// to be found without any scroll movement.
TEST(TranscriptListBounds, AViewportResizeIsNamedAsSuch) {
  R::BoundsInput in;
  in.viewport = 500;
  in.prevViewport = 700;
  in.document = in.prevDocument = 3000;
  in.top = in.prevTop = 100;
  EXPECT_EQ(R::classifyBounds(in).cause, "viewportResize");
}

// The tops hold one entry more than there are rows, the last being the document's bottom. The
// knob's value spans the document less the viewport, and the position it gives is turned into a
// row and the fraction of that row above it.
TEST(TranscriptListKnob, LandsOnFrozenTops) {
  const std::vector<double> tops{0, 100, 300, 600, 1000};  // four rows, bottom at 1000
  // value 0.5 of (1000 - 200) = 400: row 2 (300...600), a third of the way in.
  const auto half = R::knobLanding(tops, 4, 200, 0.5);
  ASSERT_TRUE(half);
  EXPECT_EQ(half->row, 2);
  EXPECT_NEAR(half->fraction, 1.0 / 3, 1e-9);
  EXPECT_EQ(R::knobLanding(tops, 4, 200, 0), (R::KnobLanding{false, 0, 0}));
  // The far end is reported as the bottom itself, not as a row and a fraction.
  EXPECT_TRUE(R::knobLanding(tops, 4, 200, 1)->toBottom);
  // One row needs two tops, its own and the bottom; with too few tops, or with no rows, there is
  // no landing.
  EXPECT_FALSE(R::knobLanding({0}, 1, 200, 0.5));
  EXPECT_FALSE(R::knobLanding(tops, 0, 200, 0.5));
  // Positions beyond either end of the track are clamped, so a drag past it still gives a value
  // from 0 to 1.
  EXPECT_EQ(R::knobValue(-20, 0, 100), 0);
  EXPECT_EQ(R::knobValue(120, 0, 100), 1);
  EXPECT_EQ(R::knobValue(25, 0, 100), 0.25);
}

// Candidates start at the middle of the visible range and alternate outwards, the row before ahead
// of the row after: for 10 to 20 that is 15, 14, 16, 13, 17.
TEST(TranscriptListPremeasure, RingsOutFromTheMiddleWithinTheWindow) {
  const auto all = [](long) { return true; };
  EXPECT_EQ(R::premeasureCandidates(10, 20, 1000, 5, all), (std::vector<long>{15, 14, 16, 13, 17}));
  // The window ends 120 rows past the visible ones and at the list's ends.
  const auto near = R::premeasureCandidates(0, 2, 5, 12, all);
  // Twelve were asked for but the list has five. Once the side before the middle runs out at 0,
  // the other side goes on alone.
  EXPECT_EQ(near, (std::vector<long>{1, 0, 2, 3, 4}));
  const auto far = R::premeasureCandidates(500, 510, 10000, 1000, all);
  // The range's end is exclusive: from 500 - 120 = 380 up to, but not including, 510 + 120 = 630,
  // which makes 250 rows although 1000 were allowed.
  EXPECT_EQ(far.size(), 250u);  // 380 ... 629
  EXPECT_EQ(*std::min_element(far.begin(), far.end()), 380);
  EXPECT_EQ(*std::max_element(far.begin(), far.end()), 629);
  // Filtered rows are skipped, not counted.
  EXPECT_EQ(R::premeasureCandidates(10, 20, 1000, 3, [](long g) { return g % 2 == 0; }),
            (std::vector<long>{14, 16, 12}));
  EXPECT_TRUE(R::premeasureCandidates(10, 20, 1000, 0, all).empty());
  // The key joins id, version and the width divided by 8, rounded down: 807 / 8 gives 100, as do
  // 800 and 805. Small width changes thus share a key, while a new version gets its own.
  EXPECT_EQ(R::premeasureKey("r1", 7, 807), "r1|7|100");
  EXPECT_EQ(R::premeasureKey("r1", 7, 800), R::premeasureKey("r1", 7, 805));
}
