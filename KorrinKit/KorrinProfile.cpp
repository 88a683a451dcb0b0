/*
 * Converts a capture to JSON text and back, and puts its threads in order and words their names
 * for display. encodeProfile writes each frame's names out in full; decodeProfile passes them
 * through one TextInterner, so equal names share a block again. The strict readers throw on a
 * missing key or wrong kind, and decodeProfile turns that into an empty result, so a caller gets a
 * whole profile or nothing. Dates pass through isoDateText and parseIsoDate, which the run
 * manifest uses too.
 */
#include "KorrinKit/KorrinProfile.h"
#include "Platform/Json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <ostream>
#include <unordered_map>

#include <boost/json.hpp>

namespace KorrinKit {

namespace json = boost::json;

// The block's count starts at 1 for this handle, so there is no retain() here; the release() that
// takes the count from 1 to 0 deletes the block.
SharedText::SharedText(std::string text) : block_(new Block{{1}, std::move(text)}) {}

// Gives str() something to refer to when a handle has no block, as after default construction or a
// move. The string lives until program exit, so the reference does not dangle.
const std::string& SharedText::emptyText() noexcept {
  static const std::string empty;
  return empty;
}

std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

SharedText TextInterner::operator()(std::string_view text) {
  // The lookup works on the view, so a name seen before costs no new string.
  if (auto found = texts_.find(text); found != texts_.end()) return found->second;
  SharedText shared{std::string(text)};
  // The key must view the block's own string, since the caller's text may be gone after the call.
  // It is taken before the move: moving the handle hands over the block pointer and leaves the
  // characters in place, whereas str() on the moved-from handle would give the empty text.
  const std::string_view key = shared.str();
  return texts_.emplace(key, std::move(shared)).first->second;
}

std::vector<std::uint64_t> KorrinProfile::threadIDs() const {
  std::unordered_map<std::uint64_t, std::size_t> counts;
  std::vector<std::uint64_t> ids;
  for (const auto& sample : samples) {
    // An id is listed at its first sample while its count keeps growing. With the stable sort,
    // threads with equal counts stay in order of first appearance: samples of threads 5, 7, 7, 2
    // give 7, 5, 2 when no main thread is set.
    if (counts[sample.threadID]++ == 0) ids.push_back(sample.threadID);
  }
  std::stable_sort(ids.begin(), ids.end(), [&](std::uint64_t a, std::uint64_t b) {
    // Comparing the main thread with itself must give false, or this would not be a valid ordering
    // for the sort.
    if (mainThreadID && a == *mainThreadID) return b != a;
    if (mainThreadID && b == *mainThreadID) return false;
    return counts[b] < counts[a];
  });
  return ids;
}

std::string KorrinProfile::displayName(std::uint64_t thread) const {
  const bool isMain = mainThreadID && *mainThreadID == thread;
  auto found = threadNames.find(thread);
  // An empty stored name counts as no name, so thread 7 stored with "" shows as "Thread 7".
  if (found != threadNames.end() && !found->second.empty()) return isMain ? found->second + " (main)" : found->second;
  return isMain ? std::string("Main Thread") : "Thread " + std::to_string(thread);
}

std::string isoDateText(platform::Instant instant) {
  // Rounds down rather than toward zero, which matters before 1970: -0.5 becomes -1 and prints
  // 23:59:59 of the day before, where a plain cast would give 0.
  const auto seconds = static_cast<std::time_t>(std::floor(instant.unixSeconds()));
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  // The year always has four digits (strftime's %Y writes 226 for the year 226, which the reader, like any reader of
  // this form, refuses).
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

std::optional<platform::Instant> parseIsoDate(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ss, then "Z" or an offset ±HH:mm; a fraction of a second is not part of this form.
  if (text.size() < 20) return std::nullopt;
  std::tm tm{};
  const std::string head(text.substr(0, 19));
  const char* end = strptime(head.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  // strptime accepts one-digit fields, so the 19 characters must also be used up exactly.
  // "2026-1-16T01:30:00Z" leaves the "Z" over and is refused.
  if (!end || *end != '\0') return std::nullopt;
  long offset = 0;
  const std::string_view zone = text.substr(19);
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    auto digits = [&](std::size_t at) -> int {
      if (!std::isdigit(static_cast<unsigned char>(zone[at])) || !std::isdigit(static_cast<unsigned char>(zone[at + 1]))) {
        return -1;
      }
      return (zone[at] - '0') * 10 + (zone[at + 1] - '0');
    };
    const int hours = digits(1), minutes = digits(4);
    if (hours < 0 || minutes < 0) return std::nullopt;
    // The offset is what the zone runs ahead of UTC, so it is subtracted below. "-05:30" gives -(5
    // * 3600 + 30 * 60) = -19800, and 01:30 there becomes 07:00 UTC.
    offset = (hours * 3600L + minutes * 60L) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  // timegm reads the fields as UTC; mktime would apply the machine's own time zone.
  const std::time_t utc = timegm(&tm);
  return platform::Instant::fromUnix(static_cast<double>(utc - offset));
}

namespace {

json::value profileFrameJSON(const KorrinFrame& frame) {
  return json::object{{"symbol", frame.symbol.str()}, {"image", frame.image.str()}, {"address", frame.address}};
}

// Strict readers: a missing key or a value of another kind throws, so the whole profile fails to decode.
const json::value& member(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value) throw std::invalid_argument("missing key");
  return *value;
}

std::uint64_t unsignedValue(const json::value& value) {
  // Boost.JSON parses an integer that fits into int64 as int64 and uses uint64 above that, so an
  // address or thread id can arrive as either kind.
  if (value.is_uint64()) return value.get_uint64();
  if (value.is_int64() && value.get_int64() >= 0) return static_cast<std::uint64_t>(value.get_int64());
  throw std::invalid_argument("not an unsigned integer");
}

double numberValue(const json::value& value) {
  if (value.is_double()) return value.get_double();
  if (value.is_int64()) return static_cast<double>(value.get_int64());
  if (value.is_uint64()) return static_cast<double>(value.get_uint64());
  throw std::invalid_argument("not a number");
}

std::string textValue(const json::value& value) { return std::string(value.as_string()); }

// The view points into the parsed document, so it is valid while that document lives and is
// unchanged; the interner copies the characters of a new name.
std::string_view textView(const json::value& value) {
  const json::string& text = value.as_string();
  return {text.data(), text.size()};
}

}  // namespace

std::string encodeProfile(const KorrinProfile& profile) {
  json::object out;
  out["startedAt"] = isoDateText(profile.startedAt);
  out["duration"] = profile.duration;
  out["sampleRateHz"] = profile.sampleRateHz;
  // Left out when unknown; decodeProfile reads a missing key or a null as no main thread.
  if (profile.mainThreadID) out["mainThreadID"] = *profile.mainThreadID;
  json::array samples;
  samples.reserve(profile.samples.size());
  for (const auto& sample : profile.samples) {
    json::array frames;
    frames.reserve(sample.frames.size());
    for (const auto& frame : sample.frames) frames.push_back(profileFrameJSON(frame));
    samples.push_back(json::object{{"threadID", sample.threadID}, {"frames", std::move(frames)},
                                   {"timestamp", sample.timestamp}});
  }
  out["samples"] = std::move(samples);
  json::array names;
  // Ids and names alternate in one flat array, in ascending id order: {7: "io", 9: "net"} becomes
  // [7, "io", 9, "net"].
  for (const auto& [id, name] : profile.threadNames) {
    names.push_back(id);
    names.push_back(json::string(name));
  }
  out["threadNames"] = std::move(names);
  out["buildLabel"] = profile.buildLabel;
  return json::serialize(out);
}

std::optional<KorrinProfile> decodeProfile(std::string_view text) {
  try {
    boost::system::error_code ec;
    json::value root = platform::parseJson(text, ec);
    if (ec) return std::nullopt;
    const json::object& object = root.as_object();
    KorrinProfile profile;
    auto started = parseIsoDate(member(object, "startedAt").as_string());
    if (!started) return std::nullopt;
    profile.startedAt = *started;
    profile.duration = numberValue(member(object, "duration"));
    profile.sampleRateHz = numberValue(member(object, "sampleRateHz"));
    if (const json::value* main = object.if_contains("mainThreadID"); main && !main->is_null()) {
      profile.mainThreadID = unsignedValue(*main);
    }
    TextInterner texts;  // a run repeats its few thousand names in every sample
    for (const json::value& s : member(object, "samples").as_array()) {
      const json::object& sample = s.as_object();
      KorrinSample out;
      out.threadID = unsignedValue(member(sample, "threadID"));
      out.timestamp = numberValue(member(sample, "timestamp"));
      for (const json::value& f : member(sample, "frames").as_array()) {
        const json::object& frame = f.as_object();
        out.frames.push_back({texts(textView(member(frame, "symbol"))), texts(textView(member(frame, "image"))),
                              unsignedValue(member(frame, "address"))});
      }
      profile.samples.push_back(std::move(out));
    }
    const json::array& names = member(object, "threadNames").as_array();
    // Names are read in pairs, so an odd length would make names[i + 1] step past the end.
    if (names.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); i += 2) {
      profile.threadNames[unsignedValue(names[i])] = textValue(names[i + 1]);
    }
    profile.buildLabel = textValue(member(object, "buildLabel"));
    return profile;
  } catch (const std::exception&) {
    // Wrong kinds met by as_object, as_array and as_string end here too, along with what the
    // strict readers throw.
    return std::nullopt;
  }
}

}  // namespace KorrinKit
