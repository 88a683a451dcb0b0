#pragma once

// The rules of the VM screen's bar and its menus, as plain values (no widgets): how much of the bar fits and the
// latch that keeps it from flickering, the bar's title and which controls it shows per fit and mode, the chat menu's
// glyph, the context and model entries of the More menu, the More menu's entries, and the terminal font-size steps.
//
//   ToolbarFitLatch latch;                                               // full, no give-way point
//   latch.update(ToolbarFitLatch::proposal(barWidth, inDeck, titleWidth, trailingWidth));
//   auto controls = barControls(inputs);                                 // left to right
//   auto entries = moreMenuEntries(menuInputs);                          // top to bottom

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/ChannelViewModelValues.h"
#include "App/Tabs/Tab.h"
#include "App/Workspace/Presentation.h"
#include "DrevanWire/ChatRequest.h"
#include "DrevanWire/QueuedMessage.h"

namespace orvek {

using DrevanWire::DrevanModelInfo;

// ---- Fit ----

// How much of the bar fits, widest first.
enum class ToolbarFit { full, compact, minimal };

struct ToolbarFitLatch {
  struct GaveWay {
    double detailWidth = 0;
    double titleWidth = 0;
    friend bool operator==(const GaveWay&, const GaveWay&) = default;
  };
  struct Proposal {
    ToolbarFit fit = ToolbarFit::full;
    double detailWidth = 0;
    double titleWidth = 0;
    // Proposals compare by fit only: a resize proposes again only when the fit it calls for changes.
    friend bool operator==(const Proposal& a, const Proposal& b) { return a.fit == b.fit; }
  };

  static constexpr double kTitleCap = 110;
  static constexpr double kFixedSpace = 36;
  static constexpr double kMinimalRoom = 236;
  static constexpr double kFullRoom = 356;
  static constexpr double kFullWidth = 900;
  static constexpr double kDeckExtra = 24;
  static constexpr double kHold = 40;

  ToolbarFit fit = ToolbarFit::full;
  std::optional<GaveWay> gaveWayAt;

  // The fit the widths call for: the room is the width less 36, the title (at most 110) and the trailing controls.
  static Proposal proposal(double barWidth, bool inDeck, double titleWidth, double trailingWidth);
  // A tighter fit is taken at once; a looser one only 40 points past the width it gave way at, or once the title
  // became narrower than then. Returns whether the latch changed.
  bool update(const Proposal& proposal);
  // The trailing width the proposal uses: the measured width less the controls that show only at some fits.
  static double trailingWidth(double measured, VMMode mode, ToolbarFit fit, bool upgradeShown);

  friend bool operator==(const ToolbarFitLatch&, const ToolbarFitLatch&) = default;
};

// ---- Bar ----

struct BarTitleInputs {
  VMMode mode = VMMode::chat;
  std::string vmName;
  std::optional<std::string> slug;
  // A window tab's own title and subtitle.
  std::optional<std::pair<std::string, std::string>> tabTitle;
};
std::string barTitle(const BarTitleInputs& inputs);
std::string barSubtitle(const BarTitleInputs& inputs);

enum class BarControl {
  diff,
  gitGraph,
  terminal,
  web,
  drevanWeb,
  divider,
  info,
  upgrade,
  liveCall,
  newChat,
  more,
  webHome,
  webOpenInBrowser,
  webReload,
  terminalOptions,
};

struct BarControlsInputs {
  VMMode mode = VMMode::chat;
  ToolbarFit fit = ToolbarFit::full;
  bool hasAgent = false;          // the chat has an agent URL
  bool hasDrevanWebURL = false;   // the agent's own page is known
  bool hasBrowserAddress = false; // web mode: an address to open
  bool upgradeShown = false;
  // The chat offers a live call, or a call of this chat runs (the call button's place is kept for it).
  bool offersCall = false;
  bool callActiveHere = false;
};
// The bar's trailing controls, left to right.
std::vector<BarControl> barControls(const BarControlsInputs& inputs);
// Whether a control is enabled (the agent's controls need an agent URL).
bool barControlEnabled(BarControl control, const BarControlsInputs& inputs);

// "This VM is running an older Drevan…" for an agent too old to stream, else that a newer one is available.
std::string upgradeHelp(bool unsupported);

// ---- Chat menu glyph ----

// Burger below 100,000 tokens, fries below 200,000, ice cream from there on.
std::string chatMenuEmoji(std::uint64_t contextTokensUsed);

// ---- Context and model entries ----

std::string formatTokenCount(std::uint64_t count);
// "gauge.medium" below 100,000 tokens, "flame.fill" below 200,000, else "exclamationmark.triangle.fill".
std::string gaugeSymbol(std::uint64_t tokens);
std::string reasoningLevelTitle(DrevanWire::ThinkingLevel level);
// The catalog entry's display name, else the id; none without a model or before any catalog is known.
std::optional<std::string> activeModelName(const std::optional<std::string>& activeModel,
                                           const std::vector<DrevanModelInfo>& models);
std::optional<std::string> modelMenuSummary(const std::optional<std::string>& activeModel,
                                            const std::vector<DrevanModelInfo>& models,
                                            const std::optional<DrevanWire::ThinkingLevel>& level);

// ---- More menu ----

std::string abbreviateHomePath(const std::string& path);
std::string subagentsLabel(const std::vector<SubagentEntry>& entries);

enum class MoreAction {
  none,
  // Presents the entry's sheet on the screen.
  presentSheet,
  contextUsage,
  compact,
  chooseModel,
  chooseLevel,
  showChats,
  recentDrawer,
  diff,
  gitGraph,
  terminal,
  web,
  drevanWeb,
  info,
  archive,
  unarchive,
  messageUserMode,
  subagent,
};

struct MoreMenuEntry {
  enum class Kind { item, divider, section, submenu };
  Kind kind = Kind::item;
  std::string title;
  std::string symbol;
  std::string identifier;
  bool enabled = true;
  bool checked = false;
  bool checkable = false;
  bool destructive = false;
  std::string tooltip;
  MoreAction action = MoreAction::none;
  // What the action acts on: a model id, a level's wire text, a subagent's conversation, a view mode.
  std::string argument;
  // The sheet a presentSheet entry presents.
  std::optional<PresentationKind> sheet;
  std::vector<MoreMenuEntry> children;
};

struct MoreMenuInputs {
  bool hasDrevanUpdate = false;
  std::optional<std::string> latestTag;
  std::optional<std::string> drevanURL;
  std::optional<std::string> conversationID;
  std::uint64_t contextTokensUsed = 0;
  std::optional<std::string> activeCwd;
  bool isArchived = false;
  bool messageUserEnabled = false;
  bool messageUserBrief = false;
  std::vector<SubagentEntry> subagents;
  std::optional<std::string> activeModel;
  std::vector<DrevanModelInfo> models;
  bool hostSupportsThinkingLevels = false;
  std::optional<DrevanWire::ThinkingLevel> activeThinkingLevel;
  ToolbarFit fit = ToolbarFit::full;
  bool hasDrevanWebURL = false;
  bool hasRecentDrawer = false;
};
std::vector<MoreMenuEntry> moreMenuEntries(const MoreMenuInputs& inputs);
// The model submenu (present only with a summary).
std::optional<MoreMenuEntry> modelMenu(const MoreMenuInputs& inputs);

// ---- Terminal font size ----

struct TerminalFontSteps {
  // `stored`: the stored value (0 or less when unset).
  static int current(double stored);
  static double smaller(double stored);
  static double larger(double stored);
  static constexpr double reset = 13;
  static std::string header(double stored);
};

}  // namespace orvek
