/*
 * Reads a conversation's stored options and formats profile changes and VM paths for display. The
 * parser uses lookups that return null instead of throwing, so each member is judged alone and a
 * bad one keeps its default. The two formatters build their text from their arguments only,
 * falling back to the raw id or path when there is nothing shorter to show.
 */
#include "App/Networking/API/ConversationSettings.h"

#include "Platform/Json.h"

namespace orvek {

namespace {

// Null for a missing key and for a value that is not a string. The pointer leads into `object`, so
// callers copy the text before the parsed JSON goes away.
const boost::json::string* stringMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* v = object.if_contains(key);
  return v == nullptr ? nullptr : v->if_string();
}

// Only the exact text "on" counts; "ON" and the JSON value true read as off.
bool isOn(const boost::json::object& object, std::string_view key) {
  const boost::json::string* s = stringMember(object, key);
  return s != nullptr && *s == "on";
}

// The first catalog entry with the id wins. An id the catalog lacks is shown as it is, so a change
// to or from an unlisted model still reads.
std::string modelLabel(const std::string& id, const std::vector<DrevanModelInfo>& catalog) {
  for (const auto& m : catalog) {
    if (m.id == id) return m.displayLabel();
  }
  return id;
}

std::string levelName(const std::optional<ThinkingLevel>& level) {
  return level ? std::string(DrevanWire::displayName(*level)) : std::string("Auto");
}

// Drops one trailing "/" from a path longer than one character.
std::string withoutTrailingSlash(std::string path) {
  // The length test keeps "/" from becoming empty.
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

ParsedConversationSettings parseConversationSettings(const std::optional<std::string>& optionsText) {
  ParsedConversationSettings out;
  if (!optionsText || optionsText->empty()) return out;
  auto parsed = platform::tryParseJson(*optionsText);
  // Checked before get_object(), so stored text such as [] or a broken fragment ends here with the
  // empty value.
  if (!parsed || !parsed->is_object()) return out;
  const boost::json::object& options = parsed->get_object();

  if (const boost::json::string* level = stringMember(options, "thinking_level")) {
    out.thinkingLevel = DrevanWire::thinkingLevel(std::string_view(level->data(), level->size()));
  }
  // An empty profile name counts as no profile, so `profile` never holds empty text.
  if (const boost::json::string* profile = stringMember(options, "profile"); profile != nullptr && !profile->empty()) {
    out.profile = std::string(profile->data(), profile->size());
  }
  // This switch is a JSON boolean, unlike the tool switches below, which are the text "on".
  if (const boost::json::value* edited = options.if_contains("settings_edited"); edited && edited->is_bool()) {
    out.settingsEdited = edited->get_bool();
  }
  // Both switches are looked up only inside "tool_overrides"; the same keys at the top level have
  // no effect.
  if (const boost::json::value* overrides = options.if_contains("tool_overrides"); overrides && overrides->is_object()) {
    out.compactInPlace = isOn(overrides->get_object(), "compact_in_place");
    out.messageUser = isOn(overrides->get_object(), "message_user");
  }
  return out;
}

std::string reasoningLevelsLabel(const std::vector<ProfileChange>& changes,
                                 const std::vector<DrevanModelInfo>& catalog) {
  static constexpr std::string_view kArrow = " \u2192 ";
  std::string out;
  for (const auto& change : changes) {
    // Every change adds at least its arrow, so `out` is empty only before the first one and no
    // separator is lost.
    if (!out.empty()) out += ", ";
    if (const auto* model = std::get_if<ProfileChange::Model>(&change.value)) {
      out += modelLabel(model->from, catalog);
      out += kArrow;
      out += modelLabel(model->to, catalog);
    } else {
      // std::get throws if the variant holds another type, so a third kind of change needs its own
      // branch here.
      const auto& reasoning = std::get<ProfileChange::Reasoning>(change.value);
      out += "reasoning ";
      out += levelName(reasoning.from);
      out += kArrow;
      out += levelName(reasoning.to);
    }
  }
  return out;
}

std::optional<std::string> abbreviatedPath(const std::optional<std::string>& path,
                                           const std::optional<std::string>& homeDirectory) {
  if (!path || path->empty()) return std::nullopt;
  std::string p = withoutTrailingSlash(*path);
  if (!homeDirectory || homeDirectory->empty()) return p;
  const std::string home = withoutTrailingSlash(*homeDirectory);
  if (p == home) return std::string("~");
  // The character after the prefix must be "/", or a sibling would match. With home "/home/dev",
  // "/home/dev/src" has "/" at index 9 and gives "~/src", while "/home/developer" has "e" there
  // and stays whole.
  if (p.size() > home.size() && p.compare(0, home.size(), home) == 0 && p[home.size()] == '/') {
    return "~" + p.substr(home.size());
  }
  return p;
}

}  // namespace orvek
