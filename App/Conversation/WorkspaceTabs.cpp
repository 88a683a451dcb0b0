/*
 * Turns workspace tabs into JSON and back, and hashes them. The variant's index ties the parts
 * together: the name table gives the JSON key for an index when writing, and finds the index for a
 * key when reading, after which readCase builds the matching type. A tab is written through toJson
 * and payload; it is read by fromJson, which hands the content object to the overload for
 * TabContent. The hashes cover the same fields that equality compares.
 */
#include "App/Conversation/WorkspaceTabs.h"

#include <QtCore/QHashFunctions>

#include <array>
#include <functional>

#include "Platform/Json.h"
#include "Platform/Numeric.h"

namespace orvek::workspacetabs {

namespace {

// The order must match both the alternatives of TabContent::Value and the switch in readCase. A
// case put in the middle of one of them alone would write tabs under the wrong name or read them
// as the wrong type.
constexpr std::array<std::string_view, 8> kCaseNames = {"blank",    "browseVMs", "browseChats", "drevan",
                                                        "terminal", "gitGraph",  "diff",        "web"};

std::size_t hashText(const std::string& s) { return std::hash<std::string>()(s); }

void hashOptional(std::size_t& seed, const std::optional<std::string>& value) {
  // Presence is mixed in first, so an absent value and an empty string feed different input to the
  // hash: 0 alone, or 1 followed by the hash of "".
  platform::hashCombine(seed, value ? 1 : 0);
  if (value) platform::hashCombine(seed, hashText(*value));
}

// Cases without a branch here have no fields and add nothing. A new case with fields needs its own
// branch, or they are silently left out of the JSON.
boost::json::value payload(const TabContent::Value& value) {
  platform::JsonObjectBuilder b;
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, TabContent::Drevan>) {
          b.set("vmName", c.vmName).set("conversationID", c.conversationID);
        } else if constexpr (std::is_same_v<C, TabContent::GitGraph> || std::is_same_v<C, TabContent::Diff>) {
          b.set("vmName", c.vmName).set("cwd", c.cwd);
        } else if constexpr (std::is_same_v<C, TabContent::Terminal>) {
          b.set("vmName", c.vmName);
        } else if constexpr (std::is_same_v<C, TabContent::Web>) {
          // Fully encoded text has its special characters percent-encoded, which suits the strict
          // parsing in readCase.
          b.set("vmName", c.vmName).set("url", c.url.toString(QUrl::FullyEncoded).toStdString());
        }
      },
      value);
  return std::move(b).build();
}

TabContent::Value readCase(std::size_t index, const platform::JsonObject& p) {
  switch (index) {
    case 0: return TabContent::Blank{};
    case 1: return TabContent::BrowseVMs{};
    case 2: return TabContent::BrowseChats{};
    // Braces evaluate from left to right, so a bad vmName is reported before a bad second field.
    case 3: return TabContent::Drevan{p.required<std::string>("vmName"), p.optional<std::string>("conversationID")};
    case 4: return TabContent::Terminal{p.required<std::string>("vmName")};
    case 5: return TabContent::GitGraph{p.required<std::string>("vmName"), p.optional<std::string>("cwd")};
    case 6: return TabContent::Diff{p.required<std::string>("vmName"), p.optional<std::string>("cwd")};
    // Index 7, web, lands here, and so would a ninth case added to the table without a label of
    // its own.
    default: {
      auto vmName = p.required<std::string>("vmName");
      const auto text = p.required<std::string>("url");
      // Strict mode refuses malformed text, where the tolerant default would try to repair it.
      const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
      if (!url.isValid() || text.empty()) {
        // Raised on the url member, so the error names that field and not the whole tab.
        p.member("url")->failDataCorrupted("Invalid URL string.");
      }
      return TabContent::Web{std::move(vmName), url};
    }
  }
}

}  // namespace

std::string_view TabContent::caseName() const { return kCaseNames[value.index()]; }

std::size_t TabContent::hashValue() const {
  std::size_t seed = 0;
  // The index keeps cases with the same fields apart: a git graph and a diff with equal vmName and
  // cwd still hash from different input. For the cases without fields it is all there is.
  platform::hashCombine(seed, value.index());
  std::visit(
      [&](const auto& c) {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, Drevan>) {
          platform::hashCombine(seed, hashText(c.vmName));
          hashOptional(seed, c.conversationID);
        } else if constexpr (std::is_same_v<C, GitGraph> || std::is_same_v<C, Diff>) {
          platform::hashCombine(seed, hashText(c.vmName));
          hashOptional(seed, c.cwd);
        } else if constexpr (std::is_same_v<C, Terminal>) {
          platform::hashCombine(seed, hashText(c.vmName));
        } else if constexpr (std::is_same_v<C, Web>) {
          platform::hashCombine(seed, hashText(c.vmName));
          platform::hashCombine(seed, qHash(c.url));
        }
      },
      value);
  return seed;
}

// The title and content count too, so a tab used as a key in a hashed container must not be edited
// in place.
std::size_t WorkspaceTab::hashValue() const {
  std::size_t seed = qHash(id);
  platform::hashCombine(seed, content.hashValue());
  platform::hashCombine(seed, hashText(title));
  return seed;
}

boost::json::value toJson(const TabContent& content) {
  boost::json::object o;
  o[content.caseName()] = payload(content.value);
  return o;
}

boost::json::value toJson(const WorkspaceTab& tab) {
  boost::json::object o;
  // Written in upper case without braces, 36 characters, which is the length fromJson asks for.
  o["id"] = tab.id.toString(QUuid::WithoutBraces).toUpper().toStdString();
  o["content"] = toJson(tab.content);
  o["title"] = tab.title;
  return o;
}

void fromJson(const platform::JsonValue& json, TabContent& out) {
  const auto object = json.object();
  std::optional<std::size_t> found;
  std::string_view foundKey;
  int counted = 0;
  object.forEach([&](std::string_view key, const platform::JsonValue&) {
    for (std::size_t i = 0; i < kCaseNames.size(); ++i) {
      if (kCaseNames[i] == key) {
        // Only known names are counted. A "web" key beside an unknown one gives 1 and is read,
        // while "web" beside "diff" gives 2 and is refused.
        ++counted;
        found = i;
        foundKey = key;
      }
    }
  });
  // This check also guards the use of found below: with no known key the count is 0 and found is
  // empty.
  if (counted != 1) {
    throw platform::JsonError(platform::JsonError::Kind::typeMismatch, json.codingPath(), kInvalidKeyCount);
  }
  const auto member = object.member(foundKey);
  out.value = readCase(*found, member->object());
}

void fromJson(const platform::JsonValue& json, WorkspaceTab& out) {
  const auto object = json.object();
  const auto idText = object.required<std::string>("id");
  // Text that cannot be parsed gives a null id. fromString also accepts the form with braces,
  // which is 38 characters long and is turned away by the size check.
  const QUuid id = QUuid::fromString(QString::fromStdString(idText));
  // Only the canonical hyphenated form (either case) names a tab.
  if (id.isNull() || idText.size() != 36) object.member("id")->failDataCorrupted("Invalid UUID string.");
  // Filled in a local first, so out keeps its old value when a later field throws.
  WorkspaceTab tab;
  tab.id = id;
  tab.content = object.required<TabContent>("content");
  tab.title = object.required<std::string>("title");
  out = std::move(tab);
}

std::string encodeTab(const WorkspaceTab& tab) { return platform::writeJson(toJson(tab)); }

WorkspaceTab decodeTab(std::string_view text) { return platform::decodeJson<WorkspaceTab>(text); }

}  // namespace orvek::workspacetabs
