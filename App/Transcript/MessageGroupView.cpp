/*
 * Builds the widgets of one transcript row and handles clicks on links in its text.
 * MessageGroupView asks MessageGroupRules::plan() whether a group is drawn, then runs the draw
 * method from the kind's table entry, which fills one column with bubbles, tool rows or cards.
 * Message text ends up in MessageContentView, where a click goes through openLink() and the commit
 * handler to activateLink(). messageGroupRowContent() offers this to the transcript as callbacks,
 * including the path by which a streamed reply grows in place through showGrownTexts(). The views
 * share one MessageGroupContext, which supplies view factories, caches, expansion state and link
 * handlers.
 */
#include "App/Transcript/MessageGroupView.h"

#include <algorithm>

#include <QtCore/QPointer>
#include <QtCore/QStandardPaths>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelEnvironment.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Markdown/CommitLinks.h"
#include "App/Markdown/MarkdownCaches.h"
#include "App/Markdown/MarkdownInline.h"
#include "App/Markdown/TextLayoutBudget.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/ChatBubbleRow.h"
#include "App/Transcript/CommitLinkHandler.h"
#include "App/Transcript/CompactionCards.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/PieceColumnLayout.h"
#include "App/Transcript/MessageTimeRows.h"
#include "App/Transcript/TextLayoutsAhead.h"
#include "App/Transcript/SlackEventViews.h"
#include "App/Transcript/ToolGroupRow.h"
#include "AppCore/DrevanConversationLink.h"
#include "App/Transcript/ToolNameLabels.h"
#include "App/Transcript/ToolUseView.h"
#include "App/Transcript/WarningErrorRows.h"
#include "App/Transcript/WorkBlockRow.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"
#include "Transcript/TranscriptRowExpansion.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

using MessageGroupRules::Content;

namespace {

// A new QVBoxLayout takes its margins and spacing from the style, so both are set here even when
// they are zero.
QVBoxLayout* groupColumn(QWidget* box, int spacing, QMargins margins = {}) {
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  return layout;
}

// Two views stacked, the lower one moved up over the bottom of the upper one by `overlap` points and drawn above it.
class OverlapColumn : public QWidget {
 public:
  // The two views are placed by hand, without a layout. setParent() hides a widget, so both must
  // be shown again, and raise() puts the lower view on top where they overlap.
  OverlapColumn(QWidget* above, QWidget* below, int overlap) : above_(above), below_(below), overlap_(overlap) {
    setObjectName(QStringLiteral("message-group-overlap"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    above_->setParent(this);
    below_->setParent(this);
    below_->raise();
    above_->show();
    below_->show();
  }

  bool hasHeightForWidth() const override { return true; }
  // With an upper view of 40, an overlap of 10 and a lower view of 20 the result is max(40, 40 -
  // 10 + 20) = 50. The maximum keeps the upper view whole when the lower one is shorter than the
  // overlap.
  int heightForWidth(int width) const override {
    const int top = heightOf(above_, width);
    return std::max(top, top - overlap_ + heightOf(below_, width));
  }
  QSize sizeHint() const override {
    const int width = std::max(above_->sizeHint().width(), below_->sizeHint().width());
    return QSize(width, heightForWidth(width));
  }
  // The height is left at 0 because the real one depends on the width and comes from
  // heightForWidth().
  QSize minimumSizeHint() const override {
    return QSize(std::max(above_->minimumSizeHint().width(), below_->minimumSizeHint().width()), 0);
  }

 protected:
  bool event(QEvent* event) override {
    // A child's size changed: measure again and place both.
    if (event->type() == QEvent::LayoutRequest) {
      // updateGeometry() has the parent layout ask for the height again. Placing at once is needed
      // too: if the total height stays the same, no resize event follows to do it.
      updateGeometry();
      place();
    }
    return QWidget::event(event);
  }
  void resizeEvent(QResizeEvent*) override { place(); }

 private:
  // Views without height-for-width, and those that answer with a negative height, are measured by
  // their size hint instead.
  static int heightOf(const QWidget* view, int width) {
    const int height = view->hasHeightForWidth() ? view->heightForWidth(width) : -1;
    return height >= 0 ? height : view->sizeHint().height();
  }
  void place() {
    const int top = heightOf(above_, width());
    above_->setGeometry(0, 0, width(), top);
    // The lower view starts `overlap_` points above the upper one's bottom edge, but not above the
    // top of this widget.
    below_->setGeometry(0, std::max(0, top - overlap_), width(), heightOf(below_, width()));
  }

  QWidget* above_;
  QWidget* below_;
  int overlap_;
};

// A capsule filled with the secondary colour, faint.
class CapsuleBox : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color(ColorRole::secondaryText, this);
    fill.setAlphaF(0.12f);
    QPainterPath path;
    // A corner radius of half the height turns the short sides into half circles at whatever
    // height the label needs.
    path.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.fillPath(path, fill);
  }
};

}  // namespace

TranscriptKindViews TranscriptKindViews::standIns() {
  TranscriptKindViews v;
  // Kinds whose table entry has no `plain` function keep an empty one, for which kindView() adds
  // nothing.
  for (const GroupKindDescriptor& kind : groupKinds()) {
    if (kind.plain) v[kind.kind] = kind.plain;
  }
  // toolRun() passes on calls whose result has a screenshot or an HTML view, so a result without a
  // screenshot is labelled as HTML output.
  v.toolUse = [](const MessageSnapshot& m, const MessageSnapshot* result) {
    const bool screenshot = result && result->screenshotPath();
    return transcriptStandIn(QString::fromStdString(ToolNameLabels::emoji(m.toolName()) + " " +
                                                    ToolNameLabels::inputSummary(m.toolName(), m.toolInputSummary(), true)),
                             screenshot ? QObject::tr("Screenshot") : QObject::tr("HTML output"));
  };
  // Left empty on purpose: userBubble() tests for it before calling.
  v.mcpContextNotes = nullptr;
  v.approvalCards = [](const ChannelMessageGroup& group, const TranscriptFacts& facts) -> QWidget* {
    const auto owned = facts.ownedApprovalTokens(group);
    // A null answer is valid here, since MessageGroupView::add() skips it. A group can carry
    // tokens while the facts give it none to show.
    if (owned.empty()) return nullptr;
    return transcriptStandIn(QObject::tr("Integration approval"),
                             owned.size() == 1 ? QObject::tr("1 request") : QObject::tr("%1 requests").arg(owned.size()));
  };
  v.slackMessage = [](const MessageSnapshot&, const SlackEventPresentation& slack, bool) {
    return transcriptStandIn(QString::fromStdString(slack.senderName()), QString::fromStdString(slack.event.text));
  };
  v.slackLine = [](const MessageSnapshot&, const SlackEventPresentation& slack, bool) {
    return transcriptStandIn(QString::fromStdString(slack.summaryText()));
  };
  return v;
}

// Starts from the plain views and replaces those that have a card, so a kind without a card is
// still drawn. The approval and context-note functions stay as standIns() set them.
TranscriptKindViews TranscriptKindViews::cards(const MessageGroupContext& context) {
  TranscriptKindViews v = standIns();
  for (const GroupKindDescriptor& kind : groupKinds()) {
    if (kind.card) v[kind.kind] = kind.card;
  }
  // The functions hold the context by bare pointer, so it must outlive them. Stored in the
  // context's own `kinds`, a shared pointer here would make the context keep itself alive.
  const MessageGroupContext* c = &context;
  v.toolUse = [c](const MessageSnapshot& m, const MessageSnapshot* result) -> QWidget* {
    // `result` points into a map owned by the caller, so the view is given a copy of the message.
    return new ToolUseView(m, result ? std::optional<MessageSnapshot>(*result) : std::nullopt, c->cardHost());
  };
  v.slackMessage = [c](const MessageSnapshot& m, const SlackEventPresentation& slack, bool) -> QWidget* {
    return new SlackMessageView(m, slack, SlackViewLinks{c->openInSlack, {}, c->rowExpansion.get()});
  };
  v.slackLine = [c](const MessageSnapshot& m, const SlackEventPresentation& slack, bool) -> QWidget* {
    return new SlackEventLine(m, slack, QString::fromStdString(slack.summaryText()),
                              SlackViewLinks{c->openInSlack, {}, c->rowExpansion.get()});
  };
  return v;
}

// Values set on `cards` win, and gaps are filled from the tool settings and the context. The host
// is returned by value, which lets a caller add fields for one row without touching the shared
// context. Its rowExpansion is a bare pointer into the context and does not keep it alive.
TranscriptCardHost MessageGroupContext::cardHost() const {
  TranscriptCardHost host = cards;
  if (!host.drevanURL) host.drevanURL = tools.drevanURL;
  if (!host.authToken) host.authToken = tools.authToken;
  if (!host.net) host.net = tools.net;
  if (!host.sheets) host.sheets = tools.sheets;
  if (!host.markdown) host.markdown = caches;
  if (!host.counters) host.counters = counters;
  if (!host.rowExpansion) host.rowExpansion = rowExpansion.get();
  return host;
}

// ---- Message group view ----

MessageGroupView::MessageGroupView(const ChannelMessageGroup& group, const GroupToolResults& toolResults,
                                   const GroupToolResultFingerprints&, const TranscriptFacts& facts,
                                   std::shared_ptr<const MessageGroupContext> context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), layout_(new PieceColumnLayout(this, 0)) {
  setObjectName(QStringLiteral("message-group"));
  // Made before the row adopts it, the view names the screen its widgets resolve their fonts against (the one they
  // would find); without it every widget made inside would look a screen up by its place.
  if (!parent) setScreen(QGuiApplication::primaryScreen());
  if (context_->counters) context_->counters->bump("MessageGroupView");
  const auto plan = MessageGroupRules::plan(group);
  // Without a plan `content_` stays unset, which also makes showGrownTexts() turn this view down
  // later.
  if (!plan) return;
  content_ = plan->content;
  padding_ = plan->verticalPadding;
  // Static, so the reference handed to a draw method stays valid for kinds that have no first
  // message.
  static const MessageSnapshot noMessage;  // what the kinds drawn without a first message are handed
  // Built for this one call. A callback that a widget keeps must copy what it needs from the
  // group, as userBubble() does with the messages.
  const GroupKindInputs in{group, group.messages.empty() ? noMessage : group.messages.front(), toolResults, facts,
                           *context_};
  (this->*groupKind(group.kind).draw)(in);
}

// A null view is skipped together with its padding, so callers can pass on the result of a factory
// that had nothing to show. With padding, the layout gets the sequence spacer, view, spacer, which
// addReactions() recognises.
void MessageGroupView::add(QWidget* view, int verticalPadding) {
  if (!view) return;
  // The padding is room above and below the view in the group's column (a box around it would be a widget more).
  if (verticalPadding > 0) layout_->addSpacing(verticalPadding);
  layout_->addWidget(view);
  if (verticalPadding > 0) layout_->addSpacing(verticalPadding);
}

// Attaches the reactions to whatever was added to the column last, so it has to run after the
// group's other views are in.
void MessageGroupView::addReactions(const ChannelMessageGroup& group) {
  if (group.reactions.empty()) return;
  auto* reactions = new MessageUserReactionsRow(group.reactions);
  const int count = layout_->count();
  // itemAt()->widget() is null for a spacer, so `above` stays null when the last view was added
  // with padding.
  QWidget* above = count > 0 ? layout_->itemAt(count - 1)->widget() : nullptr;
  // A view added with padding: the reactions overlap the bottom of its padding, so the view and its padding go into
  // a box of their own.
  if (!above && count >= 3 && layout_->itemAt(count - 1)->spacerItem() && layout_->itemAt(count - 2)->widget() &&
      layout_->itemAt(count - 3)->spacerItem()) {
    // The padding was stored as spacer items, and its size is read back from the one at the end.
    const int padding = layout_->itemAt(count - 1)->sizeHint().height();
    QWidget* view = layout_->itemAt(count - 2)->widget();
    // Removed from the end towards the front so the earlier indexes stay valid: with three items
    // these are 2, then the view at 1, then 0. takeAt() hands over ownership of the item, hence
    // the delete.
    delete layout_->takeAt(count - 1);
    layout_->removeWidget(view);
    delete layout_->takeAt(count - 3);
    auto* padded = new QWidget;
    padded->setObjectName(QStringLiteral("message-group-padding"));
    // The same padding is rebuilt as margins, so the view keeps its place while the box's bottom
    // edge now includes the room the reactions overlap.
    groupColumn(padded, 0, QMargins(0, padding, 0, padding))->addWidget(view);
    layout_->addWidget(padded);
    above = padded;
  }
  // The column was empty, as when a Slack line had no view: the reactions then stand alone.
  if (!above) {
    add(reactions);
    return;
  }
  // The view leaves this layout first, because OverlapColumn becomes its parent and places it
  // itself.
  layout_->removeWidget(above);
  layout_->addWidget(new OverlapColumn(above, reactions, MessageUserReactionsRow::kOverlap));
}

// The factory is looked up by the kind's value. An empty one gives a null view, which add()
// ignores.
void MessageGroupView::kindView(const GroupKindInputs& in) {
  const TranscriptKindViews::View& view = context_->kinds[in.group.kind.value];
  add(view ? view(in) : nullptr, padding_);
}

void MessageGroupView::userBubble(const GroupKindInputs& in) {
  const ChannelMessageGroup& group = in.group;
  const std::string text = MessageGroupRules::joinedDisplayText(group.messages);
  ChatBubbleRow::Fields f;
  f.isUser = true;
  f.timestamp = group.timestamp;
  // Copied because the button's callback outlives `group`, which is just a reference for the time
  // of construction. The text is joined again when it is copied.
  const auto messages = group.messages;
  f.copyText = [messages] { return MessageGroupRules::joinedDisplayText(messages); };
  // A fork starts from the last message of the group, so the whole bubble lies before it.
  if (!group.messages.empty()) f.forkMessageID = group.messages.back().messageID();
  f.showsCopyButton = true;
  f.accessibilityLabel = QString::fromStdString(group.accessibilityLabel);
  // Made inside the view it goes in, so its widgets take their fonts once, from there.
  auto* row = new ChatBubbleRow(std::move(f), nullptr, context_, this);
  row->setContent(new UserTextBubble(text, row->bubble()));
  add(row, 2);
  // The notes go in before the reactions, which attach to the last view: with notes present, the
  // reactions overlap the notes and not the bubble.
  if (context_->kinds.mcpContextNotes) add(context_->kinds.mcpContextNotes(group.messages));
  addReactions(group);
}

// Builds the bubble whose texts may grow later. `textBubble_` and `texts_` are kept so that
// showGrownTexts() can update them without making the row again.
void MessageGroupView::agentTextBubble(const GroupKindInputs& in) {
  const ChannelMessageGroup& group = in.group;
  const GroupToolResults& toolResults = in.toolResults;
  ChatBubbleRow::Fields f;
  f.timestamp = group.timestamp;
  // Reads the texts from the live views at click time, so a copy made after the reply has grown
  // includes the new text. userBubble() can use a fixed copy of its messages instead.
  f.copyText = textsCopy();
  if (!group.messages.empty()) f.forkMessageID = group.messages.back().messageID();
  f.showsCopyButton = true;
  f.accessibilityLabel = QString::fromStdString(group.accessibilityLabel);
  // The bubble first and the texts made inside it, so their widgets take their fonts once, from there.
  textBubble_ = new ChatBubbleRow(std::move(f), nullptr, context_, this);
  // The texts in a column with room above and below them; a group of one message is that message's view alone.
  const QMargins room(0, 4, 0, 4);
  QWidget* content = nullptr;
  PieceColumnLayout* column = nullptr;
  // An empty group takes this branch as well and gets an empty column, so setContent() receives a
  // widget in either case.
  if (group.messages.size() != 1) {
    content = new QWidget(textBubble_->bubble());
    content->setObjectName(QStringLiteral("agent-text-content"));
    column = new PieceColumnLayout(content, 6);
    column->setContentsMargins(room);
  }
  for (const auto& message : group.messages) {
    const auto result = toolResults.find(message.messageID());
    auto* view = new MessageContentView(message, result == toolResults.end() ? nullptr : &result->second,
                                        MessageContentView::Mode::text, context_,
                                        content ? content : textBubble_->bubble());
    if (column) {
      column->addWidget(view);
    } else {
      // With a single message there is no column to hold the room above and below, so it goes on
      // the message view's own layout.
      view->layout()->setContentsMargins(room);
      content = view;
    }
    // Kept in the order of group.messages, because showGrownTexts() pairs views and messages by
    // index.
    texts_.push_back(view);
  }
  textBubble_->setContent(content);
  add(textBubble_, 2);
  if (!group.approvalTokens.empty() && context_->kinds.approvalCards) add(context_->kinds.approvalCards(group, in.facts));
}

std::function<std::string()> MessageGroupView::textsCopy() {
  // The callback may be called after the view is gone, and then gives an empty string. Otherwise
  // it joins by the same rule as joinedDisplayText(): empty texts are skipped and the rest are
  // separated by a blank line.
  return [self = QPointer<MessageGroupView>(this)] {
    std::string text;
    if (!self) return text;
    for (const MessageContentView* view : self->texts_) {
      if (view->displayText().empty()) continue;
      if (!text.empty()) text += "\n\n";
      text += view->displayText();
    }
    return text;
  };
}

// Updates the shown texts in place when nothing else about the group changed. The tests run from
// cheap to costly, and false means that the row cannot be reused for this group.
bool MessageGroupView::showGrownTexts(const MessageGroupViewMemo& shown, const ChannelMessageGroup& group,
                                      const GroupToolResultFingerprints& toolResultFingerprints,
                                      const TranscriptFacts& facts) {
  if (content_ != Content::agentText || !textBubble_ || texts_.size() != group.messages.size()) return false;
  const auto plan = MessageGroupRules::plan(group);
  // A different kind or padding would need another arrangement of widgets, not just new text.
  if (!plan || plan->content != *content_ || plan->verticalPadding != padding_) return false;
  // Equal sizes are required before the loop below, which reads both fingerprint lists with the
  // same index.
  if (shown.group.fingerprints.size() != group.fingerprints.size() ||
      shown.group.approvalTokens != group.approvalTokens) {
    return false;
  }
  // Everything but the texts must draw as before: the group with the shown texts' fingerprints matches the memo.
  ChannelMessageGroup probe;
  // The copy leaves out the messages and the accessibility label; the label is refreshed
  // separately at the end. A group field that matches() comes to compare must be copied here too,
  // or it would be compared at its default value.
  probe.id = group.id;
  probe.kind = group.kind;
  probe.timestamp = group.timestamp;
  probe.fingerprints = group.fingerprints;
  probe.messageUserCall = group.messageUserCall;
  probe.reactions = group.reactions;
  probe.slackEvent = group.slackEvent;
  probe.approvalTokens = group.approvalTokens;
  for (std::size_t i = 0; i < probe.fingerprints.size(); ++i) {
    // Puts the shown text's count and hash in place of the new ones. If a text went from 120 to
    // 150 characters, the probe still says 120, so growth alone does not fail the match while a
    // change in another fingerprint field still can.
    probe.fingerprints[i].displayTextCount = shown.group.fingerprints[i].displayTextCount;
    probe.fingerprints[i].displayTextHash = shown.group.fingerprints[i].displayTextHash;
  }
  if (!shown.matches(probe, toolResultFingerprints, facts)) return false;
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    // A message that was empty when the view was made has no text widget, so showText() returns
    // false for it. A text that has become empty is refused here, since an empty message is drawn
    // without that widget.
    if (group.messages[i].displayText().empty() || !texts_[i]->showText(group.messages[i])) return false;
  }
  // The bubble received its label when it was made, so the label has to follow the text.
  textBubble_->setAccessibilityLabel(QString::fromStdString(group.accessibilityLabel));
  return true;
}

// Draws the plain calls as one grouped row, followed by a bubble for each rich call. The rich ones
// therefore come after the grouped row even where they ran earlier.
void MessageGroupView::toolRun(const GroupKindInputs& in) {
  const ChannelMessageGroup& group = in.group;
  const GroupToolResults& toolResults = in.toolResults;
  auto* run = new QWidget;
  run->setObjectName(QStringLiteral("tool-run"));
  auto* column = groupColumn(run, 6);
  auto split = MessageGroupRules::splitTools(group.messages, toolResults);
  if (!split.plain.empty()) {
    // The tool settings may name an expansion store of their own; otherwise the context's is used.
    // The state is read from the same store that the row is then given, so a row made again opens
    // the way it was left.
    TranscriptRowExpansion* expansion =
        context_->tools.rowExpansion ? context_->tools.rowExpansion : context_->rowExpansion.get();
    const bool expanded = expansion->isExpanded(ToolGroupRow::expansionKey(group.id));
    auto* row = new ToolGroupRow(group.id, std::move(split.plain), toolResults, std::nullopt, expanded, context_->tools);
    row->setRowExpansion(expansion);
    column->addWidget(row);
  }
  for (const auto& message : split.rich) {
    const auto found = toolResults.find(message.messageID());
    const MessageSnapshot* result = found == toolResults.end() ? nullptr : &found->second;
    // A map with just this call's result, so that toolText() describes this call alone. A missing
    // result leaves it empty and the text ends after the input summary.
    GroupToolResults own;
    if (result) own.emplace(message.messageID(), *result);
    // Made once, then used for both copying and the accessibility label. The callback holds its
    // own copy, as `message` belongs to the local split.
    const std::string text = MessageGroupRules::toolText({message}, own);
    ChatBubbleRow::Fields f;
    f.timestamp = message.createdAt();
    f.copyText = [text] { return text; };
    f.accessibilityLabel = QString::fromStdString(text);
    auto* content = new QWidget;
    auto* inner = groupColumn(content, 4, QMargins(4, 0, 0, 0));
    inner->addWidget(new MessageContentView(message, result, MessageContentView::Mode::tool, context_));
    column->addWidget(new ChatBubbleRow(std::move(f), content, context_));
  }
  add(run, padding_);
}

// Needs a parsed event and a first message: both are used unchecked here, so plan() must have
// turned away a group that lacks either.
void MessageGroupView::slackEvent(const GroupKindInputs& in) {
  const ChannelMessageGroup& group = in.group;
  const TranscriptFacts& facts = in.facts;
  const SlackEvent& event = *group.slackEvent;
  const SlackEventPresentation slack{event, facts.slackNames};
  const MessageSnapshot& first = group.messages.front();
  // The expansion store is shared with other rows, so the key combines a prefix with the message
  // id to keep entries apart.
  const bool showsRaw = context_->rowExpansion->isExpanded("slack:" + first.messageID());
  const QString summary = QString::fromStdString(event.summaryText(facts.slackNames));
  if (event.kind == SlackEvent::Kind::message) {
    ChatBubbleRow::Fields f;
    f.isUser = true;
    f.timestamp = group.timestamp;
    const std::string text = event.text;
    f.copyText = [text] { return text; };
    f.forkMessageID = first.messageID();
    f.showsCopyButton = true;
    // Without a permalink the field stays unset, and no empty URL is passed to the bubble.
    if (const std::string link = event.permalinkURL(); !link.empty()) f.openInSlack = QUrl(QString::fromStdString(link));
    f.accessibilityLabel = summary;
    QWidget* content = context_->kinds.slackMessage ? context_->kinds.slackMessage(first, slack, showsRaw) : nullptr;
    add(new ChatBubbleRow(std::move(f), content, context_), 2);
  } else {
    QWidget* line = context_->kinds.slackLine ? context_->kinds.slackLine(first, slack, showsRaw) : nullptr;
    // A line has no bubble around it to carry the accessibility label, so the summary is set on
    // the line itself.
    if (line) line->setAccessibleName(summary);
    add(line, 2);
  }
  addReactions(group);
}

// The callbacks capture the shared pointer, so the context lives at least as long as they do. The
// views they make take a share of their own.
TranscriptRowContent messageGroupRowContent(std::shared_ptr<const MessageGroupContext> context) {
  // The day between hairlines (8 points below the row above) and the faint time; groups drawn by their views, work
  // blocks by their rows, whose expanded steps are group views again.
  TranscriptRowContent content;
  content.daySeparator = [context](platform::Instant date) -> QWidget* {
    // The scheduler chosen for the cards also supplies the current time here, so both go by the
    // same clock.
    const platform::Scheduler& clock = context->cards.scheduler ? *context->cards.scheduler : platform::Scheduler::shared();
    auto* holder = new QWidget;
    holder->setObjectName(QStringLiteral("message-day-separator-row"));
    auto* column = new QVBoxLayout(holder);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(0);
    column->addWidget(new MessageDaySeparator(date, clock.nowWall(), holder));
    // The holder is the widget the transcript receives, so the separator's name is copied up to
    // it.
    holder->setAccessibleName(holder->findChild<MessageDaySeparator*>()->accessibleName());
    return holder;
  };
  content.timestamp = [](platform::Instant date) -> QWidget* { return new MessageTimestampRow(date); };
  // A bare pointer into the context: it is valid as long as something, such as the callbacks here,
  // still holds a share.
  content.rowExpansion = context->rowExpansion.get();
  content.group = [context](const ChannelMessageGroup& group, const TranscriptToolResults& toolResults,
                            const TranscriptToolResultFingerprints& fingerprints,
                            const TranscriptFacts& facts) -> QWidget* {
    return new MessageGroupView(group, toolResults, fingerprints, facts, context);
  };
  content.workBlock = [context](const WorkBlock& block, const TranscriptToolResults& toolResults,
                                const TranscriptToolResultFingerprints& fingerprints, const TranscriptFacts& facts,
                                bool expanded) -> QWidget* {
    // A copy for this block, since the id and the group factory set below must not reach the host
    // of another row.
    TranscriptCardHost host = context->cardHost();
    host.rowSizeIDs = {block.id};
    // Gives WorkBlockRow a way to make group views with the same context as the rows outside the
    // block.
    host.groupView = [context](const ChannelMessageGroup& group, const TranscriptToolResults& toolResults,
                               const TranscriptToolResultFingerprints& fingerprints,
                               const TranscriptFacts& facts) -> QWidget* {
      return new MessageGroupView(group, toolResults, fingerprints, facts, context);
    };
    return new WorkBlockRow(block, toolResults, fingerprints, facts, expanded, std::move(host));
  };
  content.groupsEqual = [](const MessageGroupViewMemo& shown, const ChannelMessageGroup& group,
                           const TranscriptToolResultFingerprints& fingerprints, const TranscriptFacts& facts) {
    return shown.matches(group, fingerprints, facts);
  };
  content.showGrownGroup = [](QWidget* view, const MessageGroupViewMemo& shown, const ChannelMessageGroup& group,
                              const TranscriptToolResultFingerprints& fingerprints, const TranscriptFacts& facts) {
    // A row drawn by another class gives null here, which reports that the text could not be shown
    // in place.
    auto* groupView = qobject_cast<MessageGroupView*>(view);
    return groupView && groupView->showGrownTexts(shown, group, fingerprints, facts);
  };
  // The texts' parses are made on the repair's worker under the keys their views read (a parse that the caches
  // dropped since is made again; one still there is only looked up).
  content.prepare = [context](const ChannelMessageRow& row) {
    MarkdownCaches* caches = context->caches;
    const ChannelMessageGroup* group = row.group();
    // Rows without a group, and contexts without caches, have nothing to parse.
    if (!caches || !group) return;
    for (const MessageSnapshot& message : group->messages) {
      if (message.displayText().empty()) continue;
      // The byte count is part of the key, so a grown text is a job of its own: message m1 gives
      // "ahead:m1:120" and later "ahead:m1:150".
      const std::string key = "ahead:" + message.messageID() + ":" + std::to_string(message.displayText().size());
      // The job can run after this callback has returned, so it takes its message by value. The
      // caches are held by bare pointer and must outlive the queued jobs.
      caches->repair.enqueue(key, [caches, message] {
        caches->prewarm(message.displayText(), MessageGroupRules::countedCacheKey(message));
      });
    }
  };
  return content;
}

// ---- Generation divider ----

GenerationDivider::GenerationDivider(std::int64_t generation, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("generation-divider"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  // Called twice, because each side of the capsule needs a line widget of its own.
  auto rule = [this] {
    auto* line = new RoleFill(ColorRole::secondaryText, 0.25, this);
    line->setFixedHeight(1);
    return line;
  };
  // Both lines have stretch 1 and the capsule has 0, so they share the spare width equally and
  // keep the capsule in the middle.
  row->addWidget(rule(), 1, Qt::AlignVCenter);
  auto* capsule = new CapsuleBox(this);
  capsule->setObjectName(QStringLiteral("generation-divider-label"));
  auto* inner = new QHBoxLayout(capsule);
  inner->setContentsMargins(Metrics::compact, Metrics::nudge, Metrics::compact, Metrics::nudge);
  inner->setSpacing(Metrics::small);
  auto* label = new QLabel(MessageGroupRules::generationLabel(generation), capsule);
  setAppFont(label, AppFont::caption2().withWeight(AppFont::Weight::semibold));
  setTextRole(label, ColorRole::secondaryText);
  inner->addWidget(label);
  inner->addWidget(new SymbolLabel("square.stack.3d.up", AppFont::caption2(), ColorRole::secondaryText, capsule));
  row->addWidget(capsule, 0, Qt::AlignVCenter);
  row->addWidget(rule(), 1, Qt::AlignVCenter);
  // Set on the whole divider, because the visible label gives the number but not what it means for
  // the older messages.
  setAccessibleName(MessageGroupRules::generationAccessibilityLabel(generation));
}

// ---- User text bubble ----

UserTextBubble::UserTextBubble(const std::string& text, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("user-text-bubble"));
  auto* column = groupColumn(this, 2, QMargins(14, 9, 14, 9));
  const AppFont font = AppFont::points(15);
  auto capped = TextLayoutBudget::cap(text, 200);
  // hiddenBytes above 0 means cap() left part of the text out; otherwise the full text is drawn
  // and no button is made.
  const bool cut = capped.hiddenBytes > 0;
  // Must come before the button is made, since `capped` is moved into it and its head is read
  // here.
  auto* body = new ChunkedText(cut ? capped.head : text, font, this);
  setTextRole(body, ColorRole::primaryText);
  if (cut) {
    // The button's callback outlives the `text` reference, so it keeps a copy of the full message.
    const std::string whole = text;
    body->addBelow(new ShowAllButton(std::move(capped), "Message", false, [whole] { return whole; }, body));
  }
  column->addWidget(body);
}

// Qt paints a parent before its children, so this fill lies behind the text.
void UserTextBubble::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QColor fill = color(ColorRole::primaryText, this);
  fill.setAlphaF(0.07f);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 14, 14);
  painter.fillPath(path, fill);
}

// ---- Message content ----

MessageContentView::MessageContentView(const MessageSnapshot& message, const MessageSnapshot* toolResult, Mode mode,
                                       std::shared_ptr<const MessageGroupContext> context, QWidget* parent)
    : QWidget(parent), message_(message), context_(std::move(context)) {
  setObjectName(QStringLiteral("message-content"));
  // A text is one view filling the column; a tool's view keeps its own size policy.
  QLayout* layout = mode == Mode::text ? static_cast<QLayout*>(new PieceColumnLayout(this, 0)) : groupColumn(this, 0);
  if (mode == Mode::tool) {
    // `empty_` stays true on this return and when the factory gives null, leaving a widget with an
    // empty layout.
    if (!message.isToolUse() || !context_->kinds.toolUse) return;
    if (QWidget* view = context_->kinds.toolUse(message, toolResult)) {
      layout->addWidget(view);
      empty_ = false;
    }
    return;
  }
  // Returning here leaves `text_` null, which makes a later showText() fail and so prevents an
  // update in place.
  if (message.displayText().empty() || !context_->caches) return;
  // keys_.key() also records the lines counted so far, so the next showText() can continue from
  // them.
  auto* text = new FormattedTextView(message.displayText(), keys_.key(message), AppFont::points(15),
                                     *context_->caches, this, nullptr, TextLayoutsAhead::of(*context_->caches));
  text_ = text;
  text->setProperty("markdownMessageID", QString::fromStdString(message.messageID()));
  MarkdownImageInputs images;
  images.messageID = message.messageID();
  images.net = context_->tools.net;
  images.openImage = context_->cards.openImage;
  text->setImageInputs(std::move(images));
  layout->addWidget(text);
  empty_ = false;
  // Worked out once per text, so that activateLink() can skip the file rules for messages that
  // cannot name a file.
  handlesFileLinks_ = MessageGroupRules::needsLinkHandler(message.displayText());
  connect(text, &FormattedTextView::linkActivated, this, [this](const QString& url) { openLink(url); });
  ChatLinkContext links;
  // The link context is handed to the text view, and the guarded pointer turns a call after this
  // view's end into nothing.
  links.openURL = [self = QPointer<MessageContentView>(this)](const QUrl& url) {
    if (self) self->openLink(url.toString());
  };
  // Links to agent conversations open in the app's own screens.
  links.isConversationLink = [](const QUrl& url) { return DrevanConversationLink::parse(url).has_value(); };
  links.opening = context_->openingLink;
  text->setLinkContext(std::move(links));
}

bool MessageContentView::showText(const MessageSnapshot& message) {
  // The message id must stay the same because the image inputs were set up for it, and the counted
  // lines belong to one message.
  if (!text_ || message.messageID() != message_.messageID()) return false;
  // The stored copy has to follow the text, since openLink() searches it for commit hashes when a
  // link is clicked.
  message_ = message;
  // Worked out again because a growing reply may receive its first file link in the new part.
  handlesFileLinks_ = MessageGroupRules::needsLinkHandler(message.displayText());
  // Goes through the same `keys_` as the first text, so lines that are already counted are not
  // counted again.
  text_->setText(message.displayText(), keys_.key(message));
  return true;
}

// First step of a click: CommitLinkHandler gets the link along with whether the text contains a
// commit hash, the diff viewer if the screen offers one, and a callback that leads to
// activateLink().
void MessageContentView::openLink(const QString& url) {
  // The screen's environment is read at click time: the row may have been made before the screen attached it.
  const ChannelEnvironment* environment = findChannelEnvironment(this);
  CommitLinkHandler handler{textContainsCommitHash(message_.displayText()),
                            environment ? environment->showDiffViewer : std::nullopt,
                            [self = QPointer<MessageContentView>(this)](const QUrl& link) {
                              if (self) self->activateLink(link.toString());
                            }};
  handler.open(url);
}

MessageFileLinks::Decision MessageContentView::activateLink(const QString& url) {
  using MessageFileLinks::Action;
  // Starts as inherited, so a message without file links goes straight to the web branch below.
  MessageFileLinks::Decision decision;
  if (handlesFileLinks_) {
    decision = MessageFileLinks::decide(url, message_.messageID(), context_->tools.drevanURL, context_->hasViewerTabs);
  }
  switch (decision.action) {
    case Action::inherited:
      // Links with a scheme stay limited to the safe ones, whoever handles them.
      if (!isSafeLinkDestination(url.toStdString())) break;
      // The screen's host routes the link first (a VM screen keeps its own site and conversations in the app).
      if (const ChannelEnvironment* environment = findChannelEnvironment(this); environment && environment->openURL) {
        // The order is the screen's handler, then the context's, then the desktop. Just one of
        // them runs.
        environment->openURL->run(url.toStdString());
      } else if (context_->openURL) {
        context_->openURL(QUrl(url));
      } else {
        platform::openOrExplain(QUrl(url), "the link", this);
      }
      break;
    // Nothing is opened, but the caller can still tell from the returned decision that the link
    // named a file.
    case Action::refused: break;
    // These four share one path: openFileLink receives the whole decision and can tell them apart.
    // Without it, the fallback below treats a download differently in its target folder, and does
    // nothing if there is no network access.
    case Action::download:
    case Action::imageViewer:
    case Action::viewerTab:
    case Action::openFile:
      if (context_->openFileLink) {
        context_->openFileLink(decision, this);
      } else if (context_->tools.net) {
        // Fetched into a private folder (Downloads for files that are only downloaded); opened with its
        // application only when its type cannot run, else shown in its folder.
        const QString root = decision.action == Action::download
                                 ? QStandardPaths::writableLocation(QStandardPaths::DownloadLocation)
                                 : QString();
        // The fetch outlives the row.
        static platform::TaskScope fetches;
        // What the fetch needs is captured by value and `this` is left out, because the row may be
        // gone before it ends. The token is looked up now, while the row still exists.
        fetches.start([net = context_->tools.net, url = decision.downloadURL,
                       token = rowAuthToken(this, context_->tools.authToken),
                       agent = context_->tools.drevanURL, root]() -> QCoro::Task<> {
          const auto result = co_await MessageFileOpening::open(
              net, url, token, agent, [](const QUrl& local) { platform::openOrExplain(local, "the file"); }, root);
          (void)result;
        });
      }
      break;
  }
  // Returned for each outcome, including a link that was dropped as unsafe; openLink() does not
  // use it.
  return decision;
}

}  // namespace orvek

#include "moc_MessageGroupView.cpp"
