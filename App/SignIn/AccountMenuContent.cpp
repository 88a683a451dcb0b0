/*
 * Turns the account manager's present state and the owner's inputs into two lists of plain
 * entries, whose actions run later when the user picks one. sections() reads the account state at
 * the start, fills the accounts list, then the actions list, and leaves out an optional entry
 * whose input is absent. Account actions hold the manager weakly and carry account ids by value,
 * while the others hold copies of the owner's callbacks, so no action refers back to the menu
 * object. The result shows the state at the time of the call and has to be rebuilt to follow later
 * changes.
 */
#include "App/SignIn/AccountMenuContent.h"

#include <algorithm>

#include <QtCore/QCoreApplication>

#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Clipboard.h"

namespace orvek {

namespace {

std::string tr(const char* text) { return QCoreApplication::translate("AccountMenu", text).toStdString(); }

// The argument goes in after translation, so the lookup key stays the fixed text with %1 and a
// translation may move the placeholder.
std::string trArg(const char* text, const std::string& arg) {
  return QCoreApplication::translate("AccountMenu", text).arg(QString::fromStdString(arg)).toStdString();
}

// Sets what a plain button needs and leaves the other fields at their defaults; callers make a
// submenu or toggle by changing kind afterwards.
AccountMenuEntry button(std::string title, std::optional<std::string> symbol, std::string identifier,
                        std::function<void()> action) {
  AccountMenuEntry e;
  e.kind = AccountMenuEntry::Kind::button;
  e.title = std::move(title);
  e.symbol = std::move(symbol);
  e.identifier = std::move(identifier);
  e.action = std::move(action);
  return e;
}

// The binding must be engaged, as it is dereferenced without a check. Only the setter is copied
// into the closure, so a caller may pass a temporary optional, as happens for the app icon
// binding.
std::function<void()> setTrue(const std::optional<Binding<bool>>& binding) {
  return [set = binding->set] { set(true); };
}

}  // namespace

AccountMenuBuildInfo AccountMenuBuildInfo::current() {
  AccountMenuBuildInfo info;
  info.isInHouseBuild = ClientIdentity::isInHouseBuild();
  info.buildCommit = ClientIdentity::gitCommit();
  info.buildNumber = ClientIdentity::build();
  info.buildSummary = ClientIdentity::buildSummary();
  return info;
}

// Kind, checked state and children are left out. A marked, rejected account labelled work with id
// 7 gives "[checkmark] work / Signed out <account-menu-switch-7>" when the texts are untranslated.
std::string AccountMenuEntry::describe() const {
  std::string out;
  if (symbol) out += "[" + *symbol + "] ";
  out += title;
  if (subtitle) out += " / " + *subtitle;
  out += " <" + identifier + ">";
  return out;
}

std::vector<AccountMenuSection> AccountMenuContent::sections() const {
  const auto& accounts = auth->accounts();
  const auto activeID = auth->activeID();
  const auto active = auth->activeAccount();
  const bool viewingAll = auth->isViewingAllAccounts();
  const auto& rejected = auth->rejectedTokens();
  // From two accounts on, the section gets a header and switch rows, and the sign-in and sign-out
  // titles name their account.
  const bool multi = accounts.size() >= 2;
  // A strong pointer in the actions would let a menu that is still around keep the manager alive.
  // Once the manager is gone, lock() yields null and the action does nothing. auth itself must not
  // be null, since it is dereferenced above.
  std::weak_ptr<AuthManager> weak = auth;

  AccountMenuSection accountsSection;
  if (multi) accountsSection.header = tr("Accounts");

  // This lambda borrows locals by reference and is used only during this call; the action it
  // returns owns its copy of the id and can outlive them.
  auto signInAgain = [&](const AuthAccount& account) {
    auto title = multi ? trArg("Sign In to %1…", account.displayLabel()) : tr("Sign In Again…");
    return button(std::move(title), "person.crop.circle.badge.exclamationmark",
                  "account-menu-sign-in-again-" + account.id, [weak, id = account.id] {
                    if (auto a = weak.lock()) a->reauthenticate(id);
                  });
  };

  if (!multi) {
    if (active && active->email) {
      AccountMenuEntry line;
      line.kind = AccountMenuEntry::Kind::text;
      line.title = active->displayLabel();
      line.identifier = "account-menu-active-account";
      line.footnote = true;
      accountsSection.entries.push_back(std::move(line));
    }
  } else {
    accountsSection.entries.push_back(button(tr("All Accounts"), viewingAll ? "checkmark" : "tray.2",
                                             "account-menu-all-accounts", [weak] {
                                               if (auto a = weak.lock()) a->viewAllAccounts();
                                             }));
    for (const auto& account : accounts) {
      // In the all-accounts view the checkmark sits on the All Accounts entry, so no account row
      // gets one even if there is an active id.
      const bool marked = !viewingAll && activeID == account.id;
      auto entry = button(account.displayLabel(), marked ? std::optional<std::string>("checkmark") : std::nullopt,
                          "account-menu-switch-" + account.id, [weak, id = account.id] {
                            if (auto a = weak.lock()) a->switchAccount(id);
                          });
      // Rejection is looked up by token, not by account id, so an account whose token is no longer
      // in the set loses the mark.
      if (rejected.count(account.token)) entry.subtitle = tr("Signed out");
      accountsSection.entries.push_back(std::move(entry));
    }
  }
  // This also runs for a single account. With three accounts, one of them rejected, the section
  // ends up with All Accounts, three rows, one sign-in entry and Add Account: six entries.
  for (const auto& account : accounts) {
    if (rejected.count(account.token)) accountsSection.entries.push_back(signInAgain(account));
  }
  accountsSection.entries.push_back(button(tr("Add Account…"), "person.badge.plus", "account-menu-add-account", [weak] {
    if (auto a = weak.lock()) a->startWebSignIn(true);
  }));

  AccountMenuSection actions;
  // No account row is marked in the all-accounts view, so the profile and subscribe titles name
  // the active account instead: the label work gives "Profile — work".
  const std::string suffix = viewingAll && active ? " \u2014 " + active->displayLabel() : std::string();
  if (profileBinding) {
    actions.entries.push_back(
        button("Profile" + suffix, "person.crop.circle", "account-menu-profile", setTrue(profileBinding)));
  }
  if (lobby && !lobby->accountIDs.empty()) {
    auto entry = button(tr("Lobby"), "terminal", "account-menu-lobby", {});
    // A lone id opens directly, without a submenu and without being looked up among the accounts.
    if (lobby->accountIDs.size() == 1) {
      entry.action = [open = lobby->open, id = lobby->accountIDs.front()] { open(id); };
    } else {
      entry.kind = AccountMenuEntry::Kind::submenu;
      // Walking the accounts instead of the lobby ids gives the children account order, drops ids
      // that match no account and lists a repeated id once.
      for (const auto& account : accounts) {
        if (std::find(lobby->accountIDs.begin(), lobby->accountIDs.end(), account.id) == lobby->accountIDs.end()) {
          continue;
        }
        entry.children.push_back(button(account.displayLabel(), std::nullopt, "account-menu-lobby-" + account.id,
                                        [open = lobby->open, id = account.id] { open(id); }));
      }
    }
    actions.entries.push_back(std::move(entry));
  }
  if (notificationsAction) {
    actions.entries.push_back(button(tr("Notifications…"), "bell", "account-menu-notifications", notificationsAction));
  }
  if (subscribeBinding) {
    // The binding wins over the reason text; with neither set, nothing appears in this place.
    actions.entries.push_back(
        button("Upgrade / Subscribe…" + suffix, "sparkles", "account-menu-subscribe", setTrue(subscribeBinding)));
  } else if (subscribeUnavailable) {
    AccountMenuEntry line;
    line.kind = AccountMenuEntry::Kind::text;
    line.title = *subscribeUnavailable;
    line.symbol = "sparkles";
    line.identifier = "account-menu-subscribe-unavailable";
    line.footnote = true;
    actions.entries.push_back(std::move(line));
  }
  if (helpFeedbackBinding) {
    actions.entries.push_back(button(tr("Help & Feedback"), "questionmark.circle", "account-menu-help-feedback",
                                     setTrue(helpFeedbackBinding)));
  }
  if (aboutBinding) {
    actions.entries.push_back(button(tr("About"), "info.circle", "account-menu-about", setTrue(aboutBinding)));
  }
  // This binding is not optional, so an empty setter is what marks it as absent.
  if (appIconPickerBinding.set) {
    actions.entries.push_back(
        button(tr("App Icon…"), "photo", "account-menu-app-icon", setTrue(appIconPickerBinding)));
  }
  if (voiceProviderBinding) {
    actions.entries.push_back(button(tr("Voice"), "waveform.circle", "account-menu-voice",
                                     [set = voiceProviderBinding->set] { set(VoiceProviderKind::openai); }));
  }

  // The submenu needs an in-house build and at least one of these inputs. The connectivity binding
  // is not among them, so on its own it does not bring the submenu up.
  const bool anyDebugInput = netInspectorBinding || cacheInspectorBinding || clearCacheAction ||
                             stallInspectorBinding || voiceDebugBinding || profilerBinding;
  if (build.isInHouseBuild && anyDebugInput) {
    auto debug = button(tr("Debug"), "ladybug", "account-menu-debug", {});
    debug.kind = AccountMenuEntry::Kind::submenu;
    if (voiceDebugBinding) {
      debug.children.push_back(
          button(tr("Voice Debug"), "waveform", "account-menu-debug-voice", setTrue(voiceDebugBinding)));
    }
    if (netInspectorBinding) {
      debug.children.push_back(
          button(tr("Network Inspector"), "network", "account-menu-debug-network", setTrue(netInspectorBinding)));
    }
    if (cacheInspectorBinding) {
      debug.children.push_back(button(tr("Cache Inspector"), "externaldrive", "account-menu-debug-cache",
                                      setTrue(cacheInspectorBinding)));
    }
    if (clearCacheAction) {
      debug.children.push_back(
          button(tr("Clear Local Cache"), "trash", "account-menu-debug-clear-cache", clearCacheAction));
    }
    if (stallInspectorBinding) {
      debug.children.push_back(button(tr("Stall Inspector"), "hourglass", "account-menu-debug-stall",
                                      setTrue(stallInspectorBinding)));
    }
    if (profilerBinding) {
      debug.children.push_back(
          button(tr("Profiler"), "flame", "account-menu-debug-profiler", setTrue(profilerBinding)));
    }
    if (showConnectivityBinding) {
      // The action reads the value again when it runs and flips that, so it does not depend on the
      // checked state, which is a snapshot taken while the menu is built.
      auto toggle = button(tr("Show Connectivity"), "dot.radiowaves.left.and.right",
                           "account-menu-debug-connectivity",
                           [b = *showConnectivityBinding] { b.set(!b.get()); });
      toggle.kind = AccountMenuEntry::Kind::toggle;
      toggle.checked = showConnectivityBinding->get();
      debug.children.push_back(std::move(toggle));
    }
    AccountMenuEntry divider;
    divider.kind = AccountMenuEntry::Kind::divider;
    debug.children.push_back(std::move(divider));
    // Without a commit the build number stands in: 42 gives "no sha (b42)". The title is only a
    // label; the action copies the build summary.
    const std::string buildTitle = build.buildCommit ? *build.buildCommit : "no sha (b" + build.buildNumber + ")";
    // The member hides the free function of the same name, hence the qualified call in the
    // fallback. The action captures this local copy, not the menu object.
    std::function<void(std::string)> copy = copyToClipboard;
    if (!copy) copy = [](std::string text) { orvek::copyToClipboard(std::move(text)); };
    debug.children.push_back(button(buildTitle, "doc.on.doc", "account-menu-copy-build-id",
                                    [copy, summary = build.buildSummary] { copy(summary); }));
    actions.entries.push_back(std::move(debug));
  }

  if (multi && active) {
    // The id is fixed when the menu is built, so the account named in the title is the one signed
    // out even if another becomes active meanwhile.
    auto out = button("Sign Out of " + active->displayLabel(), "rectangle.portrait.and.arrow.right",
                      "account-menu-sign-out-current", [weak, id = active->id] {
                        if (auto a = weak.lock()) a->signOut(id);
                      });
    out.title = trArg("Sign Out of %1", active->displayLabel());
    out.destructive = true;
    actions.entries.push_back(std::move(out));
  } else {
    // Also reached with several accounts but no active one; there is no id to pass, so the manager
    // gets the call without one.
    auto out = button(tr("Sign Out"), std::nullopt, "account-menu-sign-out", [weak] {
      if (auto a = weak.lock()) a->signOut();
    });
    out.destructive = true;
    actions.entries.push_back(std::move(out));
  }

  return {std::move(accountsSection), std::move(actions)};
}

}  // namespace orvek
