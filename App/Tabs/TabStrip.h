#pragma once

// What the window's tab strip shows, worked out without widgets: the layout numbers of the chip row, the title,
// symbol and number hint of each tab, every chip's values, and the selection, split outlines and drop marker drawn
// behind the chips. The widgets (TabStripWidget.h) only draw these values and call the model back.

#include "App/Look/StatusMark.h"
#include "App/Tabs/Tab.h"
#include "App/Tabs/TabsModel.h"
#include "App/Tabs/TitleBarModel.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

// Fixed sizes of the strip, in device-independent pixels.
struct TabStripMetrics {
  static constexpr double kMargin = 8;
  static constexpr double kSpacing = 4;
  static constexpr double kButton = 28;
  static constexpr double kTrackInset = 2;
  static constexpr double kMinimumChip = 120;
  // Everything in a row but the chips: margins, history buttons and their gap and trailing margin, two gaps, the
  // track's insets and the new-tab button.
  static constexpr double kReserved = 2 * kMargin + (kButton + kSpacing + kButton) + kSpacing + 2 * kSpacing +
                                      2 * kTrackInset + kButton;
};

struct TabStripLayout {
  double available = 0;  // width the chips share
  double chipWidth = 0;  // every chip is this wide
  bool overflow = false;  // the chips do not fit and the row scrolls
  double trackStart = 0;  // x of the track from the strip's leading edge
  double trackEndInset = 0;  // gap between the track's end and the strip's trailing edge
};

// Layout of a strip `width` wide holding `count` chips.
TabStripLayout tabStripLayout(double width, std::size_t count);

// "Ctrl+1" ... "Ctrl+8" for the first eight chips, "Ctrl+9" for the last one beyond them, nothing for the others
// (the keys Ctrl+1 ... Ctrl+9 select those tabs).
std::optional<std::string> tabNumberHint(std::size_t index, std::size_t count);

// The symbol name of a tab's kind or viewer document ("bubble.left", "photo", "sparkles", ...).
std::string tabSymbol(const Tab& tab);

enum class TabRecording { live, unsent };

// What the strip reads of the composer recorder.
struct TabRecordingState {
  std::optional<std::string> ownerTab;  // upper-case id text of the tab owning the recording in progress
  bool live = false;                    // a recording runs (else one waits unsent)
};

struct TabChipPane {
  bool isLeft = false;
  bool isShown = false;
  bool isHidden = false;
  friend bool operator==(const TabChipPane&, const TabChipPane&) = default;
};

// One chip's values; chips compare equal (and are not redrawn) when these fields are equal.
struct TabChip {
  Tab tab;
  std::string title;
  std::optional<std::string> emoji;
  bool isAssistant = false;
  std::optional<VMWebLinks> webLinks;
  bool isSelected = false;
  bool showsSeparator = false;
  bool isWorking = false;
  std::optional<TabRecording> recording;
  // What the program in the tab's live terminal reports: its glyph in the marks and its summary line.
  std::optional<StatusMark> terminalStatus;
  std::optional<std::string> numberHint;
  bool showsNumberHint = false;
  bool hasArchive = false;
  std::optional<TabChipPane> pane;
  bool canShowBeside = false;
  bool canMoveToNewWindow = false;
  // The kind of the mode the tab's VM screen shows, when its mode switch moved it away from the tab's own kind.
  std::optional<TabKind> shownKind;
  friend bool operator==(const TabChip&, const TabChip&) = default;

  std::string symbol() const;
  // The tooltip: the title, the terminal's status line, then the hidden-pane line when this side is hidden.
  std::string helpText() const;
  // The accessible name: the title with the recording suffix, else with the terminal's status line.
  std::string accessibilityLabel() const;
};

// The title the strip shows for a tab. `liveTerminalTitle` is the title a terminal program set for the tab's
// session, when there is one (shown even when empty).
std::string tabStripTitle(const Tab& tab, const TabsModel& model, const TitleBarModel& bar,
                          const std::optional<std::string>& liveTerminalTitle = std::nullopt);

// The agent's page of a conversation, "<agent URL>/c/<id>" with the id as one percent-encoded path segment; nothing
// for an id that cannot be a segment ("", ".", "..").
std::optional<QUrl> conversationInBrowserURL(const QUrl& drevan, const std::string& conversationID);

// Every chip of the strip, in strip order.
std::vector<TabChip> tabChips(const TabsModel& model, const TitleBarModel& bar, const TabRecordingState& recording);

// What lies behind the chips, in row coordinates.
struct TabRowBackground {
  struct Span {
    double x = 0;
    double width = 0;
    friend bool operator==(const Span&, const Span&) = default;
  };
  std::vector<Span> splitOutlines;
  std::optional<Span> selection;
  std::optional<double> dropMarkerX;  // leading edge of the 3-wide marker
};
TabRowBackground tabRowBackground(const TabsModel& model, double chipWidth);

}  // namespace orvek
