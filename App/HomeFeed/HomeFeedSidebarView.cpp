/*
 * Assembles the sidebar column (header, assistants, and a stack of list and loading indicator) and
 * connects it to the feed model. Data flows down through observed render methods: each reads model
 * values with get(), which makes it run again when they change, and hands the result to the
 * header, the list or a dialog. Control flows back up through callbacks that call the model, which
 * changes the values and so causes the next render. The view itself keeps what must outlive a
 * single card or render: loaded card bodies, expansions, and the current alert, voice screen,
 * rename field and context menu. Reads inside paint callbacks use peek(), leaving the subscribing
 * to the observers.
 */
#include "App/HomeFeed/HomeFeedSidebarView.h"

#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QVBoxLayout>

#include <string_view>
#include <unordered_set>
#include <vector>

#include "App/HomeFeed/ExpandedConversationRow.h"
#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/HomeFeedAccountMenu.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedRoutingState.h"
#include "App/HomeFeed/HomeFeedSidebarAlerts.h"
#include "App/HomeFeed/HomeFeedSidebarAssistants.h"
#include "App/HomeFeed/HomeFeedSidebarHeader.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/HomeFeed/HomeFeedSidebarRowActions.h"
#include "App/HomeFeed/HomeFeedSidebarRowWidgets.h"
#include "App/HomeFeed/HomeFeedSidebarState.h"
#include "App/HomeFeed/HomeFeedStatusRows.h"
#include "App/HomeFeed/FeedMenusForRows.h"
#include "App/LiveCall/LiveCallViewState.h"
#include "App/Look/Metrics.h"
#include "App/Services/AppServices.h"
#include "App/VoiceMode/VoiceModeView.h"
#include "App/SignIn/AuthManager.h"
#include "Platform/Cancellation.h"
#include "Platform/StartupReport.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

// Builds the widgets first, then fills in the list's callbacks, and registers the render observers
// last. The list's factories for cards and control rows are therefore in place before renderList
// hands it content.
HomeFeedSidebarView::HomeFeedSidebarView(HomeFeedModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("home-sidebar"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);
  header_ = new HomeFeedSidebarHeader(this);
  column->addWidget(header_);
  assistants_ = new HomeFeedSidebarAssistants(model_, this);
  column->addWidget(assistants_);

  auto* body = new QWidget(this);
  stack_ = new QStackedLayout(body);
  list_ = new HomeFeedSidebarListView(model_.platform().scheduler(), body);
  // The order of the two additions matters: the list is page 0 and the loading box page 1, and
  // renderList and showsLoadingPlaceholder use those numbers directly.
  stack_->addWidget(list_);
  auto* loadingBox = new QWidget(body);
  auto* loadingLayout = new QVBoxLayout(loadingBox);
  loading_ = new QProgressBar(loadingBox);
  loading_->setObjectName(QStringLiteral("home-sidebar-loading"));
  loading_->setRange(0, 0);
  loading_->setTextVisible(false);
  loading_->setFixedSize(120, 6);
  loadingLayout->addStretch();
  loadingLayout->addWidget(loading_, 0, Qt::AlignHCenter);
  loadingLayout->addStretch();
  stack_->addWidget(loadingBox);
  column->addWidget(body, 1);

  // Without app services or a call controller the two call hooks of the delegate are not set here.
  if (const AppServices* app = model_.appServices(); app && app->voice.liveCall) {
    // The rows' call badges follow the app's one call.
    LiveCallController* call = app->voice.liveCall.get();
    list_->delegate().chatOnCall = [call](const std::string& vm, const std::string& id) {
      return liveChatBadgeShown(call, vm, id);
    };
    list_->delegate().vmOnCall = [call](const std::string& vm) { return liveVMBadgeShown(call, vm); };
    platform::observeRendering(list_, [this, call] {
      (void)call->phase.get();
      (void)call->target.get();
      // Layouts remembered for the previous call state are dropped before the repaint is
      // requested, so the next paint does not reuse them.
      list_->delegate().forgetRowLayouts();
      list_->viewport()->update();
    });
  }
  rowActions_ = new HomeFeedSidebarRowActions(model_, list_);
  list_->makeRowWidget = [this](const SidebarRow& row) { return makeRowWidget(row); };
  list_->makeCardWidget = [this](const SidebarRow& row, QWidget* reuse) { return makeCard(row, reuse); };
  list_->cardEmojiLook = [](QWidget* holder) -> std::optional<EmojiImages::Look> {
    // The search stops at direct children because makeCard puts the card directly in its holder. A
    // holder without a card yields no look.
    if (const auto* card = holder->findChild<ExpandedConversationRow*>(QString(), Qt::FindDirectChildrenOnly)) {
      return card->vmEmojiLook();
    }
    return std::nullopt;
  };
  list_->onActivate = [this](const SidebarRow& row, const RecentFeedItem* item, Qt::KeyboardModifiers modifiers) {
    activate(row, item, modifiers);
  };
  // A double click renames the conversation in place.
  list_->onConversationDoubleClick = [this](const RecentConversation& conv) { model_.beginRename(conv); };
  list_->delegate().isCurrent = [this](const SidebarRow& row, const RecentFeedItem* item) {
    // Called for rows as they are drawn, so it peeks instead of subscribing. Both the VM and the
    // conversation must match: with conversation c1 open on VM dev, the row of c1 is current, but
    // the row of dev itself has no conversation and is not.
    const auto& opened = model_.routing().openedVMBox.value.peek();
    if (!opened) return false;
    std::string vm = row.vmName;
    std::optional<std::string> conversation;
    if (item) {
      vm = sidebarItemVMName(*item);
      if (const auto* c = item->asConversation()) conversation = c->conversationID;
    } else if (row.conversation) {
      vm = row.conversation->vmName;
      conversation = row.conversation->conversationID;
    }
    return opened->vmName == vm && opened->conversationID == conversation;
  };
  list_->onUnfetchedVMRowsShown = [this](const std::vector<std::string>& vmNames) { model_.noteShownVMRows(vmNames); };
  list_->onRowControl = [this](const SidebarRow& row, FeedRowHit hit) {
    if (row.kind == SidebarRow::Kind::archivedConversation && row.conversation) {
      model_.runArchivedRowHit(*row.conversation, hit);
    } else if (const auto& items = list_->listModel().content().items();
               row.kind == SidebarRow::Kind::feedItem && row.itemIndex >= 0 &&
               static_cast<std::size_t>(row.itemIndex) < items.size()) {
      // A copy: acting may replace the list.
      model_.runRowHit(RecentFeedItem(items[static_cast<std::size_t>(row.itemIndex)]), hit);
    }
  };
  // The VM rows' controls show the feed's refreshes of their conversations, and a VM being deleted shows so.
  list_->delegate().vmRowStatusOf = [this](const std::string& vmName) {
    // These peeks do not subscribe; the observer registered just below reads the same three values
    // and asks for the repaint when one changes.
    HomeFeedSidebarDelegate::VMRowStatus status;
    status.deleting = model_.actions().deletingVMNames.peek().contains(vmName);
    status.refreshing = model_.actions().refreshingVMNames.peek().contains(vmName);
    const auto& errors = model_.actions().vmRefreshError.peek();
    if (auto it = errors.find(vmName); it != errors.end()) status.error = it->second;
    return status;
  };
  platform::observeRendering(static_cast<QObject*>(list_), [this] {
    (void)model_.actions().deletingVMNames.get();
    (void)model_.actions().refreshingVMNames.get();
    (void)model_.actions().vmRefreshError.get();
    // A repaint is enough here, since the delegate asks vmRowStatusOf again for the status.
    list_->viewport()->update();
  });
  list_->onContextMenu = [this](const SidebarRow& row, const RecentFeedItem* item, QPoint globalPos) {
    showRowContextMenu(row, item, globalPos);
  };
  list_->delegate().accountLabelOf = [this](const std::string& vmName) {
    return model_.archivedRowAccountLabel(vmName);
  };
  if (!model_.actions().presentAccountPicker) {
    model_.actions().presentAccountPicker = [this](std::vector<MenuNode> rows) { popUpMenuAtCursor(rows, this); };
  }

  // The parts are observed separately, so a change to an alert or a rename does not run the list's
  // render as well.
  platform::observeRendering(header_, [this] { renderHeader(); });
  // The list's rows are in the window's next picture once the feed that brings them is in, even when that picture
  // comes before the render's turn.
  platform::observeRenderingAheadOfPaint(list_, [this] { renderList(); });
  platform::observeRendering(this, [this] { renderAlerts(); });
  platform::observeRendering(static_cast<QObject*>(this), [this] { renderVoiceScreen(); });
  platform::observeRendering(static_cast<QObject*>(list_), [this] { renderRenameField(); });
}

// Brings the inline title editor in line with the model's rename. An edit of the same conversation
// whose field still exists returns early, which keeps the text typed so far. Otherwise the old
// field is silenced and a new one is made, or none when no rename is under way.
void HomeFeedSidebarView::renderRenameField() {
  const auto& renaming = model_.actions().renamingConversation.get();
  if (renaming && renameField_ && list_->delegate().titleEditingID == renaming->conversationID) return;
  if (renameField_) {
    // This edit already ended (or another began): the old field leaving commits and cancels nothing.
    renameField_->onCommit = nullptr;
    renameField_->onCancel = nullptr;
  }
  renameField_ = renaming ? makeInlineRenameField(model_, *renaming, list_->viewport()) : nullptr;
  // A null field with an empty id tells the list that no title is being edited.
  list_->setTitleEditor(renameField_, renaming ? renaming->conversationID : std::string());
}

// Opens a voice dialog when the model has values for one and removes it when they are gone. While
// a dialog is up, changed values do not rebuild it.
void HomeFeedSidebarView::renderVoiceScreen() {
  const auto values = model_.voiceScreen();
  if (!values) {
    if (voiceScreen_) {
      // The member is cleared and this view disconnected before the dialog goes, so its finished
      // signal no longer reaches dismissVoiceScreen. Deletion is deferred because this can run as
      // a result of the dialog's own signal, with its code still on the call stack.
      QPointer<QDialog> old = voiceScreen_;
      voiceScreen_ = nullptr;
      old->disconnect(this);
      old->deleteLater();
    }
    return;
  }
  if (voiceScreen_) return;
  QDialog* screen = nullptr;
  const auto* app = model_.appServices();
  // The voice mode view needs an available account, its context and the app's voice mode. If any
  // of these is absent, the simpler screen is built from the same values instead.
  if (!values->accountUnavailable && values->context && app && app->voice.voiceMode) {
    VoiceContext context;
    context.userEmail = values->userEmail;
    context.vms = values->vms;
    context.recentVMNames = values->recentVMNames;
    context.api = values->context->api.get();
    context.syncEngine = values->context->syncEngine.get();
    // The context above holds bare pointers to the account's api and sync engine. This copy of the
    // account context goes to the dialog as their owner, so they do not depend on the local
    // values, which end with this call.
    auto owner = std::make_shared<HomeAccountContext>(*values->context);
    screen = new VoiceModeView(*app->voice.voiceMode,
                               model_.actions().voiceProvider.get().value_or(VoiceProviderKind::openai),
                               std::move(context), std::move(owner), this);
  } else {
    screen = new HomeFeedVoiceScreen(*values, this);
  }
  screen->setAttribute(Qt::WA_DeleteOnClose);
  screen->setWindowModality(Qt::WindowModal);
  HomeFeedModel* m = &model_;
  // The finished signal comes however the dialog is closed, so the model learns that the screen is
  // gone even when no button of it was used.
  connect(screen, &QDialog::finished, this, [m] { m->dismissVoiceScreen(); });
  voiceScreen_ = screen;
  // Unlike exec(), open() returns at once, so the render does not sit in a nested event loop.
  if (isVisible()) screen->open();
}

void HomeFeedSidebarView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  // Fills the whole sidebar with the rows' background, so gaps between the child widgets match the
  // list.
  painter.fillRect(rect(), FeedRowPainter::rowBackground(palette()));
}

bool HomeFeedSidebarView::showsLoadingPlaceholder() const { return stack_->currentIndex() == 1; }

// Collects the header's values and actions afresh on each run. The model calls that read observed
// values, like the direct get() calls, decide when it runs again.
void HomeFeedSidebarView::renderHeader() {
  SidebarHeaderValues values;
  values.conversationsMode = model_.isConversationsMode();
  values.searchVisible = model_.isSearchVisible();
  values.chips = model_.searchChips();
  values.prompt = model_.searchPrompt();
  values.focusRequest = model_.sidebar().searchFocusRequest.get();
  values.filterActive = model_.isAnyFilterActive();
  SidebarHeaderActions actions;
  HomeFeedModel* m = &model_;
  actions.text = Binding<std::string>{[m] { return m->sidebar().searchQuery.peek(); },
                                      [m](std::string text) { m->setSearchQuery(std::move(text)); }};
  actions.focusChanged = [m](bool focused) { m->searchFieldFocusChanged(focused); };
  actions.onEscape = [m] { m->clearSearch(); };
  actions.onSubmit = [m] { m->commitVMFilterWords(); };
  // The list pointer is captured on its own, so this action does not need the sidebar view.
  actions.onDown = [list = list_] { list->enterFromAbove(); };
  actions.toggleSearch = [m] { m->toggleSearch(); };
  actions.removeChip = [m](const SearchChip& chip) { m->removeSearchChip(chip); };
  actions.describeFilterMenu = [m] { return m->filterMenu(); };
  // The text is read through the binding; observe it so outside changes reach the field.
  (void)model_.sidebar().searchQuery.get();
  header_->update(values, std::move(actions));
}

// Chooses between the placeholder and the list, then renews the content and trims what is kept for
// cards. The steps depend on order: card bodies are collected before the new content can reuse or
// remove their cards, and the trimming reads the rows of the new content.
void HomeFeedSidebarView::renderList() {
  // Both conditions are needed: a reload with rows already present keeps showing them. When this
  // returns early both values have been read, so a change to either one runs the render again.
  const bool placeholder = model_.loading().isLoading.get() && model_.loading().feed.get().empty();
  stack_->setCurrentIndex(placeholder ? 1 : 0);
  if (placeholder) return;
  // The list's archived loads follow their VM names while the list shows.
  model_.followArchivedLoadKeys();
  // Cards stand in holders on the list's viewport (live or spare): a look one level down finds them without walking
  // every control of every card.
  for (QObject* child : list_->viewport()->children()) {
    if (const auto* holder = qobject_cast<QWidget*>(child)) {
      if (const auto* card = holder->findChild<ExpandedConversationRow*>(QString(), Qt::FindDirectChildrenOnly)) {
        keepCardBody(card);
      }
    }
  }
  // While the flag is set, the cards that makeCard builds during setContent share one set of row
  // inputs instead of asking the model for it per card. The set is dropped right after, so a later
  // card does not get inputs from an earlier render.
  sharingCardInputs_ = true;
  list_->setContent(model_.sidebarList());
  sharingCardInputs_ = false;
  sharedCardInputs_.reset();
  // A feed loaded with nothing to list is the window's content too (the list paints its rows when it has some).
  if (list_->listModel().content().items().empty()) platform::noteFirstContentPainted();
  // Only the bodies and expansions of conversations still shown as cards are kept. The few kept ones are looked up
  // by the rows, rather than every row's conversation collected (a long feed has thousands).
  if (cardBodies_.empty() && expandedCards_.empty()) return;
  // The views point into the keys of the two containers, so neither container may change until the
  // decisions below are made.
  std::unordered_set<std::string_view> kept;
  for (const auto& entry : cardBodies_) kept.insert(entry.first);
  for (const auto& id : expandedCards_) kept.insert(id);
  std::unordered_set<std::string_view> shown;
  const auto& content = list_->listModel().content();
  for (const auto& row : content.rows) {
    // A conversation that is still listed but no longer as an expanded card counts as not shown,
    // and so loses its kept body and expansion.
    if (row.kind != SidebarRow::Kind::feedItem || !row.expandedCard || row.itemIndex < 0) continue;
    if (const auto* conv = content.items()[static_cast<std::size_t>(row.itemIndex)].asConversation()) {
      if (auto it = kept.find(conv->conversationID); it != kept.end()) shown.insert(*it);
    }
  }
  // The views in `shown` name the kept entries themselves: decide for all before erasing any.
  std::vector<std::string> gone;
  // With bodies for a and b, expansions for b and c, and only b shown, the list becomes a and c.
  // It holds copies of the ids, since erasing an entry destroys the key that a view would point
  // to.
  for (const auto& entry : cardBodies_) {
    if (!shown.contains(entry.first)) gone.push_back(entry.first);
  }
  for (const auto& id : expandedCards_) {
    if (!shown.contains(id)) gone.push_back(id);
  }
  // An id kept in both containers can be listed twice; the second erase then finds nothing and
  // does no harm.
  for (const auto& id : gone) {
    cardBodies_.erase(id);
    expandedCards_.erase(id);
  }
}

// Accepts a card, a holder with a card somewhere inside, or null. A body is stored only together
// with its key, and it replaces the one stored earlier for that conversation; a card that has not
// finished loading leaves the stored one alone.
void HomeFeedSidebarView::keepCardBody(const QWidget* widget) {
  const auto* card = qobject_cast<const ExpandedConversationRow*>(widget);
  if (!card && widget) card = widget->findChild<const ExpandedConversationRow*>();
  if (!card) return;
  const auto key = card->bodyKey();
  if (const auto& body = card->preparedBody(); body && key) {
    cardBodies_.insert_or_assign(card->conversation().conversationID, KeptBody{*body, *key});
  }
}

// Builds the card for a feed row, or refits the one in the given holder, and returns the holder.
// The result is null when the row's index is out of range or its item is not a conversation.
QWidget* HomeFeedSidebarView::makeCard(const SidebarRow& row, QWidget* reuse) {
  const RecentFeedItem* item = row.itemIndex >= 0 && static_cast<std::size_t>(row.itemIndex) <
                                                         list_->listModel().content().items().size()
                                   ? &list_->listModel().content().items()[static_cast<std::size_t>(row.itemIndex)]
                                   : nullptr;
  const RecentConversation* conv = item ? item->asConversation() : nullptr;
  if (!conv) return nullptr;
  HomeFeedModel* m = &model_;
  // The callbacks below hold a bare model pointer, so they first check this reference to the
  // model's task scope and do nothing once it has ended.
  const auto scope = model_.tasks().ref();
  const HomeAccountContext account = model_.accountContext(conv->vmName);
  const AppServices* app = model_.appServices();
  ExpandedConversationRow::Inputs in;
  // The card gets its own copy, because the list's items can be replaced while the card lives.
  in.conv = *conv;
  in.fixedHeight = row.cardFixedHeight;
  in.engine = account.syncEngine;
  in.api = account.api;
  in.caches = model_.markdownCaches();
  in.contextNotes = app ? app->web.appContextNotes : nullptr;
  in.liveCall = app ? app->voice.liveCall.get() : nullptr;
  in.accountLabel = model_.accountLabel(account);
  in.clock = &model_.platform().scheduler();
  // Holds the inputs for a card built outside renderList. It is declared out here so that the
  // reference taken below stays valid to the end of the function.
  std::optional<FeedRowListInputs> ownInputs;
  if (sharingCardInputs_ && !sharedCardInputs_) sharedCardInputs_ = model_.rowListInputs({});
  const FeedRowListInputs& inputs = sharingCardInputs_ ? *sharedCardInputs_ : ownInputs.emplace(model_.rowListInputs({}));
  // The lookup can be empty, in which case the card keeps its default connection state.
  if (inputs.connectionState) in.connectionState = inputs.connectionState(conv->vmName);
  in.openID = HomeFeedSidebarListModel::objectNameOf(row, item).toStdString();
  // Asks the model each time (it reads what shows now), while the model lives.
  in.isShowingOnScreen = [scope, showing = inputs.isShowingOnScreen](const RecentConversation& c) {
    return scope.isActive() && showing && showing(c);
  };
  const RecentFeedItem shown = *item;
  // The card's controls act as the painted row's do; each runs on a copy, since acting may replace the list.
  auto hit = [m, scope, shown](FeedRowHit what) {
    return [m, scope, shown, what] {
      if (scope.isActive()) m->runRowHit(shown, what);
    };
  };
  in.onOpen = [m, scope, shown] {
    if (scope.isActive()) m->handleSidebarClick(shown, QApplication::keyboardModifiers());
  };
  in.onArchive = hit(FeedRowHit::archive);
  // The pin and tag callbacks stay unset when the conversation does not offer those actions, or
  // offers no row actions at all.
  if (const auto actions = conversationRowActions(*conv, false)) {
    if (actions->hasTogglePin) in.onTogglePin = hit(FeedRowHit::togglePin);
    if (actions->hasEditTags) in.onEditTags = hit(FeedRowHit::editTags);
  }
  // A sent reply changes the conversation: the feed loads again.
  in.onReplied = [m, scope] {
    if (scope.isActive()) m->tasks().start([m]() -> QCoro::Task<void> { co_await m->reload(); });
  };
  const std::string id = conv->conversationID;
  // The expansion is remembered by conversation id in the view, so it survives the card being
  // reused for another conversation or built again.
  in.expanded = expandedCards_.contains(id);
  in.onExpandedChanged = [this, id](bool expanded) {
    if (expanded) expandedCards_.insert(id);
    else expandedCards_.erase(id);
  };
  // A body this conversation's card showed before comes along, so the card neither shows "Loading…" first nor loads it
  // again.
  if (auto it = cardBodies_.find(id); it != cardBodies_.end()) in.keptBody.emplace(it->second.body, it->second.key);
  // A holder without a card in it is not reused; a new holder is made in that case.
  auto* reused = reuse ? reuse->findChild<ExpandedConversationRow*>() : nullptr;
  QWidget* holder = reused ? reuse : nullptr;
  ExpandedConversationRow* card = reused;
  if (card) {
    // The card leaves its last conversation's body with the feed before it takes this one.
    const bool sameConversation = card->conversation().conversationID == id;
    // This must come before setInputs, which gives the card its new conversation; afterwards the
    // old body could no longer be filed under the right id.
    if (!sameConversation) keepCardBody(card);
    card->setInputs(std::move(in));
    // The holder's name already carries this id, so the renaming below is not needed.
    if (sameConversation) return holder;
  } else {
    // The new holder has no parent yet; it is returned to the list, which asked for it.
    holder = new QWidget;
    auto* margins = new QVBoxLayout(holder);
    // The painted rows' own insets, so cards and rows line up.
    margins->setContentsMargins(Metrics::snug, Metrics::snug, Metrics::snug, Metrics::snug);
    margins->setSpacing(Metrics::none);
    card = new ExpandedConversationRow(std::move(in), holder);
    margins->addWidget(card);
  }
  // Also runs for a reused holder, whose name would otherwise still carry the id of its previous
  // conversation.
  holder->setObjectName(QString::fromStdString("home-card-row-" + id));
  return holder;
}

// Creates the widget for a control row and returns null for the other kinds. The widgets are made
// without a parent, and their handlers capture values rather than the row, which may be replaced
// before a click.
QWidget* HomeFeedSidebarView::makeRowWidget(const SidebarRow& row) {
  HomeFeedModel* m = &model_;
  const auto scope = model_.tasks().ref();
  auto reload = [m, scope] {
    // The scope is checked before the model pointer is used, as the pointer alone cannot tell
    // whether the model still exists.
    if (!scope.isActive()) return;
    m->tasks().start([m]() -> QCoro::Task<void> { co_await m->reload(); });
  };
  switch (row.kind) {
    case SidebarRow::Kind::state: {
      const std::string accountID = row.state->accountID;
      const auto kind = row.state->kind;
      return new HomeFeedSidebarStateView(*row.state, [m, reload, kind, accountID] {
        // One handler serves both buttons: Sign In authenticates the rejected account again, if
        // there is an auth manager, and any other state's button reloads the feed.
        if (kind == SidebarStateChoice::Kind::signedOut) {
          if (m->auth()) m->auth()->reauthenticate(accountID);
        } else {
          reload();
        }
      });
    }
    case SidebarRow::Kind::refreshError: return new HomeFeedSidebarRefreshErrorView(row.names, reload);
    case SidebarRow::Kind::suggestions:
      return new HomeFeedSidebarSuggestionsView(row.names, [m](const std::string& name) { m->chooseFilterSuggestion(name); });
    case SidebarRow::Kind::archivedToggle: {
      auto* toggle = new HomeFeedArchivedToggle(row.count, row.expanded);
      // The toggle is its own context object, so the connection ends with it.
      connect(toggle, &QAbstractButton::clicked, toggle, [m] { m->toggleArchivedSection(); });
      return toggle;
    }
    default: return nullptr;
  }
}

// Sends a click on a row to the model according to the row's kind. Kinds not named here, such as
// the control rows with their own buttons, do nothing.
void HomeFeedSidebarView::activate(const SidebarRow& row, const RecentFeedItem* item, Qt::KeyboardModifiers modifiers) {
  switch (row.kind) {
    case SidebarRow::Kind::feedItem:
      if (item) model_.handleSidebarClick(*item, modifiers);
      break;
    case SidebarRow::Kind::vmChat:
    case SidebarRow::Kind::archivedConversation:
      // These rows carry their conversation themselves instead of a feed item, so it is wrapped in
      // one and takes the same path as a feed row's click.
      if (row.conversation) model_.handleSidebarClick(RecentFeedItem::conversation(*row.conversation), modifiers);
      break;
    case SidebarRow::Kind::showMore: model_.showMoreChats(row.vmName, static_cast<int>(row.count)); break;
    case SidebarRow::Kind::creatingVM: model_.openCreatingVM(row.vmName); break;
    default: break;
  }
}

// Fills a menu according to the row's kind and pops it up, closing an earlier one first so that
// two are not open at once.
void HomeFeedSidebarView::showRowContextMenu(const SidebarRow& row, const RecentFeedItem* item, QPoint globalPos) {
  if (contextMenu_) contextMenu_->close();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("home-row-context-menu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  HomeFeedModel* m = &model_;
  if (row.kind == SidebarRow::Kind::archivedConversation && row.conversation) {
    // A copy for the handler, since the menu stays open after this call returns and the row may be
    // replaced meanwhile.
    const RecentConversation conv = *row.conversation;
    fillFeedMenu(*menu, model_.archivedRowMenu(conv),
                 [m, conv](const FeedMenuItem& chosen) { m->runArchivedRowMenuItem(conv, chosen); });
  } else if (row.kind == SidebarRow::Kind::feedItem && item) {
    fillRowContextMenu(*menu, model_, *item);
  } else if (row.kind == SidebarRow::Kind::vmChat && row.conversation) {
    fillRowContextMenu(*menu, model_, RecentFeedItem::conversation(*row.conversation));
  }
  // Rows without actions get no menu. It is deleted by hand because it was not shown, so the
  // delete-on-close attribute would not take effect.
  if (menu->actions().isEmpty()) {
    delete menu;
    return;
  }
  contextMenu_ = menu;
  // popup() returns immediately, which is why the menu lives on the heap and deletes itself when
  // closed.
  menu->popup(globalPos);
}

// Records the key together with the box, since renderAlerts compares both to tell whether the
// right alert is already up.
void HomeFeedSidebarView::present(const std::string& key, QMessageBox* box) {
  alertKey_ = key;
  alert_ = box;
}

// Shows at most one alert, for the first pending value in the order tested; a later one waits
// until those before it are cleared, which runs this again. Each pending value gives a key, and
// the alert is replaced only when the key changes or the box is gone.
void HomeFeedSidebarView::renderAlerts() {
  HomeFeedModel* m = &model_;
  std::string key;
  AlertContent content;
  if (const auto& draft = model_.actions().draftPendingDelete.get()) {
    // The prefix keeps kinds apart: a draft and a VM that are both named x give "draft:x" and
    // "vm:x". Error keys include the message, so a different message replaces the alert.
    key = "draft:" + draft->conversationID;
    content = draftDeleteAlert([m] { m->confirmDraftDeletion(); }, [m] { m->cancelDraftDeletion(); });
  } else if (const auto& vm = model_.actions().vmPendingDelete.get()) {
    key = "vm:" + vm->vmName;
    content = vmDeleteAlert(
        vm->vmName, model_.vmPendingDeleteAccountLabel(), [m] { m->confirmVMDeletion(); },
        [m] { m->actions().vmPendingDelete.set(std::nullopt); });
  } else if (const auto& text = model_.actions().markUnreadError.get()) {
    key = "unread:" + *text;
    content =
        failureAlert("Couldn\u2019t mark as unread", *text, [m] { m->actions().markUnreadError.set(std::nullopt); });
  } else if (const auto& rename = model_.actions().renameError.get()) {
    key = "rename:" + *rename;
    content = failureAlert("Couldn\u2019t rename", *rename, [m] { m->actions().renameError.set(std::nullopt); });
  } else if (const auto& create = model_.actions().createVMError.get()) {
    key = "create:" + *create;
    content = failureAlert("Couldn\u2019t create VM", *create, [m] { m->actions().createVMError.set(std::nullopt); });
  } else if (const auto& cleared = model_.actions().cacheClearedNotice.get()) {
    key = "cache-cleared";
    content = cacheClearedAlert(*cleared, [m] { m->actions().cacheClearedNotice.set(std::nullopt); });
  }
  // Nothing to do when no alert is wanted and none was recorded, or when the wanted one is still
  // up. The same key with its box gone passes on and is presented again.
  if (key == alertKey_ && (key.empty() || alert_)) return;
  if (alert_) {
    // The state changed under the alert: it goes without running an action.
    QPointer<QMessageBox> old = alert_;
    // The member is cleared and the box's connections are cut before deletion, so its handlers
    // cannot run. deleteLater() also keeps the box alive if this render was started by one of its
    // own buttons.
    alert_ = nullptr;
    old->disconnect();
    old->deleteLater();
  }
  // The key is cleared before the visibility test, so an alert wanted while the sidebar is hidden
  // is not taken as shown and a later run can still present it.
  alertKey_.clear();
  if (key.empty() || !isVisible()) return;
  present(key, presentAlert(content, this));
}

}  // namespace orvek

#include "moc_HomeFeedSidebarView.cpp"
