/*
 * Turns dated pointer input into the rows of a cursor track. Screen points go through the capture
 * geometry to video pixels, and dates go through the recording clock to track times. A press waits
 * in presses_ until its release makes it a click or a drag, while scrolls close in time are added
 * to one event. Events are referred to by index, so events_ only grows and is never reordered;
 * makeTrack sorts a copy.
 */
#include "AppCore/CursorTrackBuilder.h"

#include <algorithm>
#include <cmath>

#include "AppCore/RecordingSidecarFormat.h"
#include "AppCore/RecordingSidecarTexts.h"

namespace orvek {

using platform::Instant;

namespace {

std::optional<std::int64_t> floored(const std::optional<RecordingPoint>& p, bool wantX) {
  if (!p) return std::nullopt;
  return static_cast<std::int64_t>(std::floor(wantX ? p->x : p->y));
}

// Without a geometry the event is still recorded, just with no place in the video.
std::optional<RecordingPoint> videoPointOf(const std::optional<CaptureGeometry>& g, RecordingPoint screen) {
  return g ? g->videoPoint(screen) : std::nullopt;
}

}  // namespace

// With a screen rect of 800 by 600 at (100, 50) and a video rect of 1600 by 1200 at (0, 0), the
// point (300, 200) maps to (400, 300).
std::optional<RecordingPoint> CaptureGeometry::videoPoint(RecordingPoint p) const {
  // The left and top edges belong to the area, the right and bottom ones don't. A rect of zero
  // width or height contains no point, so the divisions below never divide by zero. Written as a
  // negated test, it turns down NaN as well.
  if (!(screenRect.x <= p.x && p.x < screenRect.maxX() && screenRect.y <= p.y && p.y < screenRect.maxY())) {
    return std::nullopt;
  }
  RecordingPoint v{videoRect.x + videoRect.width * (p.x - screenRect.x) / screenRect.width,
                   videoRect.y + videoRect.height * (p.y - screenRect.y) / screenRect.height};
  // The video rect may reach past the frame, so the result is checked against the frame too.
  if (!(0 <= v.x && v.x < videoSize.width && 0 <= v.y && v.y < videoSize.height)) return std::nullopt;
  return v;
}

// Rounding here is what lets addPosition see two samples in the same hundredth as having equal
// times.
double CursorTrackBuilder::timeOf(Instant date) const { return roundedToHundredth(clock_.elapsed(date)); }

// Forgets held buttons and the running scroll, so that no event spans a pause. The release of a
// button held since before it finds no press and makes nothing.
void CursorTrackBuilder::pause(Instant at) {
  clock_.pause(at);
  presses_.clear();
  scroll_.reset();
}

void CursorTrackBuilder::resume(Instant at) { clock_.resume(at); }

// Adds a row only when the pixel changes, so a row holds until the next one. Unlike presses and
// scrolls, a position without a geometry is dropped.
void CursorTrackBuilder::addPosition(const std::optional<CaptureGeometry>& geometry, Instant date,
                                     RecordingPoint screen) {
  if (!geometry || clock_.isPaused(date)) return;
  auto sample = CursorTrack::Position::at(timeOf(date), geometry->videoPoint(screen));
  if (!positions_.empty()) {
    auto& last = positions_.back();
    if (last.x == sample.x && last.y == sample.y) return;
    if (last.t == sample.t) {
      // The newer sample replaces the one at the same rounded time, which avoids two places for
      // one time.
      last = sample;
    } else {
      positions_.push_back(sample);
    }
  } else {
    positions_.push_back(sample);
  }
  // Halves the density instead of refusing new rows: 60,001 rows inside the area become 30,001,
  // and recording goes on.
  if (positions_.size() > maxPositions) {
    std::vector<CursorTrack::Position> thinned;
    thinned.reserve(positions_.size() / 2 + 2);
    const std::size_t lastIndex = positions_.size() - 1;
    for (std::size_t i = 0; i < positions_.size(); ++i) {
      const auto& p = positions_[i];
      bool keep = i == 0 || i == lastIndex || i % 2 == 0;
      if (!keep) {
        const auto& before = positions_[i - 1];
        // Rows outside the area, and the first row after one, stay, so the times of leaving and
        // coming back survive the thinning.
        keep = !p.x || !p.y || !before.x || !before.y;
      }
      if (keep) thinned.push_back(p);
    }
    positions_ = std::move(thinned);
  }
}

void CursorTrackBuilder::press(int button, int clickCount, const std::optional<CaptureGeometry>& geometry,
                               Instant date, RecordingPoint screen) {
  if (clock_.isPaused(date)) return;
  // A second press of the same button without a release replaces the first. The start is mapped
  // with the geometry of this moment; release maps the end with its own.
  presses_[button] = Press{timeOf(date), date, screen, videoPointOf(geometry, screen), clickCount};
}

std::optional<std::size_t> CursorTrackBuilder::release(int button, const std::optional<CaptureGeometry>& geometry,
                                                       Instant date, RecordingPoint screen) {
  auto found = presses_.find(button);
  if (found == presses_.end()) return std::nullopt;
  Press press = found->second;
  // Removed before the checks below, so a release that makes no event still clears its press.
  presses_.erase(found);
  if (clock_.isPaused(date) || events_.size() >= maxEvents) return std::nullopt;

  CursorTrack::Event event;
  // The event carries the time and place of the press, not of the release, so events_ may be out
  // of time order.
  event.t = press.t;
  event.button = buttonName(button);
  event.x = floored(press.video, true);
  event.y = floored(press.video, false);
  // Measured on the screen, not in video pixels, so the video's scale doesn't matter. A move of 3
  // across and 4 down is 5 and counts as a drag.
  const double distance = std::hypot(screen.x - press.screen.x, screen.y - press.screen.y);
  if (distance >= dragDistance) {
    event.type = "drag";
    auto to = videoPointOf(geometry, screen);
    event.toX = floored(to, true);
    event.toY = floored(to, false);
    event.duration = roundedToHundredth(date.timeIntervalSince(press.date));
    events_.push_back(std::move(event));
    return events_.size() - 1;
  }
  event.type = "click";
  event.count = press.count >= 2 ? press.count : 1;
  // The second click of a double-click raises the earlier event from 1 to 2 and returns that
  // event's index, so one event stands for both. With no matching earlier click it becomes an
  // event of its own that has the full count.
  if (press.count >= 2 && lastClick_ && *lastClick_ < events_.size()) {
    auto& earlier = events_[*lastClick_];
    if (earlier.button == event.button && earlier.count == *event.count - 1) {
      earlier.count = event.count;
      return lastClick_;
    }
  }
  events_.push_back(std::move(event));
  lastClick_ = events_.size() - 1;
  return lastClick_;
}

void CursorTrackBuilder::scroll(const std::optional<CaptureGeometry>& geometry, Instant date, double dx, double dy,
                                RecordingPoint screen) {
  if (clock_.isPaused(date) || (dx == 0 && dy == 0)) return;
  const double t = timeOf(date);
  // The gap is measured from the latest scroll, not the first: scrolls at 0, 0.3 and 0.6 form one
  // event lasting 0.6.
  if (scroll_ && date.timeIntervalSince(scroll_->second) <= scrollMergeWindow && scroll_->first < events_.size()) {
    auto& e = events_[scroll_->first];
    e.dx = static_cast<std::int64_t>(std::round(dx + static_cast<double>(e.dx.value_or(0))));
    e.dy = static_cast<std::int64_t>(std::round(dy + static_cast<double>(e.dy.value_or(0))));
    e.duration = roundedToHundredth(t - e.t);
    scroll_->second = date;
    return;
  }
  // Tested after the merge, so a scroll under way can still grow when the list is full.
  if (events_.size() >= maxEvents) return;
  CursorTrack::Event e;
  e.t = t;
  e.type = "scroll";
  auto v = videoPointOf(geometry, screen);
  e.x = floored(v, true);
  e.y = floored(v, false);
  e.dx = static_cast<std::int64_t>(std::round(dx));
  e.dy = static_cast<std::int64_t>(std::round(dy));
  events_.push_back(std::move(e));
  scroll_ = std::make_pair(events_.size() - 1, date);
}

// The signed index lets a caller pass a negative one for no event. An absent or empty name leaves
// the event's app unchanged.
void CursorTrackBuilder::setApp(const std::optional<std::string>& name, std::ptrdiff_t index) {
  if (!name || name->empty() || index < 0 || static_cast<std::size_t>(index) >= events_.size()) return;
  events_[static_cast<std::size_t>(index)].app = *name;
}

std::vector<int> CursorTrackBuilder::pressedButtons() const {
  std::vector<int> out;
  for (const auto& [button, press] : presses_) out.push_back(button);
  return out;
}

// Copies the rows, so collecting can go on afterwards. Buttons still held are not included, and
// duration and clock correction stay unset until applyClockCorrection.
std::optional<CursorTrack> CursorTrackBuilder::makeTrack(std::string recording, RecordingSize videoSize) const {
  if (positions_.empty() && events_.empty()) return std::nullopt;
  CursorTrack track;
  track.version = 1;
  track.about = RecordingSidecarTexts::cursorTrackAbout;
  track.recording = std::move(recording);
  track.startedAt = clock_.startedAt;
  track.video = {static_cast<std::int64_t>(videoSize.width), static_cast<std::int64_t>(videoSize.height)};
  for (auto f : RecordingSidecarTexts::cursorTrackPositionFields) track.positionFields.emplace_back(f);
  track.positions = positions_;
  track.events = events_;
  // A drag from 1 to 3 is stored after a scroll at 2, and this puts it first. Equal times keep
  // their recorded order. Indexes from release don't apply to the sorted copy.
  std::stable_sort(track.events.begin(), track.events.end(),
                   [](const CursorTrack::Event& a, const CursorTrack::Event& b) { return a.t < b.t; });
  return track;
}

std::string CursorTrackBuilder::buttonName(int button) {
  switch (button) {
    case 0:
      return "left";
    case 1:
      return "right";
    case 2:
      return "middle";
    default:
      return "button" + std::to_string(button);
  }
}

}  // namespace orvek
