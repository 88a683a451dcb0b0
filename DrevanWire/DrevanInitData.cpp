/*
 * Cuts the init object out of the page's HTML by plain text search, parses it, and hands it out
 * whole or as one transcription answer. Both public methods go through initObject, which searches
 * and parses again on each call and keeps nothing.
 */
#include "DrevanWire/DrevanInitData.h"

#include "Platform/Json.h"

namespace DrevanWire {

namespace {

constexpr std::string_view kMarker = "window.__DREVAN_INIT__=";
constexpr std::string_view kTerminator = ";</script>";

std::optional<std::string_view> initText(std::string_view html) {
  std::size_t start = html.find(kMarker);
  if (start == std::string_view::npos) return std::nullopt;
  start += kMarker.size();
  // The search starts after the marker, so the end of an earlier script on the page cannot match.
  std::size_t end = html.find(kTerminator, start);
  if (end == std::string_view::npos) return std::nullopt;
  return html.substr(start, end - start);
}

std::optional<boost::json::object> initObject(std::string_view html) {
  auto text = initText(html);
  if (!text) return std::nullopt;
  auto value = platform::tryParseJson(*text);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(value->get_object());
}

}  // namespace

std::optional<AnyCodable::Object> DrevanInitData::initJSON(std::string_view html) {
  auto object = initObject(html);
  if (!object) return std::nullopt;
  return platform::decodeJsonValue<AnyCodable::Object>(boost::json::value(std::move(*object)));
}

std::optional<DrevanInitData::Transcription> DrevanInitData::transcriptionAvailability(std::string_view html) {
  auto object = initObject(html);
  if (!object) return std::nullopt;
  const boost::json::value* member = object->if_contains("transcription_available");
  // A missing key is an answer of its own, while a key with a non-Boolean value, null included,
  // gives no answer.
  if (member == nullptr) return Transcription::unsupported;
  if (!member->is_bool()) return std::nullopt;
  return member->get_bool() ? Transcription::available : Transcription::notConfigured;
}

}  // namespace DrevanWire
