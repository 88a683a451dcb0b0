/*
 * Draws the rows below the transcript: the reply being streamed, and the messages still waiting to
 * be sent. bindFooterRows() feeds model values into setInputs() and setQueue(), which compare them
 * with what is shown and return early when nothing changed. The streaming row updates its text in
 * place where it can, while the queue row is rebuilt as a whole. Clicks travel back through
 * QueuedGhostActions, keyed by message id, and the rows hold the model only weakly.
 */
#include "App/Transcript/QueuedMessageRows.h"

#include <QtGui/QAccessible>
#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"
#include "App/Look/LineCappedLabel.h"
#include "App/Look/Metrics.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Transcript/CardFrame.h"
#include "App/Transcript/ChatBubbleRules.h"
#include "App/Transcript/DisclosureLines.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/MessageGroupView.h"
#include "App/Transcript/ToolCallViews.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// Deleting a layout item does not delete its widget, so the widget is handed on for disposal
// separately. Only widgets placed directly in the layout are reached, which suits both callers:
// they add nothing else.
void clearLayout(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      platform::discardLater(w);
    }
    delete item;
  }
}

// A widget whose context menu is made by a function.
class MenuHost : public QWidget {
 public:
  MenuHost(std::function<QMenu*(QWidget*)> menu, QWidget* parent) : QWidget(parent), menu_(std::move(menu)) {}

 protected:
  // A new menu is made for each request. popup() returns at once, so the menu cannot be deleted
  // here; the close attribute lets it delete itself.
  void contextMenuEvent(QContextMenuEvent* event) override {
    QMenu* menu = menu_(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
  }

 private:
  std::function<QMenu*(QWidget*)> menu_;
};

// What assistive technology reads of a streamed reply's bubble: its name is the row's shown text, read when asked.
class StreamingPreviewBubbleAccessible : public QAccessibleWidget {
 public:
  explicit StreamingPreviewBubbleAccessible(QWidget* bubble) : QAccessibleWidget(bubble) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      // Relies on the row being the bubble's direct parent. With another parent, or with no reply
      // shown, the name comes from the base class.
      const auto* row = qobject_cast<const StreamingPreviewRow*>(widget()->parentWidget());
      if (row && row->shown()) return QString::fromStdString(streamingPreviewAccessibilityLabel(row->shown()->text));
    }
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* streamingPreviewBubbleAccessibleFactory(const QString& className, QObject* object) {
  // Compares with the meta-object's class name, namespace included; renaming the bubble class or
  // moving it needs the same change here. Null lets Qt go on to other factories.
  if (className == QLatin1String("orvek::StreamingPreviewBubble") && object && object->isWidgetType()) {
    return new StreamingPreviewBubbleAccessible(static_cast<QWidget*>(object));
  }
  return nullptr;
}

}  // namespace

// ---- Streaming preview ----

StreamingPreviewBubble::StreamingPreviewBubble(QWidget* parent) : QWidget(parent) {
  // A function-local static runs this for the first bubble only, so the factory is in place before
  // assistive technology can ask about any bubble.
  static const bool accessibleInstalled = [] {
    QAccessible::installFactory(streamingPreviewBubbleAccessibleFactory);
    return true;
  }();
  (void)accessibleInstalled;
  setObjectName("streaming-preview-bubble");
}

StreamingPreviewRow::StreamingPreviewRow(TranscriptCardHost host, QWidget* parent)
    : QWidget(parent), host_(std::move(host)), layout_(new QVBoxLayout(this)) {
  setObjectName("streaming-preview");
  setAttribute(Qt::WA_StaticContents);  // draws nothing; the bubble hangs from its top
  layout_->setContentsMargins(Metrics::noMargins);
  // Starts hidden, matching an empty shown_; setInputs() shows the row once there is a reply.
  hide();
}

// Takes one of three paths: nothing to do when the derived bubble is unchanged, new text in the
// existing view, or a rebuild. The counter goes up before the comparison, so it also counts calls
// that change nothing.
void StreamingPreviewRow::setInputs(const StreamingPreviewInputs& inputs) {
  if (host_.counters) host_.counters->bump("StreamingPreviewRow");
  auto next = streamingPreviewBubble(inputs);
  if (next == shown_) return;
  shown_ = std::move(next);
  setVisible(shown_.has_value());
  if (shown_ && bubble_ && text_) {
    // The reply grew (or changed): the text view keeps the blocks it already drew and lays out only the rest.
    text_->setText(shown_->text, shown_->cacheKey);
    // The accessible name is computed from shown_ when asked, so a listener has to be told that it
    // changed.
    QAccessibleEvent renamed(bubble_, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    return;
  }
  // Reached when the reply appears, when it goes away, and on each change while text is drawn by
  // the plain label, since text_ is then null. Both pointers are reset because their widgets are
  // being discarded.
  clearLayout(layout_);
  bubble_ = nullptr;
  text_ = nullptr;
  if (!shown_) return;
  auto* bubble = new StreamingPreviewBubble(this);
  bubble->setAttribute(Qt::WA_StaticContents);
  auto* column = new QVBoxLayout(bubble);
  column->setContentsMargins(Metrics::none, Metrics::snug, Metrics::none, Metrics::snug);  // 4 around the text, 2 around the bubble
  QWidget* text = nullptr;
  // Formatted text needs the host's markdown caches; without them the reply is shown literally in
  // a label.
  if (host_.markdown) {
    auto* view = new FormattedTextView(shown_->text, shown_->cacheKey, AppFont::points(15), *host_.markdown, bubble,
                                       host_.counters);
    text_ = view;
    text = view;
  } else {
    auto* label = new QLabel(QString::fromStdString(shown_->text), bubble);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    setAppFont(label, AppFont::points(15));
    text = label;
  }
  column->addWidget(text);
  layout_->addWidget(bubble);
  bubble_ = bubble;
}

// ---- Queued card and transcription card ----

QueuedCard::QueuedCard(bool failed, QWidget* icon, std::vector<QWidget*> content, std::vector<QPushButton*> actions,
                       QWidget* detail, QWidget* parent)
    : QWidget(parent) {
  // The parts arrive as separate widgets and are reparented to the card, which then owns them.
  // Icon and detail may be null; content and actions must not contain null.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
  auto* card = new CardFrame(std::nullopt, 0, 10, this);
  card->setObjectName("queued-card");
  // Failure shows in the border as well: the error colour at 0.4 opacity instead of the text
  // colour at 0.25.
  card->setBorder(CardTint::role(failed ? ColorRole::error : ColorRole::primaryText), failed ? 0.4 : 0.25, 1);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  column->setSpacing(Metrics::small);
  auto* top = new QHBoxLayout();
  top->setSpacing(Metrics::medium);
  if (icon) {
    icon->setParent(card);
    icon->setFixedSize(18, 18);
    top->addWidget(icon, 0, Qt::AlignTop);
  }
  auto* texts = new QVBoxLayout();
  texts->setSpacing(Metrics::nudge);
  for (QWidget* w : content) {
    w->setParent(card);
    texts->addWidget(w);
  }
  // The stretch gives spare width to the texts, which pushes the buttons to the trailing edge.
  top->addLayout(texts, 1);
  top->addSpacing(8);
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(Metrics::snug);
  for (QPushButton* b : actions) {
    b->setParent(card);
    setAppFont(b, AppFont::caption());
    buttons->addWidget(b);
  }
  top->addLayout(buttons);
  top->setAlignment(buttons, Qt::AlignVCenter);
  column->addLayout(top);
  if (detail) {
    detail->setParent(card);
    column->addWidget(detail);
  }
  outer->addWidget(card);
}

QueuedTranscriptionCard::QueuedTranscriptionCard(const QueuedGhostMessage::Transcription& transcription,
                                                 std::function<void()> onCancel, std::function<void()> onRetry,
                                                 QWidget* parent)
    : QWidget(parent) {
  // Content is worked out first by transcriptionCardContent(); the rest turns it into widgets.
  // Parts without a parent get one when the QueuedCard takes them. labels_ keeps the texts in
  // display order for texts().
  setObjectName("queued-transcription");
  const TranscriptionCardContent content = transcriptionCardContent(transcription);
  QWidget* icon = nullptr;
  if (content.failed) {
    icon = new SymbolLabel("xmark.circle", AppFont::callout(), ColorRole::error, nullptr);
  } else {
    icon = new MiniSpinner(14, nullptr);
  }
  std::vector<QWidget*> texts;
  // A card narrower than its title cuts it with "…" (the card's accessible name keeps it whole).
  auto* title = new ElidedLabel(QString::fromStdString(content.title), Qt::ElideRight, nullptr);
  title->setObjectName("transcription-title");
  setAppFont(title, AppFont::callout().withWeight(AppFont::Weight::semibold));
  setTextRole(title, ColorRole::primaryText);
  texts.push_back(title);
  labels_.push_back(title);
  if (content.context) {
    // At most two lines, the second cut with "…" when the context needs more.
    auto* context = new LineCappedLabel(2);
    context->setObjectName("transcription-context");
    context->setFullText(QString::fromStdString(*content.context));
    setAppFont(context, AppFont::callout());
    setTextRole(context, ColorRole::secondaryText);
    texts.push_back(context);
    labels_.push_back(context);
  }
  // Cut in the middle, so both the start of the name and its extension stay readable; the tooltip
  // has the full path.
  auto* file = new ElidedLabel(QString::fromStdString(content.fileName), Qt::ElideMiddle, nullptr);
  file->setObjectName("transcription-file");
  file->setToolTip(plainToolTip(QString::fromStdString(transcription.mediaPath)));
  setAppFont(file, AppFont::caption().monospaced());
  setTextRole(file, ColorRole::tertiaryText);
  texts.push_back(file);
  labels_.push_back(file);
  if (content.error) {
    // At most three lines, the third cut with "…" when the error needs more (the whole of it in the tooltip).
    auto* error = new LineCappedLabel(3);
    error->setObjectName("transcription-error");
    error->setFullText(QString::fromStdString(*content.error));
    setAppFont(error, AppFont::caption());
    setTextRole(error, ColorRole::error);
    error->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts.push_back(error);
    labels_.push_back(error);
  }
  for (const auto& [titleText, identifier] : content.actions) {
    auto* button = new QPushButton(QString::fromStdString(titleText));
    button->setObjectName(QString::fromStdString(identifier));
    if (identifier == "transcription-stop") button->setToolTip(tr("Stop transcribing and drop the recording"));
    // Only the retry identifier runs onRetry; every other action, stop included, runs onCancel.
    // The click handler holds its own copy of the function, which may be empty.
    const auto action = identifier == "transcription-retry" ? onRetry : onCancel;
    connect(button, &QPushButton::clicked, this, [action] {
      if (action) action();
    });
    buttons_.push_back(button);
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->addWidget(new QueuedCard(content.failed, icon, texts, buttons_, nullptr, this));
  setAccessibleName(QString::fromStdString(content.title));
}

// Returns the uncut texts: a title shown as "Long ti…" is still reported whole. The casts are
// needed because a shortened label keeps its full text apart from what it displays.
QStringList QueuedTranscriptionCard::texts() const {
  QStringList out;
  for (QLabel* label : labels_) {
    if (auto* elided = dynamic_cast<ElidedLabel*>(label)) {
      out << elided->fullText();
    } else if (auto* capped = dynamic_cast<LineCappedLabel*>(label)) {
      out << capped->fullText();
    } else {
      out << label->text();
    }
  }
  return out;
}

// ---- Queued messages ----

QueuedGhostsRow::QueuedGhostsRow(QueuedGhostActions actions, TranscriptCardHost host, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)), host_(std::move(host)), layout_(new QVBoxLayout(this)) {
  setObjectName("queued-ghosts");
  layout_->setContentsMargins(Metrics::noMargins);
  layout_->setSpacing(Metrics::tight);
  hide();
}

// Looks up by entry identity, not by message id. The pointer is good only until the next rebuild
// in setQueue(), and an unknown identity gives null.
QWidget* QueuedGhostsRow::entryView(const std::string& identity) const {
  for (const auto& [id, view] : views_) {
    if (id == identity) return view;
  }
  return nullptr;
}

QMenu* QueuedGhostsRow::makeQueueMenu(const QueuedEntry& entry, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName("queued-ghost-items");
  // Copied so that the handlers do not refer to the entry, which may be replaced while the menu
  // exists. With the row as context object, the connections end when the row is destroyed.
  const std::string id = entry.ghost.id;
  if (entry.offersSendNow) {
    QAction* send = menu->addAction(Icons::icon("arrow.up"), tr("Send Now"), this, [this, id] {
      if (actions_.sendNow) actions_.sendNow(id);
    });
    send->setObjectName("send-queued-now");
    send->setToolTip(tr("Stops the current response and sends this now"));
    // The item stays visible but disabled while this message is already being sent, so it cannot
    // be triggered twice.
    send->setEnabled(!entry.isSendingNow);
  }
  QAction* cancel = menu->addAction(Icons::icon("xmark"), tr("Cancel"), this, [this, id] {
    if (actions_.cancel) actions_.cancel(id);
  });
  cancel->setObjectName("cancel-queued");
  return menu;
}

// Gives one of three forms inside the same menu host: a notice line, a line for a message with a
// source, or the user's own bubble. The notice test comes first, so a notice that also has a
// source is still drawn as a notice.
QWidget* QueuedGhostsRow::makeBubble(const QueuedEntry& entry) {
  const QueuedGhostMessage& ghost = entry.ghost;
  // The entry is captured by value because the menu is made later, when the caller's reference may
  // be gone.
  auto* host = new MenuHost([this, entry](QWidget* parent) { return makeQueueMenu(entry, parent); }, this);
  host->setObjectName("queued-ghost");
  host->setAccessibleName(QString::fromStdString(queuedAccessibilityLabel(ghost)));
  auto* row = new QHBoxLayout(host);
  row->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
  row->setSpacing(Metrics::small);
  const std::string id = ghost.id;
  if (ghost.isNotice) {
    row->addWidget(new QueuedNoticeLine(ghost.text, ghost.noticeTitle,
                                        [this, id] {
                                          if (actions_.cancel) actions_.cancel(id);
                                        },
                                        host),
                   1);
    return host;
  }
  if (ghost.source) {
    TranscriptLineContext context;
    context.caches = host_.markdown;
    row->addWidget(new ConversationMessageLine("queued-" + id, ghost.text, *ghost.source, true, context, host), 1);
    return host;
  }
  // The user's own text, on the trailing side, with the clock menu just before it.
  row->addStretch(1);
  auto* menuButton = new QToolButton(host);
  menuButton->setObjectName("queued-ghost-menu");
  menuButton->setAccessibleName(tr("Queued"));
  menuButton->setToolTip(tr("Queued \u2014 sends when Drevan is done"));
  menuButton->setAutoRaise(true);
  menuButton->setFixedSize(22, 22);
  // Opens the menu on press, as the button has no action of its own. The style sheet below hides
  // the small arrow Qt would draw for it.
  menuButton->setPopupMode(QToolButton::InstantPopup);
  menuButton->setStyleSheet("QToolButton::menu-indicator { image: none; width: 0px; }");
  menuButton->setIcon(Icons::icon(entry.isSendingNow ? "arrow.up.circle" : "clock",
                                  color(ColorRole::secondaryText, this)));
  // This menu belongs to the button and is reused for as long as the button lives, unlike the
  // context menu, which is made anew each time.
  menuButton->setMenu(makeQueueMenu(entry, menuButton));
  row->addWidget(menuButton, 0, Qt::AlignVCenter);
  // The bubble of the user's own text, as wide as a user's chat bubble at most.
  auto* bubble = new UserTextBubble(ghost.text, host);
  bubble->setObjectName("queued-ghost-bubble");
  bubble->setMaximumWidth(ChatBubbleRules::kUserMaxWidth);
  row->addWidget(bubble, 0);
  // Replaces the margins set at the top for this form only; the other two have returned by now.
  row->setContentsMargins(0, 2, 0, 22);
  return host;
}

void QueuedGhostsRow::setQueue(const std::vector<QueuedGhostMessage>& ghosts,
                               const std::optional<std::string>& sendingNowID) {
  if (host_.counters) host_.counters->bump("QueuedGhostsRow");
  auto next = queuedEntries(ghosts, sendingNowID);
  // An equal queue keeps its widgets, and with them an open menu or a text selection. The second
  // test also requires that views exist exactly when entries do.
  if (next == entries_ && !views_.empty() == !entries_.empty()) return;
  entries_ = std::move(next);
  // The views go before their pointers are dropped from views_, and no old view is reused: a
  // change to one entry remakes all of them.
  clearLayout(layout_);
  views_.clear();
  for (const auto& entry : entries_) {
    QWidget* view = nullptr;
    const std::string id = entry.ghost.id;
    if (entry.kind == QueuedEntry::Kind::transcriptionCard) {
      // Dereferenced without a test, so an entry of this kind must carry a transcription.
      view = new QueuedTranscriptionCard(
          *entry.ghost.transcription,
          [this, id] {
            if (actions_.cancel) actions_.cancel(id);
          },
          [this, id] {
            if (actions_.retry) actions_.retry(id);
          },
          this);
    } else {
      view = makeBubble(entry);
    }
    // Puts the identity on the widget itself, so it can be read from there as well as through
    // entryView().
    view->setProperty("identity", QString::fromStdString(entry.identity));
    layout_->addWidget(view);
    views_.emplace_back(entry.identity, view);
  }
  setVisible(!entries_.empty());
}

// ---- Binding to the conversation model ----

QueuedGhostActions queuedGhostActions(std::weak_ptr<ChannelViewModel> model) {
  // The functions hold the model weakly: a row that outlives its conversation does not keep it
  // alive, and a click after that does nothing. Results of the calls are dropped on purpose.
  QueuedGhostActions actions;
  // Each starts the model's own task; the row does not wait for it.
  actions.sendNow = [model](const std::string& id) {
    if (auto m = model.lock()) (void)m->sendQueuedNow(id);
  };
  actions.cancel = [model](const std::string& id) {
    if (auto m = model.lock()) (void)m->cancelQueuedMessage(id);
  };
  actions.retry = [model](const std::string& id) {
    if (auto m = model.lock()) (void)m->retryQueued(id);
  };
  return actions;
}

// Either row may be null and is then left unbound. The rows are captured as plain pointers, so
// each has to exist whenever its function runs.
void bindFooterRows(std::shared_ptr<ChannelViewModel> model, StreamingPreviewRow* preview, QueuedGhostsRow* queue) {
  std::weak_ptr<ChannelViewModel> weak = model;
  if (preview) {
    // The row draws nothing of its own (its text's pieces ask for their own paint), so a render does not repaint
    // all of it: a growing reply would paint every paragraph above its tail again on each update.
    platform::observeRendering(static_cast<QObject*>(preview), [weak, preview] {
      // Once the model is gone the row keeps what it last showed.
      const auto m = weak.lock();
      if (!m) return;
      // All inputs are read afresh on each run and passed on together, so setInputs() judges one
      // consistent set rather than single changes.
      StreamingPreviewInputs inputs;
      inputs.isWorking = m->stream().isWorking().get();
      inputs.previewAwaitsCommit = m->stream().previewAwaitsCommit.get();
      inputs.text = m->stream().streamingRenderText.get();
      inputs.cacheKey = m->stream().streamingRenderKey.get();
      inputs.briefMessageUserView = m->transcript().effectiveMessageUserViewMode() == MessageUserViewMode::brief;
      preview->setInputs(inputs);
    });
  }
  if (queue) {
    platform::observeRendering(queue, [weak, queue] {
      const auto m = weak.lock();
      if (!m) return;
      // The list and the id being sent are read in the same run, since the entries are derived
      // from both.
      queue->setQueue(m->delivery().queuedGhosts().get(), m->delivery().sendingQueuedNowID.get());
    });
  }
}

}  // namespace orvek

#include "moc_QueuedMessageRows.cpp"
