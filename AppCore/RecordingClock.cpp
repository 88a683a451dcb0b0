/*
 * Measures recording time as wall time since the start minus the paused spans. Pausing appends a
 * span without an end and resuming closes it, so the last span alone tells whether a pause is
 * open. The state round-trips through JSON, open pause included.
 */
#include "AppCore/RecordingClock.h"

#include <algorithm>
#include <cmath>

#include "Platform/Json.h"

namespace orvek {

using platform::Instant;

void RecordingClock::pause(Instant at) {
  if (hasOpenPause()) return;
  // A pause stamped before the start is moved to it, so time before the recording is not
  // subtracted.
  pauses.push_back(Pause{std::max(startedAt, at), std::nullopt});
}

void RecordingClock::resume(Instant at) {
  if (!hasOpenPause()) return;
  Pause& last = pauses.back();
  last.end = std::max(last.start, at);
}

bool RecordingClock::hasOpenPause() const noexcept { return !pauses.empty() && !pauses.back().end; }

bool RecordingClock::isPaused(Instant at) const noexcept {
  if (at < startedAt) return true;
  for (const Pause& p : pauses) {
    // The end is exclusive: at the instant of resuming, the clock already runs.
    if (p.start <= at && (!p.end || at < *p.end)) return true;
  }
  return false;
}

double RecordingClock::elapsed(Instant at) const noexcept {
  if (!(at > startedAt)) return 0;
  double paused = 0;
  for (const Pause& p : pauses) {
    if (!(p.start < at)) continue;
    // Spans are cut at the queried instant. With a start at 0 and pauses from 10 to 20 and from 30
    // on, 15 gives 10 and 35 gives 20.
    Instant end = p.end ? std::min(*p.end, at) : at;
    paused += end.timeIntervalSince(p.start);
  }
  double result = at.timeIntervalSince(startedAt) - paused;
  return (result > 0) ? result : 0;  // also 0 for NaN
}

void fromJson(const platform::JsonValue& json, RecordingClock::Pause& out) {
  auto object = json.object();
  out.start = object.required<Instant>("start");
  out.end = object.optional<Instant>("end");
}

void fromJson(const platform::JsonValue& json, RecordingClock& out) {
  auto object = json.object();
  out.startedAt = object.required<Instant>("startedAt");
  out.pauses = object.required<std::vector<RecordingClock::Pause>>("pauses");
}

std::string RecordingClock::encodeJSON() const {
  boost::json::array list;
  for (const Pause& p : pauses) {
    list.push_back(platform::JsonObjectBuilder().set("start", p.start).set("end", p.end).build());
  }
  return platform::writeJson(
      platform::JsonObjectBuilder().set("startedAt", startedAt).set("pauses", boost::json::value(std::move(list))).build(),
      {.sortedKeys = true});
}

RecordingClock RecordingClock::decode(std::string_view json) { return platform::decodeJson<RecordingClock>(json); }

}  // namespace orvek
