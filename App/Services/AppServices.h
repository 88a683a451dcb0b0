#pragma once

// The services of the running app, made once by the program entry and handed to whatever needs them: models and
// views take the services they use as constructor arguments instead of reaching process-wide objects.
//
//   orvek::AppServices services;                                   // composeApp, the only place that fills one
//   services.platform = platform::AppContext({.scheduler = &scheduler, .notificationCenter = &center, ...});
//   orvek::AccountSessionStore sessions(services, orvek::AccountSessionStore::storesDirectory(services.platform));
//   services.accounts.sessions = &sessions;                         // one AccountServices per signed-in account
//   orvek::OrvekApp app(qapp, services);
//
// The fixture mode fills the same fields (its keychain, service address and terminal connections). A test builds a
// context of its own: a virtual scheduler, its own notification centre, private settings, a session store on a
// temporary folder.
//
// Every service sits in the group of the features it serves (`services.shell`, `.accounts`, `.networking`,
// `.integrations`, `.diagnostics`, `.web`, `.terminals`, `.conversations`, `.recording`, `.voice`, `.sharing`,
// `.push`, `.fixture`); only the platform context every part of the app reads stays at the top. A feature's install
// function takes the groups it serves and fills the parts it offers.
//
// The per-account services (client, cache, sync engine, stream manager, conversation models) are AccountServices
// (App/SignIn/AccountServices.h), made by the session store.

#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <string>

#include <QCoroTask>
#include <QtCore/QUrl>

#include "Platform/Net/AppContext.h"
#include "Platform/Net/UrlSession.h"

class QWebEngineProfile;
class QWidget;

namespace platform {
class AppEventMonitors;
class Executor;
class NotificationCenter;
class Scheduler;
class UserDefaults;
}  // namespace platform

namespace KorrinKit {
class KorrinProfiler;
}

namespace orvek {

class AccountSessionStore;
class ActiveConversationTracker;
class AppLifecycle;
class BackgroundStreamGrace;
class BrowserActivityRecorder;
class ChatOpenTimer;
class ChatWakeResync;
class ChannelViewModel;
class CommandRegistry;
class CommandRouter;
class ConversationMachines;
class ComposerRecorder;
class DeliveredNotifications;
class DiffDraftSendRequests;
class DrevanKitEngine;
class FixtureBackend;
class IntegrationApprovals;
class LiveCallController;
class MarkdownCaches;
class NDVSnapshotCache;
class LocalDraftStore;
class RowCache;
class TranscriptRowExpansion;
class StallInspector;
class SessionLaunchWork;
class SyncEngineSaveNotificationDispatcher;
class McpAppContextCenter;
class McpViewDrafts;
class McpAppSessions;
class PreparedPageCache;
class MemoryPressure;
class NetInspector;
class PushRouter;
class ReevalCounters;
class RefreshTimer;
class RemoteLog;
class ShareUploadManager;
class SyncTiming;
class VMWebViewDataStores;
struct VoiceModeServices;
class Windows;
struct HomeFeedInputs;
struct TerminalBackendFactories;
struct TerminalScreenServices;
namespace Net {
struct Services;
}

// Self-diagnostics: the timing lines, the network inspector, the view evaluation counters, the profiler, the stall
// inspector and the auxiliary windows.
struct DiagnosticsServices {
  // The timing lines of the two waits a user notices, and the stopwatches of a feed refresh and a conversation opening
  // that write them.
  SyncTiming* syncTiming = nullptr;
  RefreshTimer* refreshTimer = nullptr;
  ChatOpenTimer* chatOpenTimer = nullptr;
  // Self-diagnostics: the network inspector and the view evaluation counters.
  NetInspector* netInspector = nullptr;
  ReevalCounters* reevalCounters = nullptr;
  // The on-device profiler every profiler screen and the launch placeholder's button drive; none: no profiler.
  std::shared_ptr<KorrinKit::KorrinProfiler> profiler;
  // The recorded main-thread stalls the stall sheet shows; none: the sheet is not offered.
  StallInspector* stallInspector = nullptr;
  // The content of an auxiliary window ("net-console", "profiler") put into `window`; none (or null): a placeholder.
  std::function<QWidget*(const std::string& sceneID, QWidget* window)> auxWindowContent;
};

// The web content of the transcripts and the VM web panes: MCP app views and their notes and drafts, HTML output pages,
// the web profiles' set-up and the VM panes' data stores.
struct WebContentServices {
  // Context notes of MCP app views waiting for their conversation's next chat request.
  McpAppContextCenter* appContextNotes = nullptr;
  // Texts MCP app views offer to the composers of their conversations.
  McpViewDrafts* mcpViewDrafts = nullptr;
  // The MCP app views of the transcripts (at most eight kept), and the prepared pages of HTML output cards; none: those
  // cards are plain cards naming what they show.
  McpAppSessions* mcpAppSessions = nullptr;
  PreparedPageCache* htmlOutputPages = nullptr;
  // The website data stores of the VM web panes (one per account and VM); the home feed's install makes it over the
  // terminals' web sessions. None: no web pane shows a page.
  std::shared_ptr<VMWebViewDataStores> vmWebDataStores;
  // Applied to every web profile the app makes (fixture mode answers web content through it); none: nothing.
  std::function<void(QWebEngineProfile*)> configureWebProfile;
  // The web address an address of those profiles stands for (fixture mode's own scheme); none: itself.
  std::function<std::optional<QUrl>(const QUrl&)> webAddressOf;
};

// The VM terminals: the connections new sessions open, what every terminal screen shares and which machine serves each
// conversation.
struct TerminalServices {
  // The connections new terminal sessions open; none: the terminal host and the agent's exec socket.
  std::shared_ptr<const TerminalBackendFactories> terminalBackends;
  // What every VM terminal screen of the app shares (the status notifier, the VMs' terminal web sessions); the home
  // feed's install makes it. None: screens post no status notifications and keep web sessions to themselves.
  std::shared_ptr<TerminalScreenServices> terminalScreens;
  // Which machine and folder serve each conversation, from every agent host's workspace answer, shared by the windows'
  // tabs and VM screens; the home feed's install makes it. None: nothing is known of any machine.
  std::shared_ptr<ConversationMachines> conversationMachines;
};

// The conversation screens: the parse caches of message text, the conversation in view, the dismissed upgrade callouts,
// the transcript list and the diff viewer's snapshots.
struct ConversationServices {
  // The parse caches of message text.
  MarkdownCaches* markdownCaches = nullptr;
  // The conversation the user is looking at (notifications for it are not shown).
  ActiveConversationTracker* activeConversation = nullptr;
  // The saved states of the diff viewers taken off screen, one cache for every window (a diff tab moved to another
  // window starts there where it was left); the home feed's install makes it. None: no diff viewer keeps its state.
  std::shared_ptr<NDVSnapshotCache> diffSnapshots;
  // The finished row lists of the diffs on screen (viewers, commit messages, patch previews), shared by every window;
  // the composition makes it. None: each diff keeps only its own rows.
  std::shared_ptr<RowCache> diffRows;
  // The chats the diff viewers asked to send their drafts, which their composers take; the composition makes it. None:
  // no composer is asked to send.
  std::shared_ptr<DiffDraftSendRequests> diffDraftSends;
  // The composers' drafts and the claims their sends hold, over the drafts suite the composition opens beside the
  // app's settings; the composition makes it. None: a screen keeps a store of its own over the process's suite of
  // that name.
  std::shared_ptr<LocalDraftStore> drafts;
  // Which transcript rows the user opened (tool groups, work blocks, job notices, chat-platform raw panels), so a row
  // made again opens as left, in every window of the app; the composition makes it. None: each transcript keeps its
  // own.
  std::shared_ptr<TranscriptRowExpansion> rowExpansion;
  // The VMs whose agent-upgrade callout the user dismissed in this run (shared by every conversation screen).
  std::shared_ptr<std::set<std::string>> dismissedUpgradeCallouts = std::make_shared<std::set<std::string>>();
  // The transcript list of a conversation screen (installTranscriptList); none: the screen's plain transcript.
  std::function<QWidget*(const std::shared_ptr<ChannelViewModel>&, QWidget* parent)> transcriptList;
  // Scrolls the transcript of the active window to its top (true) or bottom; false when none is on screen. Set with
  // transcriptList.
  std::function<bool(bool top)> scrollTranscript;
};

// Recording: the composers' one recorder and the in-app browser's activity log.
struct RecordingServices {
  // The composers' one recorder (App/Recording); none: the composers offer no recordings.
  ComposerRecorder* composerRecorder = nullptr;
  // The one log of what the user does in the in-app browser panes while a recording runs; every recordable pane reports
  // to it and the composers' recorder drives it. None: each pane keeps a log of its own that never records.
  BrowserActivityRecorder* browserActivity = nullptr;
};

// Calls and voice: the app's one live call and what every voice screen shares.
struct VoiceServices {
  // The app's one live call, made by the root view when it first needs it; every window reads it here.
  std::shared_ptr<LiveCallController> liveCall;
  // What every voice screen shares (the voice debug log and recorder, the platform layers); installVoiceMode makes it.
  std::shared_ptr<VoiceModeServices> voiceMode;
};

// Sharing: the delivery of queued shares and the pass that follows the launch's account refresh.
struct SharingServices {
  // The delivery of queued shares (App/Sharing, installSharing); none: shares stay queued.
  ShareUploadManager* shareUploads = nullptr;
  // Work a signed-in root starts after the active account's e-mail refresh (the rescheduling of pending share uploads);
  // none: nothing follows.
  std::function<QCoro::Task<void>()> afterAccountRefresh;
};

// Opened notifications: where the windows find the one a user opened, and what the app has shown.
struct PushServices {
  // The router of opened notifications, and the record of the desktop notifications the app has shown.
  PushRouter* pushRouter = nullptr;
  std::shared_ptr<DeliveredNotifications> deliveredNotifications;
};

// Fixture mode: the in-process backend and the sessions made over it (none outside fixture mode).
struct FixtureModeServices {
  // In fixture mode, the in-process backend that answers the service, the agents and the terminal hosts; none
  // otherwise.
  std::shared_ptr<FixtureBackend> fixtureBackend;
  // In fixture mode, the configuration of the sessions made for one purpose (VM creation, the accounts' agent clients);
  // the composition hands it to `networking.net` (Net::Services::fixtureSessions). Empty otherwise.
  std::function<platform::UrlSessionConfiguration()> fixtureSessions;
  // Whether a window's feed opened the conversation the fixture launch names ("UITest.OpenConversation"): the app
  // opens it once, in whichever window lists it first. None: each feed keeps its own.
  std::shared_ptr<bool> launchConversationOpened;
  // In fixture mode, what the backend does when a conversation comes on screen (VM name, conversation id): its
  // scripted reply starts when the user first opens the conversation it streams into. None otherwise.
  std::function<void(const std::string& vmName, const std::string& conversationID)> conversationOnScreen;
};

// The frame of the windows: the registry of main windows, the application's event filter, memory-pressure events, the
// menu commands outside every window, the home feed of a signed-in window and the settings writer.
struct AppShellServices {
  // What a signed-in main window shows for its account.
  using HomeFeedFactory = std::function<QWidget*(const HomeFeedInputs& inputs, QWidget* parent)>;

  // The registry of main windows.
  Windows* windows = nullptr;
  // The application's one event filter (the windows' key commands, click routing and bar menus register with it).
  platform::AppEventMonitors* eventMonitors = nullptr;
  // Memory-pressure events (the windows' detail decks drop pages on them); none: no events.
  MemoryPressure* memoryPressure = nullptr;
  // The menu commands' router of a feed outside every window.
  CommandRouter* commands = nullptr;
  // The commands the features declared, which the menus and the palette list; none: each lists the window's own.
  std::shared_ptr<CommandRegistry> commandRegistry;
  // The home feed of a signed-in window; without one the window shows a plain pane naming the account.
  HomeFeedFactory homeFeed;
  // The executor settings files are written on (none: on the changing thread).
  platform::Executor* settingsWriter = nullptr;
  // The start-up work of the first window, the reaction to a window becoming active and the wake observer.
  AppLifecycle* lifecycle = nullptr;
  // What the tabs of every window show (the app's OpenTabsDirectory): the VM names of their tabs and history entries,
  // and the conversation ids of their tabs. None: no window's tabs count.
  std::function<std::set<std::string>()> vmNamesInTabs;
  std::function<std::set<std::string>()> conversationIDsInTabs;
};

// The accounts: their sessions, the service they talk to, and what keeps their streams alive across the background and
// the machine's sleep.
struct AccountGroupServices {
  // The per-account sessions.
  AccountSessionStore* sessions = nullptr;
  // The service the account manager talks to; empty: the built-in address.
  std::string serviceBaseURL;
  // How long the VM event streams stay alive after the app leaves the foreground.
  BackgroundStreamGrace* backgroundStreamGrace = nullptr;
  // The resynchronisation of the account sessions after the machine wakes; none: no wake observer.
  ChatWakeResync* chatWakeResync = nullptr;
  // The dispatcher of every account's "SyncEngineDidSave" notices, which voice mode holds back; the composition makes
  // it. None: each account's sessions post through a dispatcher of their own.
  std::shared_ptr<SyncEngineSaveNotificationDispatcher> saveNotifications;
  // Started for a session whose cache opened empty, on the thread that opened it, with the session's engine: work the
  // window's first feed then finds under way. None: the feed does it all once it is shown.
  std::function<std::shared_ptr<SessionLaunchWork>(const std::shared_ptr<DrevanKitEngine>&)> startLaunchWork;
};

// Networking: the HTTP path and the remote log.
struct NetworkingServices {
  // The HTTP path's services (App/Networking/Net.h): the URL session and notification centre of `platform`, the network
  // inspector and the client identity; the per-account clients are made on them. None: a client gets a set on
  // `platform` that records nothing.
  std::shared_ptr<const Net::Services> net;
  RemoteLog* remoteLog = nullptr;
};

// Integrations: the approvals of integration requests.
struct IntegrationServices {
  // Integration approvals: the router the main windows' approval sheets watch, the shared approval models and the
  // accounts they act for. The app object makes it with its account manager, before its first window; none: links and
  // transcripts show no approvals.
  std::shared_ptr<IntegrationApprovals> approvals;
};

struct AppServices {
  using HomeFeedFactory = AppShellServices::HomeFeedFactory;

  // Time and timers, URL loading, the keychain, settings suites, folders and in-process notifications.
  platform::AppContext platform;

  // The services of the app's feature groups.
  AppShellServices shell;
  AccountGroupServices accounts;
  NetworkingServices networking;
  IntegrationServices integrations;
  DiagnosticsServices diagnostics;
  WebContentServices web;
  TerminalServices terminals;
  ConversationServices conversations;
  RecordingServices recording;
  VoiceServices voice;
  SharingServices sharing;
  PushServices push;
  FixtureModeServices fixture;

  platform::Scheduler& scheduler() const { return platform.scheduler(); }
  platform::UserDefaults& defaults() const { return platform.standardDefaults(); }
  platform::NotificationCenter& notifications() const { return platform.notificationCenter(); }
};

}  // namespace orvek
