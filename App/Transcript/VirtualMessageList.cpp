/*
 * Joins a conversation's model to the virtual transcript list, its header and footer, the
 * scroll-to-bottom button and the sheets. Observers set up in the constructor read the model and
 * push rows, header fields and status into the views; sends and requests from the table of
 * contents become scroll commands. Showing the widget registers its key handler and starts the
 * model's observing, and hiding it undoes both. The scroll position goes back to the model through
 * callbacks that hold it weakly.
 */
#include "App/Transcript/VirtualMessageList.h"

#include <QtWidgets/QGridLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Conversation/ChannelScreenRules.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/KeyboardFocus.h"
#include "App/Look/Metrics.h"
#include "App/Networking/ReevalCounters.h"
#include "App/Transcript/PlainTranscriptRows.h"
#include "App/Transcript/ToolDetailSheet.h"
#include "App/Transcript/TranscriptKeys.h"
#include "App/Transcript/TranscriptRowHosts.h"
#include "App/Transcript/TranscriptSheets.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

VirtualMessageList::VirtualMessageList(std::shared_ptr<ChannelViewModel> model, VirtualTranscriptServices services,
                                       TranscriptKeys* keys, std::shared_ptr<const ToolCallEnvironment> toolDetails,
                                       std::optional<TranscriptRowContent> content, QWidget* parent,
                                       TranscriptFooterRows footerRows)
    : QWidget(parent),
      model_(std::move(model)),
      toolDetails_(std::move(toolDetails)),
      keys_(keys),
      counters_(services.counters) {
  setObjectName(QStringLiteral("message-list"));
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(Metrics::noMargins);

  // The header names the conversation; the footer stacks the live rows (the agent's status among them) and leaves
  // 8 points under the last row.
  header_ = new ConversationHeaderView;
  auto* footer = new QWidget;
  footer->setObjectName(QStringLiteral("transcript-footer"));
  // Draws nothing and stacks its rows from the top: a growing reply grows it at the bottom, and only what it adds
  // there is painted (see TranscriptRowHost).
  footer->setAttribute(Qt::WA_StaticContents);
  auto* footerStack = new QVBoxLayout(footer);
  footerStack->setContentsMargins(Metrics::none, Metrics::none, Metrics::none, Metrics::compact);
  footerStack->setSpacing(Metrics::none);
  // Created without a parent; the footer view takes it into its stack, while the pointer is kept
  // for the status observer below.
  statusRow_ = new AgentStatusRowView(runningToolClassifier(toolCalls_), {});
  footerStack->addWidget(new TranscriptFooterView(footerRows.pendingFirstMessage, footerRows.pendingSends,
                                                  footerRows.streamingPreview,
                                                  statusRow_, footerRows.queuedGhosts, footer));
  auto* header = header_;

  TranscriptPlaceStore place;
  // The list keeps these callbacks, so they hold the model weakly: they must not extend its life,
  // and once it is gone they restore and save nothing.
  std::weak_ptr<ChannelViewModel> weakModel = model_;
  place.saved = [weakModel]() -> std::optional<TranscriptPlaceStore::Saved> {
    const auto model = weakModel.lock();
    if (!model) return std::nullopt;
    const auto anchor = model->selection().scrollAnchorForCurrentConversation();
    if (!anchor) return std::nullopt;
    return TranscriptPlaceStore::Saved{anchor->messageID, anchor->pinnedToBottom};
  };
  place.save = [weakModel](const std::optional<std::string>& row, bool pinned) {
    if (const auto model = weakModel.lock()) model->saveScrollAnchor(row, pinned);
  };
  // Without row content from the caller, the plain rows are used.
  list_ = new VirtualTranscriptList(services, std::move(place), content ? std::move(*content) : plainTranscriptRowContent(),
                                    header, footer, this);
  layout->addWidget(list_, 0, 0);
  // The rows are read and scrolled with the keys, not walked with Tab: their buttons take focus by click only.
  list_->setProperty(KeyboardFocus::kOutsideTabWalk, true);
  // Rows reach this list's presenter; it presents their sheets.
  TranscriptSheets::install(list_, sheets_,
                            toolDetails_ ? ToolDetailSheets::factory(list_, *toolDetails_)
                                         : TranscriptSheets::ToolDetailSheetFactory());

  bottomButton_ = new QToolButton(this);
  bottomButton_->setObjectName(QStringLiteral("message-scroll-to-bottom"));
  bottomButton_->setAccessibleName(tr("Scroll to bottom"));
  bottomButton_->setToolTip(tr("Scroll to bottom"));
  bottomButton_->setIconSize(QSize(20, 20));
  bottomButton_->setFixedSize(44, 44);
  bottomButton_->setAutoRaise(true);
  styleBottomButton();
  auto* corner = new QWidget(this);
  corner->setAttribute(Qt::WA_TransparentForMouseEvents, false);
  auto* cornerLayout = new QGridLayout(corner);
  cornerLayout->setContentsMargins(Metrics::none, Metrics::none, Metrics::sheet, Metrics::compact);
  cornerLayout->addWidget(bottomButton_, 0, 0, Qt::AlignRight | Qt::AlignBottom);
  // Placed in the same grid cell as the list and created after it, so it lies on top; the
  // alignment keeps it to the bottom right corner instead of covering the rows.
  layout->addWidget(corner, 0, 0, Qt::AlignRight | Qt::AlignBottom);
  connect(bottomButton_, &QToolButton::clicked, this, [this] { list_->state().scrollToBottom(); });

  platform::observeRendering(this, [this] { feed(); });
  // The whole corner is hidden at the bottom, not just the button, so its margins do not lie over
  // the rows either.
  platform::observeRendering(corner, [this, corner] { corner->setVisible(!list_->state().isAtBottom.get()); });
  platform::observeRendering(header_, [this] {
    ConversationHeaderFields fields;
    fields.slug = model_->selection().conversationSlug.get();
    // The name is read as a plain value, unlike the fields read with get, so it is refreshed when
    // one of those changes.
    fields.vmName = model_->selection().vmName;
    fields.modelID = model_->settings().activeModel.get();
    fields.availableModels = model_->settings().availableModels.get();
    fields.thinkingLevel = model_->settings().activeThinkingLevel.get();
    header_->setFields(fields);
  });
  // The generation is read only to depend on it: new rows can change which tool is running or was
  // used last, so the status is worked out again with them.
  platform::observeRendering(statusRow_, [this] {
    (void)model_->transcript().rowsGeneration.get();
    AgentStatus::Inputs inputs;
    // A sent message on its way is shown with its own status until the transcript has it.
    inputs.hasPendingFirstMessage =
        model_->composer().pendingFirstMessage.get().has_value() || !model_->delivery().pendingSends.get().empty();
    inputs.isWorking = model_->stream().isWorking().get();
    inputs.isCancelling = model_->delivery().isCancelling.get();
    inputs.messageUserEnabled = model_->transcript().messageUserEnabled.get();
    inputs.hasOpenWorkBlock = model_->transcript().hasOpenWorkBlock.get();
    inputs.runningToolMessage = model_->runningToolUse();
    inputs.recentToolMessage = model_->recentToolUse();
    statusRow_->setShownState(AgentStatus::shownState(inputs));
  });
  // Sending: scroll to the end on every send, then follow the own message's row once it exists.
  platform::observeRendering(this, [this] {
    const std::int64_t tick = model_->delivery().sendTick.get();
    // The first run only records the tick, so opening a conversation does not count as a send.
    // With 4 recorded, a later run that reads 5 scrolls and one that reads 4 again does not.
    if (lastSendTick_ && *lastSendTick_ != tick) list_->state().scrollToBottom();
    lastSendTick_ = tick;
  });
  // A request may exist before its row does. While the row id is missing nothing happens; when it
  // becomes, say, "m7", the list follows once and the request is cleared. The run after clearing
  // sees no row and only resets the remembered id, so a later request for the same row counts as
  // new.
  platform::observeRendering(this, [this] {
    const auto request = model_->delivery().ownSendScrollRequest.get();
    const std::optional<std::string> row = request ? request->rowID : std::nullopt;
    const bool changed = row != lastOwnSendRow_;
    lastOwnSendRow_ = row;
    if (!changed || !row || !request) return;
    const std::int64_t tick = request->tick;
    list_->state().followIfTailing();
    // Read again after the scroll, because a newer request may have taken its place; only the one
    // with the tick handled here is cleared. Using peek adds no dependency to this observer.
    const auto current = model_->delivery().ownSendScrollRequest.peek();
    if (current && current->tick == tick) model_->delivery().ownSendScrollRequest.set(std::nullopt);
  });
}

VirtualMessageList::~VirtualMessageList() {
  // The registered handler captures this widget and uses its list, so it is removed before the
  // list is deleted.
  if (keys_) keys_->unregister(model_.get(), keysToken_);
  // The list watches the presenter: it goes first.
  delete list_;
  // Balances the start made in showEvent when the widget is destroyed without having been hidden.
  if (observing_) model_->stopObserving();
}

void VirtualMessageList::styleBottomButton() {
  // A raised disc that stands out from the rows in either scheme; its symbol is drawn in the scheme's text colour.
  bottomButton_->setIcon(Icons::icon("chevron.down", color(ColorRole::primaryText, this)));
  // The radius of 22 is half the button's fixed side of 44, which makes it a circle; change the
  // two together.
  bottomButton_->setStyleSheet(QStringLiteral("QToolButton { border-radius: 22px; background: %1; border: 1px solid %2; }")
                                   .arg(cssColor(color(ColorRole::secondaryBackground, this)),
                                        cssColor(color(ColorRole::separator, this))));
}

void VirtualMessageList::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A style sheet keeps the colours it was made with.
  if (event->type() == QEvent::PaletteChange && bottomButton_) styleBottomButton();
}

// Runs inside an observer, so the values read with get decide when it runs again. The input points
// into the derivation instead of copying the rows, which keeps a pass cheap but requires the
// derivation to stay unchanged until applyRows has taken what it needs.
void VirtualMessageList::feed() {
  if (counters_) counters_->bump("MacVirtualMessageList");
  (void)model_->transcript().rowsGeneration.get();
  const auto conversation = model_->selection().conversationID().get();
  const TranscriptDerivation& derivation = model_->transcript().observedDerivation();
  VirtualTranscriptList::Input input;
  input.conversationID = conversation;
  input.rows = &derivation.rows();
  // The dependency on the generation was made above, so peek is enough here.
  input.rowsGeneration = model_->transcript().rowsGeneration.peek();
  // A generation number alone does not identify rows: two models may both be at 12, so the model's
  // address goes along with it.
  input.source = model_.get();
  input.toolResults = &derivation.toolResults();
  input.fingerprints = &derivation.toolResultFingerprints();
  input.facts = &derivation.facts();
  input.changes = &derivation.rowChanges();
  input.textScale = appTextScale(this);
  list_->applyRows(std::move(input));
}

void VirtualMessageList::registerKeys() {
  if (!keys_) return;
  std::weak_ptr<ChannelViewModel> weakModel = model_;
  // The scroll handler holds a raw pointer to this widget and relies on being unregistered on hide
  // and in the destructor. The second callback builds a label such as "vm1/c3", "vm1/-" without a
  // conversation, or "none" once the model is gone.
  keys_->registerHandler(
      model_.get(), keysToken_, list_, [this](TranscriptScrollCommand command) { list_->state().scroll(command); },
      [weakModel] {
        const auto model = weakModel.lock();
        if (!model) return std::string("none");
        return model->selection().vmName + "/" + model->selection().conversationID().peek().value_or("-");
      });
}

void VirtualMessageList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  registerKeys();
  // The flag pairs each start with one stop, so a repeated show does not start observing twice.
  // The view mode is synced before observing begins.
  if (!observing_) {
    observing_ = true;
    model_->syncMessageUserViewMode();
    model_->startObserving();
  }
}

void VirtualMessageList::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // A hidden list must not answer scroll keys; the next show registers it again.
  if (keys_) keys_->unregister(model_.get(), keysToken_);
  if (observing_) {
    observing_ = false;
    model_->stopObserving();
  }
}

// An empty target stands for the end of the transcript. An id that is itself an item is scrolled
// to directly; any other is looked up as a message inside a row.
void VirtualMessageList::showTocEntry(const std::string& targetID) {
  if (targetID.empty()) {
    list_->state().scrollToBottom();
    return;
  }
  if (list_->indexOf(targetID) >= 0) {
    list_->state().scrollToRow(targetID);
    return;
  }
  jumpToMessage(targetID);
}

// Finds the row that contains a message, since one row can hold a group of messages or a work
// block of several groups. If "m5" sits in the second group of the block in row "w1", the list
// scrolls to "w1". The first matching row wins, and an id found nowhere leaves the position as it
// is.
void VirtualMessageList::jumpToMessage(const std::string& messageID) {
  for (const auto& row : model_->transcript().derivation().rows()) {
    const auto holds = [&](const ChannelMessageGroup& group) {
      for (const auto& message : group.messages) {
        if (message.messageID() == messageID) return true;
      }
      return false;
    };
    bool found = false;
    if (const auto* group = row.group()) found = holds(*group);
    if (const auto* block = row.workBlock()) {
      // Once a group matches, the short-circuit skips the search of the remaining ones.
      for (const auto& group : block->groups) found = found || holds(group);
    }
    if (found) {
      list_->state().scrollToRow(row.id);
      return;
    }
  }
}

}  // namespace orvek

#include "moc_VirtualMessageList.cpp"
