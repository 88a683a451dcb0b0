#pragma once

// What the transcript's views know about each message group kind, one entry per kind: the view that draws it and
// the padding around it, when it draws nothing, its view in a transcript without cards and its card, how its row is
// sized in the list, whether its text takes part in a selection across rows, and its landmark in the table of
// contents. A new kind is one entry in the table (GroupKindEntries.cpp) and its card. The entries are made in a
// source of their own, with the views and cards they name, so the table's readers need not include those.
//
//   const GroupKindDescriptor& kind = groupKind(group.kind);
//   if (kind.drawn && !kind.drawn(group)) ...                      // the group draws nothing

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <QtCore/QString>

#include "App/Transcript/MessageGroupViewMemo.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/ChannelMessageGroup.h"
#include "Transcript/TranscriptFacts.h"

class QWidget;

namespace orvek {

struct MessageGroupContext;
class MessageGroupView;
struct TOCEntry;

inline constexpr std::size_t kGroupKindCount = static_cast<std::size_t>(ChannelMessageGroupKind::Case::mcpApp) + 1;

// What the view of one group is made from.
struct GroupKindInputs {
  const ChannelMessageGroup& group;
  const MessageSnapshot& first;  // the group's first message; a blank message when it has none
  const GroupToolResults& toolResults;
  const TranscriptFacts& facts;
  const MessageGroupContext& context;
};

// Makes the view of a group (the caller parents it); null: nothing to show.
using GroupKindViewMaker = QWidget* (*)(const GroupKindInputs& in);

// How a row of the kind is sized in the transcript list.
struct GroupRowSizing {
  // Whether the row's height is never taken from or kept in the committed cache.
  enum class Volatility : std::uint8_t { never, always, withApprovalTokens };
  // The guess before the row is measured: a fixed height, or lines of the messages' text (or the chat-platform
  // event's) at the full text width or at the bubble's width (at most 520).
  enum class Estimate : std::uint8_t { fixed, text, bubbleText, slackBubbleText };

  Volatility volatility = Volatility::never;
  bool scalesWithWidth = false;  // a measured height may be rescaled by line count to another width
  Estimate estimate = Estimate::fixed;
  double fixedHeight = 32;  // fixed only
};

struct GroupKindDescriptor {
  // The kind, which names the view that draws it.
  ChannelMessageGroupKind::Case kind;
  int verticalPadding = 0;  // above and below
  // Whether a group of the kind draws anything (its first message, or the value parsed from it, is there); null:
  // always.
  bool (*drawn)(const ChannelMessageGroup& group) = nullptr;
  // How the group view draws the kind: its own pieces (the bubbles, the tool run, the chat-platform event) or the
  // kind's view from the context's TranscriptKindViews with the padding above.
  void (MessageGroupView::*draw)(const GroupKindInputs& in) = nullptr;
  // The kind's view in a transcript without cards: its own view, or a labelled stand-in for a card made elsewhere;
  // null for the kinds the group view draws itself.
  GroupKindViewMaker plain = nullptr;
  // The transcript's own card for the kind (TranscriptKindViews::cards); null: the plain view stays.
  GroupKindViewMaker card = nullptr;
  GroupRowSizing row;
  // Whether the group's text takes part in a text selection that spans rows.
  bool selectableText = false;
  // Whether the plain list draws the group at the trailing edge, as the user's own words.
  bool trailing = false;
  // The group's entry in the table of contents; null: the kind has none.
  std::optional<TOCEntry> (*landmark)(const ChannelMessageGroup& group, const SlackNames& names) = nullptr;
};

// The entries of every kind, in the order of ChannelMessageGroupKind::Case.
const std::array<GroupKindDescriptor, kGroupKindCount>& groupKinds();
const GroupKindDescriptor& groupKind(ChannelMessageGroupKind::Case kind);
inline const GroupKindDescriptor& groupKind(const ChannelMessageGroupKind& kind) { return groupKind(kind.value); }

// A plain card naming what it stands for (objectName "transcript-stand-in"), until the real view is given.
QWidget* transcriptStandIn(const QString& title, const QString& detail = {});

}  // namespace orvek
