#pragma once

// The view of one message group of the transcript: it picks the row view of the group's kind (MessageGroupRules),
// pads it vertically, and draws three pieces itself: the user's bubble, the agent's text bubble and the tool run (the
// grouped tool-call row, then one bubble per call that produced a screenshot or an HTML view).
//
//   auto context = std::make_shared<MessageGroupContext>();   // caches, tool environment, sheets, kinds...
//   auto* view = new MessageGroupView(group, toolResults, fingerprints, facts, context);
//   auto rows = messageGroupRowContent(context);               // the transcript list's row content
//
// What the view knows of each kind is its entry in the kinds' table (GroupKindTable.h). The views of the kinds it does
// not draw itself come through TranscriptKindViews, one maker per kind, by default the kind's plain view (a labelled
// stand-in for a card made elsewhere). `TranscriptKindViews::cards(context)` puts the transcript's own cards (tool
// use, warning, error, compaction and distillation) in place of theirs. Main thread only.

#include <QtCore/QUrl>
#include <QtWidgets/QWidget>

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Transcript/ChatBubbleRow.h"
#include "App/Transcript/ChatLink.h"
#include "App/Transcript/DisclosureLines.h"
#include "App/Transcript/GroupKindTable.h"
#include "App/Transcript/MessageGroupRules.h"
#include "App/Transcript/MessageUserRow.h"
#include "App/Transcript/NoticeRow.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/Transcript/TranscriptCardHost.h"
#include "App/Transcript/TranscriptRowHosts.h"
#include "ChatModel/DistillationInfo.h"
#include "ChatModel/SlackEventPresentation.h"
#include "Transcript/TranscriptRowExpansion.h"

namespace orvek {

class MarkdownCaches;
class PieceColumnLayout;
class ReevalCounters;
struct MessageGroupContext;
class FormattedTextView;
class MessageContentView;

// The views of the kinds that the group view does not draw itself, by kind, and the makers of the pieces of those
// it does draw. Each returns a new widget (the caller parents it).
struct TranscriptKindViews {
  using View = std::function<QWidget*(const GroupKindInputs& in)>;
  // Empty: a group of the kind draws nothing.
  std::array<View, kGroupKindCount> byKind;
  View& operator[](ChannelMessageGroupKind::Case kind) { return byKind[static_cast<std::size_t>(kind)]; }
  const View& operator[](ChannelMessageGroupKind::Case kind) const { return byKind[static_cast<std::size_t>(kind)]; }

  // A tool call with a screenshot or an HTML view in its result (ToolUseView); `result` may be null.
  std::function<QWidget*(const MessageSnapshot& message, const MessageSnapshot* result)> toolUse;
  std::function<QWidget*(const std::vector<MessageSnapshot>& messages)> mcpContextNotes;  // null: nothing to show
  std::function<QWidget*(const ChannelMessageGroup& group, const TranscriptFacts& facts)> approvalCards;
  // A chat-platform message (the bubble's content) and a reaction or action line.
  std::function<QWidget*(const MessageSnapshot& first, const SlackEventPresentation& slack, bool showsRaw)> slackMessage;
  std::function<QWidget*(const MessageSnapshot& first, const SlackEventPresentation& slack, bool showsRaw)> slackLine;

  // Every kind's plain view (GroupKindDescriptor::plain: its own view or a labelled stand-in, objectName
  // "transcript-stand-in") and plain cards for the pieces.
  static TranscriptKindViews standIns();
  // The stand-ins with the transcript's own cards in their place (GroupKindDescriptor::card, the tool use and the
  // chat-platform views), each given the drawing context's `cardHost()` when it is made. The piece makers keep a
  // pointer to `context`: they belong in its `kinds`.
  static TranscriptKindViews cards(const MessageGroupContext& context);
};

// What every group view of one transcript shares.
struct MessageGroupContext : ChatBubbleHost {
  MarkdownCaches* caches = nullptr;
  // The rows' expansion: the app's (AppServices::conversations.rowExpansion), else one of the context's own. Its
  // rows (tool groups, work blocks, job notices, the chat-platform raw panels) are handed it when they are made.
  std::shared_ptr<TranscriptRowExpansion> rowExpansion = std::make_shared<TranscriptRowExpansion>();
  // The grouped tool-call rows' caches, sheet presenter, agent URL, token and network.
  ToolCallEnvironment tools;
  // Caches the context owns when nobody else gives one (tools.caches points at it).
  std::shared_ptr<ToolCallCaches> ownedToolCaches;
  // The conversation screen's fork; empty: bubbles offer no "Fork from here".
  std::function<void(const std::string& messageID)> fork;
  // Opens a chat-platform link.
  std::function<void(const QUrl& url)> openInSlack;
  // Thinking and conversation-message lines.
  TranscriptLineContext lines;
  MessageUserRowContext messageUser;
  NoticeRowContext notice;
  // With them bubble text is selectable by dragging.
  platform::AppEventMonitors* monitors = nullptr;
  ReevalCounters* counters = nullptr;
  // Web links (http, https, mailto, the app's own); empty: the desktop's handler.
  std::function<void(const QUrl& url)> openURL;
  // A link to a VM file, once decided (download, image viewer, viewer tab, open), with the view it was clicked in;
  // empty: fetched through MessageFileOpening with the tool environment's network.
  std::function<void(const MessageFileLinks::Decision& decision, QWidget* from)> openFileLink;
  // Whether the window offers viewer tabs.
  bool hasViewerTabs = false;
  // Runs the body so that what it opens lands in a new tab or beside the current one (a link menu's "Open Link in
  // New Tab" and "Open Link in Split View"); empty: the body runs as it is.
  std::function<void(ChatLink::Place place, const std::function<void()>& body)> openingLink;
  TranscriptKindViews kinds = TranscriptKindViews::standIns();
  // What the cards take beyond the fields above (the client, clock, row sizes, image viewer); cardHost() fills the
  // rest from the context.
  TranscriptCardHost cards;

  // The host of a card of this transcript: `cards` with the agent URL, token, network, sheets, Markdown caches and
  // counters of the context where `cards` leaves them out.
  TranscriptCardHost cardHost() const;

  // What the bubbles take: the fields above (the scheduler of the cards).
  ReevalCounters* bubbleCounters() const override { return counters; }
  platform::AppEventMonitors* bubbleMonitors() const override { return monitors; }
  platform::Scheduler* bubbleScheduler() const override { return cards.scheduler; }
  const std::function<void(const std::string& messageID)>& bubbleFork() const override { return fork; }
  const std::function<void(const QUrl& url)>& bubbleOpenInSlack() const override { return openInSlack; }
};

class MessageGroupView : public QWidget {
  Q_OBJECT

 public:
  MessageGroupView(const ChannelMessageGroup& group, const GroupToolResults& toolResults,
                   const GroupToolResultFingerprints& toolResultFingerprints, const TranscriptFacts& facts,
                   std::shared_ptr<const MessageGroupContext> context, QWidget* parent = nullptr);

  // The view drawn for the group, none when it draws nothing.
  std::optional<MessageGroupRules::Content> content() const { return content_; }
  int verticalPadding() const { return padding_; }
  // When `group` draws what `shown` drew but for the texts of its agent messages (a reply streaming in): shows the
  // new texts in the views already there and returns true; false when the group needs a new view.
  bool showGrownTexts(const MessageGroupViewMemo& shown, const ChannelMessageGroup& group,
                      const GroupToolResultFingerprints& toolResultFingerprints, const TranscriptFacts& facts);

 private:
  // The drawings of the kinds, named by their entries in the kinds' table.
  friend struct GroupKindTable;
  void userBubble(const GroupKindInputs& in);
  void agentTextBubble(const GroupKindInputs& in);
  void toolRun(const GroupKindInputs& in);
  void slackEvent(const GroupKindInputs& in);
  // The kind's view from the context's kinds, with the kind's padding.
  void kindView(const GroupKindInputs& in);
  void add(QWidget* view, int verticalPadding = 0);
  // Adds the group's reactions under the view added last, over its bottom edge.
  void addReactions(const ChannelMessageGroup& group);

  std::shared_ptr<const MessageGroupContext> context_;
  std::optional<MessageGroupRules::Content> content_;
  int padding_ = 0;
  PieceColumnLayout* layout_;
  // The agent text bubble's row and its message views, in message order.
  ChatBubbleRow* textBubble_ = nullptr;
  std::vector<MessageContentView*> texts_;
  // What the text bubble's Copy takes: the texts its views draw, joined as the group's messages are, read when asked
  // (a long reply's text is not copied for it when the row is made).
  std::function<std::string()> textsCopy();
};

// The row content of the transcript list: message group views, with the groups' redraw memo as their equality.
TranscriptRowContent messageGroupRowContent(std::shared_ptr<const MessageGroupContext> context);

// "Generation N" between two rules, announced as the start of a new generation.
class GenerationDivider : public QWidget {
  Q_OBJECT
 public:
  explicit GenerationDivider(std::int64_t generation, QWidget* parent = nullptr);
};

// The user's message text: capped at 200 lines with "Show all", on a faint rounded fill.
class UserTextBubble : public QWidget {
  Q_OBJECT
 public:
  explicit UserTextBubble(const std::string& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The body of one message: its formatted text (mode text) or its tool use (mode tool).
class MessageContentView : public QWidget {
  Q_OBJECT
 public:
  enum class Mode { text, tool };
  MessageContentView(const MessageSnapshot& message, const MessageSnapshot* toolResult, Mode mode,
                     std::shared_ptr<const MessageGroupContext> context, QWidget* parent = nullptr);
  bool isEmpty() const { return empty_; }
  bool handlesFileLinks() const { return handlesFileLinks_; }
  // The same message with another text, drawn by the text view already shown (the blocks that stayed keep their
  // layout); false when this view draws no text, so the caller builds a new one.
  bool showText(const MessageSnapshot& message);
  // The message's text as drawn.
  const std::string& displayText() const { return message_.displayText(); }
  // What a click on a link does: web links go to the surrounding handler, VM files are fetched as decided.
  MessageFileLinks::Decision activateLink(const QString& url);
  // A link as clicked or chosen from its menu: a commit link opens the screen's diff viewer (when the screen has
  // one); every other link goes to activateLink.
  void openLink(const QString& url);

 private:
  MessageSnapshot message_;
  std::shared_ptr<const MessageGroupContext> context_;
  MessageGroupRules::CountedCacheKeys keys_;
  FormattedTextView* text_ = nullptr;
  bool empty_ = true;
  bool handlesFileLinks_ = false;
};

}  // namespace orvek
