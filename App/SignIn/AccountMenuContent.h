#pragma once

// The content of the account menu behind the account button of the home feed: switching, adding, re-signing and
// signing out accounts, the all-accounts view, the account's screens, voice mode and, in in-house builds, a "Debug"
// submenu. The menu keeps no state: its entries are computed from its inputs and the account manager's observable
// state each time (`sections()`), and every entry either calls the account manager or hands control back to the
// owner through an input.
//
//   AccountMenuContent menu;
//   menu.auth = auth;
//   menu.profileBinding = Binding<bool>{[&] { return showProfile; }, [&](bool v) { showProfile = v; }};
//   for (const auto& section : menu.sections()) ...          // AccountMenuWidget turns these into a QMenu
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/SignIn/AuthManager.h"

namespace orvek {

// A two-way reference to a value the owner keeps.
template <class T>
struct Binding {
  std::function<T()> get;
  std::function<void(T)> set;
};

enum class VoiceProviderKind { openai };

// The build facts the "Debug" submenu shows; default: the running build's.
struct AccountMenuBuildInfo {
  bool isInHouseBuild = false;
  std::optional<std::string> buildCommit;
  std::string buildNumber = "?";
  std::string buildSummary;
  static AccountMenuBuildInfo current();
};

struct AccountMenuEntry {
  enum class Kind { text, button, toggle, submenu, divider };
  Kind kind = Kind::button;
  std::string title;
  std::optional<std::string> subtitle;  // a second line ("Signed out")
  std::optional<std::string> symbol;    // system symbol name
  std::string identifier;
  bool destructive = false;
  bool checked = false;  // toggles
  bool footnote = false;  // small text (the active-account line)
  std::vector<AccountMenuEntry> children;  // submenus
  std::function<void()> action;

  // A readable one-line form for tests and logs: "[symbol] title / subtitle <identifier>".
  std::string describe() const;
};

struct AccountMenuSection {
  std::optional<std::string> header;
  std::vector<AccountMenuEntry> entries;
};

struct AccountMenuContent {
  struct Lobby {
    std::vector<std::string> accountIDs;
    std::function<void(const std::string&)> open;
  };

  std::shared_ptr<AuthManager> auth;
  std::optional<Binding<bool>> netInspectorBinding;
  std::optional<Binding<bool>> cacheInspectorBinding;
  std::function<void()> clearCacheAction;
  std::optional<Binding<bool>> stallInspectorBinding;
  std::optional<Binding<bool>> voiceDebugBinding;
  std::optional<Binding<bool>> profilerBinding;
  std::optional<Binding<std::optional<VoiceProviderKind>>> voiceProviderBinding;
  std::optional<Binding<bool>> helpFeedbackBinding;
  std::optional<Binding<bool>> profileBinding;
  std::function<void()> notificationsAction;
  std::optional<Binding<bool>> subscribeBinding;
  // Why no subscription can be bought here, said in the subscribe entry's place when there is no binding.
  std::optional<std::string> subscribeUnavailable;
  std::optional<Binding<bool>> aboutBinding;
  Binding<bool> appIconPickerBinding;
  std::optional<Binding<bool>> showConnectivityBinding;
  std::optional<Lobby> lobby;

  AccountMenuBuildInfo build = AccountMenuBuildInfo::current();
  // Copies the build summary; default: the clipboard.
  std::function<void(std::string)> copyToClipboard;

  // The two sections: accounts, then actions. Reads the account manager's observable state (tracked).
  std::vector<AccountMenuSection> sections() const;
};

}  // namespace orvek
