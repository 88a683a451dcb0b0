/*
 * Turns widths, view modes and chat state into plain values: a fit for the bar, its title, an
 * ordered list of controls, and a tree of menu entries. The one piece of lasting state is the
 * latch, where proposal works out a fit from the widths and update then accepts it or holds the
 * old one. The control list and the More menu both take a fit and must agree on it, because
 * controls the bar drops at minimal come back as menu entries. Menu rows only name an action and
 * its argument; nothing is carried out here.
 */
#include "App/VM/Detail/VMDetailBarRules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/Conversation/ReasoningLevels.h"
#include "App/VM/Detail/VMDetailSheets.h"

namespace orvek {

namespace {

// Relies on the enum's order, widest first: full is 0, compact 1, minimal 2, so a higher rank is a
// tighter fit. Reordering the enumerators would reverse the latch.
int fitRank(ToolbarFit fit) { return static_cast<int>(fit); }

// An empty string counts as missing, so an empty slug, model id or folder never yields a blank
// title or row.
bool barPresent(const std::optional<std::string>& text) { return text && !text->empty(); }

MoreMenuEntry barItem(std::string title, std::string symbol, std::string identifier, MoreAction action,
                      bool enabled = true) {
  MoreMenuEntry entry;
  entry.title = std::move(title);
  entry.symbol = std::move(symbol);
  entry.identifier = std::move(identifier);
  entry.action = action;
  entry.enabled = enabled;
  return entry;
}

MoreMenuEntry sheetItem(std::string title, std::string symbol, std::string identifier, PresentationKind sheet,
                        bool enabled = true) {
  MoreMenuEntry entry = barItem(std::move(title), std::move(symbol), std::move(identifier), MoreAction::presentSheet,
                                enabled);
  entry.sheet = sheet;
  return entry;
}

MoreMenuEntry barDivider() {
  MoreMenuEntry entry;
  entry.kind = MoreMenuEntry::Kind::divider;
  return entry;
}

}  // namespace

// ---- Fit ----

ToolbarFitLatch::Proposal ToolbarFitLatch::proposal(double barWidth, bool inDeck, double titleWidth,
                                                    double trailingWidth) {
  // A bar of 900 outside a deck, with a title of 150 and trailing controls of 300, has 900 - 36 -
  // 110 - 300 = 454 of room and gets full. With trailing controls of 520 the room is 234, below
  // 236, and the fit is minimal.
  const double detail = barWidth + (inDeck ? kDeckExtra : 0);
  const double room = detail - kFixedSpace - std::min(titleWidth, kTitleCap) - trailingWidth;
  ToolbarFit fit = ToolbarFit::compact;
  if (room < kMinimalRoom) {
    // Too little room wins over any width, so this test comes first. Full then needs both limits:
    // a width of 880 stays compact even with 434 of room.
    fit = ToolbarFit::minimal;
  } else if (detail >= kFullWidth && room >= kFullRoom) {
    fit = ToolbarFit::full;
  }
  // The title width is passed on uncapped, since update compares it with the title at the give-way
  // point, and a title shrinking from 200 to 150 must count as narrower.
  return Proposal{fit, detail, titleWidth};
}

bool ToolbarFitLatch::update(const Proposal& p) {
  if (p.fit == fit) return false;
  if (fitRank(p.fit) > fitRank(fit)) {
    fit = p.fit;
    // Each tightening overwrites the point, so the hold is measured from the latest one.
    gaveWayAt = GaveWay{p.detailWidth, p.titleWidth};
    return true;
  }
  // After giving way at 890, a looser fit is refused below 930 as long as the title is at least as
  // wide as it was then. Without this hold, a width hovering around a limit would switch the bar
  // back and forth.
  if (gaveWayAt && p.detailWidth < gaveWayAt->detailWidth + kHold && p.titleWidth >= gaveWayAt->titleWidth) {
    return false;
  }
  fit = p.fit;
  // Once loosened, the old point no longer applies; a further loosening is taken without a hold
  // until the bar gives way again.
  gaveWayAt.reset();
  return true;
}

// Takes off controls whose presence depends on the fit, so that the proposal does not change
// merely because the latch did. In chat at full fit with the upgrade shown, 400 becomes 400 - 32 -
// 100 = 268; at minimal, or outside chat, the measured width is returned as is. The fit passed
// must be the one the bar had when it was measured.
double ToolbarFitLatch::trailingWidth(double measured, VMMode mode, ToolbarFit fit, bool upgradeShown) {
  double width = measured;
  if (mode == VMMode::chat && fit != ToolbarFit::minimal) width -= 32;
  if (mode == VMMode::chat && fit == ToolbarFit::full && upgradeShown) width -= 100;
  return width;
}

// ---- Bar ----

std::string barTitle(const BarTitleInputs& in) {
  // A tab's own title wins over the mode, even when it is empty.
  if (in.tabTitle) return in.tabTitle->first;
  switch (in.mode) {
    case VMMode::web: return "Web";
    case VMMode::terminal: return "Terminal";
    case VMMode::info: return "VM Info";
    case VMMode::diff: return "Diff";
    case VMMode::chat: break;
  }
  return barPresent(in.slug) ? *in.slug : in.vmName;
}

std::string barSubtitle(const BarTitleInputs& in) {
  if (in.tabTitle) return in.tabTitle->second;
  // The VM name goes below only when the title says something else, so a chat without a slug does
  // not show the name twice.
  return barTitle(in) == in.vmName ? std::string() : in.vmName;
}

// Collects the controls with dividers placed freely, then drops the dividers that separate
// nothing. Full and compact give the same list here; only minimal shortens it. A mode's own button
// is left out, so terminal mode has no terminal button.
std::vector<BarControl> barControls(const BarControlsInputs& in) {
  std::vector<BarControl> out;
  if (in.fit != ToolbarFit::minimal) {
    if (in.mode == VMMode::chat) {
      out.push_back(BarControl::diff);
      out.push_back(BarControl::gitGraph);
    }
    if (in.mode != VMMode::terminal) out.push_back(BarControl::terminal);
    if (in.mode != VMMode::web) out.push_back(BarControl::web);
    if (in.mode == VMMode::chat && in.hasDrevanWebURL) out.push_back(BarControl::drevanWeb);
    out.push_back(BarControl::divider);
    // Chat adds its info button further down, between new chat and more, and info mode needs none.
    if (in.mode == VMMode::web || in.mode == VMMode::terminal || in.mode == VMMode::diff) {
      out.push_back(BarControl::info);
    }
  }
  switch (in.mode) {
    case VMMode::chat:
      if (in.upgradeShown) out.push_back(BarControl::upgrade);
      // An active call keeps its button even when the chat no longer offers calls.
      if (in.offersCall || in.callActiveHere) out.push_back(BarControl::liveCall);
      out.push_back(BarControl::newChat);
      if (in.fit != ToolbarFit::minimal) out.push_back(BarControl::info);
      out.push_back(BarControl::more);
      break;
    case VMMode::web:
      out.push_back(BarControl::divider);
      out.push_back(BarControl::webHome);
      if (in.hasBrowserAddress) out.push_back(BarControl::webOpenInBrowser);
      out.push_back(BarControl::webReload);
      break;
    case VMMode::terminal: out.push_back(BarControl::terminalOptions); break;
    case VMMode::info:
    case VMMode::diff: break;
  }
  // A divider stands only between two controls: none first, last or beside another.
  std::vector<BarControl> kept;
  for (BarControl control : out) {
    // In info mode the list is terminal, web, divider, and the last one goes below; in web mode at
    // minimal the divider would come first and is skipped here.
    if (control == BarControl::divider && (kept.empty() || kept.back() == BarControl::divider)) continue;
    kept.push_back(control);
  }
  if (!kept.empty() && kept.back() == BarControl::divider) kept.pop_back();
  return kept;
}

bool barControlEnabled(BarControl control, const BarControlsInputs& in) {
  switch (control) {
    case BarControl::diff:
    case BarControl::gitGraph:
    case BarControl::upgrade: return in.hasAgent;
    default: return true;
  }
}

std::string upgradeHelp(bool unsupported) {
  return unsupported ? "This VM is running an older Drevan not supported by this app."
                     : "A newer Drevan is available for this VM";
}

// ---- Glyph ----

std::string chatMenuEmoji(std::uint64_t tokens) {
  // The limits are the same as in gaugeSymbol, so the glyph and the gauge change together at
  // 100,000 and 200,000; change them in both places.
  if (tokens < 100'000) return "\U0001F354";
  if (tokens < 200'000) return "\U0001F35F";
  return "\U0001F366";
}

// ---- Context and model entries ----

std::string formatTokenCount(std::uint64_t n) {
  char buffer[32];
  if (n < 1'000) return std::to_string(n);
  if (n < 10'000) {
    // The forms with one decimal round, while the whole-thousand form below cuts off: 1,234 gives
    // "1.2k" and 12,999 gives "12k".
    std::snprintf(buffer, sizeof buffer, "%.1fk", static_cast<double>(n) / 1000.0);
    return buffer;
  }
  if (n < 1'000'000) return std::to_string(n / 1000) + "k";
  std::snprintf(buffer, sizeof buffer, "%.1fM", static_cast<double>(n) / 1'000'000.0);
  return buffer;
}

std::string gaugeSymbol(std::uint64_t tokens) {
  if (tokens < 100'000) return "gauge.medium";
  if (tokens < 200'000) return "flame.fill";
  return "exclamationmark.triangle.fill";
}

std::string reasoningLevelTitle(DrevanWire::ThinkingLevel level) {
  return std::string(DrevanWire::displayName(level));
}

namespace {
// The result points into the vector passed in, so it is valid only while that vector lives and is
// not changed. Null means no id or no entry with that id.
const DrevanModelInfo* barFindModel(const std::optional<std::string>& id, const std::vector<DrevanModelInfo>& models) {
  if (!id) return nullptr;
  const auto found = std::find_if(models.begin(), models.end(), [&](const DrevanModelInfo& m) { return m.id == *id; });
  return found == models.end() ? nullptr : &*found;
}
}  // namespace

std::optional<std::string> activeModelName(const std::optional<std::string>& activeModel,
                                           const std::vector<DrevanModelInfo>& models) {
  // A model the catalog does not list (or every model while no catalog is known) is named by its id.
  if (!barPresent(activeModel)) return std::nullopt;
  // A listed model with an empty display name also falls through to its id.
  if (const auto* model = barFindModel(activeModel, models); model && barPresent(model->displayName)) {
    return model->displayName;
  }
  return activeModel;
}

std::optional<std::string> modelMenuSummary(const std::optional<std::string>& activeModel,
                                            const std::vector<DrevanModelInfo>& models,
                                            const std::optional<DrevanWire::ThinkingLevel>& level) {
  auto name = activeModelName(activeModel, models);
  // A level alone makes no summary, and modelMenu relies on this to leave the submenu out.
  if (!name) return std::nullopt;
  if (level) *name += " \u00b7 " + reasoningLevelTitle(*level);
  return name;
}

// ---- More menu ----

std::string abbreviateHomePath(const std::string& path) {
  for (const std::string home : {"/home/orvek", "/root"}) {
    if (path == home) return "~";
    // The character after the home folder must be a slash, so "/root/src" becomes "~/src" while
    // "/rootfs" stays whole.
    if (path.size() > home.size() && path.starts_with(home) && path[home.size()] == '/') {
      return "~" + path.substr(home.size());
    }
  }
  return path;
}

std::string subagentsLabel(const std::vector<SubagentEntry>& entries) {
  const auto running = std::count_if(entries.begin(), entries.end(), [](const SubagentEntry& e) { return e.working; });
  const std::string total = std::to_string(entries.size());
  if (running == 0) return "Subagents (" + total + ")";
  // With 2 of 5 working the label reads "Subagents (2/5 running)".
  return "Subagents (" + std::to_string(running) + "/" + total + " running)";
}

std::optional<MoreMenuEntry> modelMenu(const MoreMenuInputs& in) {
  const auto summary = modelMenuSummary(in.activeModel, in.models, in.activeThinkingLevel);
  if (!summary) return std::nullopt;
  MoreMenuEntry menu;
  menu.kind = MoreMenuEntry::Kind::submenu;
  menu.title = *summary;
  menu.symbol = "cpu";
  menu.identifier = "vm-detail-model-switcher";
  // Without an agent URL the submenu is still listed, so the model in use stays readable, but it
  // is disabled.
  menu.enabled = in.drevanURL.has_value();

  MoreMenuEntry header;
  header.kind = MoreMenuEntry::Kind::section;
  header.title = "Model";
  menu.children.push_back(header);
  for (const auto& model : in.models) {
    // A model that is not ready is listed but cannot be chosen.
    MoreMenuEntry row = barItem(model.displayLabel(), "", "", MoreAction::chooseModel, model.ready);
    row.checkable = true;
    row.checked = in.activeModel && *in.activeModel == model.id;
    row.tooltip = model.source.value_or("");
    // Choosing the model already in use sends nothing.
    if (row.checked) row.action = MoreAction::none;
    row.argument = model.id;
    menu.children.push_back(std::move(row));
  }
  if (in.hostSupportsThinkingLevels) {
    MoreMenuEntry reasoning;
    reasoning.kind = MoreMenuEntry::Kind::section;
    reasoning.title = "Reasoning";
    menu.children.push_back(reasoning);
    // Stays empty when the catalog lacks the active model; the levels and the default are then
    // asked for without a model.
    std::optional<DrevanModelInfo> active;
    if (const auto* found = barFindModel(in.activeModel, in.models)) active = *found;
    // A level set explicitly wins over the model's default, so the checked row shows what applies
    // even when nothing was chosen.
    const auto current = in.activeThinkingLevel ? in.activeThinkingLevel : ReasoningLevels::modelDefault(active);
    for (const auto level : ReasoningLevels::levels(active)) {
      MoreMenuEntry row = barItem(reasoningLevelTitle(level), "", "", MoreAction::chooseLevel);
      row.checkable = true;
      row.checked = current == level;
      if (row.checked) row.action = MoreAction::none;
      row.argument = std::string(DrevanWire::rawValue(level));
      menu.children.push_back(std::move(row));
    }
  }
  // The sheet with the same choices, the model search and the agent's profiles.
  menu.children.push_back(barDivider());
  menu.children.push_back(sheetItem("Switch Model\u2026", "cpu", "vm-detail-open-model-switcher", presentations::modelSwitcher));
  return menu;
}

std::vector<MoreMenuEntry> moreMenuEntries(const MoreMenuInputs& in) {
  std::vector<MoreMenuEntry> out;
  const bool agent = in.drevanURL.has_value();
  // The upgrade entry appears exactly once: at the top when an update is known, otherwise at the
  // very end. Both use the same identifier.
  if (in.hasDrevanUpdate) {
    const std::string title = in.latestTag ? "Upgrade Drevan (" + *in.latestTag + ")" : "Upgrade Drevan";
    out.push_back(sheetItem(title, "arrow.triangle.2.circlepath", "upgrade-drevan", presentations::drevanUpgrade, agent));
  }
  const std::string context = "Context: " + formatTokenCount(in.contextTokensUsed) + " tokens";
  if (in.conversationID) {
    out.push_back(barItem(context, gaugeSymbol(in.contextTokensUsed), "vm-detail-context", MoreAction::contextUsage));
    out.push_back(barItem("Compact Conversation", "arrow.down.right.and.arrow.up.left", "vm-detail-distill",
                          MoreAction::compact, agent));
  } else {
    // Without a conversation the count is still shown, but as a disabled row with no action.
    out.push_back(barItem(context, gaugeSymbol(in.contextTokensUsed), "", MoreAction::none, false));
  }
  if (auto models = modelMenu(in)) out.push_back(std::move(*models));
  if (barPresent(in.activeCwd)) {
    out.push_back(barItem(abbreviateHomePath(*in.activeCwd), "folder", "", MoreAction::none, false));
  }
  out.push_back(barDivider());
  out.push_back(barItem("Show Chats on This VM", "bubble.left.and.bubble.right", "vm-detail-conversations",
                        MoreAction::showChats));
  out.push_back(sheetItem("Conversation List\u2026", "list.bullet", "vm-detail-conversation-list",
                          presentations::vmConversations));
  if (in.hasRecentDrawer) {
    out.push_back(barItem("Recent Conversations", "clock.arrow.circlepath", "vm-detail-recent-drawer",
                          MoreAction::recentDrawer));
  }
  // These are the controls barControls leaves out at minimal. A control added to one place needs
  // its counterpart in the other, or it cannot be reached at that fit.
  if (in.fit == ToolbarFit::minimal) {
    out.push_back(barItem("Diff", "plus.forwardslash.minus", "vm-detail-diff-viewer", MoreAction::diff, agent));
    out.push_back(barItem("Git Graph", "custom.git.graph", "vm-detail-git-graph", MoreAction::gitGraph, agent));
    out.push_back(barItem("Terminal", "apple.terminal", "", MoreAction::terminal));
    out.push_back(barItem("Web", "globe", "", MoreAction::web));
    if (in.hasDrevanWebURL) {
      out.push_back(barItem("Open in Drevan on the Web", "arrow.up.right.square", "vm-detail-drevan-web",
                            MoreAction::drevanWeb));
    }
    out.push_back(barItem("VM Info", "desktopcomputer", "", MoreAction::info));
  }
  if (in.isArchived) {
    out.push_back(barItem("Unarchive", "tray.and.arrow.up", "vm-detail-unarchive", MoreAction::unarchive));
  } else {
    // Archiving needs an existing conversation, so a chat not yet started shows the row disabled.
    auto archive = barItem("Archive", "archivebox", "vm-detail-archive", MoreAction::archive, in.conversationID.has_value());
    archive.destructive = true;
    out.push_back(std::move(archive));
  }
  if (in.messageUserEnabled) {
    MoreMenuEntry section;
    section.kind = MoreMenuEntry::Kind::section;
    section.title = "Messages to You";
    out.push_back(section);
    for (const auto& [title, value, brief] :
         {std::tuple{"Brief", "brief", true}, std::tuple{"All", "all", false}}) {
      MoreMenuEntry row = barItem(title, "", "", MoreAction::messageUserMode);
      row.checkable = true;
      // Exactly one of the two rows is checked, since each compares the same flag with its own
      // value.
      row.checked = in.messageUserBrief == brief;
      row.argument = value;
      out.push_back(std::move(row));
    }
  }
  if (!in.subagents.empty()) {
    MoreMenuEntry menu;
    menu.kind = MoreMenuEntry::Kind::submenu;
    menu.title = subagentsLabel(in.subagents);
    menu.symbol = "bolt.horizontal.circle";
    for (const auto& entry : in.subagents) {
      std::string title = entry.slug.value_or(entry.conversationID);
      if (entry.working) title += " \u2014 running";
      MoreMenuEntry row = barItem(title, entry.working ? "bolt.circle.fill" : "bolt.circle", "", MoreAction::subagent);
      // The title may be a slug, but the action gets the conversation id in either case.
      row.argument = entry.conversationID;
      menu.children.push_back(std::move(row));
    }
    out.push_back(std::move(menu));
  }
  out.push_back(sheetItem("Edit User AGENTS.md", "square.and.pencil", "edit-user-agents-md",
                          presentations::agentsMdEditor, agent));
  if (!in.hasDrevanUpdate) {
    out.push_back(
        sheetItem("Upgrade Drevan", "arrow.triangle.2.circlepath", "upgrade-drevan", presentations::drevanUpgrade, agent));
  }
  return out;
}

// ---- Terminal font size ----

int TerminalFontSteps::current(double s) {
  if (s <= 0) return 13;
  if (s >= 22) return 22;
  if (s < 9) return 9;
  return static_cast<int>(std::trunc(s));
}

double TerminalFontSteps::smaller(double s) {
  if (s <= 0) return 12;
  if (s >= 22) return 21;
  // The step starts from the size held within 9 to 22, not from the raw value, so a stored 30 goes
  // to 21 and not 29. A fraction inside the range is kept: 12.5 gives 11.5.
  return std::max(s, 9.0) - 1;
}

double TerminalFontSteps::larger(double s) {
  if (s <= 0) return 14;
  if (s >= 22) return 23;
  // A stored 4 counts as 9 and goes to 10, so one step visibly changes the size.
  return std::max(s, 9.0) + 1;
}

std::string TerminalFontSteps::header(double s) {
  return "Font Size \u2014 " + std::to_string(current(s)) + " pt";
}

}  // namespace orvek
