/*
 * Holds what is known between raw pointer input and a finished track. The caller passes each input
 * with its date and the geometry of that moment; press and release are paired by button number,
 * and pause and resume steer the clock that gives every row its time. The index from release goes
 * to setApp once the app's name is known, and makeTrack copies out the result.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "AppCore/CursorTrack.h"
#include "AppCore/RecordingClock.h"

namespace orvek {

// The far edges from maxX and maxY lie just outside the rect where videoPoint tests a point.
struct RecordingRect {
  double x = 0, y = 0, width = 0, height = 0;
  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  friend bool operator==(const RecordingRect&, const RecordingRect&) = default;
};

struct RecordingSize {
  double width = 0, height = 0;
  friend bool operator==(const RecordingSize&, const RecordingSize&) = default;
};

using RecordingPoint = CursorTrack::Position::Point;

// Maps screen points (top-left origin, points) to pixels of the recorded video.
struct CaptureGeometry {
  // The part of the screen that is recorded; points outside it have no video point.
  RecordingRect screenRect;
  // Where that part lands within the frame, which need not be filled by it.
  RecordingRect videoRect;
  // The whole frame, the final bound for mapped points.
  RecordingSize videoSize;
  friend bool operator==(const CaptureGeometry&, const CaptureGeometry&) = default;

  CaptureGeometry(RecordingRect screenRect, RecordingRect videoRect, RecordingSize videoSize)
      : screenRect(screenRect), videoRect(videoRect), videoSize(videoSize) {}

  std::optional<RecordingPoint> videoPoint(RecordingPoint screen) const;
  // Flips the vertical axis only: on a screen 900 high, y = 100 from the bottom becomes 800 from
  // the top.
  static RecordingPoint topLeftPoint(RecordingPoint bottomLeft, double screenHeight) {
    return {bottomLeft.x, screenHeight - bottomLeft.y};
  }
};

// Collects the pointer's positions, clicks, drags and scrolls of one screen recording on its recording clock.
// Used on the main thread; a plain value.
class CursorTrackBuilder {
 public:
  // Going past this thins the rows already held; new ones are still taken.
  static constexpr std::size_t maxPositions = 60000;
  // Once this is reached no new events are added, and the earlier ones stay as they are.
  static constexpr std::size_t maxEvents = 5000;
  // A move of at least this length between press and release, in screen points, is a drag.
  static constexpr double dragDistance = 5;
  // The longest gap between two scroll inputs that still joins them, with the limit itself
  // included.
  static constexpr double scrollMergeWindow = 0.4;

  explicit CursorTrackBuilder(platform::Instant startedAt) : clock_(startedAt) {}

  void pause(platform::Instant at);
  void resume(platform::Instant at);

  void addPosition(const std::optional<CaptureGeometry>& geometry, platform::Instant date, RecordingPoint screen);
  void press(int button, int clickCount, const std::optional<CaptureGeometry>& geometry, platform::Instant date,
             RecordingPoint screen);
  // The index of the event made or changed, for naming its app later.
  std::optional<std::size_t> release(int button, const std::optional<CaptureGeometry>& geometry,
                                     platform::Instant date, RecordingPoint screen);
  void scroll(const std::optional<CaptureGeometry>& geometry, platform::Instant date, double dx, double dy,
              RecordingPoint screen);
  void setApp(const std::optional<std::string>& name, std::ptrdiff_t index);

  std::vector<int> pressedButtons() const;
  std::optional<CursorTrack> makeTrack(std::string recording, RecordingSize videoSize) const;
  static std::string buttonName(int button);

  const RecordingClock& clock() const noexcept { return clock_; }
  const std::vector<CursorTrack::Position>& positions() const noexcept { return positions_; }
  const std::vector<CursorTrack::Event>& events() const noexcept { return events_; }

 private:
  // Keeps the rounded time for the event's start and the exact date for measuring a drag's
  // duration.
  struct Press {
    double t = 0;
    platform::Instant date;
    RecordingPoint screen;
    std::optional<RecordingPoint> video;
    int count = 1;
  };

  double timeOf(platform::Instant date) const;

  RecordingClock clock_;
  std::vector<CursorTrack::Position> positions_;
  std::vector<CursorTrack::Event> events_;
  std::map<int, Press> presses_;
  // Index of the latest click event. Drags and scrolls leave it alone, and a pause doesn't clear
  // it.
  std::optional<std::size_t> lastClick_;
  // Index of the running scroll event and the date of its latest input; cleared by a pause.
  std::optional<std::pair<std::size_t, platform::Instant>> scroll_;
};

}  // namespace orvek
