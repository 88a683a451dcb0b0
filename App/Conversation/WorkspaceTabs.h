#pragma once

// A workspace: an ordered set of tabs, each showing one kind of content on a VM (an agent conversation, a terminal,
// a git graph, a diff, a web page) or one of three pages without a VM (an empty tab, the VM browser, the chat
// browser), with the JSON form a tab is written and read in.
//
//   workspacetabs::WorkspaceTab tab{QUuid::createUuid(), workspacetabs::TabContent::terminal("dev"), "dev"};
//   std::string text = workspacetabs::encodeTab(tab);
//   auto back = workspacetabs::decodeTab(text);   // throws platform::JsonError on a malformed tab
//
// A tab is {"id": UUID, "content": {...}, "title": text}; a content is an object with exactly one key, the name of
// its case, whose value is always an object holding the case's fields ("vmName", "conversationID", "cwd", "url").
// Absent optional fields are left out on writing; keys that name no case, and unknown payload keys, are ignored on
// reading. These types are separate from the window tabs (App/Tabs), which keep their own records.

#include <QtCore/QUrl>
#include <QtCore/QUuid>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/Observation.h"

namespace boost::json {
class value;
}

namespace platform {
class JsonValue;
}

namespace orvek::workspacetabs {

struct TabContent {
  struct Blank {
    friend bool operator==(const Blank&, const Blank&) = default;
  };
  struct BrowseVMs {
    friend bool operator==(const BrowseVMs&, const BrowseVMs&) = default;
  };
  struct BrowseChats {
    friend bool operator==(const BrowseChats&, const BrowseChats&) = default;
  };
  struct Drevan {
    std::string vmName;
    std::optional<std::string> conversationID;
    friend bool operator==(const Drevan&, const Drevan&) = default;
  };
  struct Terminal {
    std::string vmName;
    friend bool operator==(const Terminal&, const Terminal&) = default;
  };
  struct GitGraph {
    std::string vmName;
    std::optional<std::string> cwd;
    friend bool operator==(const GitGraph&, const GitGraph&) = default;
  };
  struct Diff {
    std::string vmName;
    std::optional<std::string> cwd;
    friend bool operator==(const Diff&, const Diff&) = default;
  };
  struct Web {
    std::string vmName;
    QUrl url;
    friend bool operator==(const Web&, const Web&) = default;
  };

  // The cases in their fixed order; the index is part of the hash.
  using Value = std::variant<Blank, BrowseVMs, BrowseChats, Drevan, Terminal, GitGraph, Diff, Web>;
  Value value;

  static TabContent blank() { return {Blank{}}; }
  static TabContent browseVMs() { return {BrowseVMs{}}; }
  static TabContent browseChats() { return {BrowseChats{}}; }
  static TabContent drevan(std::string vmName, std::optional<std::string> conversationID = std::nullopt) {
    return {Drevan{std::move(vmName), std::move(conversationID)}};
  }
  static TabContent terminal(std::string vmName) { return {Terminal{std::move(vmName)}}; }
  static TabContent gitGraph(std::string vmName, std::optional<std::string> cwd = std::nullopt) {
    return {GitGraph{std::move(vmName), std::move(cwd)}};
  }
  static TabContent diff(std::string vmName, std::optional<std::string> cwd = std::nullopt) {
    return {Diff{std::move(vmName), std::move(cwd)}};
  }
  static TabContent web(std::string vmName, QUrl url) { return {Web{std::move(vmName), std::move(url)}}; }

  // "blank", "browseVMs", "browseChats", "drevan", "terminal", "gitGraph", "diff" or "web".
  std::string_view caseName() const;
  std::size_t hashValue() const;

  friend bool operator==(const TabContent&, const TabContent&) = default;
};

struct WorkspaceTab {
  QUuid id;  // fixed when the tab is made
  TabContent content;
  std::string title;

  std::size_t hashValue() const;
  friend bool operator==(const WorkspaceTab&, const WorkspaceTab&) = default;
};

// The open tabs of a workspace and what goes with them; every field is observed. Main thread only.
class WorkspaceModel {
 public:
  platform::Observed<std::vector<WorkspaceTab>> tabs;
  platform::Observed<std::optional<QUuid>> selection;
  platform::Observed<std::int64_t> composerFocusTick{0};
  platform::Observed<std::map<QUuid, std::int64_t>> refreshNonce;
  platform::Observed<std::map<QUuid, std::string>> seedVMByTab;
  platform::Observed<std::vector<WorkspaceTab>> closedTabs;
};

// JSON. Reading fails with platform::JsonError: a content object with no case key or more than one fails as a type
// mismatch with "Invalid number of keys found, expected one."; a missing or mistyped field with the usual error.
boost::json::value toJson(const TabContent& content);
boost::json::value toJson(const WorkspaceTab& tab);
void fromJson(const platform::JsonValue& json, TabContent& out);
void fromJson(const platform::JsonValue& json, WorkspaceTab& out);

std::string encodeTab(const WorkspaceTab& tab);
WorkspaceTab decodeTab(std::string_view text);

inline constexpr const char* kInvalidKeyCount = "Invalid number of keys found, expected one.";

}  // namespace orvek::workspacetabs

template <>
struct std::hash<orvek::workspacetabs::TabContent> {
  std::size_t operator()(const orvek::workspacetabs::TabContent& c) const { return c.hashValue(); }
};

template <>
struct std::hash<orvek::workspacetabs::WorkspaceTab> {
  std::size_t operator()(const orvek::workspacetabs::WorkspaceTab& t) const { return t.hashValue(); }
};
