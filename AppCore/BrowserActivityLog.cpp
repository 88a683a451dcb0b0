/*
 * Turns messages from the in-app browser's page script into timed log entries and stores them as a
 * JSON sidecar of the recording. A message is decoded to a BrowserPageEvent, isTracked decides
 * whether it belongs in the log, and the BrowserActivityEvent constructor places it on the
 * recording clock. The finished log can be trimmed, shifted to the media's real length and
 * encoded; the fromJson overloads read the same shape back. chatSummary then describes the text
 * edits for the message that carries the recording.
 */
#include "AppCore/BrowserActivityLog.h"

#include <set>
#include <sstream>

#include "AppCore/RecordingSidecarFormat.h"
#include "AppCore/RecordingSidecarTexts.h"
#include "AppCore/RecordingSidecarJson.h"

namespace orvek {

using platform::Instant;
using platform::JsonObject;
using platform::JsonObjectBuilder;
using platform::JsonValue;

namespace {

// Kinds that trimEvents gives up last; a kind not named here counts as minor. The transparent
// comparator lets a string_view be looked up without building a string.
const std::set<std::string, std::less<>>& survivingKinds() {
  static const std::set<std::string, std::less<>> kinds = {"navigate",  "page",          "click", "edit",     "edit_start",
                                                           "edit_cancel", "page_editable", "input", "selection"};
  return kinds;
}

// Kinds whose messages may carry their own tracked flag, which then overrides the general setting
// in isTracked.
const std::set<std::string, std::less<>>& selfTrackedKinds() {
  static const std::set<std::string, std::less<>> kinds = {"edit_start", "edit", "edit_cancel", "page_editable"};
  return kinds;
}

// Keys are snake_case in both the page messages and the file; a key without underscores may also arrive as the
// field's own name (the two agree for every field but these).
template <class T>
std::optional<T> snakeOrCamel(const JsonObject& object, std::string_view snake, std::string_view camel) {
  // Presence decides: when both spellings are there, the snake_case one is read and the other
  // ignored.
  if (object.contains(snake)) return object.optional<T>(snake);
  return object.optional<T>(camel);
}

// The fields a log entry copies from a page message, read the same way in both.
template <class Event>
void readPageFields(const JsonObject& o, Event& out);

boost::json::value elementJson(const BrowserElement& e) {
  JsonObjectBuilder b;
  b.set("selector", e.selector).set("tag", e.tag).set("path", e.path).set("id", e.id).set("classes", e.classes);
  b.set("text", e.text).set("attributes", e.attributes);
  if (e.rect) {
    b.set("rect", JsonObjectBuilder()
                      .set("x", e.rect->x)
                      .set("y", e.rect->y)
                      .set("width", e.rect->width)
                      .set("height", e.rect->height)
                      .build());
  }
  return std::move(b).build();
}

boost::json::value eventJson(const BrowserActivityEvent& e) {
  JsonObjectBuilder b;
  b.set("t", e.t).set("type", e.type).set("url", e.url).set("title", e.title).set("frame", e.frame).set("tab", e.tab);
  // Written only when true, so false and absent look alike in the file and both read back as
  // absent.
  if (e.paused.value_or(false)) b.set("paused", true);
  if (e.element) b.set("element", elementJson(*e.element));
  b.set("text", e.text).set("before", e.before).set("after", e.after);
  b.set("html_before", e.htmlBefore).set("html_after", e.htmlAfter);
  b.set("x", e.x).set("y", e.y).set("mode", e.mode);
  return std::move(b).build();
}

}  // namespace

// A rectangle is all or nothing: the four numbers are required, while the rect itself is optional
// in its element.
void fromJson(const JsonValue& json, BrowserElement::Rect& out) {
  auto o = json.object();
  out.x = o.required<double>("x");
  out.y = o.required<double>("y");
  out.width = o.required<double>("width");
  out.height = o.required<double>("height");
}

void fromJson(const JsonValue& json, BrowserElement& out) {
  auto o = json.object();
  out.selector = o.required<std::string>("selector");
  out.path = o.optional<std::string>("path");
  out.tag = o.required<std::string>("tag");
  out.id = o.optional<std::string>("id");
  out.classes = o.optional<std::vector<std::string>>("classes");
  out.text = o.optional<std::string>("text");
  out.rect = o.optional<BrowserElement::Rect>("rect");
  out.attributes = o.optional<std::map<std::string, std::string>>("attributes");
}

namespace {

template <class Event>
void readPageFields(const JsonObject& o, Event& out) {
  out.element = o.optional<BrowserElement>("element");
  out.text = o.optional<std::string>("text");
  out.before = o.optional<std::string>("before");
  out.after = o.optional<std::string>("after");
  out.htmlBefore = snakeOrCamel<std::string>(o, "html_before", "htmlBefore");
  out.htmlAfter = snakeOrCamel<std::string>(o, "html_after", "htmlAfter");
  out.x = o.optional<double>("x");
  out.y = o.optional<double>("y");
  out.mode = o.optional<std::string>("mode");
}

}  // namespace

void fromJson(const JsonValue& json, BrowserPageEvent& out) {
  auto o = json.object();
  out.type = o.required<std::string>("type");
  out.ts = o.required<double>("ts");
  readPageFields(o, out);
  out.editing = o.optional<bool>("editing");
  out.tracked = o.optional<bool>("tracked");
}

// Mirrors eventJson key for key; a field added to one must be added to the other or it is lost
// when a log is loaded and saved again.
void fromJson(const JsonValue& json, BrowserActivityEvent& out) {
  auto o = json.object();
  out.t = o.required<double>("t");
  out.type = o.required<std::string>("type");
  out.paused = o.optional<bool>("paused");
  out.url = o.optional<std::string>("url");
  out.title = o.optional<std::string>("title");
  out.frame = o.optional<std::string>("frame");
  out.tab = o.optional<std::string>("tab");
  readPageFields(o, out);
}

void fromJson(const JsonValue& json, BrowserActivityLog& out) {
  auto o = json.object();
  out.version = o.required<std::int64_t>("version");
  out.about = o.required<std::string>("about");
  out.recording = o.required<std::string>("recording");
  out.startedAt = o.required<Instant>("started_at");
  out.duration = o.optional<double>("duration");
  out.clockCorrection = snakeOrCamel<double>(o, "clock_correction", "clockCorrection");
  out.events = o.required<std::vector<BrowserActivityEvent>>("events");
}

// Failures of parsing and of missing required fields both end here as an absent value, so one bad
// message costs only itself.
std::optional<BrowserPageEvent> BrowserPageEvent::decode(std::string_view text) {
  try {
    return platform::decodeJson<BrowserPageEvent>(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// "hello" and "contextmenu" are never logged. With the setting on, an "edit" carrying tracked =
// false is skipped; with it off, a "click" carrying tracked = true is still skipped, because its
// own flag is not consulted.
bool BrowserPageEvent::isTracked(bool defaultFlag) const {
  if (type == "hello" || type == "contextmenu") return false;
  if (selfTrackedKinds().contains(type)) return tracked.value_or(defaultFlag);
  return defaultFlag;
}

BrowserActivityEvent::BrowserActivityEvent(double t, std::string type, std::optional<std::string> url,
                                           std::optional<std::string> title, std::optional<std::string> frame,
                                           std::optional<std::string> tab)
    : t(t), type(std::move(type)), url(std::move(url)), title(std::move(title)), frame(std::move(frame)),
      tab(std::move(tab)) {}

// The title, editing and tracked values have no part in the entry built here; the URL, frame and
// tab come from the caller, not from the message.
BrowserActivityEvent::BrowserActivityEvent(const BrowserPageEvent& page, const RecordingClock& clock,
                                           std::optional<std::string> url, std::optional<std::string> frame,
                                           std::optional<std::string> tab)
    : type(page.type), url(std::move(url)), frame(std::move(frame)), tab(std::move(tab)), element(page.element),
      text(page.text), before(page.before), after(page.after), htmlBefore(page.htmlBefore), htmlAfter(page.htmlAfter),
      x(page.x), y(page.y), mode(page.mode) {
  // The script counts milliseconds and Instant takes seconds, so 1500 becomes 1.5. Elapsed time
  // and pause state are both asked for this same instant; an event during a pause is kept and
  // marked, not dropped.
  Instant date = Instant::fromUnix(page.ts / 1000);
  t = roundedToMillisecond(clock.elapsed(date));
  if (clock.isPaused(date)) paused = true;
}

// Fills in the explanatory text that the file carries; a default-constructed log leaves it empty.
BrowserActivityLog::BrowserActivityLog(std::string recording, Instant startedAt, std::optional<double> duration,
                                       std::optional<double> clockCorrection, std::vector<BrowserActivityEvent> events)
    : about(RecordingSidecarTexts::browserActivityAbout),
      recording(std::move(recording)),
      startedAt(startedAt),
      duration(duration),
      clockCorrection(clockCorrection),
      events(std::move(events)) {}

// Appended to the full name instead of replacing the extension, so "clip.mp4" gives
// "clip.mp4.browser.json" and "clip.mov" keeps a separate log.
std::filesystem::path BrowserActivityLog::fileURL(const std::filesystem::path& mediaFile) {
  std::filesystem::path out = mediaFile;
  out += ".browser.json";
  return out;
}

bool BrowserActivityLog::isMajorKind(std::string_view type) { return survivingKinds().contains(type); }

// Expects entries oldest first and keeps their order. With limit 2 and click, title, edit, title,
// page, the excess is 3: both titles go in the first pass, then the click is cut from the front,
// leaving edit and page.
std::vector<BrowserActivityEvent> BrowserActivityLog::trimEvents(std::vector<BrowserActivityEvent> events,
                                                                 std::size_t limit) {
  if (events.size() <= limit) return events;
  std::size_t excess = events.size() - limit;
  std::vector<BrowserActivityEvent> kept;
  kept.reserve(events.size() - excess);
  for (auto& e : events) {
    if (excess > 0 && !survivingKinds().contains(e.type)) {
      --excess;
      continue;
    }
    kept.push_back(std::move(e));
  }
  // Still too long only when the minor kinds ran out before the excess did; then the oldest major
  // entries go too.
  if (kept.size() > limit) kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(limit));
  return kept;
}

// Call it once per log, since a second call would shift entries that have already moved. Media of
// 62.5 s against a clock of 62.0 s gives a gap of 0.5, so an entry at 10.2 moves to 10.7.
void BrowserActivityLog::applyClockCorrection(double mediaDuration, double clockDuration) {
  // The media's length is recorded even when the gap is outside the range that moves entries.
  duration = roundedToMillisecond(mediaDuration);
  double d = mediaDuration - clockDuration;
  if (!clockCorrectionApplies(d)) return;
  clockCorrection = roundedToMillisecond(d);
  // Shifts by the unrounded gap and rounds once at the end, so the rounding of the stored
  // correction does not add to each entry's error.
  for (auto& e : events) e.t = roundedToMillisecond(e.t + d);
}

std::string BrowserActivityLog::encodeJSON() const {
  boost::json::array list;
  list.reserve(events.size());
  for (const auto& e : events) list.push_back(eventJson(e));
  JsonObjectBuilder b;
  b.set("version", version).set("about", about).set("recording", recording);
  // Stored as date text, while entry times stay plain seconds on the recording clock.
  b.set("started_at", internetDateText(startedAt));
  b.set("duration", duration).set("clock_correction", clockCorrection);
  b.set("events", boost::json::value(std::move(list)));
  return platform::writeJson(std::move(b).build(),
                             {.prettyPrinted = true, .sortedKeys = true, .withoutEscapingSlashes = true});
}

BrowserActivityLog BrowserActivityLog::decode(std::string_view bytes) { return decodeSidecar<BrowserActivityLog>(bytes); }

std::optional<BrowserActivityLog> BrowserActivityLog::load(const std::filesystem::path& file) { return loadSidecar<BrowserActivityLog>(file); }

// Page loads and navigation alone do not count; one entry of another kind, even "title", is
// enough.
bool BrowserActivityLog::hasPageActivity() const {
  for (const auto& e : events) {
    if (e.type != "page" && e.type != "navigate") return true;
  }
  return false;
}

// Without edits the result is just the line with the path. The before and after texts are each cut
// to the quote limit separately.
std::string BrowserActivityLog::chatSummary(std::string_view uploadedPath) const {
  constexpr std::size_t listed = 12;
  constexpr std::size_t quoteLimit = 160;
  std::string out = "Browser activity log, on the transcript's clock: [" + std::string(uploadedPath) + "]";
  std::size_t edits = 0;
  for (const auto& e : events) {
    if (e.type != "edit") continue;
    if (edits == 0) out += "\nText edited in the page (before \u2192 after):";
    if (edits < listed) {
      out += "\n- " + clockTimeText(e.t);
      if (e.element) out += " `" + e.element->selector + "`";
      if (e.url) out += " on " + *e.url;
      out += ": " + quotedSnippet(e.before, quoteLimit) + " \u2192 " + quotedSnippet(e.after, quoteLimit);
    }
    // Counts edits past the listed ones as well, which the closing line relies on: 15 edits give
    // 12 lines and "3 more in the log".
    ++edits;
  }
  if (edits > listed) out += "\n- \u2026and " + std::to_string(edits - listed) + " more in the log";
  return out;
}

}  // namespace orvek
