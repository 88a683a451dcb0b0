/*
 * Turns a cursor track into its sidecar JSON and back, moves its times onto the media file's
 * clock, and sums it up as text for a chat. Writing takes two routes: the header goes through a
 * JSON tree and is pretty-printed, then the rows are appended to that text by hand. Reading goes
 * through the fromJson functions alone, so the key names in appendEvent and encodeJSON must match
 * the ones read there.
 */
#include "AppCore/CursorTrack.h"

#include <cmath>

#include "AppCore/RecordingSidecarFormat.h"
#include "AppCore/RecordingSidecarJson.h"

namespace orvek {

using platform::Instant;
using platform::JsonObjectBuilder;
using platform::JsonValue;

namespace {

// Rows are written by hand, in the file's fixed key order (ascending), as compact JSON: a track holds up to
// 65,000 of them and goes through no JSON tree.
void appendNumber(std::string& out, double value) {
  // JSON has no form for NaN or infinity, so such a value stops the whole encoding instead of
  // leaving text that no parser accepts.
  if (!std::isfinite(value)) {
    throw platform::JsonError(platform::JsonError::Kind::invalidValue, "", "A cursor track time is not a number.");
  }
  out += platform::shortestDoubleText(value);
}

// An absent coordinate becomes null and is not left out, because a position row is read by index
// and must keep its three places.
void appendInteger(std::string& out, const std::optional<std::int64_t>& value) {
  if (value) {
    out += std::to_string(*value);
  } else {
    out += "null";
  }
}

// A pointer outside the recorded area at 1.25 gives [1.25,null,null].
void appendPosition(std::string& out, const CursorTrack::Position& p) {
  out += '[';
  appendNumber(out, p.t);
  out += ',';
  appendInteger(out, p.x);
  out += ',';
  appendInteger(out, p.y);
  out += ']';
}

// The calls below stand in ascending key order, and a new field has to go in at its sorted place.
// Absent optional fields leave out their key altogether, unlike the nulls in a position row.
void appendEvent(std::string& out, const CursorTrack::Event& e) {
  bool first = true;
  auto key = [&](std::string_view name) {
    // The first key written opens the object and later ones start with a comma. Since "t" and
    // "type" are written for every event, the closing brace below has its opening one.
    out += first ? "{\"" : ",\"";
    first = false;
    out += name;
    out += "\":";
  };
  auto text = [&](std::string_view name, const std::optional<std::string>& value) {
    if (!value) return;
    key(name);
    platform::appendJsonStringLiteral(out, *value, /*escapeSlashes=*/false);
  };
  auto integer = [&](std::string_view name, const std::optional<std::int64_t>& value) {
    if (!value) return;
    key(name);
    out += std::to_string(*value);
  };
  text("app", e.app);
  text("button", e.button);
  integer("count", e.count);
  if (e.duration) {
    key("duration");
    appendNumber(out, *e.duration);
  }
  integer("dx", e.dx);
  integer("dy", e.dy);
  key("t");
  appendNumber(out, e.t);
  integer("to_x", e.toX);
  integer("to_y", e.toY);
  text("type", e.type);
  integer("x", e.x);
  integer("y", e.y);
  out += '}';
}

// Puts each row on its own line, indented by four spaces. The comma goes before every row but the
// first, so none trails after the last.
template <class Row, class F>
void appendBlock(std::string& out, const std::vector<Row>& rows, F&& appendRow) {
  if (rows.empty()) {
    out += "[]";
    return;
  }
  out += "[\n    ";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += ",\n    ";
    appendRow(out, rows[i]);
  }
  out += "\n  ]";
}

// One missing coordinate is enough to count as outside, since half a point can't be shown.
std::string pointText(const std::optional<std::int64_t>& x, const std::optional<std::int64_t>& y) {
  if (!x || !y) return "(outside the recording)";
  return "(" + std::to_string(*x) + ", " + std::to_string(*y) + ")";
}

// Adds a plain "s" for any count but one: "0 clicks", "1 click", "2 clicks". It suits only words
// with a regular plural.
std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

void fromJson(const JsonValue& json, CursorTrack::Size& out) {
  auto o = json.object();
  out.width = o.required<std::int64_t>("width");
  out.height = o.required<std::int64_t>("height");
}

// Short rows are accepted: [1.5] gives a time with x and y absent. Elements after the third are
// ignored, and an empty row fails because a time can't be made up.
void fromJson(const JsonValue& json, CursorTrack::Position& out) {
  auto row = json.array();
  if (row.empty()) json.failDataCorrupted("A position needs its time.");
  out.t = row.at(0).as<double>();
  out.x = row.size() > 1 ? row.at(1).as<std::optional<std::int64_t>>() : std::nullopt;
  out.y = row.size() > 2 ? row.at(2).as<std::optional<std::int64_t>>() : std::nullopt;
}

// Only "t" and "type" are required. The type is not checked against the known kinds, so another
// word is kept as it stands and chatSummary prints it by that word.
void fromJson(const JsonValue& json, CursorTrack::Event& out) {
  auto o = json.object();
  out.t = o.required<double>("t");
  out.type = o.required<std::string>("type");
  out.button = o.optional<std::string>("button");
  out.count = o.optional<std::int64_t>("count");
  out.x = o.optional<std::int64_t>("x");
  out.y = o.optional<std::int64_t>("y");
  out.toX = o.optional<std::int64_t>("to_x");
  out.toY = o.optional<std::int64_t>("to_y");
  out.dx = o.optional<std::int64_t>("dx");
  out.dy = o.optional<std::int64_t>("dy");
  out.duration = o.optional<double>("duration");
  out.app = o.optional<std::string>("app");
}

// A missing "duration" or "clock_correction" is fine, while any other missing key fails the
// decoding. The version is stored but not compared with anything here.
void fromJson(const JsonValue& json, CursorTrack& out) {
  auto o = json.object();
  out.version = o.required<std::int64_t>("version");
  out.about = o.required<std::string>("about");
  out.recording = o.required<std::string>("recording");
  out.startedAt = o.required<Instant>("started_at");
  out.duration = o.optional<double>("duration");
  out.clockCorrection = o.optional<double>("clock_correction");
  out.video = o.required<CursorTrack::Size>("video");
  out.positionFields = o.required<std::vector<std::string>>("position_fields");
  out.positions = o.required<std::vector<CursorTrack::Position>>("positions");
  out.events = o.required<std::vector<CursorTrack::Event>>("events");
}

CursorTrack::Position CursorTrack::Position::at(double t, std::optional<Point> videoPoint) {
  if (!videoPoint) return Position(t, std::nullopt, std::nullopt);
  return Position(t, static_cast<std::int64_t>(std::floor(videoPoint->x)),
                  static_cast<std::int64_t>(std::floor(videoPoint->y)));
}

// Appends to the whole file name and keeps the media extension, so "clip.mov" gives
// "clip.mov.cursor.json".
std::filesystem::path CursorTrack::fileURL(const std::filesystem::path& mediaFile) {
  std::filesystem::path out = mediaFile;
  out += ".cursor.json";
  return out;
}

// Writes the header as a complete object, takes off its closing brace, and continues the same
// object with the two row blocks. "positions" and "events" therefore come last, outside the
// header's sorted keys.
std::string CursorTrack::encodeJSON() const {
  boost::json::array fields;
  for (const auto& f : positionFields) fields.push_back(boost::json::value(boost::json::string(f)));
  JsonObjectBuilder header;
  header.set("version", version).set("about", about).set("recording", recording);
  header.set("started_at", internetDateText(startedAt)).set("duration", duration);
  header.set("clock_correction", clockCorrection);
  header.set("video", JsonObjectBuilder().set("width", video.width).set("height", video.height).build());
  header.set("position_fields", boost::json::value(std::move(fields)));
  std::string text = platform::writeJson(std::move(header).build(),
                                         {.prettyPrinted = true, .sortedKeys = true, .withoutEscapingSlashes = true});
  // The cut below removes exactly these two characters. With any other ending it would damage the
  // header, so the ending is checked first.
  if (!text.ends_with("\n}")) {
    throw platform::JsonError(platform::JsonError::Kind::invalidValue, "", "The track's header could not be written.");
  }
  text.resize(text.size() - 2);
  // The sizes per row are estimates that save regrowing the text. A longer row still fits, because
  // the string grows as needed.
  text.reserve(text.size() + positions.size() * 24 + events.size() * 96 + 64);
  text += ",\n  \"positions\" : ";
  appendBlock(text, positions, appendPosition);
  text += ",\n  \"events\" : ";
  appendBlock(text, events, appendEvent);
  text += "\n}\n";
  return text;
}

CursorTrack CursorTrack::decode(std::string_view bytes) { return decodeSidecar<CursorTrack>(bytes); }

std::optional<CursorTrack> CursorTrack::load(const std::filesystem::path& file) { return loadSidecar<CursorTrack>(file); }

// With a media duration of 60.5 and a clock duration of 60.2, times move by 0.3, so an event at 2
// lands at 2.3. The shift is added to the times as they stand, so a second call that applies
// shifts them again.
void CursorTrack::applyClockCorrection(double mediaDuration, double clockDuration) {
  duration = roundedToMillisecond(mediaDuration);
  double d = mediaDuration - clockDuration;
  // The duration above is set in either case; the correction and the rows stay as they were when
  // the difference doesn't count.
  if (!clockCorrectionApplies(d)) return;
  clockCorrection = roundedToMillisecond(d);
  // Rows move by the unrounded difference and are rounded once afterwards, so the rounding of the
  // stored correction doesn't add to theirs.
  for (auto& p : positions) p.t = roundedToHundredth(p.t + d);
  for (auto& e : events) e.t = roundedToHundredth(e.t + d);
}

// Gives the counts first, then up to twelve events other than scrolls, in the order of the list.
std::string CursorTrack::chatSummary(std::string_view uploadedPath) const {
  std::string out = "Cursor track for this recording: [" + std::string(uploadedPath) + "]\n";
  out +=
      "It has the mouse pointer's position in the video, in pixels from its top-left corner (the video is " +
      std::to_string(video.width) + "\u00D7" + std::to_string(video.height) +
      "), as it moved, and its clicks, drags and scrolls with the app clicked in, with t = seconds from the start of "
      "the recording (the transcript timestamps' clock). Null x/y: the pointer was outside the recorded area.\n";
  std::size_t clicks = 0, drags = 0, scrolls = 0;
  for (const auto& e : events) {
    clicks += e.type == "click";
    drags += e.type == "drag";
    scrolls += e.type == "scroll";
  }
  out += plural(positions.size(), "position") + ", " + plural(clicks, "click") + ", " + plural(drags, "drag") + ", " +
         plural(scrolls, "scroll") + ".";
  std::size_t listed = 0;
  for (const auto& e : events) {
    if (e.type == "scroll") continue;
    // Written when the first listed event turns up, so a track with only scrolls gets no empty
    // heading.
    if (listed == 0) out += "\n\nClicks and drags (video pixels):";
    if (listed < 12) {
      out += "\n- " + clockTimeText(e.t) + " ";
      if (e.button) out += *e.button + " ";
      if (e.type == "click") {
        // Any other count, or none, reads as a plain click.
        out += e.count == 3 ? "triple-click" : e.count == 2 ? "double-click" : "click";
        out += " at " + pointText(e.x, e.y);
      } else if (e.type == "drag") {
        out += "drag from " + pointText(e.x, e.y) + " to " + pointText(e.toX, e.toY);
      } else {
        out += e.type + " at " + pointText(e.x, e.y);
      }
      if (e.app) out += " in " + *e.app;
    }
    // Counts on past the twelve that are printed, so the last line can tell how many were left
    // out: 15 listed events give "3 more".
    ++listed;
  }
  if (listed > 12) out += "\n- \u2026and " + std::to_string(listed - 12) + " more in the track";
  return out;
}

}  // namespace orvek
