#pragma once

// What the pages of a window's features (the diff, git-graph and viewer tabs, the VM screen, the quick-open palette)
// use of the window beyond its workspace, split by role so that a page takes only the roles it uses:
//
//   WindowBasics    the workspace, the app's services and settings, the window's tasks and command router
//   WindowAccounts  the services of the accounts in view, by VM or by account
//   VMScreenHost    the VM screen's key and inputs, new chats, the archive undo offer
//   ToolTabHost     what the window's tool tabs hold, the diff viewers' snapshots and comment targets
//   PaletteHost     the quick-open palette's entries and its openings
//
// The window's content (the home feed) provides them all and offers each through the workspace, so the features
// name only these:
//
//   auto* tools = workspace.find<ToolTabHost>();     // null while the window has no content
//   const OverlayContent content = tools->overlayContent(tab);
//   platform::UserDefaults& settings = workspace.find<WindowBasics>()->platform().standardDefaults();
//
// Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/SignIn/AccountServices.h"
#include "App/Tabs/Tab.h"
#include "App/Tabs/ViewerAccess.h"
#include "App/Workspace/Palette.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Cancellation.h"
#include "Platform/TaskScope.h"

namespace platform {
class AppContext;
class AppEventMonitors;
}  // namespace platform

namespace orvek {

namespace Net {
struct Services;
}  // namespace Net

struct AppServices;
class AuthManager;
class CommandRouter;
struct DiffDraftTarget;
class MarkdownCaches;
class NDVSnapshotCache;
struct VMArchiveUndoRelay;
struct VMDetailInputs;
struct VMDetailKey;
class WindowWorkspace;

// The services of one signed-in account (from the session store) with the label the window shows for it.
struct HomeAccountContext : AccountServices {
  std::string accountLabel;
};

// What the pane of a diff or git-graph tab shows.
struct ToolTabDetail {
  enum class Kind { diff, gitGraph, unavailable, loading };
  Kind kind = Kind::loading;
  // The view identity: the tool-tab key for a diff, "graph|" + the key for a graph; empty otherwise.
  std::string identity;
  std::string drevanURL;
  HomeAccountContext context;
  // The unavailable view: "Drevan isn't available" and "<vm> isn't running Drevan.".
  std::string title;
  std::string description;
};

// What an overlay pane holds.
struct OverlayContent {
  enum class Kind { none, tool, viewer };
  Kind kind = Kind::none;
  ToolTabDetail tool;
  // A viewer tab: its content, title and the access its downloads may use.
  std::optional<ViewedContent> content;
  std::string title;
  std::optional<ViewerAccess> access;
  // The HTTP path's services of its downloads (the account's client's).
  std::shared_ptr<const Net::Services> net;
  // The pane's identity: rebuilt when it changes. Viewer tabs: tab id, "|", the content's text form.
  std::string identity;
};

// The tool-tab key: the tab id (upper case), "|", repoCwd, "|", diffCommit, "|", diffTo (absent parts empty).
std::string toolTabKey(const Tab& tab);
// The text form of a viewer document ("html(<key>)" or "remoteFile(<url>, <name>)").
std::string viewedContentText(const ViewedContent& content);

// What every page may use of its window.
class WindowBasics {
 public:
  virtual ~WindowBasics() = default;

  // The window's workspace: its tabs, deck, title bar, tab actions and presented sheet.
  virtual WindowWorkspace& workspace() = 0;
  // The app's services; none for a window made without the app (tests).
  virtual const AppServices* appServices() const = 0;
  // The app's clock, settings and notification centre.
  virtual const platform::AppContext& platform() const = 0;
  // The app's event monitors; none without the app's services.
  platform::AppEventMonitors* eventMonitors() const;
  // The app's Markdown caches; none without the app's services.
  virtual MarkdownCaches* markdownCaches() const = 0;
  // The window's tasks: a page's work that must end with the window's content.
  virtual platform::TaskScope& tasks() = 0;
  // The window's command router: the hosting window's, else the active window's, else the app-wide one.
  virtual CommandRouter& commandRouter() const = 0;
  // Whether the window's scene is active (an observed read).
  virtual bool isSceneActive() const = 0;
};

// The accounts in view: which account's services serve a VM.
class WindowAccounts {
 public:
  virtual ~WindowAccounts() = default;

  // The context serving a VM; the default context when the VM's account is not known or has no context.
  virtual HomeAccountContext accountContext(const std::optional<std::string>& vmName) const = 0;
  // The context of a signed-in account in view; none for another.
  virtual std::optional<HomeAccountContext> accountContextByID(const std::string& accountID) const = 0;
  // The app's account manager; none for a window made without one.
  virtual const std::shared_ptr<AuthManager>& auth() const = 0;
};

// What the VM screens of the window need of it (App/VM/Detail/VMDetailInputs.h).
class VMScreenHost {
 public:
  virtual ~VMScreenHost() = default;

  // The key of the VM screen of a detail page: the target, the VM as the context's account lists it (a placeholder
  // record while it is not listed), that account's token, the selected tool tab's title, whether several accounts
  // are in view and the page's slot (none for a shared page).
  virtual VMDetailKey vmDetailKey(const OpenedVMTarget& target, const HomeAccountContext& context,
                                  const std::optional<std::string>& channelSlot) const = 0;
  // The screen's inputs: the key, the context's services, the page's conversation model and the callbacks.
  virtual VMDetailInputs vmDetailInputs(const VMDetailKey& key, const HomeAccountContext& context) = 0;
  // Opens a new chat on the VM (a new tab when asked).
  virtual void startNewChat(const std::string& vmName, bool inNewTab) = 0;
  // The archive undo offer of the window's VM screens: archiving in a tab moves the tab to another page, whose
  // screen takes the offer over. Made by the first VM page that needs it.
  virtual std::shared_ptr<VMArchiveUndoRelay>& archiveUndoRelay() = 0;
};

// What the window's tool tabs (viewer, diff and git-graph tabs) hold.
class ToolTabHost {
 public:
  virtual ~ToolTabHost() = default;

  // What the overlay pane of a tab holds: the tool-tab detail, a viewer tab's document, or nothing.
  virtual OverlayContent overlayContent(const Tab& tab) const = 0;
  // The app's diff viewer snapshots: a diff tab shown again reopens with its entries, range and page at once.
  virtual const std::shared_ptr<NDVSnapshotCache>& diffSnapshots() const = 0;
  // The comment target of a diff tab: none without a source conversation.
  virtual std::optional<DiffDraftTarget> diffDraftTarget(const Tab& tab) = 0;
  // Chooses the conversation that receives a diff tab's comments when the tab has none yet. A cancelled binding
  // records nothing.
  virtual QCoro::Task<void> bindDiffTabToChat(Tab tab, platform::CancellationToken token) = 0;
};

// The quick-open palette's sources in the window.
class PaletteHost {
 public:
  virtual ~PaletteHost() = default;

  // Entries for tabs, commands, slash commands and VMs, built from the window's state now.
  virtual std::vector<PaletteItem> paletteBaseItems() = 0;
  // The cached chats of the accounts the palette searches.
  virtual QCoro::Task<std::vector<PaletteItem>> loadPaletteChats() = 0;
  // The search of message text over the accounts in view: batches of hits that open their conversation.
  virtual std::shared_ptr<platform::AsyncChannel<std::vector<PaletteItem>>> paletteSearchText(
      const std::string& query, const std::map<std::string, std::string>& titles) = 0;
  // Runs the action with the window's next opening placed at `place`, then restores the place it had.
  virtual void withOpenPlace(OpenPlace place, const std::function<void()>& action) = 0;
  virtual void dismissPalette() = 0;
};

}  // namespace orvek
