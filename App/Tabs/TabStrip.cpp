/*
 * Turns the tab model, the title bar model and the recording state into plain values for the strip
 * to draw, without changing what it reads. tabChips walks the tabs in order and fills one chip
 * each, taking title and number hint from the helpers above it. The number of chips then goes into
 * tabStripLayout, and the chip width from there into tabRowBackground. Outlines, selection and
 * marker are placed by tab index times that width, so they lie under the right chips only while
 * order and width match those of the chip row. No state is kept between calls.
 */
#include "App/Tabs/TabStrip.h"

#include "App/Networking/API/PathSegment.h"
#include "App/Tabs/ViewedFileNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <set>

namespace orvek {

namespace {

constexpr const char* kStripSeparator = " — ";

}  // namespace

TabStripLayout tabStripLayout(double width, std::size_t count) {
  using M = TabStripMetrics;
  // The fixed parts add up to 120, so a strip 1000 wide leaves 880: 5 chips get 176 each, while 8
  // would get 110, are raised to the minimum of 120 and need 960, which overflows.
  TabStripLayout layout;
  layout.available = width - M::kReserved;
  // At least 1, so that an empty strip does not divide by zero.
  const double n = static_cast<double>(std::max<std::size_t>(count, 1));
  // Rounded down to whole pixels: the widget places chips at integer multiples of this width, and
  // the background uses the same number as a double, so a fraction would make the two drift apart
  // along the row.
  layout.chipWidth = std::max(std::floor(layout.available / n), M::kMinimumChip);
  layout.overflow = layout.chipWidth * static_cast<double>(count) > layout.available + 0.5;
  layout.trackStart = M::kMargin + (M::kButton + M::kSpacing + M::kButton) + M::kSpacing + M::kSpacing;
  layout.trackEndInset = M::kSpacing + M::kButton + M::kMargin;
  return layout;
}

std::optional<std::string> tabNumberHint(std::size_t index, std::size_t count) {
  // Indexes 0 to 7 are settled first, so with exactly 8 tabs the last one says Ctrl+8. With 12
  // tabs, index 11 says Ctrl+9 and indexes 8 to 10 get nothing.
  if (index <= 7) return "Ctrl+" + std::to_string(index + 1);
  if (index + 1 == count) return std::string("Ctrl+9");
  return std::nullopt;
}

std::string tabSymbol(const Tab& tab) {
  // A document decides the symbol before the kind does. Content that is not HTML is dereferenced
  // as a remote file without a check, so a further sort of content needs its own branch ahead of
  // that.
  if (tab.content) {
    if (tab.content->asHtml()) return "sparkles";
    const auto& name = tab.content->asRemoteFile()->name;
    if (ViewerFiles::isImageName(name)) return "photo";
    if (ViewerFiles::isMarkdownName(name)) return "doc.richtext";
    return "doc";
  }
  switch (tab.kind) {
    case TabKind::chat: return "bubble.left";
    case TabKind::web: return "globe";
    case TabKind::terminal: return "apple.terminal";
    case TabKind::info: return "desktopcomputer";
    case TabKind::viewer: return "doc.richtext";
    case TabKind::diff: return "plus.forwardslash.minus";
    case TabKind::gitGraph: return "custom.git.graph";
  }
  return "doc";
}

std::string TabChip::symbol() const {
  // An open document wins over the switched mode. Otherwise a copy of the tab gets the shown kind,
  // which keeps the mapping in tabSymbol alone and leaves the chip's own tab as it was.
  if (!shownKind || tab.content) return tabSymbol(tab);
  Tab shown = tab;
  shown.kind = *shownKind;
  return tabSymbol(shown);
}

std::string TabChip::helpText() const {
  std::string text = title;
  if (terminalStatus) text += "\n" + terminalStatus->summaryLine;
  if (pane && pane->isHidden) text += "\nHidden: the window is too narrow for both panes";
  return text;
}

std::string TabChip::accessibilityLabel() const {
  // A recording outranks the terminal's status, so a chip with both announces just the recording.
  if (recording == TabRecording::live) return title + ", recording";
  if (recording == TabRecording::unsent) return title + ", recording not sent";
  if (terminalStatus) return title + ", " + terminalStatus->summaryLine;
  return title;
}

// Tries the mode the screen was switched to first, then falls back to the tab's own kind. A chat
// tab switched to its terminal is named by kind and VM, not by its conversation or the terminal's
// live title.
std::string tabStripTitle(const Tab& tab, const TabsModel& model, const TitleBarModel& bar,
                          const std::optional<std::string>& liveTerminalTitle) {
  const auto withVM = [&](TabKind kind) { return std::string(tabKindTitle(kind)) + kStripSeparator + tab.vmName; };
  // A VM screen's tab (chat, web, terminal, VM info) is named after the mode its screen shows.
  const auto isScreenKind = [](TabKind kind) {
    return kind == TabKind::chat || kind == TabKind::web || kind == TabKind::terminal || kind == TabKind::info;
  };
  if (isScreenKind(tab.kind)) {
    const auto& shown = bar.shownKinds.get();
    if (const auto it = shown.find(tabIDString(tab.id)); it != shown.end() && it->second != tab.kind) {
      switch (it->second) {
        case TabKind::chat: {
          // The tab's own conversation, else the one its screen's chat shows.
          std::optional<std::string> conversation = tab.conversationID;
          if (!conversation) {
            const auto& conversations = bar.shownConversations.get();
            if (auto c = conversations.find(tabIDString(tab.id)); c != conversations.end()) conversation = c->second;
          }
          if (conversation) {
            const auto& titles = bar.conversationTitles.get();
            // An empty stored title counts as none, so the chip falls back to the kind and VM name
            // instead of going blank.
            if (auto t = titles.find(*conversation); t != titles.end() && !t->second.empty()) return t->second;
          }
          return withVM(TabKind::chat);
        }
        case TabKind::web:
        case TabKind::info:
        case TabKind::terminal:
        case TabKind::diff: return withVM(it->second);
        // These two leave the inner switch without a title, and the tab's own kind names it below.
        case TabKind::viewer:
        case TabKind::gitGraph: break;
      }
    }
  }
  switch (tab.kind) {
    case TabKind::chat: {
      if (tab.conversationID) {
        const auto& titles = bar.conversationTitles.get();
        if (auto it = titles.find(*tab.conversationID); it != titles.end() && !it->second.empty()) return it->second;
      }
      if (!tab.title.empty()) return tab.title;
      // A conversation whose title is not known yet is "Chat"; a tab without any conversation is
      // "New Chat".
      return tab.conversationID ? "Chat" : "New Chat";
    }
    case TabKind::web:
    case TabKind::info:
      return withVM(tab.kind);
    case TabKind::terminal:
      if (liveTerminalTitle) return *liveTerminalTitle;
      return model.terminalTitle(tab);
    case TabKind::viewer:
      return tab.title.empty() ? std::string("Viewer") : tab.title;
    case TabKind::diff:
    case TabKind::gitGraph:
      return tab.title.empty() ? withVM(tab.kind) : tab.title;
  }
  return tab.title;
}

std::optional<QUrl> conversationInBrowserURL(const QUrl& drevan, const std::string& conversationID) {
  const auto segment = PathSegment::encoded(conversationID);
  if (!segment) return std::nullopt;
  // The id is encoded beforehand so that a slash in it cannot start another path segment. Strict
  // parsing refuses a malformed address instead of repairing it. The base is joined as text, so
  // one ending in a slash would give a double slash before "c".
  QUrl url(drevan.toString() + "/c/" + QString::fromStdString(*segment), QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  return url;
}

std::vector<TabChip> tabChips(const TabsModel& model, const TitleBarModel& bar, const TabRecordingState& recording) {
  const auto& tabs = model.tabs();
  const auto selected = model.selectedTab();
  const std::optional<QUuid> selectedID = selected ? std::optional<QUuid>(selected->id) : std::nullopt;
  const auto selectedSplit = model.selectedSplit();
  // The tabs on screen: both sides of the selected split, else the selected tab, else none.
  // Separators and pane flags below depend on it.
  std::set<QUuid> shown;
  if (selectedSplit) {
    shown = {selectedSplit->left, selectedSplit->right};
  } else if (selectedID) {
    shown = {*selectedID};
  }
  const bool collapsed = selectedSplit && model.splitCollapsed();
  const bool hints = model.showsNumberHints();
  const auto& emojis = bar.vmEmojis.get();
  const auto& working = bar.workingConversations.get();
  const auto& assistants = bar.assistantConversations.get();
  const auto& links = bar.vmWebLinks.get();
  const auto& shownKinds = bar.shownKinds.get();
  // The same limit as in the widget's moveToNewWindow, which does nothing with fewer than two
  // tabs.
  const bool canMove = model.tabCount() >= 2;

  std::vector<TabChip> chips;
  chips.reserve(tabs.size());
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    const Tab& t = tabs[i];
    TabChip chip;
    chip.tab = t;
    chip.title = tabStripTitle(t, model, bar, model.liveTerminalTitle(t));
    chip.terminalStatus = model.liveProgramStatus(t);
    if (auto k = shownKinds.find(tabIDString(t.id)); k != shownKinds.end() && k->second != t.kind) {
      chip.shownKind = k->second;
    }
    if (auto e = emojis.find(t.vmName); e != emojis.end()) chip.emoji = e->second;
    // Also guards the two lookups below: they dereference the conversation id only when this
    // holds.
    const bool chatWithConversation = t.kind == TabKind::chat && t.conversationID;
    chip.isAssistant = chatWithConversation && assistants.contains(*t.conversationID);
    chip.isWorking = chatWithConversation && working.contains(*t.conversationID);
    if (auto l = links.find(t.vmName); l != links.end()) chip.webLinks = l->second;
    chip.isSelected = selectedID == t.id;
    const auto split = model.split(t.id);
    // The order of the cases matters. The last chip has no neighbour, which also keeps the i + 1
    // lookup in range. A split's left side keeps its line even when selected, to divide the two
    // halves. Elsewhere a line needs both neighbours off screen: with tabs A B C D and only C
    // shown, just A gets one.
    if (i + 1 == tabs.size()) {
      chip.showsSeparator = false;
    } else if (split && split->left == t.id) {
      chip.showsSeparator = true;
    } else {
      chip.showsSeparator = !shown.contains(t.id) && !shown.contains(tabs[i + 1].id);
    }
    if (recording.ownerTab && *recording.ownerTab == tabIDString(t.id)) {
      chip.recording = recording.live ? TabRecording::live : TabRecording::unsent;
    }
    chip.numberHint = tabNumberHint(i, tabs.size());
    chip.showsNumberHint = hints;
    chip.hasArchive = true;
    // In a collapsed split both sides still count as shown; the one that is not selected is the
    // hidden one.
    if (split) {
      chip.pane = TabChipPane{split->left == t.id, shown.contains(t.id),
                              collapsed && shown.contains(t.id) && selectedID != t.id};
    }
    chip.canShowBeside = model.canShowBeside(t.id);
    chip.canMoveToNewWindow = canMove;
    chips.push_back(std::move(chip));
  }
  return chips;
}

TabRowBackground tabRowBackground(const TabsModel& model, double chipWidth) {
  TabRowBackground background;
  const auto& tabs = model.tabs();
  const auto selectedSplit = model.selectedSplit();
  for (const auto& split : model.splits()) {
    // The selected split gets the selection capsule below instead of an outline.
    if (selectedSplit && split == *selectedSplit) continue;
    if (const auto k = std::find_if(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.id == split.left; });
        k != tabs.end()) {
      // Assumes the right tab directly follows the left one, since only the left is looked up.
      // With chips 120 wide and the left tab at index 3, the outline starts at 360 and is 240
      // wide. A split whose left tab is not in the row gets none.
      background.splitOutlines.push_back({static_cast<double>(k - tabs.begin()) * chipWidth, 2 * chipWidth});
    }
  }
  std::set<QUuid> shown;
  if (selectedSplit) {
    shown = {selectedSplit->left, selectedSplit->right};
  } else if (const auto selected = model.selectedTab()) {
    shown = {selected->id};
  }
  for (std::size_t k = 0; k < tabs.size(); ++k) {
    if (shown.contains(tabs[k].id)) {
      // The first shown tab sets the start and the number of shown tabs the width, so one span
      // covers both sides of a split, provided they are neighbours; the loop can stop here.
      background.selection = TabRowBackground::Span{static_cast<double>(k) * chipWidth,
                                                    chipWidth * static_cast<double>(shown.size())};
      break;
    }
  }
  if (const auto& drop = model.dropPlace()) {
    // Stays at the end of the row when the drop names no tab to go before, or one that is not in
    // this strip.
    std::size_t k = tabs.size();
    if (drop->before) {
      for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].id == *drop->before) {
          k = i;
          break;
        }
      }
    }
    // Centres the 3-wide marker on the boundary between chips: before index 2 with chips 120 wide
    // it starts at 238.5. Before the first chip that would be -1.5, so it is held at 0 to stay
    // inside the row.
    background.dropMarkerX = std::max(chipWidth * static_cast<double>(k) - 1.5, 0.0);
  }
  return background;
}

}  // namespace orvek
