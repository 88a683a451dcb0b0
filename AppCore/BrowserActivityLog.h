#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppCore/RecordingClock.h"
#include "Platform/Instant.h"

namespace orvek {

// Log of what happened in the in-app browser's pages during a recording, written beside the media file as
// "<media name>.browser.json" and summarised in the chat message when the recording is sent.

struct BrowserElement {
  struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
  };
  std::string selector;
  std::optional<std::string> path;
  std::string tag;
  std::optional<std::string> id;
  std::optional<std::vector<std::string>> classes;
  std::optional<std::string> text;
  std::optional<Rect> rect;
  std::optional<std::map<std::string, std::string>> attributes;
  friend bool operator==(const BrowserElement&, const BrowserElement&) = default;
};

// One message of the page script.
struct BrowserPageEvent {
  std::string type;
  double ts = 0;  // milliseconds since 1970
  std::optional<BrowserElement> element;
  std::optional<std::string> text, before, after, htmlBefore, htmlAfter;
  std::optional<double> x, y;
  std::optional<std::string> mode;
  std::optional<bool> editing, tracked;
  friend bool operator==(const BrowserPageEvent&, const BrowserPageEvent&) = default;

  // Absent when the text is not one whole message; never throws.
  static std::optional<BrowserPageEvent> decode(std::string_view text);
  // Whether the message is logged, given the tracking setting.
  bool isTracked(bool defaultFlag) const;
};

// One entry of the log; t is recording time, to the millisecond.
struct BrowserActivityEvent {
  double t = 0;
  std::string type;
  std::optional<bool> paused;  // only ever true
  std::optional<std::string> url, title, frame, tab;
  std::optional<BrowserElement> element;
  std::optional<std::string> text, before, after, htmlBefore, htmlAfter;
  std::optional<double> x, y;
  std::optional<std::string> mode;
  friend bool operator==(const BrowserActivityEvent&, const BrowserActivityEvent&) = default;

  BrowserActivityEvent() = default;
  // An event the app itself saw ("page", "navigate", "title").
  BrowserActivityEvent(double t, std::string type, std::optional<std::string> url = std::nullopt,
                       std::optional<std::string> title = std::nullopt, std::optional<std::string> frame = std::nullopt,
                       std::optional<std::string> tab = std::nullopt);
  // A page-script message, timed on the clock.
  BrowserActivityEvent(const BrowserPageEvent& page, const RecordingClock& clock,
                       std::optional<std::string> url = std::nullopt, std::optional<std::string> frame = std::nullopt,
                       std::optional<std::string> tab = std::nullopt);
};

struct BrowserActivityLog {
  static constexpr std::size_t maxEvents = 4000;

  std::int64_t version = 1;
  std::string about;
  std::string recording;
  platform::Instant startedAt;
  std::optional<double> duration;
  std::optional<double> clockCorrection;
  std::vector<BrowserActivityEvent> events;
  friend bool operator==(const BrowserActivityLog&, const BrowserActivityLog&) = default;

  BrowserActivityLog() = default;
  BrowserActivityLog(std::string recording, platform::Instant startedAt, std::optional<double> duration,
                     std::optional<double> clockCorrection, std::vector<BrowserActivityEvent> events);

  static std::filesystem::path fileURL(const std::filesystem::path& mediaFile);
  // The newest limit entries, dropping the oldest entries of minor kinds first.
  static std::vector<BrowserActivityEvent> trimEvents(std::vector<BrowserActivityEvent> events, std::size_t limit);
  // Whether trimEvents keeps entries of this kind until every entry of the minor kinds is gone.
  static bool isMajorKind(std::string_view type);

  // Sets the duration and, when the media runs 5 ms to 3 s longer than the clock, moves every entry by the gap.
  void applyClockCorrection(double mediaDuration, double clockDuration);

  // Throws platform::JsonError when the log cannot be encoded (a non-finite number).
  std::string encodeJSON() const;
  // Throws platform::JsonError.
  static BrowserActivityLog decode(std::string_view bytes);
  // Absent when the file cannot be read or decoded.
  static std::optional<BrowserActivityLog> load(const std::filesystem::path& file);

  bool hasPageActivity() const;
  std::string chatSummary(std::string_view uploadedPath) const;
};

}  // namespace orvek
