/*
 * Drives CursorTrackBuilder with made-up times and points and checks the positions and events it
 * collects, then the track made from them. Screen points pass through a CaptureGeometry, which
 * maps them to video pixels or rejects them as outside. Calls follow the order of a recording:
 * press before release, pause before resume, makeTrack last. Times are given as offsets from one
 * start instant, so expected track times can be read directly as seconds.
 */
#include <gtest/gtest.h>

#include "AppCore/CursorTrackBuilder.h"

using namespace orvek;
using platform::Instant;

namespace {

// A start other than zero shows up any time that was stored without subtracting it.
constexpr Instant S{5000};
Instant at(double offset) { return S.addingSeconds(offset); }

// Screen and video agree one to one on a 1920×1080 frame.
const std::optional<CaptureGeometry> kGeometry =
    CaptureGeometry({0, 0, 1920, 1080}, {0, 0, 1920, 1080}, {1920, 1080});

TEST(CaptureGeometry, FramesAndEdges) {
  // A screen area recorded at twice its size.
  const std::optional<CaptureGeometry> retina = CaptureGeometry({100, 50, 800, 600}, {0, 0, 1600, 1200}, {1600, 1200});
  // The area starts at 100, 50 and is recorded at double size: (500 - 100) * 2 = 800 and (350 -
  // 50) * 2 = 600.
  auto v = retina->videoPoint({500, 350});
  ASSERT_TRUE(v);
  EXPECT_DOUBLE_EQ(v->x, 800);
  EXPECT_DOUBLE_EQ(v->y, 600);
  EXPECT_FALSE(retina->videoPoint({900, 100}));  // the maximum edge is outside
  EXPECT_TRUE(retina->videoPoint({100, 50}));
  // The 100-point width is stretched to 200 pixels in a video 100 wide, so x = 50 lands on 100,
  // one past the last pixel column. Being inside the screen area is not enough.
  CaptureGeometry narrow({0, 0, 100, 100}, {0, 0, 200, 100}, {100, 100});
  EXPECT_FALSE(narrow.videoPoint({50, 10}));  // maps exactly onto the video width
  auto flipped = CaptureGeometry::topLeftPoint({10, 30}, 1080);
  EXPECT_EQ(flipped.y, 1050);
}

TEST(CursorTrackBuilder, PositionsAreDedupedAndThinned) {
  CursorTrackBuilder builder(S);
  builder.addPosition(std::nullopt, at(0.1), {5, 5});  // no geometry yet
  EXPECT_TRUE(builder.positions().empty());
  builder.addPosition(kGeometry, at(0.2), {5.7, 5.2});
  builder.addPosition(kGeometry, at(0.3), {5.1, 5.9});  // same pixel
  builder.addPosition(kGeometry, at(0.4), {-3, 5});      // outside
  builder.addPosition(kGeometry, at(0.5), {-9, 5});      // still outside
  builder.addPosition(kGeometry, at(0.6), {9, 9});
  builder.addPosition(kGeometry, at(0.601), {10, 10});  // same 1/100 s: replaces
  // Three entries remain from the six calls with a geometry. Leaving the frame is stored once, as
  // a position without coordinates, so a reader can tell a cursor that left from one that stands
  // still.
  ASSERT_EQ(builder.positions().size(), 3u);
  EXPECT_EQ(builder.positions()[0], (CursorTrack::Position{0.2, 5, 5}));
  EXPECT_EQ(builder.positions()[1], (CursorTrack::Position{0.4, std::nullopt, std::nullopt}));
  EXPECT_EQ(builder.positions()[2], (CursorTrack::Position{0.6, 10, 10}));

  CursorTrackBuilder many(S);
  // Neighbouring points differ in pixel and in hundredth of a second, so neither deduplication nor
  // replacement shrinks the list before it is full.
  for (int i = 0; i < 60000; ++i) many.addPosition(kGeometry, at(i * 0.01), {double(i % 1000), double(i / 1000)});
  EXPECT_EQ(many.positions().size(), 60000u);
  many.addPosition(kGeometry, at(600.0), {1919, 1079});
  // The 60001st position first halves the list to every second entry, 30000 of them, and is then
  // appended. The entry at 0.02 s moves to index 1, and the newest position is not lost.
  ASSERT_EQ(many.positions().size(), 30001u);
  EXPECT_EQ(many.positions().back().t, 600);
  EXPECT_EQ(many.positions()[1].t, 0.02);
  many.addPosition(kGeometry, at(600.5), {1, 1});
  EXPECT_EQ(many.positions().size(), 30002u);
}

TEST(CursorTrackBuilder, ClicksDragsAndMultiClicks) {
  CursorTrackBuilder builder(S);
  builder.press(0, 1, kGeometry, at(1), {100, 100});
  EXPECT_EQ(builder.pressedButtons(), std::vector<int>{0});
  // The result is the index of the event the release ended up in, so 0 is a success and differs
  // from the empty result for no event.
  EXPECT_EQ(builder.release(0, kGeometry, at(1.5), {103, 104}), 0u);  // 5 points: a drag
  EXPECT_EQ(builder.events()[0].type, "drag");
  EXPECT_EQ(builder.events()[0].duration, 0.5);
  EXPECT_EQ(builder.events()[0].toX, 103);

  builder.press(0, 1, kGeometry, at(2), {100, 100});
  EXPECT_EQ(builder.release(0, kGeometry, at(2.1), {103, 103}), 1u);  // about 4.24: a click
  builder.press(0, 2, kGeometry, at(2.2), {101, 100});
  EXPECT_EQ(builder.release(0, kGeometry, at(2.3), {101, 100}), 1u);
  // Presses with counts 2 and 3 extend the click before them: the index stays 1, the count rises
  // to 3 and the time remains that of the first press, 2 s.
  builder.press(0, 3, kGeometry, at(2.4), {101, 100});
  EXPECT_EQ(builder.release(0, kGeometry, at(2.5), {101, 100}), 1u);
  ASSERT_EQ(builder.events().size(), 2u);
  EXPECT_EQ(builder.events()[1].type, "click");
  EXPECT_EQ(builder.events()[1].count, 3);
  EXPECT_EQ(builder.events()[1].t, 2);

  builder.press(1, 2, std::nullopt, at(3), {0, 0});  // another button, no geometry: a new click with count 2
  EXPECT_EQ(builder.release(1, std::nullopt, at(3.1), {0, 0}), 2u);
  EXPECT_EQ(builder.events()[2].count, 2);
  EXPECT_EQ(builder.events()[2].button, "right");
  EXPECT_FALSE(builder.events()[2].x);
  EXPECT_FALSE(builder.release(1, kGeometry, at(3.2), {0, 0}));  // nothing pressed

  builder.setApp("Editor", 2);
  // An empty name and indexes outside the event list are ignored, so a late or failed app lookup
  // cannot damage an event.
  builder.setApp("", 1);
  builder.setApp("Nope", 5000);
  builder.setApp("Nope", -1);
  EXPECT_EQ(builder.events()[2].app, "Editor");
  EXPECT_FALSE(builder.events()[1].app);
  EXPECT_EQ(CursorTrackBuilder::buttonName(2), "middle");
  EXPECT_EQ(CursorTrackBuilder::buttonName(7), "button7");
}

TEST(CursorTrackBuilder, ScrollsMergeWithinTheWindow) {
  CursorTrackBuilder builder(S);
  // Seven scrolls 0.3 s apart join into one of 1.8 s, so the window runs from the latest scroll,
  // not the first. Across, 0.4 is rounded back to 0 at each join, although the plain sum would be
  // 2.8.
  for (int i = 0; i <= 6; ++i) builder.scroll(kGeometry, at(1 + 0.3 * i), 0.4, 10, {50, 60});
  ASSERT_EQ(builder.events().size(), 1u);
  EXPECT_EQ(builder.events()[0].dx, 0);  // each join rounds the sum
  EXPECT_EQ(builder.events()[0].dy, 70);
  EXPECT_DOUBLE_EQ(*builder.events()[0].duration, 1.8);
  // A gap of 0.41 s after the last scroll at 2.8 s is too long to join, so a second event starts.
  builder.scroll(kGeometry, at(2.8 + 0.41), 0, 5, {50, 60});
  EXPECT_EQ(builder.events().size(), 2u);
  builder.scroll(kGeometry, at(3.3), 0, 0, {50, 60});  // nothing scrolled
  EXPECT_EQ(builder.events().size(), 2u);
  EXPECT_FALSE(builder.events()[1].duration);
}

TEST(CursorTrackBuilder, PausesLimitsAndTrackOrder) {
  CursorTrackBuilder builder(S);
  builder.press(0, 1, kGeometry, at(1), {10, 10});
  builder.scroll(kGeometry, at(1.5), 0, 3, {10, 10});
  builder.release(0, kGeometry, at(2), {10, 10});
  builder.press(0, 1, kGeometry, at(3), {10, 10});
  builder.pause(at(4));
  builder.resume(at(6));
  EXPECT_FALSE(builder.release(0, kGeometry, at(7), {10, 10}));  // held across the pause
  // This call comes after resume, but its time of 5 s lies in the pause from 4 to 6, and the time
  // decides.
  builder.press(0, 1, kGeometry, at(5), {10, 10});               // inside the pause
  EXPECT_TRUE(builder.pressedButtons().empty());
  builder.addPosition(kGeometry, at(7), {1, 1});
  // Paused time is taken out: 7 s on the clock minus the 2 s pause gives 5 s in the video.
  EXPECT_EQ(builder.positions().back().t, 5);

  // The size is cut down to whole pixels, not rounded: 1919.7 becomes 1919.
  auto track = builder.makeTrack("rec.mp4", {1919.7, 1080.2});
  ASSERT_TRUE(track);
  EXPECT_EQ(track->video, (CursorTrack::Size{1919, 1080}));
  ASSERT_EQ(track->events.size(), 2u);
  EXPECT_EQ(track->events[0].type, "click");  // pressed at 1 s, before the scroll at 1.5 s
  EXPECT_EQ(track->events[1].type, "scroll");
  EXPECT_EQ(track->positionFields, (std::vector<std::string>{"t", "x", "y"}));
  // A builder that collected nothing gives no track.
  EXPECT_FALSE(CursorTrackBuilder(S).makeTrack("r", {1, 1}));

  CursorTrackBuilder full(S);
  for (int i = 0; i < 5000; ++i) {
    // A count of 1 starts a new click each time, so these do not join although they are a
    // millisecond apart.
    full.press(0, 1, kGeometry, at(i * 0.001), {1, 1});
    full.release(0, kGeometry, at(i * 0.001), {1, 1});
  }
  EXPECT_EQ(full.events().size(), 5000u);
  // At 5000 events, further clicks and scrolls are dropped, and the release reports that by an
  // empty result.
  full.press(0, 1, kGeometry, at(10), {1, 1});
  EXPECT_FALSE(full.release(0, kGeometry, at(10), {1, 1}));
  full.scroll(kGeometry, at(11), 0, 1, {1, 1});
  EXPECT_EQ(full.events().size(), 5000u);
}

}  // namespace
