/*
 * Moves the list to a place the reader or the program asks for, and holds that place while rows
 * are measured, the width changes or the knob is dragged. The moves made here end in scrollTo, and
 * boundsChanged compares the geometry after a move with the last one seen to tell the reader's
 * scrolls from jumps. The place is held as tailing (stay at the end) or as an anchor, a row id
 * plus an offset into that row, because pixel positions go out of date when rows above change
 * height. Width changes re-measure the visible rows at once and the whole list after a pause, and
 * premeasurement then fills in heights in short timed rounds.
 */
#include "App/Transcript/VirtualTranscriptList.h"
#include "App/Transcript/VirtualTranscriptListParts.h"

// Scroll requests, what the list tracks of the reader's place, the knob, width changes and premeasurement.

namespace orvek {

// ---- Scroll requests ----

void VirtualTranscriptList::scrollTo(double y) {
  // boundsChanged hands this flag to classifyBounds, so it is up only around the move itself.
  isScrollingProgrammatically_ = true;
  // Only the lower end is cut here, so -12 becomes 0. scrollTarget and scrollToKnob cap their
  // goals at bottomOffset() themselves.
  setScrollY(std::max(y, 0.0));
  isScrollingProgrammatically_ = false;
  postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
}

void VirtualTranscriptList::scrollToBottomNow() { scrollTo(bottomOffset()); }

void VirtualTranscriptList::scrollToBottom() {
  // The old anchor goes and tailing is set before the move, so that a bounds change it causes is
  // judged by the new state.
  requestedAnchor_.reset();
  place().setTailing(true);
  withCause("explicit", [&] { scrollToBottomNow(); });
}

// An unknown id changes nothing. Otherwise tailing must go off, or the next follow or restore
// would take the list back to the end, and the anchor with offset 0 keeps the row's top at the
// viewport's top through later reflows.
void VirtualTranscriptList::scrollToRow(const std::string& id) {
  const long i = indexOf(id);
  if (i < 0) return;
  place().setTailing(false);
  requestedAnchor_ = TranscriptAnchor{id, 0};
  scrollTo(rowTop(i));
}

// During a live scroll the reader holds the position, so new content doesn't pull the list to the
// end.
void VirtualTranscriptList::followIfTailing() {
  if (isTailing() && !isLiveScrolling_) withCause("follow", [&] { scrollToBottomNow(); });
}

std::optional<TranscriptAnchor> VirtualTranscriptList::topAnchor() const { return anchorAtY(scrollY_); }

// The offset is the distance from the row's top to y: with a row top of 300, y = 340 gives 40. If
// that row later begins at 420, restore scrolls to 460 and the same part of the row shows. A y
// that falls on no row gives nullopt.
std::optional<TranscriptAnchor> VirtualTranscriptList::anchorAtY(double y) const {
  const long i = rowAt(y);
  if (i < 0 || i >= static_cast<long>(items_.size())) return std::nullopt;
  return TranscriptAnchor{items_[static_cast<std::size_t>(i)].id, y - rowTop(i)};
}

// Puts the list back after heights or rows changed. The order of the checks is the order of
// precedence: a waiting open gate, a live scroll, the knob, tailing, and only then the anchor.
void VirtualTranscriptList::restore(const std::optional<TranscriptAnchor>& anchor, std::optional<long> changeStart,
                                    std::optional<long> anchorIndex) {
  if (openGate_.isWaiting) return;
  // A missing index is passed as 0 together with a flag that says it is missing, so that 0 isn't
  // taken for the first row.
  if (isLiveScrolling_ &&
      !TranscriptKeepPlace::shouldRestore(true, changeStart.value_or(0), !changeStart.has_value(),
                                          anchorIndex.value_or(0), !anchorIndex.has_value())) {
    return;
  }
  // The knob's last value is applied again to the new heights, so the anchor is not needed during
  // a drag.
  if (isTrackingKnob_) {
    scrollToKnob();
    return;
  }
  if (isTailing()) {
    scrollToBottomNow();
    return;
  }
  // An anchor whose row is no longer in the list leaves the scroll position as it is.
  if (!anchor) return;
  const long i = indexOf(anchor->id);
  if (i >= 0) scrollTo(rowTop(i) + anchor->offset);
}

// Runs one keyboard scroll command. It is dropped, with a log line that tells why, while the list
// is empty, the open gate waits or the knob is held.
void VirtualTranscriptList::perform(TranscriptScrollCommand command) {
  const std::string name(transcriptScrollCommandName(command));
  if (items_.empty() || openGate_.isWaiting || isTrackingKnob_) {
    listKeysLog().notice("scroll " + name + " dropped: table=true scroll=true items=" + std::to_string(items_.size()) +
                     " initial=" + (openGate_.isWaiting ? "true" : "false") +
                     " knob=" + (isTrackingKnob_ ? "true" : "false"));
    return;
  }
  const std::string conversation = conversationID_.value_or("-");
  listKeysLog().notice("scroll " + name + " " + conversation + " from=" + std::to_string(std::lround(scrollY_)) +
                   " bottom=" + std::to_string(std::lround(bottomOffset())) + " rows=" + std::to_string(items_.size()));
  const double viewport = viewportHeight();
  if (command == TranscriptScrollCommand::top || command == TranscriptScrollCommand::bottom) {
    std::weak_ptr<VirtualTranscriptList*> weak = self_;
    scheduler_.schedule(platform::seconds(0.6), platform::mainExecutor(), [weak, command, conversation] {
      if (const auto self = weak.lock(); self && *self) (*self)->logScrollLanding(command, conversation);
    });
  }
  switch (command) {
    case TranscriptScrollCommand::pageUp:
    case TranscriptScrollCommand::pageDown: {
      // Pages count from the goal of a running animation, not from where it has got to: if a first
      // Page Down heads from 100 to 700 and is at 150, the second starts from 700, so no key press
      // is lost.
      const double base = keyScroll_.currentGoal().value_or(scrollY_);
      const double target = R::pageTarget(command, base, viewport, bottomOffset());
      // A target at either end becomes the bottom or the header. Anything between becomes an
      // anchor, so the goal moves along with its row if heights above it change on the way.
      switch (R::pageMove(target, bottomOffset()).kind) {
        case R::PageMove::Kind::bottom:
          // No id stands for the bottom, both in scrollTarget and in finishAnimatedScroll, which
          // turns tailing on again.
          animateScroll(std::nullopt, 0);
          break;
        case R::PageMove::Kind::header:
          animateScroll(std::string(TranscriptItem::headerID), 0);
          break;
        case R::PageMove::Kind::anchorAtTarget:
          if (const auto anchor = anchorAtY(target)) animateScroll(anchor->id, anchor->offset);
          break;
      }
      return;
    }
    case TranscriptScrollCommand::top:
      if (R::animatesTopOrBottom(std::abs(scrollY_), viewport)) {
        animateScroll(std::string(TranscriptItem::headerID), 0);
      } else {
        // A running animation must stop before the direct jump, or its next step would move the
        // list away again.
        keyScroll_.stop();
        withCause("explicit", [&] { scrollToRow(TranscriptItem::headerID); });
      }
      return;
    case TranscriptScrollCommand::bottom:
      if (R::animatesTopOrBottom(std::abs(bottomOffset() - scrollY_), viewport)) {
        animateScroll(std::nullopt, 0);
      } else {
        keyScroll_.stop();
        requestedAnchor_.reset();
        place().setTailing(true);
        withCause("explicit", [&] { scrollToBottomNow(); });
      }
      return;
  }
}

// Reads the position when it is called, so the line shows where the list stands then rather than
// the goal.
void VirtualTranscriptList::logScrollLanding(TranscriptScrollCommand command, const std::string& conversation) {
  listKeysLog().notice("scroll " + std::string(transcriptScrollCommandName(command)) + " " + conversation +
                   " landed=" + std::to_string(std::lround(scrollY_)) +
                   " bottom=" + std::to_string(std::lround(bottomOffset())) +
                   " tailing=" + (isTailing() ? "1" : "0"));
}

// Tailing and the requested anchor are dropped for the length of the animation, since a follow or
// a restore would otherwise pull against its steps. finishAnimatedScroll settles both.
void VirtualTranscriptList::animateScroll(const std::optional<std::string>& id, double offset) {
  requestedAnchor_.reset();
  place().setTailing(false);
  // self_ is shared ownership of a pointer to the list, so the callbacks check both that the lock
  // succeeds and that the pointer isn't null before they touch the list.
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  // The goal is given as a function, not a number, so that it can be worked out again from the
  // current row tops.
  keyScroll_.start(
      scrollY_,
      [weak, id, offset]() -> double {
        const auto self = weak.lock();
        return self && *self ? (*self)->scrollTarget(id, offset) : 0;
      },
      [weak](double y) {
        if (const auto self = weak.lock(); self && *self) (*self)->withCause("explicit", [&] { (*self)->scrollTo(y); });
      },
      [weak, id, offset] {
        if (const auto self = weak.lock(); self && *self) (*self)->finishAnimatedScroll(id, offset);
      });
}

// Without an id, or with one that has left the list, the goal is the bottom. Otherwise it is kept
// within the scroll range: a row top of 900 plus offset 40 with a bottom of 800 gives 800.
double VirtualTranscriptList::scrollTarget(const std::optional<std::string>& id, double offset) const {
  if (!id || indexOf(*id) < 0) return bottomOffset();
  return std::min(bottomOffset(), std::max(rowTop(indexOf(*id)) + offset, 0.0));
}

void VirtualTranscriptList::finishAnimatedScroll(const std::optional<std::string>& id, double offset) {
  if (!id) {
    place().setTailing(true);
    withCause("explicit", [&] { scrollToBottomNow(); });
  } else if (*id == TranscriptItem::headerID) {
    // The header stays anchored, so that heights measured later don't push it out of view. Other
    // rows get no requested anchor.
    requestedAnchor_ = TranscriptAnchor{*id, offset};
  }
  // After a scroll to the bottom tailing is already on and stays on. After the others it depends
  // on where the list landed, so a page that reached the end follows new content again.
  bool tail = true;
  if (!isTailing()) {
    tail = atBottom();
    postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
  }
  place().setTailing(tail);
  place().scheduleSave();
}

// ---- Tracking ----

void VirtualTranscriptList::boundsChanged() {
  // The geometry is read once, so that the decision, the jump event and the values kept for the
  // next call agree.
  const double top = scrollY_;
  const double viewport = viewportHeight();
  const double document = documentHeight();
  const double now = scheduler_.mediaTime();
  R::BoundsInput in;
  in.top = top;
  in.viewport = viewport;
  in.document = document;
  in.prevTop = lastVisibleTop_;
  in.prevViewport = lastViewportHeight_;
  in.prevDocument = lastDocumentHeight_;
  in.openWaiting = openGate_.isWaiting;
  in.programmatic = isScrollingProgrammatically_;
  in.scrollCause = scrollCause_;
  // The reader counts as the cause during a live scroll, while an input is under way, and for less
  // than 0.5 s after the last one: with input at 10.0 s, a change at 10.4 s counts and one at 10.5
  // s does not.
  in.userDriven = isLiveScrolling_ || userInputDepth_ > 0 || now - lastUserScroll_ < kUserScrollWindow;
  in.isLiveScrolling = isLiveScrolling_;
  in.tailing = isTailing();
  in.hasSettledAnchor = settledAnchor_.has_value();
  const R::BoundsDecision decision = R::classifyBounds(in);
  postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
  // The jump event needs the previous values, so they are copied before being overwritten. The new
  // ones are stored even while the open gate waits, so the first change after it is compared with
  // the current geometry.
  const double prevTop = lastVisibleTop_;
  const double prevDocument = lastDocumentHeight_;
  lastVisibleTop_ = top;
  lastDocumentHeight_ = document;
  lastViewportHeight_ = viewport;
  if (in.openWaiting) return;
  if (decision.jump && decision.cause) {
    TranscriptJumpLog::Event event;
    event.time = scheduler_.nowWall();
    event.cause = *decision.cause;
    event.conversation = conversationID_.value_or("");
    event.rows = static_cast<long>(items_.size());
    event.fromY = prevTop;
    event.toY = top;
    event.documentBefore = prevDocument;
    event.documentAfter = document;
    event.viewport = viewport;
    event.liveScroll = isLiveScrolling_;
    event.tailing = in.tailing;
    event.restored = decision.restored;
    if (services_.jumpLog) {
      services_.jumpLog->record(std::move(event));
    } else {
      listLog().error(TranscriptJumpLog::message(event));
    }
  }
  // A scroll by the reader ends whatever the program was doing and makes the new place the settled
  // one. The return keeps a follow or an undo from being queued against it.
  if (decision.userScroll) {
    keyScroll_.stop();
    requestedAnchor_.reset();
    if (decision.setTailing) place().setTailing(*decision.setTailing);
    settledAnchor_ = topAnchor();
    place().scheduleSave();
    return;
  }
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  // Both corrections are posted, so this change is fully recorded before the list moves again.
  // They check the state anew when they run, as a live scroll may have begun by then.
  if (decision.queueFollow) {
    scheduler_.post(platform::mainExecutor(), [weak] {
      if (const auto self = weak.lock(); self && *self) (*self)->followIfTailing();
    });
  } else if (decision.queueUndo) {
    // The anchor is copied now because settledAnchor_ may be replaced before the task runs. The
    // dereference relies on classifyBounds asking for an undo only when hasSettledAnchor was true.
    scheduler_.post(platform::mainExecutor(), [weak, anchor = *settledAnchor_] {
      const auto self = weak.lock();
      if (!self || !*self || (*self)->isLiveScrolling_) return;
      (*self)->withCause("undoJumpToTop", [&] { (*self)->restore(anchor, std::nullopt, std::nullopt); });
    });
  }
  if (decision.updateSettledAnchor) settledAnchor_ = topAnchor();
}

void VirtualTranscriptList::publishAtBottom() {
  // Lowered before the value is set, so that a scroll made in answer to the change can post
  // another publish.
  atBottomPublishScheduled_ = false;
  const bool bottom = atBottom();
  if (state_.isAtBottom.peek() != bottom) state_.isAtBottom.set(bottom);
}

// The reader's hand takes over from animation, anchor, tailing and premeasurement. Tailing is
// decided again from the position in liveScrollEnded.
void VirtualTranscriptList::liveScrollStarted() {
  keyScroll_.stop();
  isLiveScrolling_ = true;
  requestedAnchor_.reset();
  place().setTailing(false);
  premeasureTask_.reset();
}

void VirtualTranscriptList::liveScrollEnded() {
  // Lowered first, because restore and followIfTailing hold back while it is set.
  isLiveScrolling_ = false;
  liveScrollIdle_.reset();
  postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
  // Whether the list is at the bottom is read before the deferred heights are applied, since those
  // can change the document's height.
  place().setTailing(atBottom());
  flushDeferredAbove();
  schedulePremeasure();
  place().scheduleSave();
}

// ---- Knob ----

void VirtualTranscriptList::knobBegan() {
  premeasureTask_.reset();
  requestedAnchor_.reset();
  place().setTailing(false);
  // Heights that were held back are applied before the drag begins, so that the copy of the row
  // tops below includes them.
  pendingHeightChanges_.insert(deferredAbove_.begin(), deferredAbove_.end());
  deferredAbove_.clear();
  flushHeights();
  isTrackingKnob_ = true;
  // Paired with the decrement in knobEnded. While it is above 0, boundsChanged takes changes as
  // the reader's.
  ++userInputDepth_;
  lastUserScroll_ = scheduler_.mediaTime();
  // The knob's value is read against the tops and the viewport as they were at the start of the
  // drag, so that one knob position means the same row throughout, even when rows are measured
  // meanwhile.
  knobTops_.assign(tops_.begin(), tops_.end());
  if (items_.empty()) knobTops_.clear();
  knobViewport_ = viewportHeight();
}

void VirtualTranscriptList::knobMoved(double value) {
  // Kept so that restore can return to the knob's place when heights change while the knob rests.
  knobValue_ = value;
  withCause("explicit", [&] { scrollToKnob(); });
}

// Finds the row and the part of it under the knob in the copied geometry, then maps them to the
// current one: row 7 at fraction 0.25, now with top 1000 and height 200, gives 1050.
void VirtualTranscriptList::scrollToKnob() {
  if (!isTrackingKnob_) return;
  const auto landing = R::knobLanding(knobTops_, static_cast<long>(items_.size()), knobViewport_, knobValue_);
  if (!landing) return;
  if (landing->toBottom) {
    scrollTo(bottomOffset());
    return;
  }
  const long i = landing->row;
  const double y = rowTop(i) + tableHeights_[static_cast<std::size_t>(i)] * landing->fraction;
  scrollTo(std::min(y, bottomOffset()));
}

void VirtualTranscriptList::knobEnded() {
  isTrackingKnob_ = false;
  knobTops_.clear();
  userInputDepth_ = std::max(userInputDepth_ - 1, 0);
  lastUserScroll_ = scheduler_.mediaTime();
  syncScrollBar();
  postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
  place().setTailing(atBottom());
  place().scheduleSave();
  schedulePremeasure();
}

// ---- Width ----

void VirtualTranscriptList::captureResizeAnchor() {
  // Only the first width change of a run takes the anchor. Later ones would read it from rows that
  // have already moved, and the place would drift.
  if (widthSettleTask_.isPending()) return;
  premeasureTask_.reset();
  // A classic scroll bar that comes and goes while rows re-measure would change the width again: it stays until
  // the width settles.
  if (!style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar_) && bar_->isVisible()) holdScrollBar(true);
  resizeAnchor_.reset();
  // A tailing list needs no anchor, since it goes back to the end. A requested anchor is preferred
  // to the top row because it is the place that was asked for.
  if (!isTailing()) resizeAnchor_ = requestedAnchor_ ? requestedAnchor_ : topAnchor();
}

void VirtualTranscriptList::holdScrollBar(bool hold) {
  if (hold == holdsScrollBar_) return;
  holdsScrollBar_ = hold;
  setVerticalScrollBarPolicy(hold ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

void VirtualTranscriptList::widthChanged() {
  const double width = tableWidth();
  // Differences under half a pixel are ignored: 640 to 640.4 does nothing, 640 to 641 reflows.
  if (std::abs(width - resolvedTableWidth_) < 0.5) return;
  // A width change that comes up inside a reflow or a table change is put off, so that heights
  // aren't reworked under the code still using them.
  if (isReflowing_ || isMutatingTable_) {
    postOnce(&VirtualTranscriptList::reflowDeferred_, &VirtualTranscriptList::widthChanged);
    return;
  }
  // This must come before the timer is set, as captureResizeAnchor does nothing while the timer is
  // pending.
  if (!widthSettleTask_.isPending()) captureResizeAnchor();
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  // Each further change starts the wait again: changes at 0, 0.1 and 0.2 s settle at 0.35 s. The
  // callback clears the timer before it calls settleResize, which returns while one is pending.
  widthSettleTask_ = scheduler_.schedule(platform::seconds(0.15), platform::mainExecutor(), [weak] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->widthSettleTask_ = platform::ScopedTimer();
    (*self)->settleResize();
  });
  // With the timer pending this handles only the visible rows, which keeps a resize by dragging
  // quick.
  reflow();
}

void VirtualTranscriptList::settleResize() {
  if (widthSettleTask_.isPending()) return;
  // The full reflow must run before the anchor is reset, because it is what reads it.
  reflow();
  resizeAnchor_.reset();
  holdScrollBar(false);
  if (services_.heightCache && !heights_.entries.empty()) {
    const double width = tableWidth();
    const double text = width - R::kCellPadding;
    const auto [first, end] = visibleRows();
    for (long i = first; i < end; ++i) {
      const TranscriptItem& item = items_[static_cast<std::size_t>(i)];
      // Volatile rows are not stored in the shared cache, only rows whose class says their height
      // lasts.
      if (item.kind != TranscriptItem::Kind::row || R::rowClass(rowFor(item.id)).isVolatile) continue;
      const auto* entry = heights_.find(item.id);
      // Only a height measured for this version and at this width is stored: an entry for 640
      // passes at 640.3 but not at 640.5. Heights of 2 or less and unusable text widths are left
      // out.
      if (!entry || entry->version != item.version || std::abs(entry->width - width) >= 0.5 || entry->height <= 2 ||
          !std::isfinite(text) || text <= 1) {
        continue;
      }
      services_.heightCache->store({text, entry->height - R::kCommittedSlack},
                                   CommittedRowHeightCache::key(item.id, text, item.version, textScale_));
    }
  }
  schedulePremeasure();
}

void VirtualTranscriptList::reflow() {
  if (items_.empty()) return;
  // While this is set, widthChanged posts itself instead of running inside this call. Both ways
  // out below lower it.
  isReflowing_ = true;
  std::optional<TranscriptAnchor> anchor;
  // The anchor is taken before any height changes, since topAnchor depends on the current row
  // tops.
  if (!isTailing()) anchor = resizeAnchor_ ? resizeAnchor_ : requestedAnchor_ ? requestedAnchor_ : topAnchor();
  if (widthSettleTask_.isPending()) {
    resolvedTableWidth_ = tableWidth();
    reflowVisibleRows(anchor);
    isReflowing_ = false;
    return;
  }
  std::vector<long> all(items_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<long>(i);
  resolveHeights();
  remeasureVisibleRows();
  // Restoring the place can bring in rows not yet measured at this width, which makes a second
  // pass necessary. The limit of two keeps the work of one call bounded. In each pass heights come
  // first, as the restore needs the new tops.
  for (int pass = 0; pass < 2; ++pass) {
    noteHeightsChanged(all);
    withCause("widthChange", [&] { restore(anchor, std::nullopt, std::nullopt); });
    layoutRows();
    if (remeasureVisibleRows().empty()) break;
  }
  isReflowing_ = false;
  schedulePremeasure();
}

void VirtualTranscriptList::reflowVisibleRows(const std::optional<TranscriptAnchor>& anchor) {
  for (int pass = 0; pass < 2; ++pass) {
    const auto changed = remeasureVisibleRows();
    if (changed.empty()) return;
    noteHeightsChanged(changed);
    withCause("widthChange", [&] { restoreAfterHeightBatch(anchor); });
    layoutRows();
  }
}

// Measures the visible rows that have a current host and no height for this width, and returns the
// indexes whose height moved by more than the slack. An empty result tells the callers that the
// layout has settled.
std::vector<long> VirtualTranscriptList::remeasureVisibleRows() {
  std::vector<long> changed;
  const double width = tableWidth();
  if (width <= 100) return changed;
  const auto [first, end] = visibleRows();
  for (long i = first; i < end; ++i) {
    const TranscriptItem& item = items_[static_cast<std::size_t>(i)];
    const auto it = hostsByID_.find(item.id);
    if (it == hostsByID_.end()) continue;
    TranscriptRowHost* host = it->second;
    // A host that still shows another item or an older version would give the wrong row's height.
    if (host->itemID != item.id || host->itemVersion != item.version) continue;
    const auto* entry = heights_.find(item.id);
    if (entry && entry->version == item.version && std::abs(entry->width - width) < 0.5) continue;
    host->resize(static_cast<int>(width), host->height());
    const double height = measure(host, width);
    if (height <= 0 || height >= 100000) continue;
    // The measurement is recorded even when the height hardly changed, so that the row isn't
    // measured again at this width. Only a real change goes into resolvedHeights_ and the result.
    heights_.set(item.id, item.version, height, width);
    if (i < static_cast<long>(resolvedHeights_.size()) &&
        std::abs(height - resolvedHeights_[static_cast<std::size_t>(i)]) > R::kHeightSlack) {
      resolvedHeights_[static_cast<std::size_t>(i)] = height;
      changed.push_back(i);
    }
  }
  return changed;
}

// ---- Premeasurement ----

void VirtualTranscriptList::schedulePremeasure(platform::Duration delay) {
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  premeasureTask_ = scheduler_.schedule(delay, platform::mainExecutor(), [weak] {
    if (const auto self = weak.lock(); self && *self) (*self)->premeasureRound();
  });
}

void VirtualTranscriptList::premeasureRound() {
  // The round ends without a successor here. The ends of a live scroll, a knob drag and a width
  // change each schedule a new one.
  if (openGate_.isWaiting || isLiveScrolling_ || isTrackingKnob_ || widthSettleTask_.isPending() || !isVisible() ||
      !window() || !window()->isVisible()) {
    premeasureTask_ = platform::ScopedTimer();
    return;
  }
  // Rows about to come into view go first: while idle rounds build one ahead, measuring waits, so that a frame runs
  // one budget of work ahead, not two; and while a scroll command animates, every frame is the reader's.
  if (prebuildTask_.isPending() || !builtAhead_.empty() || keyScroll_.isRunning()) {
    schedulePremeasure(platform::seconds(0.016));
    return;
  }
  // The round's budget is main-thread time spent, read from the real clock.
  QElapsedTimer round;
  round.start();
  // This can go below zero, for example -0.5 ms after 2.5 ms of a 2 ms budget. aheadDeadline turns
  // that into a deadline already passed.
  const auto left = [&] { return aheadBudget_ - std::chrono::nanoseconds(round.nsecsElapsed()); };
  std::vector<long> candidates = premeasureCandidates(12);
  // The row whose text the last round left unfinished in the sizer goes on first.
  const long unfinished = premeasuring_.empty() ? -1 : indexOf(premeasuring_);
  // The sizer's view of a long reply measured before is taken apart over rounds, a few hundred widgets each, before
  // the sizer shows another row: deleted whole, its thousands of widgets would take one frame. (A view whose widgets
  // are not its text's pieces goes whole, as before.)
  if (unfinished < 0) {
    // holdsAtMostWidgets counts this variable down, so the limit is passed to discardPieces as the
    // constant again. If nothing could be discarded in pieces, the round goes on.
    std::size_t few = kReleasedWidgetsPerRound;
    if (!holdsAtMostWidgets(sizerHost_, few) && discardPieces(sizerHost_, kReleasedWidgetsPerRound) > 0) {
      noteFrameWork(std::chrono::nanoseconds(round.nsecsElapsed()), true);
      schedulePremeasure(platform::seconds(0.016));
      return;
    }
  }
  premeasuring_.clear();
  // This row was marked as tried when it was begun, so premeasureCandidates no longer offers it at
  // this width and it has to be put in by hand.
  if (unfinished >= 0) candidates.insert(candidates.begin(), unfinished);
  if (candidates.empty()) {
    premeasureTask_ = platform::ScopedTimer();
    return;
  }
  const double width = tableWidth();
  std::chrono::nanoseconds begun(0);  // when the row being measured was begun, in the round
  for (const long g : candidates) {
    if (g >= static_cast<long>(items_.size())) continue;
    const TranscriptItem& item = items_[static_cast<std::size_t>(g)];
    // Marked before measuring, so that a row that yields no height isn't offered again at this
    // version and width, and the rounds come to an end.
    premeasureTried_.insert(R::premeasureKey(item.id, item.version, width));
    const ChannelMessageRow* row = rowFor(item.id);
    if (!row) continue;
    {
      // The same row at the same version keeps the sizer's view: a long text goes on from the pieces made before.
      const FormattedTextView::BuildDeadline deadline{aheadDeadline(left())};
      sizer_->setRow(*row, *toolResults_, *fingerprints_, *facts_, item.version);
      if (unbuiltPiecesOf(sizerHost_) > 0) buildBuiltAheadPieces(sizerHost_, left());
    }
    if (unbuiltPiecesOf(sizerHost_) > 0) {
      // Measured once complete, in a later round.
      premeasuring_ = item.id;
      break;
    }
    const double height = measure(sizerHost_, width);
    if (height > 0) rowDidReport({item.id, item.version, QSizeF(width, height)});
    // No other row is begun when what is left of the budget would not pay for one like the last.
    const auto spent = std::chrono::nanoseconds(round.nsecsElapsed()) - begun;
    // With a 2 ms budget, a first row of 0.9 ms leaves 1.1 ms and another is begun. If that one
    // takes 0.8 ms, 0.3 ms is left and the round stops.
    begun = std::chrono::nanoseconds(round.nsecsElapsed());
    if (left() <= spent) break;
  }
  schedulePremeasure(platform::seconds(0.016));
}

// Picks up to `limit` rows around the visible range that still need a height. The callback answers
// true for such a row.
std::vector<long> VirtualTranscriptList::premeasureCandidates(long limit) const {
  const double width = tableWidth();
  if (items_.empty() || width <= 100 || limit <= 0) return {};
  const auto [first, end] = visibleRows();
  return R::premeasureCandidates(first, end, static_cast<long>(items_.size()), limit, [&](long g) {
    const TranscriptItem& item = items_[static_cast<std::size_t>(g)];
    if (item.kind != TranscriptItem::Kind::row) return false;
    const auto* entry = heights_.find(item.id);
    const bool ofVersion = entry && entry->version == item.version;
    // For a volatile row any height of the current version will do, even one taken at another
    // width.
    if (ofVersion && R::rowClass(rowFor(item.id)).isVolatile) return false;
    if (ofVersion && std::abs(entry->width - width) < R::kWidthTolerance) return false;
    // A row with a row widget is measured by it (a long reply still being made in view is measured once complete):
    // the sizer would make and lay out all of it a second time.
    if (hostsByID_.count(item.id)) return false;
    return premeasureTried_.count(R::premeasureKey(item.id, item.version, width)) == 0;
  });
}

}  // namespace orvek
