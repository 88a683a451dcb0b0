#pragma once

// The table of contents of a conversation: its landmarks (start, user messages, agent answers that ended a turn,
// new generations, Slack events, end) and the control that lists them in a popover.
//
//   auto entries = TOCEntry::entries(derivation.groups(), derivation.facts().slackNames);
//   auto* toc = new ConversationTOC([&model] { return TOCEntry::entries(...); }, 26, onSelect, parent);
//
// Picking an entry closes the popover first, then hands the entry on; the transcript scrolls to `targetID` (start and
// end for the top and bottom entries).

#include <QtCore/QPointer>
#include <QtWidgets/QToolButton>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QListWidget;

namespace orvek {

struct ChannelMessageGroup;
struct SlackNames;

struct TOCEntryKind {
  enum class Case { generation, top, user, eot, bottom };
  Case value = Case::top;
  std::int64_t generation = 0;  // generation only
  friend bool operator==(const TOCEntryKind&, const TOCEntryKind&) = default;
};

struct TOCEntry {
  std::string id;
  TOCEntryKind kind;
  std::string label;
  std::string targetID;
  friend bool operator==(const TOCEntry&, const TOCEntry&) = default;

  static constexpr std::size_t kLabelLimit = 70;

  // Start, every group's entry in order, end.
  static std::vector<TOCEntry> entries(const std::vector<ChannelMessageGroup>& groups, const SlackNames& slackNames);
  static std::optional<TOCEntry> entry(const ChannelMessageGroup& group, const SlackNames& slackNames);
  // The messages' text joined, white space collapsed, leading Markdown markers removed, cut to `limit` characters.
  static std::string labelFor(const ChannelMessageGroup& group, std::size_t limit);
  static std::string cleanedLabel(std::string_view text, std::size_t limit);
};

// The "list.bullet" control ("toc-open") with its popover of entries ("toc-list", rows "toc-row-<id>").
class ConversationTOC : public QToolButton {
  Q_OBJECT

 public:
  ConversationTOC(std::function<std::vector<TOCEntry>()> entries, double controlDiameter,
                  std::function<void(const TOCEntry&)> onSelect, QWidget* parent = nullptr);

  bool isOpen() const;
  // The popover's list while it is open.
  QListWidget* list() const;
  void setOpen(bool open);
  // Picks the entry at a row of the open list: closes the popover, then calls onSelect.
  void pick(int row);
  // The popover opens above `area` (the composer the control sits in) rather than over it; none: above the control.
  void openAbove(QWidget* area) { above_ = area; }

 private:
  QPointer<QWidget> above_;
  std::function<std::vector<TOCEntry>()> entries_;
  std::function<void(const TOCEntry&)> onSelect_;
  std::vector<TOCEntry> shown_;
  QWidget* popover_ = nullptr;
  QListWidget* list_ = nullptr;
};

}  // namespace orvek
