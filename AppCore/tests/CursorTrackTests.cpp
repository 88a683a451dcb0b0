/*
 * Pins down how a CursorTrack is written, read, shifted in time and summarised. The tests start
 * from a fresh sampleTrack, change the fields they care about, and compare the JSON, the decoded
 * value or the chat text with an exact expectation. The layout test reads its expected text from
 * disk through readGolden, so it depends on the source directory being found. applyClockCorrection
 * changes the track in place, so it has to run before the encoding that is meant to show its
 * effect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "AppCore/CursorTrack.h"
#include "AppCore/CursorTrackBuilder.h"
#include "AppCore/RecordingSidecarTexts.h"
#include "Platform/Json.h"

using namespace orvek;
using platform::Instant;

namespace {

// The second position has a time but no coordinates, which stands for a pointer outside the
// recorded area. The three events fill different optional fields, so one encoding covers a click
// with an app, a drag with an end point and a scroll with deltas. Changing a value here also
// changes the golden text and the summary expectations.
CursorTrack sampleTrack() {
  CursorTrack track;
  track.about = RecordingSidecarTexts::cursorTrackAbout;
  track.recording = "rec-20250301T101500Z.mp4";
  track.startedAt = Instant::fromUnix(1740824100);
  track.video = {1920, 1246};
  track.positionFields = {"t", "x", "y"};
  track.positions = {{0, 10, 20}, {0.07, std::nullopt, std::nullopt}, {1.5, 640, 372}};
  CursorTrack::Event click{.t = 4.2, .type = "click", .button = "left", .count = 2, .x = 640, .y = 372,
                           .app = "Files/Manager"};
  CursorTrack::Event drag{.t = 5, .type = "drag", .button = "left", .x = 1, .y = 2, .toX = 30, .toY = 40,
                          .duration = 0.75};
  CursorTrack::Event scroll{.t = 6.25, .type = "scroll", .dx = 0, .dy = 120, .duration = 1.2};
  track.events = {click, drag, scroll};
  return track;
}

// Without ORVEK_SOURCE_DIR the path is taken from the working directory. Binary mode keeps line
// endings as stored, since the comparison is byte for byte. A file that can't be opened gives an
// empty string, so the caller sees a failed comparison and no exception.
std::string readGolden(const char* name) {
  const char* source = std::getenv("ORVEK_SOURCE_DIR");
  std::filesystem::path path = std::filesystem::path(source ? source : ".") / "AppCore/tests/data" / name;
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(CursorTrack, FileMatchesTheGoldenLayout) {
  CursorTrack track = sampleTrack();
  // Media time minus clock time is 12.5 - 12 = 0.5 seconds, and that is added to the stored times.
  // The third position therefore moves from 1.5 to 2.
  track.applyClockCorrection(12.5, 12);
  EXPECT_EQ(track.encodeJSON(), readGolden("cursor-track.golden.json"));
  EXPECT_DOUBLE_EQ(track.positions[2].t, 2);

  CursorTrack bare = sampleTrack();
  // The sample's drag and scroll carry their own durations, so the events must go before the
  // search for "duration" can show that an unset track duration is left out of the text.
  bare.positions.clear();
  bare.events.clear();
  std::string text = bare.encodeJSON();
  EXPECT_NE(text.find("\n  \"positions\" : [],\n  \"events\" : []\n}\n"), std::string::npos);
  EXPECT_EQ(text.find("duration"), std::string::npos);
  EXPECT_EQ(text.find("clock_correction"), std::string::npos);

  CursorTrack broken = sampleTrack();
  // JSON has no form for NaN, so encoding has to throw instead of writing a file that can't be
  // read back.
  broken.positions[0].t = std::nan("");
  EXPECT_THROW(broken.encodeJSON(), platform::JsonError);
}

TEST(CursorTrack, RoundTripAndLoadFailures) {
  CursorTrack track = sampleTrack();
  // The start is written in whole seconds. The .75 is lost on the way out, so the expected track
  // is set back to 1740824100 before the comparison.
  track.startedAt = Instant::fromUnix(1740824100.75);
  CursorTrack back = CursorTrack::decode(track.encodeJSON());
  track.startedAt = Instant::fromUnix(1740824100);
  EXPECT_EQ(back, track);
  EXPECT_EQ(CursorTrack::fileURL("a/rec.mp4"), std::filesystem::path("a/rec.mp4.cursor.json"));

  std::string good = track.encodeJSON();
  auto replaced = [&](std::string from, std::string to) {
    std::string s = good;
    // Replaces the first occurrence, and the searched text must be present: std::string::replace
    // throws std::out_of_range when find returned npos.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  EXPECT_ANY_THROW(CursorTrack::decode(replaced("\"about\"", "\"other\"")));
  EXPECT_ANY_THROW(CursorTrack::decode(replaced("\"video\"", "\"other\"")));
  EXPECT_ANY_THROW(CursorTrack::decode(replaced("[0,10,20]", "[0,\"10\",20]")));
  EXPECT_ANY_THROW(CursorTrack::decode(replaced("[0,10,20]", "[]")));
  // A row needs at least its time. [0] decodes with both coordinates absent, while the empty row
  // above is an error.
  auto shortRow = CursorTrack::decode(replaced("[0,10,20]", "[0]"));
  EXPECT_FALSE(shortRow.positions[0].x || shortRow.positions[0].y);
  EXPECT_FALSE(CursorTrack::load("/nonexistent/track.json"));
}

TEST(CursorTrack, ClockCorrectionThresholds) {
  struct Case {
    double media, clock;
    std::optional<double> correction;
    double t;
  };
  // A difference is applied when it is above 0.005 and not too large: 0.5 is used, but 0.005, 3
  // and -1 are not. The limit is tested before rounding, so 0.0051 passes and is then stored as
  // 0.005. Times are kept to hundredths, which turns 12.34 plus that correction into 12.35.
  for (Case c : {Case{0.5, 0, 0.5, 12.84}, Case{0.005, 0, std::nullopt, 12.34}, Case{3, 0, std::nullopt, 12.34},
                 Case{10, 11, std::nullopt, 12.34}, Case{0.0051, 0, 0.005, 12.35}}) {
    CursorTrack track = sampleTrack();
    track.positions[0].t = 12.34;
    track.applyClockCorrection(c.media, c.clock);
    // The duration is taken from the media length even when no correction is applied, rounded to
    // milliseconds.
    EXPECT_EQ(track.duration, std::round(c.media * 1000) / 1000) << c.media;
    EXPECT_EQ(track.clockCorrection, c.correction) << c.media;
    EXPECT_DOUBLE_EQ(track.positions[0].t, c.t) << c.media;
  }
}

TEST(CursorTrack, ChatSummary) {
  CursorTrack track = sampleTrack();
  // One missing coordinate is enough: y is still 2, yet the drag's start is described as outside
  // the recording.
  track.events[1].x.reset();
  EXPECT_EQ(track.chatSummary("up/t.cursor.json"),
            "Cursor track for this recording: [up/t.cursor.json]\n"
            "It has the mouse pointer's position in the video, in pixels from its top-left corner (the video is "
            "1920\u00D71246), as it moved, and its clicks, drags and scrolls with the app clicked in, with t = seconds "
            "from the start of the recording (the transcript timestamps' clock). Null x/y: the pointer was outside the "
            "recorded area.\n"
            "3 positions, 1 click, 1 drag, 1 scroll.\n"
            "\n"
            "Clicks and drags (video pixels):\n"
            "- 00:04.2 left double-click at (640, 372) in Files/Manager\n"
            "- 00:05.0 left drag from (outside the recording) to (30, 40)");

  CursorTrack scrolls = sampleTrack();
  // One position checks the singular wording. With a scroll as the sole event there is no list of
  // clicks and drags, so the text ends at the count line.
  scrolls.positions.resize(1);
  scrolls.events = {scrolls.events[2]};
  EXPECT_TRUE(scrolls.chatSummary("p").ends_with("\n1 position, 0 clicks, 0 drags, 1 scroll."));

  CursorTrack many = sampleTrack();
  many.events.clear();
  // A negative time is shown as zero. 3599.99 is cut to 59:59.9, not rounded up, and 3600 gives
  // 60:00.0 because minutes don't roll over into hours. A count of 4 has no special word and reads
  // as a plain click.
  for (double t : {-0.2, 3599.99, 3600.0}) many.events.push_back({.t = t, .type = "click", .count = 4});
  // With the three above this makes 13 clicks. Twelve are listed and the last line reports the one
  // left over.
  for (int i = 0; i < 10; ++i) many.events.push_back({.t = 1, .type = "click", .count = 3});
  std::string summary = many.chatSummary("p");
  EXPECT_NE(summary.find("\n- 00:00.0 click at (outside the recording)\n- 59:59.9 click"), std::string::npos);
  EXPECT_NE(summary.find("\n- 60:00.0 click"), std::string::npos);
  EXPECT_NE(summary.find(" triple-click "), std::string::npos);
  EXPECT_TRUE(summary.ends_with("\n- \u2026and 1 more in the track"));
}

}  // namespace
