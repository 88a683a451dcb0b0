// The reading-place saver on the virtual clock, the open gate and the keep-place rule.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppCore/TranscriptPlaceKeeping.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace {

// One recorded call of the save callback. The time is in seconds of virtual time since the harness
// was built, so a test can check when a save ran as well as what it held.
struct Saved {
  std::optional<std::string> row;
  bool tailing;
  double at;
};

// Member order matters here: the scheduler must exist before it is installed, before the start
// time is read and before the saver takes it, and the saver, declared last, is destroyed first.
// Both lambdas capture this, so a harness must stay where it was built. The top row is read
// through a lambda, so a test can change it after construction.
struct SaverHarness {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::optional<std::string> top = std::string("row-5");
  std::vector<Saved> saves;
  double start = vs.mediaTime();
  TranscriptPlaceSaver saver{vs, platform::seconds(0.3), "transcript-header", [this] { return top; },
                             [this](const std::optional<std::string>& row, bool tailing) {
                               saves.push_back({row, tailing, vs.mediaTime() - start});
                             }};
};

}  // namespace

TEST(TranscriptPlaceSaver, SwitchingToTailingSavesAtOnceAndCancelsThePendingSave) {
  SaverHarness h;
  EXPECT_TRUE(h.saver.isTailing());
  h.saver.setTailing(true);  // already tailing: nothing
  EXPECT_TRUE(h.saves.empty());
  h.saver.setTailing(false);  // stopping saves nothing by itself
  EXPECT_TRUE(h.saves.empty());
  // Puts a save in the queue, so that the switch back to tailing has something to cancel.
  h.saver.scheduleSave();
  EXPECT_TRUE(h.saver.hasPendingSave());
  h.saver.setTailing(true);
  ASSERT_EQ(h.saves.size(), 1u);
  // The save made by the switch carries no row, although the top-row callback would still answer
  // row-5.
  EXPECT_EQ(h.saves[0].row, std::nullopt);
  EXPECT_TRUE(h.saves[0].tailing);
  EXPECT_FALSE(h.saver.hasPendingSave());
  // Going well past the 0.3 second delay proves the pending save was really dropped, since a late
  // one would appear here as a second entry.
  h.vs.advance(1.0);
  EXPECT_EQ(h.saves.size(), 1u);
}

TEST(TranscriptPlaceSaver, ABurstSavesOnceAfterTheLastCall) {
  SaverHarness h;
  h.saver.setTailing(false);
  h.saver.scheduleSave();
  h.vs.advance(0.1);
  h.saver.scheduleSave();
  // The clock now reads 0.39, past the first call's deadline of 0.3 but only 0.29 after the second
  // call, so an empty list shows that the second call restarted the delay.
  h.vs.advance(0.29);
  EXPECT_TRUE(h.saves.empty());
  h.vs.advance(0.01);
  ASSERT_EQ(h.saves.size(), 1u);
  // The second call came at 0.1 and the delay is 0.3, which gives 0.4; the tolerance absorbs
  // rounding in the added steps.
  EXPECT_NEAR(h.saves[0].at, 0.4, 1e-6);
  EXPECT_EQ(h.saves[0].row, "row-5");
  EXPECT_FALSE(h.saves[0].tailing);
  h.vs.advance(1.0);
  EXPECT_EQ(h.saves.size(), 1u);
}

TEST(TranscriptPlaceSaver, TheHeaderAtTheTopIsSavedAsNoRowWithTheTailingFlagOfThatMoment) {
  SaverHarness h;
  // Matches the header ID given to the saver's constructor, which is what turns the row into none.
  // Tailing was not switched off, so the flag is saved as true.
  h.top = "transcript-header";
  h.saver.scheduleSave();
  h.vs.advance(0.3);
  ASSERT_EQ(h.saves.size(), 1u);
  EXPECT_EQ(h.saves[0].row, std::nullopt);
  EXPECT_TRUE(h.saves[0].tailing);
}

// The scheduler is declared outside the inner block and outlives the saver, so the advance past
// the delay would run a callback that was still queued.
TEST(TranscriptPlaceSaver, ASaverGoneBeforeItsDelayDoesNothing) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  int saves = 0;
  {
    TranscriptPlaceSaver saver(vs, platform::seconds(0.3), "h", [] { return std::optional<std::string>("r"); },
                               [&](const std::optional<std::string>&, bool) { ++saves; });
    saver.scheduleSave();
  }
  vs.advance(1.0);
  EXPECT_EQ(saves, 0);
}

TEST(TranscriptOpenGate, WaitsForRowsAndGeometryThenAnswersOnce) {
  const auto has = [](const std::string& id) { return id == "r1"; };
  struct Case {
    long rows;
    double viewport, width;
    bool answers;
  };
  // The first three cases each fail one condition: no rows, a viewport of 1, a width of 1. The
  // last shows that a size of 1 is too small while 1.5 is enough.
  for (const Case& c : {Case{0, 500, 600, false}, Case{3, 1, 600, false}, Case{3, 500, 1, false},
                        Case{3, 1.5, 1.5, true}}) {
    TranscriptOpenGate gate;
    const auto position = gate.open(c.rows, std::nullopt, std::nullopt, has, c.viewport, c.width);
    EXPECT_EQ(position.has_value(), c.answers) << c.rows << " " << c.viewport << " " << c.width;
    EXPECT_EQ(gate.isWaiting, !c.answers);
  }
  TranscriptOpenGate gate;
  EXPECT_EQ(gate.open(3, "r1", false, has, 500, 600), TranscriptOpenPosition::atRow("r1"));
  // The first answer ended the wait, so the same arguments now give nothing; setting isWaiting
  // again lets the gate answer once more.
  EXPECT_EQ(gate.open(3, "r1", false, has, 500, 600), std::nullopt);
  gate.isWaiting = true;
  EXPECT_EQ(gate.open(3, std::nullopt, std::nullopt, has, 500, 600), TranscriptOpenPosition::bottom());
}

TEST(TranscriptOpenPosition, OnlyAnExplicitlyUnpinnedRowThatStillExistsOpensAtTheRow) {
  const auto has = [](const std::string& id) { return id == "r1"; };
  struct Case {
    std::optional<std::string> row;
    std::optional<bool> pinned;
    TranscriptOpenPosition expected;
  };
  // The pinned flag has three states, and only an explicit false can lead to the row; an unset
  // flag opens at the bottom just as true does.
  const Case cases[] = {
      {"r1", false, TranscriptOpenPosition::atRow("r1")},
      {"r1", true, TranscriptOpenPosition::bottom()},
      {"r1", std::nullopt, TranscriptOpenPosition::bottom()},
      {"gone", false, TranscriptOpenPosition::bottom()},
      {std::nullopt, false, TranscriptOpenPosition::bottom()},
      {std::nullopt, std::nullopt, TranscriptOpenPosition::bottom()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptOpenPosition::resolve(c.row, c.pinned, has), c.expected) << c.row.value_or("-");
  }
}

TEST(TranscriptKeepPlace, DuringALiveScrollOnlyChangesAtOrAboveTheAnchorMoveTheView) {
  struct Case {
    bool live;
    long firstChange;
    bool onlyReloads;
    long anchor;
    bool missing;
    bool expected;
  };
  // Columns are live, first changed index, only reloads, anchor index, anchor missing and expected
  // result. With the anchor at 7, a change at 3 or 7 restores the place and one at 9 does not.
  // Without a live scroll, even a pure reload with a missing anchor restores.
  const Case cases[] = {
      {true, 3, false, 7, false, true},   // inserted above the anchor
      {true, 9, false, 7, false, false},  // inserted below it
      {true, 7, false, 7, false, true},   // at the anchor
      {true, 0, true, 7, false, false},   // a pure reload
      {true, 0, false, 7, true, false},   // anchor not found
      {false, 9, false, 7, false, true},  // not live: always
      {false, 0, true, 0, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TranscriptKeepPlace::shouldRestore(c.live, c.firstChange, c.onlyReloads, c.anchor, c.missing), c.expected)
        << c.live << " " << c.firstChange << " " << c.anchor;
  }
}
