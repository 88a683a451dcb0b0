#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"

namespace orvek {

// Where the mouse pointer was in a screen recording's video and what it did, written beside the media file as
// "<media name>.cursor.json": a pretty header, then one compact row per position and per event.
struct CursorTrack {
  struct Size {
    std::int64_t width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
  };
  // Written as [t, x, y]; x and y are both absent outside the recorded area.
  struct Position {
    double t = 0;
    std::optional<std::int64_t> x, y;
    friend bool operator==(const Position&, const Position&) = default;
    Position() = default;
    Position(double t, std::optional<std::int64_t> x, std::optional<std::int64_t> y) : t(t), x(x), y(y) {}
    struct Point {
      double x = 0, y = 0;
    };
    // x and y rounded down from a point in video pixels.
    static Position at(double t, std::optional<Point> videoPoint);
  };
  struct Event {
    double t = 0;
    std::string type;  // "click", "drag" or "scroll"
    std::optional<std::string> button;
    std::optional<std::int64_t> count;
    std::optional<std::int64_t> x, y, toX, toY, dx, dy;
    std::optional<double> duration;
    std::optional<std::string> app;
    friend bool operator==(const Event&, const Event&) = default;
  };

  std::int64_t version = 1;
  std::string about;
  std::string recording;
  platform::Instant startedAt;
  std::optional<double> duration;
  std::optional<double> clockCorrection;
  Size video;
  std::vector<std::string> positionFields;
  std::vector<Position> positions;
  std::vector<Event> events;
  friend bool operator==(const CursorTrack&, const CursorTrack&) = default;

  static std::filesystem::path fileURL(const std::filesystem::path& mediaFile);

  // Throws platform::JsonError (invalidValue) when a value cannot be written (a non-finite time).
  std::string encodeJSON() const;
  // Throws platform::JsonError.
  static CursorTrack decode(std::string_view bytes);
  static std::optional<CursorTrack> load(const std::filesystem::path& file);

  void applyClockCorrection(double mediaDuration, double clockDuration);
  std::string chatSummary(std::string_view uploadedPath) const;
};

}  // namespace orvek
