#pragma once

// Rows of the sidebar list that are not feed items: the row of a VM being created, the archived section's toggle
// and its conversation rows. Layouts are `FeedRowLayout` values so the rows' painter draws them and tests read
// them; the toggle is a small button widget placed on its row.
//
//   auto layout = creatingVMRowLayout("alpha", rect, style);   // spinner, name, "Creating VM…"
//   FeedRowPainter::paint(painter, layout, style);

#include <QtWidgets/QAbstractButton>

#include <cstdint>
#include <optional>
#include <string>

#include "App/HomeFeed/FeedMenus.h"
#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/HomeFeedSidebarList.h"

namespace orvek {

// The row of a VM being created: a small progress indicator in a 28-point column, the VM name (body, monospaced)
// over "Creating VM…" (caption, secondary). Identifier "home-creating-row-" + name on the whole row.
FeedRowLayout creatingVMRowLayout(const std::string& vmName, const QRectF& rect, const FeedRowStyle& style);
inline constexpr int kCreatingVMRowHeight = 44;

// The visible text of the archived section's toggle: "Archived (N)".
std::string archivedToggleText(std::int64_t count);

// The feed row of a conversation in the archived section: the conversation with the account label of the account
// serving its VM, and of the row actions only "Unarchive" (no pin, tags or draft deletion; archive does nothing).
// Unarchiving a conversation without an agent address does nothing.
FeedRow archivedSectionFeedRow(const RecentConversation& conv, const std::optional<std::string>& accountLabel);
// The archived row's context menu: one "Unarchive" item ("home-conv-menu-unarchive-" + id).
std::vector<FeedMenuItem> archivedSectionMenu(const RecentConversation& conv);

// The archived section's toggle row: a chevron turned a quarter while open, the archive box and "Archived (N)";
// a click anywhere on the row toggles. Its accessible name is the toggle's label ("Hide archived conversations" /
// "Show N archived conversations").
class HomeFeedArchivedToggle : public QAbstractButton {
  Q_OBJECT

 public:
  HomeFeedArchivedToggle(std::int64_t count, bool expanded, QWidget* parent = nullptr);
  std::int64_t count() const { return count_; }
  bool expanded() const { return expanded_; }
  // The chevron's turn in degrees (90 open, 0 closed).
  double chevronRotation() const { return expanded_ ? 90.0 : 0.0; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::int64_t count_;
  bool expanded_;
};

}  // namespace orvek
